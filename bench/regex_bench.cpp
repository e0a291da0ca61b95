// Cost of the dialect layer over PCRE2 itself. Each pair runs the same work twice: once through
// tarvo::Regex, once as a baseline straight on PCRE2 (JIT) with the equivalent pattern; the
// figure to watch is the ratio of the two in one run.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "base/regex.h"

namespace {

// A text shaped like a decompiled script: many short lines, few matches.
std::string script_text() {
  std::string s;
  for (int i = 0; i < 20000; ++i) {
    s += "IF\n  Global(\"Var" + std::to_string(i) + "\",\"GLOBAL\",0)\nTHEN\n  RESPONSE #100\n";
    s += "    SetGlobal(\"Var" + std::to_string(i) + "\",\"GLOBAL\",1)\nEND\n\n";
  }
  return s;
}

const std::string& text() {
  static const std::string t = script_text();
  return t;
}

// The dialect pattern and its PCRE2 equivalent.
const char* kDialect = "SetGlobal(\"\\(Var1[0-9]*\\)\",\"GLOBAL\",1)";
const char* kPcre2 = "SetGlobal\\(\"(Var1[0-9]*)\",\"GLOBAL\",1\\)";

void BM_DialectReplaceAll(benchmark::State& state) {
  tarvo::Regex r = tarvo::Regex::get(kDialect, tarvo::RegexFlags::ignore_case);
  for (auto _ : state) benchmark::DoNotOptimize(r.replace_all(text(), "SetGlobal(\"\\1\",\"MYAREA\",2)"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_DialectReplaceAll);

void BM_Pcre2ReplaceAll(benchmark::State& state) {
  int err;
  PCRE2_SIZE off;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPcre2), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS | PCRE2_MULTILINE, &err, &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  const char* repl = "SetGlobal(\"$1\",\"MYAREA\",2)";
  std::string out;
  for (auto _ : state) {
    out.resize(text().size() * 2);
    PCRE2_SIZE len = out.size();
    pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text().data()), text().size(), 0,
                     PCRE2_SUBSTITUTE_GLOBAL, nullptr, nullptr,
                     reinterpret_cast<PCRE2_SPTR>(repl), PCRE2_ZERO_TERMINATED,
                     reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    out.resize(len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
  pcre2_code_free(code);
}
BENCHMARK(BM_Pcre2ReplaceAll);

// A TP2 loop compiles the same pattern again and again: the cache against a fresh compile.
void BM_GetCached(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarvo::Regex::get(kDialect));
}
BENCHMARK(BM_GetCached);

void BM_Pcre2Compile(benchmark::State& state) {
  int err;
  PCRE2_SIZE off;
  for (auto _ : state) {
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPcre2), PCRE2_ZERO_TERMINATED,
                                     PCRE2_MULTILINE, &err, &off, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    benchmark::DoNotOptimize(code);
    pcre2_code_free(code);
  }
}
BENCHMARK(BM_Pcre2Compile);

// Matching at the start of many short names, as COPY_EXISTING_REGEXP does over the index.
void BM_DialectPrefixNames(benchmark::State& state) {
  tarvo::Regex r = tarvo::Regex::get("SW1H.*", tarvo::RegexFlags::ignore_case);
  std::string names[64];
  for (int i = 0; i < 64; ++i) names[i] = "SW" + std::to_string(i) + "H01.ITM";
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(r.matches_prefix(n));
}
BENCHMARK(BM_DialectPrefixNames);

void BM_Pcre2PrefixNames(benchmark::State& state) {
  int err;
  PCRE2_SIZE off;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("SW1H.*"), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS | PCRE2_ANCHORED, &err, &off, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  std::string names[64];
  for (int i = 0; i < 64; ++i) names[i] = "SW" + std::to_string(i) + "H01.ITM";
  for (auto _ : state)
    for (const std::string& n : names)
      benchmark::DoNotOptimize(pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(n.data()), n.size(),
                                           0, 0, md, nullptr));
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}
BENCHMARK(BM_Pcre2PrefixNames);

}  // namespace
