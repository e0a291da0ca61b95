/*
 * Exercises the stack of parsing contexts behind error reports. Tokens, tabs and newlines move the
 * position of the top context, and a report prints the last token with the columns it covers.
 * ContextScope and parse_file must bring the stack back to its earlier depth even when an
 * exception passes through them. The stack is shared state, so the fixture clears it around each
 * test.
 */
#include "base/parse_context.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

class ParseContextTest : public ::testing::Test {
 protected:
  // Files state is cleared too because one test registers an inlined file; several tests also end
  // with contexts still pushed.
  void SetUp() override {
    reset_parse_contexts();
    reset_files_state();
  }
  void TearDown() override {
    reset_parse_contexts();
    reset_files_state();
  }
};

// Runs f, expecting a ParseError, and returns what was printed.
template <class F>
std::string error_text(F&& f) {
  // Capture has to start before f runs, since the report is printed ahead of the throw.
  ConsoleCapture cap;
  EXPECT_THROW(f(), ParseError);
  return cap.text();
}

TEST_F(ParseContextTest, ColumnsStartAtZeroOnTheFirstLineAndAtOneAfter) {
  push_context("a.baf");
  pc_token("IF");
  EXPECT_EQ(error_text([] { parse_error("syntax error"); }),
            "\n[a.baf] PARSE ERROR at line 1 column 0-1\nNear Text: IF\n\tsyntax error\n");
  pc_newline();
  pc_tab();  // 1 -> 8
  // Seven characters from column 8 end at 14 and leave col at 15, one past the token.
  pc_token("Global(");
  EXPECT_EQ(current_context().col, 15);
  EXPECT_EQ(error_text([] { lex_error("bad char"); }),
            "\n[a.baf] LEXER ERROR at line 2 column 8-14\nNear Text: Global(\n\tbad char\n");
}

TEST_F(ParseContextTest, ReportsKeepNulBytes) {
  push_context("n.tra");
  pc_token(std::string("a\0b", 3));
  // The length is passed explicitly because building a string from a char pointer would stop at
  // the NUL; the - 1 drops the terminator.
  static const char kMessage[] = "invalid character [\0]";
  static const char kReport[] =
      "\n[n.tra] LEXER ERROR at line 1 column 0-2\nNear Text: a\0b\n\tinvalid character [\0]\n";
  EXPECT_EQ(error_text([] { lex_error(std::string(kMessage, sizeof kMessage - 1)); }),
            std::string(kReport, sizeof kReport - 1));
}

TEST_F(ParseContextTest, TokensWithNewlinesAndSubcontexts) {
  push_context("b.d");
  pc_token("SAY");
  pc_token_with_newlines("~one\ntwo~");  // col restarts at 1 after the newline
  EXPECT_EQ(current_context().line, 2);
  EXPECT_EQ(current_context().col, 5);
  EXPECT_EQ(current_context().delta, 4);

  push_subcontext("inner");
  EXPECT_EQ(context_depth(), 2);
  EXPECT_EQ(current_context().line, 2);
  // A subcontext starts where the parent's last token began: 5 - 4 = 1. Its reports are warnings,
  // though parse_error still throws.
  EXPECT_EQ(current_context().col, 1);
  EXPECT_EQ(current_context().delta, 0);
  pc_token("x");
  EXPECT_EQ(error_text([] { parse_error("m"); }),
            "\n[inner] PARSE WARNING at line 2 column 1-1\nNear Text: x\n\tm\n");
  pop_context();
  pop_context();
  ConsoleCapture cap;
  // Popping an empty stack only prints a message, while asking for the current context prints and
  // throws.
  pop_context();
  EXPECT_THROW(current_context(), Error);
  EXPECT_EQ(cap.text(), "ERROR: no current parsing context to pop!\nERROR: no current parsing context\n");
}

TEST_F(ParseContextTest, ContextScopePopsWhatItAndTheParserPushedOnEveryExit) {
  push_context("outer");
  try {
    ContextScope scope("inner");
    push_subcontext("left by a failed parse");
    EXPECT_EQ(current_context().file, "left by a failed parse");
    throw Error("failed");
  } catch (const Error&) {
  }
  EXPECT_EQ(context_depth(), 1);
  {
    pc_token("abc");
    ContextScope scope("sub", ContextScope::Subframe);
    EXPECT_TRUE(current_context().warn_only);
    // The same rule gives 0 here: abc left col at 3 with a length of 3.
    EXPECT_EQ(current_context().col, 0);
  }
  EXPECT_EQ(current_context().file, "outer");
}

TEST_F(ParseContextTest, IntegerLiterals) {
  struct Case {
    const char* text;
    int64_t value;
  } good[] = {{"0", 0},         {"-17", -17},       {"0x1F", 31},   {"0X10", 16},
              {"0o17", 15},     {"0b101", 5},       {"1_000", 1000}, {"0xFFFFFFFF", 0xFFFFFFFF},
              {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"+3", 3}};
  for (const auto& c : good) {
    int64_t v = 0;
    EXPECT_TRUE(parse_int_literal(c.text, &v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // Refused are empty text, a sign or prefix without digits, digits outside the base, surrounding
  // spaces, a leading underscore and a value beyond int64_t.
  for (const char* bad : {"", "-", "0x", "12a", "0b2", " 1", "1 ", "_1", "99999999999999999999"}) {
    int64_t v = 0;
    EXPECT_FALSE(parse_int_literal(bad, &v)) << "accepted [" << bad << "]";
  }
}

TEST_F(ParseContextTest, ParseFileReportsSuccessAndFailure) {
  test::TempDir dir;
  std::string path = dir.file("x.tra");
  test::write_file_bytes(path, "@1 = ~a~");
  {
    ConsoleCapture cap;
    int n = parse_file(path, "parsing .tra files", [](std::string_view text) {
      pc_token(text.substr(0, 2));
      return static_cast<int>(text.size());
    });
    EXPECT_EQ(n, 8);
    EXPECT_EQ(cap.text(), "[" + path + "] parsed\n");
    EXPECT_EQ(context_depth(), 0);
  }
  add_inlined_file("inl.tpa", "BAD");
  ConsoleCapture cap;
  EXPECT_THROW(parse_file("inl.tpa", "parsing .tpa files",
                          [](std::string_view text) -> int {
                            pc_token(text);
                            push_subcontext("left open by the parser");
                            throw Error("boom");
                          }),
               Error);
  // The report names the innermost context, which has read no token: it starts at 0, where BAD
  // began, and its end, one less, prints as -1.
  EXPECT_EQ(cap.text(),
            "\n[left open by the parser]  WARNING at line 1 column 0--1\nNear Text: \n\tboom\n"
            "ERROR: parsing [inl.tpa]: boom\n");
  EXPECT_EQ(context_depth(), 0);
  EXPECT_THROW(parse_file(dir.file("none.tra"), "p", [](std::string_view) { return 0; }), NotFound);
}

}  // namespace
}  // namespace tarvo
