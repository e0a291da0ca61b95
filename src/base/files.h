// Loading whole files, writing files with backups, and small file-system queries.
// Every path goes through the platform layer's case-insensitive resolution (arch.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// The whole file: inlined files first, then the disk with the size limit checked before
// anything is read; the 0-byte warning and the error lines are printed. Throws NotFound for a
// missing file, Error otherwise.
std::string load_file(const std::string& name);

// Bytes read into memory that was not cleared first: for large files read whole and kept
// (string tables), where clearing the buffer would cost about as much as the read.
struct FileBlock {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};
// load_file into a FileBlock: the same lookups, limits and messages.
FileBlock load_file_block(const std::string& name);

// A file's bytes mapped read-only, or read into memory where mapping is not possible or
// not safe: a file is mapped only when its folder lets us create files, so every write of ours
// replaces it through a temporary file and rename and the mapping keeps the old bytes. The
// same lookups, limits and messages as load_file. Large tables kept for a whole run (string
// tables) load this way: only the pages that are read cost anything.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept { swap(other); }
  FileMapping& operator=(FileMapping&& other) noexcept {
    FileMapping taken(std::move(other));
    swap(taken);
    return *this;
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  std::string_view view() const { return {data_, size_}; }
  bool mapped() const { return mapped_; }

 private:
  friend FileMapping map_file(const std::string& name);
  void swap(FileMapping& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(mapped_, o.mapped_);
    std::swap(owned_, o.owned_);
  }

  const char* data_ = "";
  size_t size_ = 0;
  bool mapped_ = false;
  std::unique_ptr<char[]> owned_;
};
FileMapping map_file(const std::string& name);

// The whole file without any message (parsers reading their source); the same size limit.
// Throws NotFound when it does not exist, Error otherwise.
std::string read_file_bytes(const std::string& name);

int64_t file_size(const std::string& name);  // -1 when it cannot be examined
bool file_exists(const std::string& name);
bool is_directory(const std::string& name);
bool is_regular_file(const std::string& name);  // exists and is a plain file (not a folder)
std::vector<std::string> list_directory(const std::string& dir);
// (base, ext): ext is the text after the last "." that follows the last path separator.
std::pair<std::string, std::string> split_extension(const std::string& name);

// A file being written. Bytes are collected and written to a temporary file beside the
// target, which replaces the target on close(): a crash never leaves a torn file.
// Destroying an OutputFile without close() discards what was written. A file that existed
// keeps its permissions, made writable for its owner (a read-only game file is overwritten);
// a link is followed and the file it names is replaced.
class WholeFileWriter;

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  void write(std::string&& bytes);  // the same, taking the bytes over where it can
  void write(const char* bytes) { write(std::string_view(bytes)); }
  // write(bytes), with `bytes` going on to the file at once (after what was collected before)
  // instead of being collected: for a writer that makes its file in pieces of its own.
  void write_through(std::string_view bytes);
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void close();  // throws Error when the file cannot be written
  // write(tail) then close(), without copying `tail` when nothing was written before it.
  void close_with(std::string_view tail);
  const std::string& path() const { return path_; }

  // Past this many bytes the collected ones go on to the temporary file, so that a large
  // file (an extracted archive entry) is never held whole in memory.
  static constexpr size_t kSpillSize = size_t{1} << 20;

  // What open_for_writing found at the path in a folder whose listing is trusted (see
  // arch::TrustedListings): the writer starts from it instead of resolving the path again,
  // as long as that folder is still trusted.
  void set_resolved(std::string resolved, bool missing) {
    resolved_ = std::move(resolved);
    resolved_missing_ = missing;
    has_resolved_ = true;
  }

 private:
  void spill();
  std::unique_ptr<WholeFileWriter> make_writer() const;
  void write_whole(std::string_view bytes) const;

  std::string path_;
  std::string resolved_;
  bool resolved_missing_ = false;
  bool has_resolved_ = false;
  std::string data_;
  std::unique_ptr<WholeFileWriter> writer_;  // made at the first spill
  bool closed_ = false;
};

// An open file descriptor, closed when the handle goes. -1 holds nothing.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now; false (errno set) when the system reports that writes did not complete.
  bool close();

 private:
  int fd_ = -1;
};

// Opens the file at the resolved path `resolved` for reading; an empty handle (errno set) when
// it cannot.
FileHandle open_for_reading(const std::string& resolved);

// Reads exactly n bytes at offset off, or throws Error("read D of N bytes from [name]").
void pread_exact(int fd, const std::string& name, int64_t off, char* dst, int64_t n);
// Writes all of `bytes`; false (errno set) on failure, with *written the count that went out.
bool write_all(int fd, std::string_view bytes, int64_t* written);

