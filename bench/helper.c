/* The benchmarks' helper: the plain reader that whole-process scenarios compare against (the
 * least a program can do to read a game's archives through its KEY, written without any of
 * Tarvo's code), and two small launchers.
 *
 *   bench-helper extract GAME OUTDIR   every resource of GAME/CHITIN.KEY written to
 *                                      OUTDIR/NAME.EXT (open, write, close per file)
 *   bench-helper read GAME             every resource read into memory, then dropped
 *   bench-helper filter-key GAME KIND OUT
 *                                      writes OUT: the KEY with only the resources of its
 *                                      plain (KIND "plain") or compressed ("compressed")
 *                                      archives (untimed set-up of the scenarios)
 *   bench-helper exec ARGS             runs the command whose words ARGS holds, each ended by
 *                                      a NUL byte (command lines too long for one argument)
 *   bench-helper rss CMD ARG...        runs CMD, then prints its peak resident memory in KB
 *
 * A plain archive is read with one pread per entry; a compressed one is inflated whole, block
 * by block, once, the first time one of its entries is needed. Only what the generated
 * benchmark games hold is handled; anything else stops with status 1. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

static void fail(const char* what, const char* path) {
  fprintf(stderr, "bench-helper: %s: %s\n", what, path);
  exit(1);
}

static uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t u16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

static unsigned char* slurp(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail("cannot open", path);
  unsigned char* b = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, b + got, (size_t)st.st_size - got);
    if (n <= 0) fail("cannot read", path);
    got += (size_t)n;
  }
  close(fd);
  *size = got;
  return b;
}

static const char* ext_of(uint16_t type) {
  static const struct {
    uint16_t code;
    const char* ext;
  } table[] = {{1, "BMP"},    {2, "MVE"},    {4, "WAV"},    {5, "WFX"},    {6, "PLT"},    {1000, "BAM"},
               {1001, "WED"}, {1002, "CHU"}, {1003, "TIS"}, {1004, "MOS"}, {1005, "ITM"}, {1006, "SPL"},
               {1007, "BCS"}, {1008, "IDS"}, {1009, "CRE"}, {1010, "ARE"}, {1011, "DLG"}, {1012, "2DA"},
               {1013, "GAM"}, {1014, "STO"}, {1015, "WMP"}, {1016, "EFF"}, {1017, "BS"},  {1018, "CHR"},
               {1019, "VVC"}, {1020, "VEF"}, {1021, "PRO"}, {1022, "BIO"}, {1100, "BAH"}, {2050, "INI"},
               {2051, "SRC"}};
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
    if (table[i].code == type) return table[i].ext;
  return NULL;
}

struct archive {
  int fd;                 /* plain: open file; -1 until opened */
  unsigned char* image;   /* compressed: the inflated image; plain: the header and tables */
  size_t image_size;
  int compressed;
};

static void open_archive(struct archive* a, const char* path) {
  a->fd = open(path, O_RDONLY);
  if (a->fd < 0) fail("cannot open", path);
  unsigned char head[20];
  if (pread(a->fd, head, 20, 0) != 20) fail("cannot read", path);
  if (memcmp(head, "BIFFV1  ", 8) == 0) {
    uint32_t nf = u32(head + 8), nt = u32(head + 12), at = u32(head + 16);
    a->image_size = at + 16 * (size_t)nf + 20 * (size_t)nt;
    a->image = malloc(a->image_size);
    if (pread(a->fd, a->image, a->image_size, 0) != (ssize_t)a->image_size) fail("cannot read", path);
    return;
  }
  if (memcmp(head, "BIFCV1.0", 8) != 0) fail("not an archive", path);
  size_t size;
  unsigned char* file = slurp(path, &size);
  a->compressed = 1;
  a->image_size = u32(file + 8);
  a->image = malloc(a->image_size);
  size_t at = 12, out = 0;
  while (at + 8 <= size && out < a->image_size) {
    uLongf n = u32(file + at), packed = u32(file + at + 4);
    if (out + n > a->image_size || at + 8 + packed > size ||
        uncompress(a->image + out, &n, file + at + 8, packed) != Z_OK)
      fail("bad compressed block", path);
    out += n;
    at += 8 + packed;
  }
  free(file);
  close(a->fd);
  a->fd = -1;
}

/* The bytes of entry `file` or tileset `tile` (numbered from 1; 0 for a file) into *buf. */
static size_t entry(struct archive* a, uint32_t file, uint32_t tile, unsigned char** buf, size_t* cap) {
  uint32_t nf = u32(a->image + 8), nt = u32(a->image + 12), at = u32(a->image + 16);
  size_t off, size;
  if (tile > 0) {
    if (tile > nt) return (size_t)-1;
    const unsigned char* e = a->image + at + 16 * (size_t)nf + 20 * (size_t)(tile - 1);
    off = u32(e + 4);
    size = (size_t)u32(e + 8) * u32(e + 12);
  } else {
    if (file >= nf) return (size_t)-1;
    const unsigned char* e = a->image + at + 16 * (size_t)file;
    off = u32(e + 4);
    size = u32(e + 8);
  }
  if (size > *cap) {
    *cap = size;
    *buf = realloc(*buf, size);
  }
  if (a->compressed) {
    if (off + size > a->image_size) return (size_t)-1;
    memcpy(*buf, a->image + off, size);
  } else if (pread(a->fd, *buf, size, (off_t)off) != (ssize_t)size) {
    return (size_t)-1;
  }
  return size;
}

