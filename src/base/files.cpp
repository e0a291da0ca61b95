#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "base/arch.h"
#include "base/error.h"
#include "base/memory.h"
#include "base/output.h"
#include "base/timings.h"

namespace tarvo {
namespace {

// The process-wide file state of one run: inlined files and the backup period.
// reset_files_state() puts it back to the start of a run.
struct FilesState {
  std::unordered_map<std::string, std::string> inlined;
  bool has_backup_dir = false;
  std::string backup_dir;
  int record = -1;         // the open uninstall record
  std::string record_path;
  int64_t record_size = 0;  // bytes of whole lines written to it
  std::unordered_set<std::string> backed_up = std::unordered_set<std::string>(511);
  // The copy names given out in the period.
  CopyNamer copy_names;
};

FilesState& state() {
  static FilesState s;
  return s;
}

[[noreturn]] void throw_system(const std::string& what, int err) {
  std::string msg = what + ": " + strerror(err);
  if (err == ENOENT || err == ENOTDIR) throw NotFound(msg);
  throw Error(msg);
}

}  // namespace

// The copy name of each listed file, in record order. The k-th listed file with one last
// component gets backup_copy_name(last, k), passing over a name that an earlier file's copy
// took already (c/same.txt.~2~ listed before a/same.txt and b/same.txt: b's copy becomes
// same.txt.~3~), so no copy ever replaces another.
std::string CopyNamer::next(const std::string& last) {
  int& k = counts[upper_ascii(last)];
  std::string copy;
  do {
    copy = backup_copy_name(last, ++k);
  } while (!used.insert(upper_ascii(copy)).second);
  return copy;
}

void CopyNamer::clear() {
  counts.clear();
  used.clear();
}

namespace {

void seed_record_names(std::unordered_map<std::string, int>& counts, int n) {
  counts[upper_ascii("UNINSTALL." + std::to_string(n))] = 1;
  counts[upper_ascii("UNSETSTR." + std::to_string(n))] = 1;
  counts[upper_ascii(std::string(kProgressMarkerName) + "." + std::to_string(n))] = 1;
}

bool is_regular_resolved(const std::string& resolved) {
  struct stat st;
  return stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The system would cut a name at a NUL byte and reach another file: such a name names none.
bool bad_name(const std::string& name) { return name.find('\0') != std::string::npos; }

void check_name(const std::string& name) {
  if (bad_name(name)) throw Error("[" + name.substr(0, name.find('\0')) + "...]: file name holds a NUL byte");
}

void close_record(FilesState& s) {
  if (s.record >= 0) ::close(s.record);
  s.record = -1;
  s.record_path.clear();
  s.record_size = 0;
}

// One line of the record, whole or not at all: a line that cannot be written is cut off again,
// so that the record never names a file that was not backed up.
void append_record_line(FilesState& s, const std::string& name) {
  const std::string line = name + "\n";
  int64_t written = 0;
  if (write_all(s.record, line, &written)) {
    s.record_size += static_cast<int64_t>(line.size());
    return;
  }
  const int err = errno;
  if (written > 0 && ftruncate(s.record, s.record_size) != 0) {
    // The torn line has no "\n": read_uninstall_record ignores it.
  }
  throw Error(strprintf("cannot write the uninstall record [%s]: %s", s.record_path.c_str(),
                        strerror(err)));
}

// Flushes the folder entry of a file just renamed into `dir`.
void sync_directory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

// Replaces the file at `name` whole through a ReplacingFile. Where the folder does not let us
// create the temporary file but the target itself is writable, the target is rewritten in
// place. A file known not to exist in a folder nothing else changes meanwhile (an
// extraction) is created in place: there is nothing to lose, and a failed write removes what
// it began. `durable`: the bytes and the rename reach the disk before finish() returns.
class WholeFileWriter {
 public:
  // `known`: the path resolved by the caller just now in a trusted folder (or null).
  WholeFileWriter(const std::string& name, bool durable, const arch::Resolved* known = nullptr)
      : name_(name), durable_(durable) {
    check_name(name);
    const bool use_known = known && arch::trusted_folder(arch::parent_of(known->path));
    const arch::Resolved resolved = use_known ? *known : arch::resolve(name);
    target_ = resolved.path;
    struct stat st;
    bool exists = false;
    if (!resolved.missing && lstat(target_.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // Write the file the link points at, and keep the link.
        if (char* real = realpath(target_.c_str(), nullptr)) {
          target_ = real;
          free(real);
        }
      }
      if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Error(strprintf("cannot write [%s]: Is a directory", name.c_str()));
        exists = true;
      }
    }
    if (resolved.missing && (use_known || arch::trusted_folder(arch::parent_of(target_)))) {
      in_place_ = FileHandle(::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (in_place_.is_open()) {
        created_ = true;
        return;
      }
      if (errno != EEXIST) {
        throw Error(strprintf("cannot open [%s] for writing: %s", name.c_str(), strerror(errno)));
      }
      // Created meanwhile after all: replace it the careful way below.
      if (stat(target_.c_str(), &st) == 0) exists = true;
    }
    // An existing file keeps its permissions (made writable for its owner); a new one gets the
    // usual ones.
    mode_ = exists ? ((st.st_mode & 07777) | S_IWUSR) : new_file_mode();
    if (durable) out_.make_durable();
    if (out_.open(target_)) return;
    int err = errno;
    if (!(exists && (err == EACCES || err == EROFS || err == EPERM))) {
      throw Error(strprintf("cannot open [%s] for writing: %s", name.c_str(), strerror(err)));
    }
    chmod(target_.c_str(), mode_);
    in_place_ = FileHandle(::open(target_.c_str(), O_WRONLY | O_TRUNC));
    if (!in_place_.is_open()) {
      throw Error(strprintf("cannot open [%s] for writing: %s", name.c_str(), strerror(errno)));
    }
  }
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;
  // Unfinished: a file this writer created goes again (the temporary file goes with out_).
  ~WholeFileWriter() {
    if (created_ && in_place_.is_open()) {
      in_place_.reset();
      unlink(target_.c_str());
    }
  }

  void write(std::string_view bytes) {
    expected_ += static_cast<int64_t>(bytes.size());
    int64_t written = 0;
    const bool ok = in_place_.is_open() ? write_all(in_place_.get(), bytes, &written)
                                        : out_.write(bytes, &written);
    written_ += written;
    if (!ok) throw failed();
  }

  void finish() {
    if (in_place_.is_open()) {
      if (durable_ && fsync(in_place_.get()) != 0) throw failed();
      if (!in_place_.close()) throw failed();
      if (created_) arch::note_entry_added(target_);
      created_ = false;
      return;
    }
    if (!out_.finish(mode_)) throw failed();  // a write the system reports on close
    if (!out_.commit(mode_)) throw Error(strprintf("cannot write [%s]: %s", name_.c_str(), strerror(errno)));
    arch::note_entry_added(target_);
  }

 private:
  // Called right after the failed step: errno holds the system's reason.
  Error failed() const {
    const int err = errno;
    return Error(strprintf("write %lld of %lld bytes from [%s]: %s", static_cast<long long>(written_),
                           static_cast<long long>(expected_), name_.c_str(), strerror(err)));
  }

  std::string name_;
  std::string target_;
  mode_t mode_ = 0;
  bool durable_ = false;
  bool created_ = false;  // in_place_ is a new file this writer made
  ReplacingFile out_;
  FileHandle in_place_;
  int64_t expected_ = 0;
  int64_t written_ = 0;
};

namespace {

void write_whole_file(const std::string& name, std::string_view bytes, bool durable = false,
                      const arch::Resolved* known = nullptr) {
  WholeFileWriter w(name, durable, known);
  w.write(bytes);
  w.finish();
}

// Reads `size` bytes of a file already resolved and checked into `buf`, with the short-read
// message.
void read_whole_into(const std::string& name, const std::string& resolved, int64_t size, char* buf) {
  FileHandle fd = open_for_reading(resolved);
  if (!fd.is_open()) throw_system(name, errno);
  pread_exact(fd.get(), name, 0, buf, size);
}

}  // namespace

// --- Descriptors and replaced files --------------------------------------------------------

void FileHandle::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool FileHandle::close() {
  if (fd_ < 0) return true;
  return ::close(release()) == 0;
}

FileHandle open_for_reading(const std::string& resolved) {
  return FileHandle(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
}

void pread_exact(int fd, const std::string& name, int64_t off, char* dst, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, dst + done, static_cast<size_t>(n - done), static_cast<off_t>(off + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw Error(strprintf("read %lld of %lld bytes from [%s]", static_cast<long long>(done),
                            static_cast<long long>(n), name.c_str()));
    }
    done += got;
  }
}

bool write_all(int fd, std::string_view bytes, int64_t* written) {
  *written = 0;
  while (*written < static_cast<int64_t>(bytes.size())) {
    ssize_t n = ::write(fd, bytes.data() + *written, bytes.size() - static_cast<size_t>(*written));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    *written += n;
  }
  return true;
}

mode_t new_file_mode() {
  // Read once: reading the mask means setting it, two system calls, and nothing in this
  // program changes it.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept { *this = std::move(other); }

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
    fd_ = std::move(other.fd_);
    stream_ = std::exchange(other.stream_, nullptr);
    durable_ = other.durable_;
  }
  return *this;
}

bool ReplacingFile::open(const std::string& target) {
  discard();
  std::string temp = arch::parent_of(target) + "/" + kTempFilePrefix + "XXXXXX";
  FileHandle fd(mkstemp(temp.data()));
  if (!fd.is_open()) return false;
  target_ = target;
  temp_ = std::move(temp);
  fd_ = std::move(fd);
  return true;
}

bool ReplacingFile::write(std::string_view bytes, int64_t* written) {
  if (!fd_.is_open()) {
    *written = 0;
    errno = EBADF;
    return false;
  }
  return write_all(fd_.get(), bytes, written);
}

FILE* ReplacingFile::stream() {
  if (stream_ == nullptr && fd_.is_open()) {
    stream_ = fdopen(fd_.get(), "w");
    if (stream_ != nullptr) fd_.release();  // the stream owns the descriptor now
  }
  return stream_;
}

bool ReplacingFile::finish(mode_t mode) {
  bool ok = true;
  int err = 0;
  auto fail = [&] {
    if (ok) err = errno;
    ok = false;
  };
  if (stream_ != nullptr) {
    if (fflush(stream_) != 0 || ferror(stream_)) fail();
    if (fchmod(fileno(stream_), mode) != 0) fail();
    if (durable_ && ok && fsync(fileno(stream_)) != 0) fail();
    if (fclose(std::exchange(stream_, nullptr)) != 0) fail();
  } else if (fd_.is_open()) {
    if (fchmod(fd_.get(), mode) != 0) fail();
    if (durable_ && ok && fsync(fd_.get()) != 0) fail();
    if (!fd_.close()) fail();
  } else if (temp_.empty()) {
    fail_with(EBADF);
    return false;
  }
  if (!ok) fail_with(err);
  return ok;
}

bool ReplacingFile::commit(mode_t mode) {
  if ((stream_ != nullptr || fd_.is_open() || temp_.empty()) && !finish(mode)) return false;
  // finish() closed the file; only the rename is left.
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    fail_with(errno);
    return false;
  }
  temp_.clear();
  if (durable_) sync_directory(arch::parent_of(target_));
  return true;
}

void ReplacingFile::fail_with(int err) {
  discard();
  errno = err;
}

void ReplacingFile::discard() {
  const int err = errno;
  if (stream_ != nullptr) fclose(std::exchange(stream_, nullptr));
  fd_.reset();
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  errno = err;
}

// --- Inlined files ------------------------------------------------------------------------

void add_inlined_file(const std::string& name, std::string contents) {
  state().inlined[name] = std::move(contents);
}

const std::string* find_inlined_file(const std::string& name) {
  auto it = state().inlined.find(name);
  return it == state().inlined.end() ? nullptr : &it->second;
}

void clear_inlined_files() { state().inlined.clear(); }

// --- Reading ------------------------------------------------------------------------------

namespace {

// load_file's checks and messages around `read(resolved, size)`, which makes the result.
template <class Read>
auto load_checked(const std::string& name, Read&& read) {
  using Result = decltype(read(std::string(), int64_t{0}));
  return timed("loading files", [&]() -> Result {
    try {
      check_name(name);
      std::string resolved = arch::resolve_path(name);
      struct stat st;
      if (stat(resolved.c_str(), &st) != 0) throw_system(name, errno);
      if (S_ISDIR(st.st_mode)) throw Error(name + ": Is a directory");
      int64_t size = st.st_size;
      if (size == 0) log_or_print("WARNING: [%s] is a 0 byte file\n", name.c_str());
      if (size < 0) {
        log_and_print("ERROR: [%s] has reported size %lld\n", name.c_str(), static_cast<long long>(size));
        throw Error("error loading " + name);
      }
      if (size > kMaxFileSize) {
        log_and_print("ERROR: [%s] has size %lld: TOO BIG FOR TARVO (max %lld)\n", name.c_str(),
                      static_cast<long long>(size), static_cast<long long>(kMaxFileSize));
        throw Error("error loading " + name);
      }
      Result data = read(resolved, size);
      log_only("[%s] loaded, %lld bytes\n", name.c_str(), static_cast<long long>(size));
      return data;
    } catch (...) {
      log_and_print("ERROR: error loading [%s]\n", name.c_str());
      throw;
    }
  });
}

}  // namespace

std::string load_file(const std::string& name) {
  if (const std::string* inl = find_inlined_file(name)) return *inl;
  return load_checked(name, [&](const std::string& resolved, int64_t size) {
    std::string data(static_cast<size_t>(size), '\0');
    if (size > 0) read_whole_into(name, resolved, size, data.data());
    return data;
  });
}

FileBlock load_file_block(const std::string& name) {
  auto copy_of = [](std::string_view bytes) {
    FileBlock block{std::make_unique_for_overwrite<char[]>(bytes.size()), bytes.size()};
    if (!bytes.empty()) std::memcpy(block.data.get(), bytes.data(), bytes.size());
    return block;
  };
  if (const std::string* inl = find_inlined_file(name)) return copy_of(*inl);
  return load_checked(name, [&](const std::string& resolved, int64_t size) {
    FileBlock block{std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size)),
                    static_cast<size_t>(size)};
    prefault_buffer(block.data.get(), block.size);
    if (size > 0) read_whole_into(name, resolved, size, block.data.get());
    return block;
  });
}

