// The installed-components log (Tarvo.log): the ordered list of components installed in the
// game, oldest first, with the queries the engine, the actions and the value expressions ask
// of it, and its text form.
//
// The log lives for a whole program run: the driver loads it once before the first TP2
// file and every TP2 run updates and saves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "base/text.h"
#include "lang/tp2_tree.h"

namespace tarvo {

enum class LogStatus { Installed, Temporarily_Uninstalled, Permanently_Uninstalled };

const char* log_status_name(LogStatus status);  // "Installed", ...

struct LogEntry {
  std::string tp2_file;  // upper-cased
  int32_t language = 0;
  int32_t component = 0;
  std::optional<std::string> note;  // read from the file, never written back
  LogStatus status = LogStatus::Installed;
};

// Two TP2 paths name the same mod when their last path components agree, upper-cased
// (MYMOD/SETUP-MYMOD.TP2 and setup-mymod.tp2).
bool same_tp2(std::string_view a, std::string_view b);

// The note between two tildes, or "" when there is none (the console listings).
std::string note_text(const LogEntry& e);

class InstallLog {
 public:
  std::vector<LogEntry> entries;  // oldest first

  // Some entry for that mod and component is Installed or Temporarily_Uninstalled.
  bool is_installed(std::string_view tp2, int32_t component) const;
  bool is_temporarily_uninstalled(std::string_view tp2, int32_t component) const;
  // The language of the oldest entry of that mod that is not Permanently_Uninstalled.
  std::optional<int32_t> language_used(std::string_view tp2) const;

  // "%s %2d %2d %s %s\n" for every entry through log_or_print (the engine's listing).
  void print() const;
};

// The log file's reader (the TP2 grammar's, given by the caller so that this file does not
// depend on the parser).
using InstallLogParser = std::function<std::vector<InstallLogLine>(const std::string& path)>;

// Reads `path` (default Tarvo.log) into `log`, every TP2 path upper-cased and every entry
// Installed. On any failure prints "WARNING: parsing log [%s]: %s\n" and leaves the log
// empty; a log file that is there but does not read is first copied aside
// (keep_unreadable_log) and the warning names the copy. Throws Error when that copy cannot
// be made: the log must not be replaced then.
void load_install_log(InstallLog& log, const InstallLogParser& parse,
                      const std::string& path = "Tarvo.log");
// Copies `path` to path + ".unreadable" (".unreadable.2", ".3", ... when that exists) and
// returns the copy's name.
std::string keep_unreadable_log(const std::string& path);

// The three header lines of the file.
extern const char* const kInstallLogHeader;

// One entry's line as the file holds it: "~%s~ #%d #%d // %s\n" for Installed, the same
// after "// Recently Uninstalled: " for Permanently_Uninstalled, and "" for a temporary
// uninstall (which a saved log never holds). `name` has its line breaks made blanks.
std::string install_log_line(const LogEntry& e, const std::string& name);

}  // namespace tarvo
