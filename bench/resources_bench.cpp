// Cost of the KEY reader and of archive extraction against plain baselines measured in the
// same run: the figures to watch are the counters `ratio` (ours / baseline) and `ns_per_byte`
// across archive sizes (extraction should cost the same per byte at every size).
//
//   KeyRead:             read_key of a 40,000-resource KEY (records and name index) vs reading
//                        the same bytes, every field once
//   ExtractPlain/N:      extract_file of every entry of an N MB plain archive vs pread of the
//                        same byte ranges
//   ExtractCompressed/N: the same from a block-compressed archive vs zlib inflating each of
//                        its blocks once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/output.h"
#include "resources/biff.h"
#include "resources/key.h"

namespace {

using Clock = std::chrono::steady_clock;

void put_u16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put_u32(std::string& s, uint64_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t get_u32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Messages of the readers go nowhere during the runs.
void quiet() {
  static FILE* null = std::fopen("/dev/null", "w");
  tarvo::set_console(null);
}

std::string key_image(int resources, int archives) {
  std::string names;
  std::vector<uint32_t> name_offsets;
  const uint32_t names_at = 24 + 12 * archives;
  for (int i = 0; i < archives; ++i) {
    name_offsets.push_back(names_at + static_cast<uint32_t>(names.size()));
    names += "data\\AREA" + std::to_string(1000 + i) + ".bif";
    names.push_back('\0');
  }
  std::string out = "KEY V1  ";
  put_u32(out, archives);
  put_u32(out, resources);
  put_u32(out, 24);
  put_u32(out, names_at + names.size());
  for (int i = 0; i < archives; ++i) {
    put_u32(out, 1000000);
    put_u32(out, name_offsets[i]);
    put_u16(out, 19);
    put_u16(out, 1);
  }
  out += names;
  static const uint16_t types[] = {1005, 1006, 1007, 1009, 1011, 1012, 1003, 1000, 4};
  for (int i = 0; i < resources; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "R%07d", i);
    out.append(name, 8);
    put_u16(out, types[i % 9]);
    put_u32(out, static_cast<uint32_t>(i % 16000) | (static_cast<uint32_t>(i % archives) << 20));
  }
  return out;
}

void BM_KeyRead(benchmark::State& state) {
  quiet();
  const std::string image = key_image(40000, 120);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    tarvo::Key key = tarvo::read_key("CHITIN.KEY", image);
    benchmark::DoNotOptimize(key.resources.data());
    auto t1 = Clock::now();
    // Baseline: reading the bytes, every field of every record once (nothing kept).
    const uint32_t m = get_u32(image.data() + 12), off = get_u32(image.data() + 20);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < m; ++i) {
      const char* p = image.data() + off + 14 * i;
      uint64_t name;
      uint16_t t;
      std::memcpy(&name, p, 8);
      std::memcpy(&t, p + 8, 2);
      sum += name ^ t ^ get_u32(p + 10);
    }
    benchmark::DoNotOptimize(sum);
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    base += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = ours / base;
  state.counters["ns_per_resource"] = ours * 1e9 / (40000.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_KeyRead)->Unit(benchmark::kMillisecond);

// A plain archive image of about `mb` MB: entries of 100 to 20,000 bytes.
struct Archive {
  std::string image;
  std::vector<std::pair<int64_t, int64_t>> entries;  // (offset, size)
};

Archive plain_archive(int mb) {
  std::vector<int64_t> sizes;
  uint32_t x = 12345;
  int64_t total = 0;
  while (total < static_cast<int64_t>(mb) << 20) {
    x = x * 1103515245u + 12345u;
    int64_t n = 100 + (x >> 8) % 19900;
    sizes.push_back(n);
    total += n;
  }
  Archive a;
  const int64_t nf = static_cast<int64_t>(sizes.size());
  a.image = "BIFFV1  ";
  put_u32(a.image, nf);
  put_u32(a.image, 0);
  put_u32(a.image, 20);
  int64_t at = 20 + 16 * nf;
  for (int64_t i = 0; i < nf; ++i) {
    put_u32(a.image, i);
    put_u32(a.image, at);
    put_u32(a.image, sizes[i]);
    put_u16(a.image, 1005);
    put_u16(a.image, 0);
    a.entries.emplace_back(at, sizes[i]);
    at += sizes[i];
  }
  a.image.reserve(static_cast<size_t>(at));
  // Half-compressible contents, like real game data.
  for (int64_t i = a.image.size(); i < at; ++i) {
    x = x * 1103515245u + 12345u;
    a.image.push_back(static_cast<char>((i & 64) ? (x >> 24) : (i & 0x1F)));
  }
  return a;
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-bench-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

void BM_ExtractPlain(benchmark::State& state) {
  quiet();
  const Archive a = plain_archive(static_cast<int>(state.range(0)));
  TempFile file(a.image);
  tarvo::Biff biff = tarvo::open_biff(file.path);
  int fd = open(file.path.c_str(), O_RDONLY);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < biff.files.size(); ++i) {
      benchmark::DoNotOptimize(tarvo::extract_file(biff, static_cast<int>(i)).data());
    }
    auto t1 = Clock::now();
    for (const auto& [off, size] : a.entries) {
      std::string s(static_cast<size_t>(size), '\0');
      if (pread(fd, s.data(), s.size(), off) != size) std::abort();
      benchmark::DoNotOptimize(s.data());
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    base += std::chrono::duration<double>(t2 - t1).count();
  }
  close(fd);
  state.counters["ratio"] = ours / base;
  state.counters["ns_per_byte"] = ours * 1e9 / (static_cast<double>(a.image.size()) * state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.image.size()));
}
BENCHMARK(BM_ExtractPlain)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExtractCompressed(benchmark::State& state) {
  quiet();
  const Archive a = plain_archive(static_cast<int>(state.range(0)));
  constexpr size_t kBlock = 8192;
  // The compressed file, and each block's (file offset, packed size, size) for the baseline.
  std::string file_image = "BIFCV1.0";
  put_u32(file_image, a.image.size());
  struct Block {
    size_t at, packed, size;
  };
  std::vector<Block> blocks;
  for (size_t at = 0; at < a.image.size(); at += kBlock) {
    const size_t n = std::min(kBlock, a.image.size() - at);
    uLongf len = compressBound(n);
    std::string packed(len, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &len,
              reinterpret_cast<const Bytef*>(a.image.data() + at), n, 1);
    put_u32(file_image, n);
    put_u32(file_image, len);
    blocks.push_back({file_image.size(), len, n});
    file_image.append(packed.data(), len);
  }
  TempFile file(file_image);
  int fd = open(file.path.c_str(), O_RDONLY);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Opened inside the timing: the first walk over the blocks is part of the cost.
    tarvo::Biff biff = tarvo::open_biff(file.path);
    for (size_t i = 0; i < biff.files.size(); ++i) {
      benchmark::DoNotOptimize(tarvo::extract_file(biff, static_cast<int>(i)).data());
    }
    auto t1 = Clock::now();
    std::string packed, out;
    for (const Block& b : blocks) {
      packed.resize(b.packed);
      if (pread(fd, packed.data(), b.packed, static_cast<off_t>(b.at)) != static_cast<ssize_t>(b.packed)) std::abort();
      out.assign(b.size, '\0');
      uLongf len = b.size;
      uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(packed.data()),
                 b.packed);
      benchmark::DoNotOptimize(out.data());
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    base += std::chrono::duration<double>(t2 - t1).count();
  }
  close(fd);
  state.counters["ratio"] = ours / base;
  state.counters["ns_per_byte"] = ours * 1e9 / (static_cast<double>(a.image.size()) * state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.image.size()));
}
BENCHMARK(BM_ExtractCompressed)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
