// tarvo-mkgame --out DIR [--size demo|half|large] [--seed N] [--female]
//              [--script-out FILE [--script-blocks N]]
// --script-out also writes one large BCS script over the game's names (the script
// benchmarks); with it, --out may be left out.
#include <chrono>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/output.h"
#include "mkgame.h"

namespace {

// Reads the command line, then writes the benchmark script, the game, or both, from one seed and
// size. A malformed option, or a call that names neither output, ends with code 2 before anything
// is written. The size name is checked later, by size_named inside the try block, so an unknown
// one is reported like a failed write and ends with code 1.
int usage() {
  tarvo::log_and_print(
      "usage: tarvo-mkgame --out DIR [--size demo|half|large] [--seed N] [--female]\n"
      "                    [--script-out FILE [--script-blocks N]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  mkgame::Options options;
  std::string size_name = "demo";
  std::string script_out;
  int script_blocks = 3000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches no branch and falls through to usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--out" && has_value) {
      options.out = argv[++i];
    } else if (arg == "--size" && has_value) {
      size_name = argv[++i];
    } else if (arg == "--seed" && has_value) {
      char* end = nullptr;
      const std::string value = argv[++i];
      options.seed = std::strtoull(value.c_str(), &end, 10);
      // Parsing stops at the first character that is no digit, so 12x fails on *end. An empty
      // value leaves *end at the terminator and needs its own test.
      if (value.empty() || *end != '\0') {
        log_and_print("ERROR: --seed wants a number, not [%s]\n", value.c_str());
        return 2;
      }
    } else if (arg == "--script-out" && has_value) {
      script_out = argv[++i];
    } else if (arg == "--script-blocks" && has_value) {
      char* end = nullptr;
      const std::string value = argv[++i];
      const long n = std::strtol(value.c_str(), &end, 10);
      // A number too large for long comes back as LONG_MAX and fails the upper limit, which also
      // keeps the cast to int in range.
      if (value.empty() || *end != '\0' || n < 0 || n > 10000000) {
        log_and_print("ERROR: --script-blocks wants a number, not [%s]\n", value.c_str());
        return 2;
      }
      script_blocks = static_cast<int>(n);
    } else if (arg == "--female") {
      options.female = true;
    } else {
      return usage();
    }
  }
  if (options.out.empty() && script_out.empty()) return usage();
  try {
    options.size = mkgame::size_named(size_name);
    if (!script_out.empty()) {
      const std::string script = mkgame::make_big_script(options, script_blocks);
      mkgame::write_whole_file(script_out, script);
      log_and_print("[%s] %d blocks, %lld bytes\n", script_out.c_str(), script_blocks,
                    static_cast<long long>(script.size()));
      // generate throws on an empty output folder, so a run that asked for the script alone ends
      // here.
      if (options.out.empty()) return 0;
    }
    // Taken after the script is written, so the time shown covers the game alone.
    const auto start = std::chrono::steady_clock::now();
    const mkgame::Summary s = mkgame::generate(options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log_and_print(
        "[%s] %d archives (%d compressed, %lld bytes), %d resources, %d strings, %d loose "
        "files in %.2f s\n",
        options.out.c_str(), s.archives, s.compressed_archives,
        static_cast<long long>(s.archive_bytes), s.resources, s.strings,
        static_cast<int>(s.override_files.size()), seconds);
  } catch (const Error& e) {
    log_and_print("ERROR: %s\n", e.what());
    return 1;
  }
  return 0;
}
