// Loading whole files, writing files with backups, and small file-system queries.
// Every path goes through the platform layer's case-insensitive resolution (arch.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo {

// The largest byte string the program loads.
constexpr int64_t kMaxFileSize = 16777211;

// Files registered here (by the installer) are found by load_file and parse_file before
// the disk is consulted. Names are exact, case-sensitive.
void add_inlined_file(const std::string& name, std::string contents);
const std::string* find_inlined_file(const std::string& name);
void clear_inlined_files();

// The whole file, with the size checks and messages of the documents. Throws Error.
std::string load_file(const std::string& name);

int64_t file_size(const std::string& name);  // -1 when it cannot be examined
bool file_exists(const std::string& name);
bool is_directory(const std::string& name);
std::vector<std::string> list_directory(const std::string& dir);
// (base, ext): ext is the text after the last "." that follows the last path separator.
std::pair<std::string, std::string> split_extension(const std::string& name);

// A file being written. Bytes are collected and written to a temporary file beside the
// target, which replaces the target on close(): a crash never leaves a torn file.
// Destroying an OutputFile without close() discards what was written.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void close();  // throws Error when the file cannot be written
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string data_;
  bool closed_ = false;
};

// Backs `name` up if needed (see backup_if_needed), then opens it for writing.
std::unique_ptr<OutputFile> open_for_writing(const std::string& name, bool binary = true);
// The same without the backup step.
std::unique_ptr<OutputFile> open_for_writing_no_backup(const std::string& name, bool binary = true);
// Convenience: open_for_writing + write + close.
void write_file(const std::string& name, std::string_view bytes);
void write_file_no_backup(const std::string& name, std::string_view bytes);

// Backups: the backup directory, the uninstall record and the set of files already handled
// in the current backup period.
void backup_if_needed(const std::string& name);
void set_backup_component(const std::string& dir, int n);
void set_backup_dir(const std::string& dir);  // --backup: no numbered folder, no record
void close_backup();  // end of run: close the record, forget the backup directory
const std::string& backup_dir();

// Commands run at the very end of the run; a new one goes to the front, never twice.
void add_exit_command(const std::string& command);
const std::vector<std::string>& exit_commands();

// The run's return code.
int return_code();
void set_return_code(int code);

// Back to the initial state (tests).
void reset_files_state();

}  // namespace tarvo