// A file replaced whole, written as a stream: the bytes go to a temporary file beside the
// target, which commit() renames over the target. Until then the target is untouched, and a
// file destroyed without commit() leaves nothing behind: a failure never tears a file.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { discard(); }
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file beside `target` (a path as the system sees it). False (errno
  // set) when the folder does not allow it.
  bool open(const std::string& target);
  // Whether a temporary file is there, neither committed nor discarded.
  bool is_open() const { return !temp_.empty(); }
  // Writes straight to the temporary file; false (errno set) on failure, *written as in
  // write_all.
  bool write(std::string_view bytes, int64_t* written);
  // A buffered stream on the temporary file for formatted output, made on first use; commit()
  // flushes and closes it. Null (errno set) when it cannot be made.
  FILE* stream();
  // Flushes the bytes, gives the file `mode` and closes it, the target still untouched.
  bool finish(mode_t mode);
  // Finishes the file when that is not done yet, then renames it over the target. False
  // (errno set) when a step fails; the temporary file is then removed and the target left as
  // it was.
  bool commit(mode_t mode);
  // Removes the temporary file; the target is left as it was. Keeps errno.
  void discard();
  const std::string& target() const { return target_; }
  // finish() flushes the bytes to the disk and commit() the rename (for the files that say
  // what is installed).
  void make_durable() { durable_ = true; }

 private:
  void fail_with(int err);  // discard, keeping errno as `err`

  std::string target_;
  std::string temp_;
  FileHandle fd_;
  FILE* stream_ = nullptr;
  bool durable_ = false;
};

// The mode a new file gets: 0666 less the process's file mode mask.
mode_t new_file_mode();

// Backs `name` up if needed (see backup_if_needed), then opens it for writing. Throws Error
// before any backup when `name` is a folder or its folder does not exist.
std::unique_ptr<OutputFile> open_for_writing(const std::string& name, bool binary = true);
// The same without the backup step.
std::unique_ptr<OutputFile> open_for_writing_no_backup(const std::string& name, bool binary = true);
// Temporary files of a write in progress are named kTempFilePrefix + six characters, in the
// target's folder; one left behind by a killed run is removed by remove_temp_files.
constexpr const char* kTempFilePrefix = ".tarvo-write.";
bool is_temp_file_name(std::string_view name);
// Removes the temporary files in `dir` ("" is the current folder); returns how many.
int remove_temp_files(const std::string& dir);

// Convenience: open_for_writing + write + close.
void write_file(const std::string& name, std::string_view bytes);
void write_file_no_backup(const std::string& name, std::string_view bytes);
// write_file_no_backup whose bytes and rename are on the disk when it returns (fsync of the
// file and of its folder): for the files that say what is installed.
void write_file_durable(const std::string& name, std::string_view bytes);

// Backups: the backup directory, the uninstall record and the set of files already handled
// in the current backup period.
//
// Layout of a component's backup directory D = root + "/" + N (set_backup_component):
//   D/UNINSTALL.N  one line per file written during the period, in order of first write:
//                  the path exactly as it was opened for writing, then "\n".
//   D/NAME         the copy of a listed file as it was before its first write, named by the
//                  file's last path component. A file that did not exist has no copy.
// Two listed files can share a last component (override/X.ITM and mymod/x.itm). Names are
// compared without regard to case, so the k-th listed file (k >= 2) with the same last
// component keeps its copy under NAME + ".~k~" instead (backup_copy_name), or under the next
// k whose name no earlier copy has taken (CopyNamer). The names UNINSTALL.N and UNSETSTR.N
// are the directory's own records: a listed file of that name starts at k = 2. The numbering
// depends only on the record's lines, so the restore derives every copy's name from the
// record alone: use read_uninstall_record.
//
// A file is listed only after its copy is safely written, and written only after it is listed:
// a file that cannot be backed up or listed is not overwritten (backup_if_needed throws), so a
// rollback never deletes a file it could not restore. A record line that could not be written
// whole carries no "\n" and is ignored by read_uninstall_record.
//
// D/INPROGRESS.N (kProgressMarkerName) is the installer's marker of a component being
// installed or removed; it too is one of the directory's own names.
// A stale copy left by an earlier period for a file that does not exist now is removed.
constexpr const char* kProgressMarkerName = "INPROGRESS";
void backup_if_needed(const std::string& name);
// Starts the period of component n: creates root/n (and a missing root), opens a fresh
// root/n/UNINSTALL.n (a warning, not an error, when that fails) and forgets what was handled.
void set_backup_component(const std::string& dir, int n);
// --backup: copies go straight into `dir` (created when the first copy is taken), no record.
void set_backup_dir(const std::string& dir);
void close_backup();  // end of run: close the record, forget the backup directory
const std::string& backup_dir();

// Whether the current period has an open uninstall record.
bool uninstall_record_open();
// Flushes the open uninstall record to the disk (once per component: the record and
// Tarvo.log are what must survive a power cut). Throws Error with the system's reason.
void sync_uninstall_record();

// One line of an uninstall record: the path as written, and the path of its backup copy,
// empty when there is none (the file did not exist before the component wrote it).
struct BackupEntry {
  std::string path;
  std::string backup;
};
// root + "/" + n, and root + "/" + n + "/UNINSTALL." + n.
std::string backup_component_dir(const std::string& root, int n);
std::string uninstall_record_path(const std::string& root, int n);
// The record of component n under the backup root, in record order (restore last first).
// Empty lines are dropped. Throws like load_file when the record cannot be read.
std::vector<BackupEntry> read_uninstall_record(const std::string& root, int n);
// The copy name of the k-th listed file (from 1) with last component `name`.
std::string backup_copy_name(const std::string& name, int k);
// The copy names of one backup period, given out in record order: the next listed file with
// last component `last` gets the next of its backup_copy_names that no copy has yet
// (compared without regard to case). `counts` holds, by upper-cased last component, the k
// given out so far.
struct CopyNamer {
  std::unordered_map<std::string, int> counts;
  std::unordered_set<std::string> used;
  std::string next(const std::string& last);
  void clear();
};

// Back to the initial state (tests).
void reset_files_state();

}  // namespace tarvo
