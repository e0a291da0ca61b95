#include "driver/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/md5.h"
#include "base/output.h"
#include "base/regex.h"
#include "driver/options.h"
#include "driver/run.h"

namespace tarvo::driver {

namespace {

// This program's version as a number, for comparing with the copies' answers.
int own_version() { return std::atoi(kVersion); }

// How long a copy asked for its version may take to print its first line, and then to end.
// A copy prints that line before it does anything else.
constexpr int kQueryTimeLimitMs = 5000;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string extension_upper(const std::string& word) { return upper(split_extension(word).second); }

// A copy found in the current folder and the version it answered.
struct Copy {
  std::string name;
  int version;
};

// A program file read whole. Program files are not game resources: the size limit of
// load_file (made for those) does not apply, and a build with debug information is larger.
std::string read_program_file(const std::string& path) {
  std::ifstream in(arch::resolve_path(path), std::ios::binary);
  if (!in) throw Error(strprintf("cannot read [%s]: %s", path.c_str(), strerror(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw Error(strprintf("cannot read [%s]", path.c_str()));
  return std::move(bytes).str();
}

// Replaces the copy `name` with `bytes`: written to a temporary file beside it and renamed
// over it (open_for_writing), so an interrupted update leaves the old copy whole; then made
// executable for whoever may read it. The error text when that failed.
std::optional<std::string> write_copy(const std::string& name, const std::string& bytes) {
  try {
    auto out = open_for_writing(name, true);
    out->write(bytes);
    out->close();
    const std::string disk = arch::resolve_path(name);
    struct stat st;
    if (stat(disk.c_str(), &st) != 0) throw Error(strprintf("[%s]: %s", name.c_str(), strerror(errno)));
    const mode_t mode = st.st_mode & 07777;
    const mode_t runnable = mode | ((mode & 0444) >> 2);
    if (runnable != mode && chmod(disk.c_str(), runnable) != 0) {
      throw Error(strprintf("cannot make [%s] executable: %s", name.c_str(), strerror(errno)));
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The version number of a copy's first output line: the number after the last "version "
// (any case); -1 when there is none or it does not fit.
int version_of_line(const std::string& line) {
  static const Regex re = Regex::compile(".*version \\([0-9]+\\).*", RegexFlags::ignore_case);
  const auto m = re.match_at(line);
  if (!m || m->end() != line.size()) return -1;
  const std::string_view digits = m->group(1);
  int version = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  return ec == std::errc() && end == digits.data() + digits.size() ? version : -1;
}

// The own name of update_copies: the invocation name's last path component. (On Windows
// it is that component's base name + ".exe"; here the program file has no extension to add.)
std::string own_copy_name(const std::string& invocation) { return arch::last_component(invocation); }

// The environment handed to the newest copy: the two entries that make it update the
// running copy, in front of the current environment (without older entries of theirs).
std::vector<std::string> hand_over_environment(const std::string& own, bool messages) {
  // The receiving copy stays silent for any value but "0": --noselfupdatemsg asks for that.
  std::vector<std::string> env = {"tarvoautoupdate=" + own,
                                  strprintf("tarvoautoupdatesilent=%d", messages ? 0 : 1)};
  for (const std::string& e : arch::current_environment()) {
    if (e.rfind("tarvoautoupdate=", 0) == 0 || e.rfind("tarvoautoupdatesilent=", 0) == 0) continue;
    env.push_back(e);
  }
  return env;
}

// A name of the current folder, and no path: the file the on-behalf update may replace.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string setup_name(const std::string& invocation) {
  return upper(split_extension(arch::last_component(invocation)).first);
}

std::string setup_piece(const std::string& name) {
  int index = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('-', start);
    if (end == std::string::npos) end = name.size();
    if (end > start && index++ == 1) return name.substr(start, end - start);
    start = end + 1;
  }
  return "";
}

bool is_setup_name(const std::string& invocation) {
  return setup_name(invocation).find("SETUP") != std::string::npos;
}

bool is_copy_name(const std::string& name) {
  static const Regex pattern = Regex::compile("setup-.*exe", RegexFlags::ignore_case);
  if (pattern.matches_prefix(name)) return true;
  return upper(name.substr(0, 6)) == "SETUP-" && split_extension(name).second.empty();
}

std::optional<int> query_version(const std::string& name) {
  std::vector<int> ends;  // every pipe end still open here
  auto close_all = [&] {
    for (int fd : ends) arch::close_fd(fd);
    ends.clear();
  };
  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  try {
    const auto in = arch::make_pipe();
    ends.insert(ends.end(), in.begin(), in.end());
    const auto out = arch::make_pipe();
    ends.insert(ends.end(), out.begin(), out.end());
    const auto err = arch::make_pipe();
    ends.insert(ends.end(), err.begin(), err.end());
    pid = arch::create_process("./" + name, {"Tarvo-Backup", "--game bar"}, {}, in[0], out[1], err[1]);
    out_fd = out[0];
    err_fd = err[0];
    // The child holds its own ends now; closing ours lets it see the end of its input.
    for (int fd : {in[0], in[1], out[1], err[1]}) {
      arch::close_fd(fd);
      ends.erase(std::find(ends.begin(), ends.end(), fd));
    }
  } catch (const std::exception& e) {
    close_all();
    log_and_print("WARNING: cannot ask [%s] for its version (%s): it is left alone.\n", name.c_str(),
                  e.what());
    return std::nullopt;
  }
  log_and_print("{%s} Queried (pid = %d)", name.c_str(), static_cast<int>(pid));
  std::string line;
  const arch::LineRead read = arch::read_line_within(out_fd, err_fd, kQueryTimeLimitMs, line);
  close_all();
  const int version = read == arch::LineRead::Line ? version_of_line(line) : -1;
  log_and_print(" version = %d", version);
  // A copy that hung before answering is stopped at once; one that answered has the time
  // limit again to end.
  const std::optional<int> status =
      arch::wait_process_within(pid, read == arch::LineRead::Timeout ? 0 : kQueryTimeLimitMs);
  log_and_print(" query done.\n");
  const char* why = nullptr;
  if (read == arch::LineRead::Timeout) {
    why = "did not answer in time and was stopped";
  } else if (read == arch::LineRead::End) {
    why = "ended without printing a version line";
  } else if (version < 0) {
    why = "printed no version number";
  } else if (!status) {
    why = "did not end in time after answering and was stopped";
  }
  if (why != nullptr) {
    log_and_print("WARNING: [%s] %s: it is left alone.\n", name.c_str(), why);
    return std::nullopt;
  }
  return version;
}

void update_copies(Run& run) {
  const std::string own = own_copy_name(run.program);
  // Digests of the files already asked (or known): identical files are asked once. An
  // empty version marks a file that gave no usable answer.
  struct Known {
    std::optional<int> version;
    std::string first;  // the file that was asked
  };
  std::unordered_map<std::string, Known> digests(255);
  try {
    digests[md5_file(arch::own_program_file(run.program))] = {own_version(), own};
  } catch (const std::exception&) {
    // Not readable: the running program's twins in the folder are asked like any copy.
  }
  std::vector<Copy> copies;
  // The running copy takes part under its own name when the scan would not find it, and
  // only when that file is here: a copy written to it would otherwise be a new file.
  if (!is_copy_name(own) && is_regular_file(own)) copies.push_back({own, own_version()});

  std::vector<std::string> names = list_directory(".");
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_copy_name(name) || !is_regular_file(name)) continue;
    std::string digest;
    try {
      digest = md5_file(name);
    } catch (const std::exception& e) {
      log_and_print("WARNING: cannot read [%s] (%s): it is left alone.\n", name.c_str(), e.what());
      continue;
    }
    std::optional<int> version;
    if (auto it = digests.find(digest); it != digests.end()) {
      version = it->second.version;
      if (!version) {
        log_and_print("WARNING: [%s] holds the same bytes as [%s]: it is left alone.\n", name.c_str(),
                      it->second.first.c_str());
      }
    } else {
      version = query_version(name);
      digests[digest] = {version, name};
    }
    if (version) copies.insert(copies.begin(), {name, *version});
  }

  std::stable_sort(copies.begin(), copies.end(),
                   [](const Copy& a, const Copy& b) { return a.version > b.version; });
  if (copies.size() <= 1 || copies.front().version == copies.back().version) return;

  const Copy newest = copies.front();
  log_and_print("Newest Tarvo is version %d, updating!\n", newest.version);
  log_and_print("Tarvo files in version order:\n");
  for (const Copy& c : copies) log_and_print("  [%s] version %d\n", c.name.c_str(), c.version);

  const std::string bytes = read_program_file(newest.name);
  std::optional<std::string> failure;
  for (const Copy& c : copies) {
    if (c.version == newest.version) continue;
    log_and_print("\tCopying [%s] -> [%s]: ", newest.name.c_str(), c.name.c_str());
    const std::optional<std::string> error = write_copy(c.name, bytes);
    log_and_print("%s\n", bool_text(!error));
    if (error && !failure) failure = *error;
  }
  // An older copy left behind would hand over to the newest again at every run.
  if (failure) throw Error(*failure);
  if (newest.version == own_version()) return;
  // The hand-over is there to replace the running copy's file: a program run from elsewhere
  // has none here (and the newest copy would make one).
  if (std::none_of(copies.begin(), copies.end(), [&](const Copy& c) { return c.name == own; })) return;

  // Hand over: the newest copy runs with this command line under its own name, and updates
  // the running copy's file on its behalf.
  std::vector<std::string> argv = run.argv;
  argv[0] = newest.name;
  const std::vector<std::string> env = hand_over_environment(own, run.settings.selfupdate_msg);
  close_output_target(run.out);
  close_log();
  arch::replace_process("./" + newest.name, argv, env);
}

int update_all(Run& run) {
  try {
    update_copies(run);
  } catch (const std::exception& e) {
    log_and_print("ERROR: Cannot perform auto-update, exiting!\n\t%s\n", e.what());
    return 2;
  }
  return 0;
}

std::optional<int> on_behalf_update(const Run& run) {
  const char* value = getenv("tarvoautoupdate");
  if (value == nullptr) return std::nullopt;
  const std::string target = value;
  const char* silent_value = getenv("tarvoautoupdatesilent");
  const bool silent = silent_value != nullptr && strcmp(silent_value, "0") != 0;
  // The copy that handed over names itself by a name of the current folder; any other
  // value would make this program overwrite a file it was never meant to touch.
  if (!is_plain_name(target)) return std::nullopt;
  try {
    log_and_print("Auto-Updating on behalf of [%s]\n", target.c_str());
    const std::string bytes = read_program_file(arch::own_program_file(run.program));
    log_and_print("\tCopying [%s] -> [%s]: ", run.program.c_str(), target.c_str());
    log_and_print("%s\n", bool_text(!write_copy(target, bytes)));
    log_and_print("\nAuto-Updating on behalf of [%s] (done)\n", target.c_str());
    if (!silent) {
      log_and_print(
          "\n\n\t***********************************************************\n\tTarvo has finished "
          "auto-updating all copies of itself\n\tin this directory. Please RE-RUN %s\n\tto "
          "actually install the mod.\n\t(sorry, I can't do it for you, Windows won't let me)\n",
          target.c_str());
      const char* term = getenv("TERM");
      if (term == nullptr || strcmp(term, "xterm") != 0) {
        for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) {
        }
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  fflush(nullptr);
  return 3;
}

std::optional<int> setup_mode(Run& run) {
  Settings& s = run.settings;
  const std::string name = setup_name(run.program);
  const std::string piece = setup_piece(name);
  run.pause = true;
  s.tlkout = "dialog.tlk";
  s.ftlkout = "dialogf.tlk";
  s.tlk_path = "dialog.tlk";
  s.ftlk_path = "dialogf.tlk";
  open_log(name + ".DEBUG", run.argv);
  try {
    if (!s.noautoupdate) update_copies(run);
    const bool names_tp2 = std::any_of(run.argv.begin(), run.argv.end(),
                                       [](const std::string& w) { return extension_upper(w) == "TP2"; });
    if (!names_tp2) {
      std::vector<std::string> candidates = {name + ".TP2"};
      // Without a PIECE the other three would name ".TP2" and files at the root.
      if (!piece.empty()) {
        candidates.push_back(piece + ".TP2");
        candidates.push_back(piece + "/" + name + ".TP2");
        candidates.push_back(piece + "/" + piece + ".TP2");
      }
      const auto found = std::find_if(candidates.begin(), candidates.end(),
                                      [](const std::string& c) { return file_exists(c); });
      if (found != candidates.end()) {
        s.tp2_inputs.push_back(*found);
      } else {
        log_and_print(
            "\n\n** ERROR ** [%s.TP2] not found.\nMake sure that you have unpacked the archive "
            "correctly and\nthat you are not trying to run this file from inside an archive.",
            name.c_str());
      }
    }
  } catch (const std::exception& e) {
    log_and_print("ERROR: Cannot perform auto-update, exiting!\n\t%s\n", e.what());
    return 2;
  }
  return std::nullopt;
}

}  // namespace tarvo::driver