int main(int argc, char** argv) {
  if (argc < 3) fail("usage", "bench-helper extract|read|filter-key GAME ... | exec ARGS | rss CMD ...");
  const char* mode = argv[1];
  if (strcmp(mode, "exec") == 0) {
    size_t size;
    char* words = (char*)slurp(argv[2], &size);
    char** args = calloc(size + 1, sizeof *args);
    size_t n = 0;
    for (size_t at = 0; at < size; at += strlen(words + at) + 1) args[n++] = words + at;
    if (n == 0 || words[size - 1] != 0) fail("not NUL-ended words", argv[2]);
    execvp(args[0], args);
    fail("cannot run", args[0]);
  }
  if (strcmp(mode, "rss") == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status;
    struct rusage use;
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid) fail("cannot run", argv[2]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("failed", argv[2]);
    printf("%ld\n", use.ru_maxrss);
    return 0;
  }
  const char* game = argv[2];
  char path[4096];
  snprintf(path, sizeof path, "%s/CHITIN.KEY", game);
  size_t key_size;
  unsigned char* key = slurp(path, &key_size);
  if (key_size < 24 || memcmp(key, "KEY V1  ", 8) != 0) fail("not a KEY", path);
  uint32_t n = u32(key + 8), m = u32(key + 12), biff_at = u32(key + 16), res_at = u32(key + 20);
  struct archive* archives = calloc(n, sizeof *archives);
  char** names = calloc(n, sizeof *names);
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* e = key + biff_at + 12 * (size_t)i;
    const char* name = (const char*)key + u32(e + 4);
    names[i] = malloc(strlen(game) + strlen(name) + 2);
    sprintf(names[i], "%s/%s", game, name);
    for (char* c = names[i]; *c; ++c)
      if (*c == '\\' || *c == ':') *c = '/';
    archives[i].fd = -1;
  }

  if (strcmp(mode, "filter-key") == 0) {
    if (argc < 5) fail("usage", "bench-helper filter-key GAME plain|compressed OUT");
    int want_compressed = strcmp(argv[3], "compressed") == 0;
    unsigned char* out = malloc(key_size);
    memcpy(out, key, res_at);
    size_t kept = 0;
    for (uint32_t i = 0; i < m; ++i) {
      const unsigned char* r = key + res_at + 14 * (size_t)i;
      uint32_t b = u32(r + 10) >> 20;
      if (b >= n) fail("bad archive number", path);
      int fd = open(names[b], O_RDONLY);
      char sig[8];
      if (fd < 0 || pread(fd, sig, 8, 0) != 8) fail("cannot read", names[b]);
      close(fd);
      if ((memcmp(sig, "BIFCV1.0", 8) == 0) == want_compressed) memcpy(out + res_at + 14 * kept++, r, 14);
    }
    out[12] = (unsigned char)kept;
    out[13] = (unsigned char)(kept >> 8);
    out[14] = (unsigned char)(kept >> 16);
    out[15] = (unsigned char)(kept >> 24);
    FILE* f = fopen(argv[4], "wb");
    if (!f || fwrite(out, 1, res_at + 14 * kept, f) != res_at + 14 * kept || fclose(f) != 0) fail("cannot write", argv[4]);
    return 0;
  }

  int extract = strcmp(mode, "extract") == 0;
  if (!extract && strcmp(mode, "read") != 0) fail("unknown mode", mode);
  if (extract && argc < 4) fail("usage", "bench-helper extract GAME OUTDIR");
  unsigned char* buf = NULL;
  size_t cap = 0, total = 0;
  for (uint32_t i = 0; i < m; ++i) {
    const unsigned char* r = key + res_at + 14 * (size_t)i;
    uint32_t loc = u32(r + 10), b = loc >> 20;
    const char* ext = ext_of(u16(r + 8));
    if (b >= n || !ext) fail("unexpected resource in", path);
    if (!archives[b].image) open_archive(&archives[b], names[b]);
    int tis = strcmp(ext, "TIS") == 0;
    size_t size = entry(&archives[b], loc & 0x3FFF, tis ? (loc >> 14) & 0x3F : 0, &buf, &cap);
    if (size == (size_t)-1) fail("bad entry in", names[b]);
    total += size;
    if (!extract) continue;
    char resref[9];
    memcpy(resref, r, 8);
    resref[8] = 0;
    snprintf(path, sizeof path, "%s/%s.%s", argv[3], resref, ext);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, buf, size) != (ssize_t)size || close(fd) != 0) fail("cannot write", path);
  }
  if (!extract) printf("%zu bytes in %u resources\n", total, m);
  return 0;
}
