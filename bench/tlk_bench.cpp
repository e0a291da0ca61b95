// String tables: loading and indexing a large table against the baseline of reading the same
// file whole with plain I/O, and committing many new strings into a large table. The figures
// to watch are the ratios "load+index / read" measured in one loop (target: within 2x).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/output.h"
#include "resources/game.h"
#include "resources/tlk.h"

namespace {

constexpr int kEntries = 100000;

// A table shaped like a real one: ~100-byte texts, some sounds, some repeated texts and a
// run of empty entries. About 10 MB.
std::string table_image() {
  tarvo::Tlk t;
  t.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    tarvo::TlkEntry e;
    e.flags = 1;
    if (i % 10 == 0) {
      e.text.clear();
    } else if (i % 7 == 0) {
      e.text = "A line that occurs many times in the table.";
    } else {
      e.text = "String number " + std::to_string(i) +
               ": the quick brown fox jumps over the lazy dog; then it says something else.";
    }
    if (i % 5 == 0) e.sound = "SND" + std::to_string(i % 10000);
    t.push_back(std::move(e));
  }
  std::string image = tarvo::encode_tlk(t);
  // pad the text data to about 10 MB
  tarvo::TlkEntry big;
  big.text = std::string(10 * 1000 * 1000 > image.size() ? 10 * 1000 * 1000 - image.size() : 0, 'x');
  t.back() = big;
  return tarvo::encode_tlk(t);
}

struct Fixture {
  std::string dir;
  std::string path;
  size_t size = 0;
  FILE* null_console = nullptr;
  Fixture() {
    char tmpl[] = "/tmp/tarvo_tlk_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/dialog.tlk";
    std::string image = table_image();
    size = image.size();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    null_console = std::fopen("/dev/null", "w");
    tarvo::set_console(null_console);  // load_tlk's progress lines
  }
  ~Fixture() {
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string read_plain(const std::string& path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY);
  off_t size = lseek(fd, 0, SEEK_END);
  s.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < s.size()) {
    ssize_t r = pread(fd, s.data() + done, s.size() - done, static_cast<off_t>(done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return s;
}

void BM_ReadFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(read_plain(f.path));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

void BM_LoadTlk(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(tarvo::load_tlk(f.path));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_LoadTlk)->Unit(benchmark::kMillisecond);

void BM_LoadAndIndex(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    tarvo::Tlk t = tarvo::load_tlk(f.path);
    tarvo::DialogIndex index;
    index.build(t);
    benchmark::DoNotOptimize(index.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_LoadAndIndex)->Unit(benchmark::kMillisecond);

// The two parts of the load+index cost on their own: decoding an image already in memory, and
// indexing a table already decoded.
void BM_DecodeOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string image = read_plain(f.path);
  for (auto _ : state) benchmark::DoNotOptimize(tarvo::decode_tlk(f.path, image));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_IndexOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  const tarvo::Tlk t = tarvo::load_tlk(f.path);
  for (auto _ : state) {
    tarvo::DialogIndex index;
    index.build(t);
    benchmark::DoNotOptimize(index.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_IndexOnly)->Unit(benchmark::kMillisecond);

// Committing new strings into the 100,000-entry table and saving it, against copying the
// table file (read it, write it whole): linear in the strings added, and the save included.
void copy_plain(const std::string& from, const std::string& to) {
  const std::string bytes = read_plain(from);
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
}

void BM_CopyTableBaseline(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string out = f.dir + "/copy.tlk";
  for (auto _ : state) copy_plain(f.path, out);
  std::remove(out.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size));
}
BENCHMARK(BM_CopyTableBaseline)->Unit(benchmark::kMillisecond);

void BM_CommitStrings(benchmark::State& state) {
  const Fixture& f = fixture();
  tarvo::GameSettings settings;
  settings.tlk_path = f.path;
  const std::string out = f.dir + "/saved.tlk";
  std::vector<std::pair<tarvo::TlkEntry, tarvo::TlkEntry>> pending;
  for (int i = 0; i < state.range(0); ++i) {
    std::string text = "new string " + std::to_string(i);
    pending.push_back(tarvo::new_entries(text, "", text, ""));
  }
  for (auto _ : state) {
    tarvo::GameContext game = tarvo::build_empty_game(settings);
    tarvo::add_strings(game, pending);
    tarvo::write_tlk(out, game.dialog);
  }
  std::remove(out.c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CommitStrings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Both in one loop, so the ratio compares like with like, under each of two heap conditions
// (set with mallopt, which holds for the rest of the program, so these run last):
// - fresh memory: every large buffer is mapped anew and given back when freed, as in a real
//   run, which reads dialog.tlk once into memory it never touched; page faults count on both
//   sides;
// - warm heap: freed memory is kept and reused, so neither side takes page faults and the
//   figure is the pure cost of decoding and indexing over that of the read.
void load_and_index_over_read(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Fixture& f = fixture();
  double read_s = 0, load_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(read_plain(f.path));
    auto t1 = Clock::now();
    tarvo::Tlk t = tarvo::load_tlk(f.path);
    tarvo::DialogIndex index;
    index.build(t);
    benchmark::DoNotOptimize(index.size());
    auto t2 = Clock::now();
    read_s += std::chrono::duration<double>(t1 - t0).count();
    load_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = read_s > 0 ? load_s / read_s : 0;
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = n > 0 ? 1000 * read_s / n : 0;
  state.counters["load_ms"] = n > 0 ? 1000 * load_s / n : 0;
}

void BM_LoadAndIndexOverReadWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  load_and_index_over_read(state);
}

void BM_LoadAndIndexOverReadFreshMemory(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024);
  malloc_trim(0);
  load_and_index_over_read(state);
}

BENCHMARK(BM_LoadAndIndexOverReadWarmHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndIndexOverReadFreshMemory)->Unit(benchmark::kMillisecond);

}  // namespace
