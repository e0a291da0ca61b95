// A fault-injection library for the crash tests, preloaded into the tarvo under test
// (LD_PRELOAD). It counts the program's file-system changes: write() to a regular file (the
// standard streams excluded), rename(), unlink() and mkdir(). Set by the environment:
//   TARVO_FAULT_MODE=count  at exit, writes the number of changes to TARVO_FAULT_COUNT_FILE
//   TARVO_FAULT_MODE=kill   the process is killed (SIGKILL) right after the k-th change
//   TARVO_FAULT_MODE=enospc the k-th write and every later one fail with ENOSPC (a full disk)
// with k = TARVO_FAULT_AT (from 1). Whatever the mode, flushes to the disk (fsync, fdatasync,
// syncfs) return at once: what these tests kill is the process, not the power, and hundreds
// of runs would otherwise wait for the disk. Built without sanitizers: it only forwards calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Mode { Off, Count, Kill, Enospc };

struct Config {
  Mode mode = Mode::Off;
  long at = 0;
  const char* count_file = nullptr;
  long changes = 0;  // every counted change
  long writes = 0;   // counted writes only
};

Config& config() {
  static Config c = [] {
    Config k;
    const char* mode = getenv("TARVO_FAULT_MODE");
    if (mode == nullptr) return k;
    if (strcmp(mode, "count") == 0) k.mode = Mode::Count;
    if (strcmp(mode, "kill") == 0) k.mode = Mode::Kill;
    if (strcmp(mode, "enospc") == 0) k.mode = Mode::Enospc;
    if (const char* at = getenv("TARVO_FAULT_AT")) k.at = strtol(at, nullptr, 10);
    k.count_file = getenv("TARVO_FAULT_COUNT_FILE");
    return k;
  }();
  return c;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void after_change() {
  Config& c = config();
  ++c.changes;
  if (c.mode == Mode::Kill && c.changes == c.at) raise(SIGKILL);
}

bool counted_write(int fd) {
  if (fd <= 2) return false;
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

struct Report {
  ~Report() {
    Config& c = config();
    if (c.mode != Mode::Count || c.count_file == nullptr) return;
    if (FILE* f = fopen(c.count_file, "w")) {
      fprintf(f, "%ld %ld\n", c.changes, c.writes);
      fclose(f);
    }
  }
} report;

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  Config& c = config();
  if (c.mode == Mode::Off || !counted_write(fd)) return real(fd, buf, n);
  ++c.writes;
  if (c.mode == Mode::Enospc && c.writes >= c.at) {
    errno = ENOSPC;
    return -1;
  }
  ssize_t r = real(fd, buf, n);
  after_change();
  return r;
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  int r = real(from, to);
  if (config().mode != Mode::Off) after_change();
  return r;
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  int r = real(path);
  if (config().mode != Mode::Off) after_change();
  return r;
}

int mkdir(const char* path, mode_t mode) {
  static auto real = next<int (*)(const char*, mode_t)>("mkdir");
  int r = real(path, mode);
  if (config().mode != Mode::Off) after_change();
  return r;
}

int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }

}  // extern "C"