FileMapping::~FileMapping() {
  if (mapped_) munmap(const_cast<char*>(data_), size_);
}

FileMapping map_file(const std::string& name) {
  auto copy_of = [](std::string_view bytes) {
    FileMapping m;
    m.owned_ = std::make_unique_for_overwrite<char[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(m.owned_.get(), bytes.data(), bytes.size());
    m.data_ = m.owned_.get();
    m.size_ = bytes.size();
    return m;
  };
  if (const std::string* inl = find_inlined_file(name)) return copy_of(*inl);
  return load_checked(name, [&](const std::string& resolved, int64_t size) {
    FileMapping m;
    if (size == 0) return m;
    FileHandle fd = open_for_reading(resolved);
    if (!fd.is_open()) throw_system(name, errno);
    // A folder that refuses new files makes a write of ours rewrite the file in place, which
    // would change (or cut short) the mapped bytes under us: such a file is read instead.
    std::string real = resolved;  // a link is written where it points
    if (char* r = realpath(resolved.c_str(), nullptr)) {
      real = r;
      free(r);
    }
    const bool replaced_whole = access(arch::parent_of(real).c_str(), W_OK) == 0 ||
                                access(real.c_str(), W_OK) != 0;
    if (replaced_whole) {
      void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
      if (p != MAP_FAILED) {
        m.data_ = static_cast<const char*>(p);
        m.size_ = static_cast<size_t>(size);
        m.mapped_ = true;
        return m;
      }
    }
    m.owned_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
    pread_exact(fd.get(), name, 0, m.owned_.get(), size);
    m.data_ = m.owned_.get();
    m.size_ = static_cast<size_t>(size);
    return m;
  });
}

std::string read_file_bytes(const std::string& name) {
  check_name(name);
  std::string resolved = arch::resolve_path(name);
  struct stat st;
  if (stat(resolved.c_str(), &st) != 0) throw_system(name, errno);
  if (S_ISDIR(st.st_mode)) throw Error(name + ": Is a directory");
  if (st.st_size > kMaxFileSize) {
    throw Error(strprintf("[%s] has size %lld: TOO BIG FOR TARVO (max %lld)", name.c_str(),
                          static_cast<long long>(st.st_size), static_cast<long long>(kMaxFileSize)));
  }
  std::string data(st.st_size <= 0 ? 0 : static_cast<size_t>(st.st_size), '\0');
  if (!data.empty()) read_whole_into(name, resolved, st.st_size, data.data());
  return data;
}

int64_t file_size(const std::string& name) {
  if (bad_name(name)) return -1;
  const arch::Resolved r = arch::resolve(name);
  struct stat st;
  if (r.missing || stat(r.path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

bool file_exists(const std::string& name) { return file_size(name) >= 0; }

bool is_directory(const std::string& name) {
  if (bad_name(name)) return false;
  const arch::Resolved r = arch::resolve(name);
  struct stat st;
  return !r.missing && stat(r.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& name) {
  if (bad_name(name)) return false;
  const arch::Resolved r = arch::resolve(name);
  return !r.missing && is_regular_resolved(r.path);
}

std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> out;
  if (bad_name(dir)) return out;
  std::string resolved = dir.empty() ? std::string(".") : arch::resolve_path(dir);
  DIR* d = opendir(resolved.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) out.emplace_back(e->d_name);
  closedir(d);
  std::reverse(out.begin(), out.end());
  return out;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// --- Writing ------------------------------------------------------------------------------

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() = default;

void OutputFile::write(std::string_view bytes) {
  if (bytes.size() >= kSpillSize) {
    // A large piece (texts straight from a mapped file) goes on without being copied first.
    write_through(bytes);
    return;
  }
  data_.append(bytes);
  if (data_.size() >= kSpillSize) spill();
}

void OutputFile::write_through(std::string_view bytes) {
  spill();
  writer_->write(bytes);
}

std::unique_ptr<WholeFileWriter> OutputFile::make_writer() const {
  if (!has_resolved_) return std::make_unique<WholeFileWriter>(path_, false);
  const arch::Resolved known{resolved_, resolved_missing_};
  return std::make_unique<WholeFileWriter>(path_, false, &known);
}

void OutputFile::write_whole(std::string_view bytes) const {
  if (!has_resolved_) return write_whole_file(path_, bytes);
  const arch::Resolved known{resolved_, resolved_missing_};
  write_whole_file(path_, bytes, false, &known);
}

void OutputFile::spill() {
  if (!writer_) writer_ = make_writer();
  writer_->write(data_);
  data_.clear();
}

void OutputFile::write(std::string&& bytes) {
  // The first write of a whole image (a saved string table) is kept, not copied.
  if (data_.empty()) data_ = std::move(bytes);
  else data_.append(bytes);
}

void OutputFile::print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  data_ += vstrprintf(fmt, ap);
  va_end(ap);
}

void OutputFile::close() {
  if (closed_) return;
  closed_ = true;
  std::string data = std::move(data_);
  data_.clear();
  if (!writer_) {
    write_whole(data);
    return;
  }
  std::unique_ptr<WholeFileWriter> writer = std::move(writer_);
  writer->write(data);
  writer->finish();
}

void OutputFile::close_with(std::string_view tail) {
  if (closed_) return;
  if (!data_.empty() || writer_) {
    write(tail);
    close();
    return;
  }
  closed_ = true;
  write_whole(tail);
}

namespace {

// Fails early, before any backup is taken, when `name` cannot be a file we write. Returns
// whether its folder's listing is trusted, and then what `name` resolved to in *r.
bool check_writable_target(const std::string& name, arch::Resolved* out = nullptr) {
  check_name(name);
  arch::Resolved r = arch::resolve(name);
  const std::string& resolved = r.path;
  struct stat st;
  if (!r.missing && stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Error(strprintf("cannot open [%s] for writing: Is a directory", name.c_str()));
  }
  std::string parent = arch::parent_of(resolved);
  if (arch::trusted_folder(parent)) {
    if (out) *out = std::move(r);
    return true;
  }
  const int err = stat(parent.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err != 0) {
    throw Error(strprintf("cannot open [%s] for writing: %s", name.c_str(), strerror(err)));
  }
  return false;
}

}  // namespace

std::unique_ptr<OutputFile> open_for_writing(const std::string& name, bool binary) {
  (void)binary;  // no text mode here: bytes are written as given
  arch::Resolved r;
  const bool trusted = check_writable_target(name, &r);
  backup_if_needed(name);
  auto out = std::make_unique<OutputFile>(name);
  if (trusted) out->set_resolved(std::move(r.path), r.missing);
  return out;
}

std::unique_ptr<OutputFile> open_for_writing_no_backup(const std::string& name, bool binary) {
  (void)binary;
  check_writable_target(name);
  return std::make_unique<OutputFile>(name);
}

void write_file(const std::string& name, std::string_view bytes) {
  auto out = open_for_writing(name);
  out->write(bytes);
  out->close();
}

void write_file_no_backup(const std::string& name, std::string_view bytes) {
  auto out = open_for_writing_no_backup(name);
  out->write(bytes);
  out->close();
}

// --- Backups ------------------------------------------------------------------------------

std::string backup_copy_name(const std::string& name, int k) {
  if (k <= 1) return name;
  return name + ".~" + std::to_string(k) + "~";
}

void backup_if_needed(const std::string& name) {
  FilesState& s = state();
  // No backup period: nothing to copy or record (an extraction writes thousands of files).
  if (!s.has_backup_dir && s.record < 0) return;
  std::string key = upper_ascii(arch::to_command_path(name));
  if (s.backed_up.count(key)) return;
  if (s.has_backup_dir) {
    std::string last = arch::last_component(name);
    std::string copy = s.backup_dir + "/" + s.copy_names.next(last);
    const arch::Resolved resolved = arch::resolve(name);
    struct stat st;
    if (!resolved.missing && stat(resolved.path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        std::string bytes = load_file(name);
        if (!is_directory(s.backup_dir)) arch::make_directory(s.backup_dir, 0777, true);
        write_file_no_backup(copy, bytes);
        log_or_print("[%s] backed up to [%s]\n", name.c_str(), copy.c_str());
      }
    } else if (const arch::Resolved left = arch::resolve(copy); !left.missing && is_regular_resolved(left.path)) {
      // Left over from an earlier period: the restore must delete this file, not
      // bring back that copy.
      arch::remove_file(copy);
    }
  }
  if (s.record >= 0) append_record_line(s, name);
  s.backed_up.insert(std::move(key));
}

std::string backup_component_dir(const std::string& root, int n) {
  return root + "/" + std::to_string(n);
}

std::string uninstall_record_path(const std::string& root, int n) {
  return backup_component_dir(root, n) + "/UNINSTALL." + std::to_string(n);
}

void set_backup_component(const std::string& dir, int n) {
  FilesState& s = state();
  std::string path = backup_component_dir(dir, n);
  arch::make_directory(path, 0777, true);  // failures show when the record cannot be opened
  s.backup_dir = path;
  s.has_backup_dir = true;
  close_record(s);
  s.backed_up.clear();
  s.copy_names.clear();
  seed_record_names(s.copy_names.counts, n);
  std::string record = uninstall_record_path(dir, n);
  std::string resolved = arch::resolve_path(record);
  s.record = open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (s.record < 0) {
    log_and_print("WARNING: unable to open [%s]: %s\nWill be unable to UNINSTALL later.\n",
                  record.c_str(), strerror(errno));
    return;
  }
  s.record_path = record;
  arch::note_entry_added(resolved);
}

void set_backup_dir(const std::string& dir) {
  FilesState& s = state();
  s.backup_dir = dir;
  s.has_backup_dir = true;
  s.copy_names.clear();
}

void close_backup() {
  FilesState& s = state();
  close_record(s);
  s.backup_dir.clear();
  s.has_backup_dir = false;
  s.copy_names.clear();
}

const std::string& backup_dir() { return state().backup_dir; }

bool uninstall_record_open() { return state().record >= 0; }

void sync_uninstall_record() {
  FilesState& s = state();
  if (s.record >= 0 && fsync(s.record) != 0) {
    throw Error(strprintf("cannot write the uninstall record [%s]: %s", s.record_path.c_str(),
                          strerror(errno)));
  }
}

void write_file_durable(const std::string& name, std::string_view bytes) {
  check_writable_target(name);
  write_whole_file(name, bytes, true);
}

bool is_temp_file_name(std::string_view name) {
  return name.substr(0, std::strlen(kTempFilePrefix)) == kTempFilePrefix &&
         name.size() == std::strlen(kTempFilePrefix) + 6;
}

int remove_temp_files(const std::string& dir) {
  int removed = 0;
  for (const std::string& e : list_directory(dir)) {
    if (!is_temp_file_name(e)) continue;
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + e;
    if (is_regular_file(path) && arch::remove_file(path)) ++removed;
  }
  return removed;
}

std::vector<BackupEntry> read_uninstall_record(const std::string& root, int n) {
  std::string dir = backup_component_dir(root, n);
  std::string text = load_file(uninstall_record_path(root, n));
  CopyNamer names;
  seed_record_names(names.counts, n);
  std::vector<BackupEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without its "\n" was cut off while it was written: its file was never
    // touched.
    if (end == std::string::npos) break;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string last = arch::last_component(line);
    std::string copy = dir + "/" + names.next(last);
    BackupEntry e;
    e.path = line;
    if (!last.empty() && is_regular_file(copy)) e.backup = copy;
    out.push_back(std::move(e));
  }
  return out;
}

void reset_files_state() {
  FilesState& s = state();
  close_record(s);
  s = FilesState();
  arch::reset_path_cache();
}

}  // namespace tarvo
