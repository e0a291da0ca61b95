// The libraries of src/ form a chain and never reach upward: a file may include headers of its
// own library and of the libraries below it, never of one above. This reads every source file
// under src/ and checks each `#include "lib/..."` against that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first; the order of the link chain in CMakeLists.txt.
const std::vector<std::string> kChain = {"base",      "resources", "scripts", "lang",
                                         "dialogues", "installer", "tools",   "driver"};

int rank_of(const std::string& lib) {
  auto it = std::find(kChain.begin(), kChain.end(), lib);
  return it == kChain.end() ? -1 : static_cast<int>(it - kChain.begin());
}

TEST(Layering, NoIncludeNamesALibraryAboveItsOwn) {
  const fs::path src = fs::path(TARVO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/[^"]+")re");
  std::vector<std::string> violations;
  size_t files = 0;
  for (const fs::directory_entry& dir : fs::directory_iterator(src)) {
    if (!dir.is_directory()) continue;
    const std::string lib = dir.path().filename().string();
    const int own = rank_of(lib);
    EXPECT_GE(own, 0) << "src/" << lib << "/ is not in the library chain";
    for (const fs::directory_entry& f : fs::recursive_directory_iterator(dir.path())) {
      if (!f.is_regular_file()) continue;
      ++files;
      std::ifstream in(f.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const int other = rank_of(m[1].str());
        if (other > own) {
          violations.push_back(fs::relative(f.path(), src).string() + ":" + std::to_string(n) +
                               ": " + line);
        }
      }
    }
  }
  EXPECT_GT(files, 0u);
  std::string all;
  for (const std::string& v : violations) all += v + "\n";
  EXPECT_TRUE(violations.empty()) << all;
}

// Only the language library sees the generated grammar header.
TEST(Layering, OnlyLangIncludesTheGeneratedParser) {
  const fs::path src = fs::path(TARVO_SOURCE_DIR) / "src";
  std::vector<std::string> outside;
  for (const fs::directory_entry& f : fs::recursive_directory_iterator(src)) {
    if (!f.is_regular_file()) continue;
    const std::string rel = fs::relative(f.path(), src).string();
    if (rel.rfind("lang/", 0) == 0) continue;
    std::ifstream in(f.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("dparser.tab.hpp") != std::string::npos) outside.push_back(rel);
  }
  EXPECT_TRUE(outside.empty()) << outside.front();
}

}  // namespace
