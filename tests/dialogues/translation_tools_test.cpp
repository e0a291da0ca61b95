/*
 * Checks two helpers that rewrite a string in place and one function that derives a pair of output
 * paths from an input path, a directory and an optional file name. The tests are tables of inputs
 * with whole expected results.
 */
#include "dialogues/translation_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

TEST(TraifyText, QuotedFormsAreReplacedInOnePass) {
  struct Case {
    std::string text, inner, out;
  };
  // The callback receives the match with its delimiters, so ~Hi~ becomes <~Hi~>.
  auto mark = [](const std::string& q) { return "<" + q + ">"; };
  const std::vector<Case> cases = {
      {"SAY ~Hi~ REPLY %Hi% REPLY \"Hi\" ~Hi there~", "Hi",
       "SAY <~Hi~> REPLY <%Hi%> REPLY <\"Hi\"> ~Hi there~"},
      // The five-tilde form is one occurrence, not a one-tilde form inside tildes.
      {"~~~~~Hi~~~~~ ~Hi~", "Hi", "<~~~~~Hi~~~~~> <~Hi~>"},
      // A replacement is not searched again, and overlapping forms are taken leftmost.
      {"~a~a~", "a", "<~a~>a~"},
      {"no match", "Hi", "no match"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    replace_quoted_forms(text, c.inner, mark);
    EXPECT_EQ(text, c.out) << c.text;
  }
  std::string text = "[SND] x [SND][SND]";
  replace_all_literal(text, "[SND]", "");
  EXPECT_EQ(text, " x ");
}

TEST(TraifyText, OutputPaths) {
  struct Case {
    std::string path, dir, file, source, tra;
  };
  // A relative input keeps its subdirectory under the output directory. An absolute one stays in
  // place for ".", but with "out" only its last component survives: /src/x.d gives out/x.D.
  const std::vector<Case> cases = {
      {"x.d", ".", "", "./x.D", "./x.tra"},
      {"mod/x.baf", "out", "", "out/mod/x.BAF", "out/mod/x.tra"},
      {"x.tp2", "out", "named", "out/named.TP2", "out/named.tra"},
      {"x.d", ".", "/abs/named", "/abs/named.D", "/abs/named.tra"},
      {"/src/x.d", ".", "", "/src/x.D", "/src/x.tra"},
      {"/src/x.d", "out", "", "out/x.D", "out/x.tra"},
  };
  for (const Case& c : cases) {
    const TraifyPaths p = traify_paths(c.path, c.dir, c.file);
    EXPECT_EQ(p.source, c.source) << c.path << " " << c.dir << " " << c.file;
    EXPECT_EQ(p.tra, c.tra) << c.path << " " << c.dir << " " << c.file;
  }
}

}  // namespace
}  // namespace tarvo
