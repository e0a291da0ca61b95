/*
 * Holds the list of installed components in memory, answers questions about it, and converts
 * between it and the log file's text. Loading fills the entries through a parser passed in by the
 * caller; the queries scan them from the oldest on and match mods by file name alone. A log that
 * exists but cannot be parsed is copied aside before the run goes on with an empty list.
 */
#include "installer/install_log.h"

#include "base/text.h"
#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"

namespace tarvo {

const char* log_status_name(LogStatus status) {
  switch (status) {
    case LogStatus::Installed: return "Installed";
    case LogStatus::Temporarily_Uninstalled: return "Temporarily_Uninstalled";
    case LogStatus::Permanently_Uninstalled: return "Permanently_Uninstalled";
  }
  return "?";
}

// Directories are ignored, so two mods whose TP2 files share a name in different folders count as
// the same mod.
bool same_tp2(std::string_view a, std::string_view b) {
  return upper_ascii(arch::last_component(a)) == upper_ascii(arch::last_component(b));
}

std::string note_text(const LogEntry& e) { return e.note ? "~" + *e.note + "~" : ""; }

// A temporarily uninstalled component still counts here; is_temporarily_uninstalled tells the two
// cases apart.
bool InstallLog::is_installed(std::string_view tp2, int32_t component) const {
  for (const LogEntry& e : entries) {
    if (e.component == component && e.status != LogStatus::Permanently_Uninstalled &&
        same_tp2(e.tp2_file, tp2)) {
      return true;
    }
  }
  return false;
}

bool InstallLog::is_temporarily_uninstalled(std::string_view tp2, int32_t component) const {
  for (const LogEntry& e : entries) {
    if (e.component == component && e.status == LogStatus::Temporarily_Uninstalled &&
        same_tp2(e.tp2_file, tp2)) {
      return true;
    }
  }
  return false;
}

std::optional<int32_t> InstallLog::language_used(std::string_view tp2) const {
  for (const LogEntry& e : entries) {
    if (e.status != LogStatus::Permanently_Uninstalled && same_tp2(e.tp2_file, tp2)) {
      return e.language;
    }
  }
  return std::nullopt;
}

void InstallLog::print() const {
  for (const LogEntry& e : entries) {
    log_or_print("%s %2d %2d %s %s\n", e.tp2_file.c_str(), static_cast<int>(e.language),
                 static_cast<int>(e.component), note_text(e).c_str(), log_status_name(e.status));
  }
}

void load_install_log(InstallLog& log, const InstallLogParser& parse, const std::string& path) {
  log.entries.clear();
  try {
    for (InstallLogLine& line : parse(path)) {
      LogEntry e;
      e.tp2_file = upper_ascii(line.tp2_file);
      e.language = line.language;
      e.component = line.component;
      e.note = std::move(line.note);
      log.entries.push_back(std::move(e));
    }
  } catch (const std::exception& ex) {
    // The parser may fail after entries were added, so a partial list is dropped. A path that is
    // no regular file, such as a missing log, has nothing to keep and only gets the warning.
    log.entries.clear();
    if (!is_regular_file(path)) {
      log_or_print("WARNING: parsing log [%s]: %s\n", path.c_str(), ex.what());
      return;
    }
    // The run goes on with an empty log and saves it over this one at its end: the old
    // one's entries are what lets the player uninstall every earlier mod, so it is kept.
    const std::string kept = keep_unreadable_log(path);
    log_or_print("WARNING: parsing log [%s]: %s\nIts contents are kept in [%s]; this run "
                 "starts a new log.\n",
                 path.c_str(), ex.what(), kept.c_str());
  }
}

std::string keep_unreadable_log(const std::string& path) {
  std::string kept = path + ".unreadable";
  // Takes the first free name, so earlier copies are not overwritten: with ".unreadable" and
  // ".unreadable.2" present, the copy becomes ".unreadable.3".
  for (int n = 2; file_exists(kept) || is_directory(kept); ++n) {
    kept = path + ".unreadable." + std::to_string(n);
  }
  try {
    write_file_no_backup(kept, read_file_bytes(path));
  } catch (const std::exception& e) {
    // This error leaves load_install_log through its catch block, so the caller must stop before
    // saving the empty list over the old log.
    throw Error(strprintf("the unreadable log [%s] cannot be kept as [%s] (%s): it is not "
                          "replaced",
                          path.c_str(), kept.c_str(), e.what()));
  }
  return kept;
}

const char* const kInstallLogHeader =
    "// Log of Currently Installed Tarvo Mods\n"
    "// The top of the file is the 'oldest' mod\n"
    "// ~TP2_File~ #language_number #component_number // Component Name\n";

std::string install_log_line(const LogEntry& e, const std::string& name) {
  std::string flat = name;
  // The name follows "//" on a one-line entry, so a line break in it would spill the rest onto a
  // line of its own. Each character is replaced singly: "\r\n" becomes two blanks.
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string line = strprintf("~%s~ #%d #%d // %s\n", upper_ascii(e.tp2_file).c_str(),
                               static_cast<int>(e.language), static_cast<int>(e.component),
                               flat.c_str());
  switch (e.status) {
    case LogStatus::Installed: return line;
    case LogStatus::Permanently_Uninstalled: return "// Recently Uninstalled: " + line;
    case LogStatus::Temporarily_Uninstalled: return "";
  }
  return "";
}

}  // namespace tarvo
