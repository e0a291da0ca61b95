#include "lang/dlexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

// The tokens of `input` in a compact form: KIND, KIND(text), KIND(n), INLINED_FILE(name|body).
std::string lex(std::string_view input) {
  reset_parse_contexts();
  push_context("test.d");
  std::vector<DToken> tokens = dlex_tokens(input);
  pop_context();
  std::string out;
  for (const DToken& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.kind;
    if (t.kind == "STRING" || t.kind == "SOUND") {
      out += "(" + t.text + ")";
    } else if (t.kind == "STRING_REF" || t.kind == "TRANS_REF" || t.kind == "FORCED_STRING_REF") {
      out += "(" + std::to_string(t.number) + ")";
    } else if (t.kind == "INLINED_FILE") {
      out += "(" + t.text + "|" + t.body + ")";
    }
  }
  return out;
}

struct TokenCase {
  std::string input;
  std::string tokens;
};

TEST(Dlexer, Tokens) {
  const std::vector<TokenCase> cases = {
      // Keywords are exact and case-sensitive; other words are strings.
      {"BEGIN begin Begin", "BEGIN STRING(begin) STRING(Begin) EOF"},
      // Aliases share the token of their long form.
      {"CHAIN CHAIN3 EXTEND EXTEND_BOTTOM STR_CMP STRING_COMPARE",
       "CHAIN3 CHAIN3 EXTEND_BOTTOM EXTEND_BOTTOM STRING_EQUAL STRING_EQUAL EOF"},
      {"A_B_P A_S_T A_T_T ADD_GAME_NPC I_C_T I_C_T2 I_S_I",
       "APPLY_BCS_PATCH ADD_STATE_TRIGGER ADD_TRANS_TRIGGER PATCH_GAM INTERJECT_COPY_TRANS "
       "INTERJECT_COPY_TRANS2 IF_SIZE_IS EOF"},
      {"LOOKUP_IDS_SYMBOL_OF_INT R_A_T R_B_B R_B_B_RE R_S_T R_T_T",
       "SET_IDS_SYMBOL_OF_INT REPLACE_ACTION_TEXT REPLACE_BCS_BLOCK REPLACE_BCS_BLOCK_REGEXP "
       "REPLACE_STATE_TRIGGER REPLACE_TRIGGER_TEXT EOF"},
      {"STRING_COMPARE_CASE STRING_COMPARE_REGEXP SUB_COMPONENT",
       "STRING_EQUAL_CASE STRING_MATCHES_REGEXP SUBCOMPONENT EOF"},
      // Token names that no keyword spells are plain words.
      {"STRING_EQUAL SET_IDS_SYMBOL_OF_INT",
       "STRING(STRING_EQUAL) STRING(SET_IDS_SYMBOL_OF_INT) EOF"},
      // Bare words.
      {"a.b-c#d SPWI101.SPL 0x4000 3#x ab-cd",
       "STRING(a.b-c#d) STRING(SPWI101.SPL) STRING(0x4000) STRING(3#x) STRING(ab-cd) EOF"},
      {"BEGIN-x END.", "STRING(BEGIN-x) STRING(END.) EOF"},
      {"-5", "MINUS STRING(5) EOF"},
      {"a+=1", "STRING(a) PLUS_EQUALS STRING(1) EOF"},
      // Punctuation, two-character forms first.
      {"( ) ? : ; + - * ** / = > ^ += -= *= /= |= &= >= <= == != <",
       "LPAREN RPAREN QUESTION COLON SEMICOLON PLUS MINUS TIMES TIMESTIMES DIVIDE EQUALS GT "
       "STRING_CONCAT PLUS_EQUALS MINUS_EQUALS TIMES_EQUALS DIVIDE_EQUALS OR_EQUALS AND_EQUALS "
       "GTE LTE EQUALSEQUALS NOTEQUALS LT EOF"},
      {"***/ ===", "TIMESTIMES TIMES DIVIDE EQUALSEQUALS EQUALS EOF"},
      // References.
      {"#-5 @12abc !3 #0", "STRING_REF(-5) TRANS_REF(12) STRING(abc) FORCED_STRING_REF(3) STRING_REF(0) EOF"},
      {"!=1 !-1", "NOTEQUALS STRING(1) FORCED_STRING_REF(-1) EOF"},
      {"#1073741823 @-1073741824", "STRING_REF(1073741823) TRANS_REF(-1073741824) EOF"},
      // Delimited strings: no escapes, delimiters dropped.
      {"~~", "STRING() EOF"},
      {"~~~~", "STRING() STRING() EOF"},
      {"~~~x~", "STRING() STRING(x) EOF"},
      {"\"\" %%", "STRING() STRING() EOF"},
      {"\"a~b\" %a~\"b% ~a\"%b~", "STRING(a~b) STRING(a~\"b) STRING(a\"%b) EOF"},
      {"~a\nb~", "STRING(a\nb) EOF"},
      {"~/* not a comment */~ ~// nor this~", "STRING(/* not a comment */) STRING(// nor this) EOF"},
      // Long strings.
      {"~~~~~a~~b~~~~~", "STRING(a~~b) EOF"},
      {"~~~~~~~~~~", "STRING() EOF"},
      {"~~~~~x\n~~~~y~~~~~ z", "STRING(x\n~~~~y) STRING(z) EOF"},
      // Sounds.
      {"[SND] [] [a\nb]", "SOUND(SND) SOUND() SOUND(a\nb) EOF"},
      // Comments.
      {"/* a /* b */ c */ X", "STRING(X) EOF"},
      {"/* ** // / * */Y", "STRING(Y) EOF"},
      {"X // comment", "STRING(X) EOF"},
      {"// c\nY//", "STRING(Y) EOF"},
      {"", "EOF"},
      {" \t\r\f\n", "EOF"},
      // Inlined files.
      {"<<<<<<<<   my file.txt  \nbody\n>>>>>>>>",
       "INLINED_FILE(my file.txt  |body\n) EOF"},
      {"<<<<<<<< a.tp2\r\nx\r\n>>>>>>> y>\n>>>>>>>> z",
       "INLINED_FILE(a.tp2|x\r\n>>>>>>> y>\n) STRING(z) EOF"},
      {"<<<<<<<<\n>>>>>>>>", "INLINED_FILE(|) EOF"},
      // ... and what is not one.
      {"<<<", "LT LT LT EOF"},
      {"<<<<<<<<", "LT LT LT LT LT LT LT LT EOF"},
      {"<<<<<<<<=", "LT LT LT LT LT LT LT LT EQUALS EOF"},
      {"<<<<<<<< a\rb\n", "LT LT LT LT LT LT LT LT STRING(a) STRING(b) EOF"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(lex(c.input), c.tokens) << "input: " << c.input;
  }
}

TEST(Dlexer, AnyByteInsideStrings) {
  using namespace std::string_literals;
  // NUL and 0x01 side by side in every kind of token that may hold them: each comes out as
  // itself.
  const std::vector<TokenCase> cases = {
      {"~a\0b\xff~ %\x01\x80%"s, "STRING(a\0b\xff) STRING(\x01\x80) EOF"s},
      {"\"\0\x01\0\" [\x01\0]"s, "STRING(\0\x01\0) SOUND(\x01\0) EOF"s},
      {"~~~~~\0~\x01\n\0~~~~~"s, "STRING(\0~\x01\n\0) EOF"s},
      {"/* \0 */ // \0\nX"s, "STRING(X) EOF"s},
      {"<<<<<<<< n\0\x01\n\0>\x01\n>>>>>>>>"s, "INLINED_FILE(n\0\x01|\0>\x01\n) EOF"s},
      {"<<<<<<<<~\0~\r"s, "LT LT LT LT LT LT LT LT STRING(\0) EOF"s},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(lex(c.input), c.tokens) << "input: " << c.input;
  }
}

// A failed look-ahead for an inlined-file opening line must not stop a later line, or a later
// part of the same line after a bare CR, from opening one.
TEST(Dlexer, OpeningLineAfterFailedLookAhead) {
  const std::vector<TokenCase> cases = {
      {"<<<<<<<<<<<<<<<< x\r<<<<<<<< name\nbody>>>>>>>>",
       "LT LT LT LT LT LT LT LT LT LT LT LT LT LT LT LT STRING(x) INLINED_FILE(name|body) EOF"},
      {"<<<<<<<<<<<<<<<<\r<<<<<<<<a\n>>>>>>>>",
       "LT LT LT LT LT LT LT LT LT LT LT LT LT LT LT LT INLINED_FILE(a|) EOF"},
      // The line ends inside a comment or a long string: the opening after it still counts.
      {"<<<<<<<</*\r*/<<<<<<<< n\nb>>>>>>>>", "LT LT LT LT LT LT LT LT INLINED_FILE(n|b) EOF"},
      {"<<<<<<<<~~~~~\r~~~~~<<<<<<<<x\n>>>>>>>>",
       "LT LT LT LT LT LT LT LT STRING(\r) INLINED_FILE(x|) EOF"},
      // A comment that ends before the line end does not bring the opening back.
      {"<<<<<<<</**/<<<<<<<<\r", "LT LT LT LT LT LT LT LT LT LT LT LT LT LT LT LT EOF"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(lex(c.input), c.tokens) << "input: " << c.input;
  }
}

// Inputs that took the scanner quadratic time (minutes at this size): long tokens of NUL bytes,
// which the scanner mistook for its end-of-buffer mark at every byte, and long runs of '<'
// whose opening-line look-ahead went to the line end for every eight of them.
TEST(Dlexer, HostileInputsTokenizeInLinearTime) {
  const size_t n = 1 << 20;
  const std::string nuls(n, '\0');
  auto tokens = [](std::string_view input) {
    reset_parse_contexts();
    push_context("test.d");
    std::vector<DToken> out = dlex_tokens(input);
    pop_context();
    return out;
  };

  std::vector<DToken> string_of_nuls = tokens("@1 = ~" + nuls + "~");
  ASSERT_EQ(string_of_nuls.size(), 4u);
  EXPECT_EQ(string_of_nuls[0].kind, "TRANS_REF");
  EXPECT_EQ(string_of_nuls[2].kind, "STRING");
  EXPECT_TRUE(string_of_nuls[2].text == nuls);

  std::vector<DToken> lt_run = tokens(std::string(n, '<') + "~" + nuls + "~");
  ASSERT_EQ(lt_run.size(), n + 2);
  EXPECT_EQ(lt_run[0].kind, "LT");
  EXPECT_EQ(lt_run[n - 1].kind, "LT");
  EXPECT_EQ(lt_run[n].kind, "STRING");
  EXPECT_TRUE(lt_run[n].text == nuls);
  EXPECT_EQ(lt_run[n + 1].kind, "EOF");

  // Each line of '<' ending in a bare CR is looked at once, and the opening still works on
  // the line after the last one.
  std::string lines;
  for (int i = 0; i < 16; ++i) lines += std::string(n / 16, '<') + "\r";
  std::vector<DToken> lt_lines = tokens(lines + "<<<<<<<< f\n" + nuls + ">>>>>>>>");
  ASSERT_EQ(lt_lines.size(), n + 2);
  EXPECT_EQ(lt_lines[n - 1].kind, "LT");
  EXPECT_EQ(lt_lines[n].kind, "INLINED_FILE");
  EXPECT_EQ(lt_lines[n].text, "f");
  EXPECT_TRUE(lt_lines[n].body == nuls);
}

// A token's text comes from where the token lies in the input, whichever of the scanner's
// reads (64 KB each) its start and its end came in.
TEST(Dlexer, TextsAcrossTheScannersReads) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "line ~ " + std::to_string(i) + "\n";
  const std::string input = std::string(65533, ' ') + "~abc~ ~~~~~" + body + "~~~~~ a_word-1 " +
                            std::string(70000, '\n') + "[snd] %x%";
  reset_parse_contexts();
  push_context("test.d");
  std::vector<DToken> tokens = dlex_tokens(input);
  pop_context();
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].text, "abc");
  EXPECT_TRUE(tokens[1].text == body);
  EXPECT_EQ(tokens[2].text, "a_word-1");
  EXPECT_EQ(tokens[3].kind, "SOUND");
  EXPECT_EQ(tokens[3].text, "snd");
  EXPECT_EQ(tokens[4].text, "x");
  EXPECT_EQ(tokens[5].kind, "EOF");
}

TEST(Dlexer, KeywordTable) {
  EXPECT_EQ(dkeyword_count(), 179u);
  EXPECT_EQ(dkeyword_token_count(), 162u);
  EXPECT_TRUE(is_dkeyword("WRITE_SHORT"));
  EXPECT_TRUE(is_dkeyword("A_B_P"));
  EXPECT_FALSE(is_dkeyword("write_short"));
  EXPECT_FALSE(is_dkeyword("STRING_EQUAL"));
}

struct ErrorCase {
  std::string input;
  std::string report;  // what follows "[test.d] LEXER ERROR at line "
};

TEST(Dlexer, Errors) {
  const std::vector<ErrorCase> cases = {
      {"# 5", "1 column 0-0\nNear Text: #\n\tinvalid character [#]\n"},
      {"x @ 5", "1 column 2-2\nNear Text: @\n\tinvalid character [@]\n"},
      {"!", "1 column 0-0\nNear Text: !\n\tinvalid character [!]\n"},
      {"a & b", "1 column 2-2\nNear Text: &\n\tinvalid character [&]\n"},
      {"|", "1 column 0-0\nNear Text: |\n\tinvalid character [|]\n"},
      {"a\n  .b", "2 column 3-3\nNear Text: .\n\tinvalid character [.]\n"},
      {"$", "1 column 0-0\nNear Text: $\n\tinvalid character [$]\n"},
      {"]", "1 column 0-0\nNear Text: ]\n\tinvalid character []]\n"},
      {"{", "1 column 0-0\nNear Text: {\n\tinvalid character [{]\n"},
      {"\x7f", "1 column 0-0\nNear Text: \x7f\n\tinvalid character [\x7f]\n"},
      {"\xe9t\xe9", "1 column 0-0\nNear Text: \xe9\n\tinvalid character [\xe9]\n"},
      // Unterminated delimited strings and sounds name their opening byte.
      {"ok ~abc", "1 column 3-3\nNear Text: ~\n\tinvalid character [~]\n"},
      {"\"abc", "1 column 0-0\nNear Text: \"\n\tinvalid character [\"]\n"},
      {"%abc\n\n", "1 column 0-0\nNear Text: %\n\tinvalid character [%]\n"},
      {"[abc", "1 column 0-0\nNear Text: [\n\tinvalid character [[]\n"},
      // Positions after tabs and multi-line tokens.
      {"\t$", "1 column 8-8\nNear Text: $\n\tinvalid character [$]\n"},
      {"abcdefghij\t$", "1 column 16-16\nNear Text: $\n\tinvalid character [$]\n"},
      {"\n\t$", "2 column 8-8\nNear Text: $\n\tinvalid character [$]\n"},
      {"~a\nb\nc~ $", "3 column 4-4\nNear Text: $\n\tinvalid character [$]\n"},
      {"[a\nb] $", "2 column 4-4\nNear Text: $\n\tinvalid character [$]\n"},
      {"/* a\n/* b\n */ */ $", "3 column 8-8\nNear Text: $\n\tinvalid character [$]\n"},
      {"~~~~~\n\n~~~~~$", "3 column 6-6\nNear Text: $\n\tinvalid character [$]\n"},
      {"<<<<<<<< f\nx\ny\n>>>>>>>> $", "4 column 10-10\nNear Text: $\n\tinvalid character [$]\n"},
      // The other three messages.
      {"/* a /* b */", "1 column 10-11\nNear Text: */\n\tunterminated comment\n"},
      {"/*\n", "2 column 1-0\nNear Text: /*\n\tunterminated comment\n"},
      {"~~~~~abc~~~~", "1 column 11-11\nNear Text: ~\n\tunterminated ~~~~~ string\n"},
      {"<<<<<<<< f\nbody>>>>>>>", "2 column 11-11\nNear Text: >\n\tunterminated inlined file\n"},
      // Reference numbers outside the source integer range.
      {"#1073741824", "1 column 0-10\nNear Text: #1073741824\n\tNot An Integer\n"},
      {"@-1073741825", "1 column 0-11\nNear Text: @-1073741825\n\tNot An Integer\n"},
      {"!99999999999999999999", "1 column 0-20\nNear Text: !99999999999999999999\n\tNot An Integer\n"},
  };
  for (const ErrorCase& c : cases) {
    ConsoleCapture capture;
    reset_parse_contexts();
    push_context("test.d");
    bool thrown = false;
    try {
      dlex_tokens(c.input);
    } catch (const ParseError&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown) << "input: " << c.input;
    EXPECT_EQ(capture.text(), "\n[test.d] LEXER ERROR at line " + c.report) << "input: " << c.input;
    reset_parse_contexts();
  }
}

// Real D source written by someone else: it must tokenize whole, and its state headers come
// out as the expected token run.
TEST(Dlexer, RealDialogueSource) {
  const std::string rel = "gemrb-demo/override/source/riddler.d";
  if (!test::have_fixture(rel)) GTEST_SKIP() << "fixtures not available";
  std::string source = test::read_file_bytes(test::fixture_path(rel));
  std::string tokens = lex(source);
  EXPECT_EQ(tokens.rfind("EOF"), tokens.size() - 3);
  EXPECT_EQ(tokens.substr(0, 34), "BEGIN STRING(RIDDLER) STRING(7) IF");
  EXPECT_NE(tokens.find("IF STRING() THEN BEGIN STRING(1) SAY STRING_REF(17) IF STRING() THEN REPLY "
                        "STRING_REF(18) GOTO STRING(0) END"),
            std::string::npos);
  EXPECT_EQ(tokens.find("STRING(/*"), std::string::npos);  // comments are skipped
}

TEST(Dlexer, WordToInt) {
  struct Case {
    std::string word;
    std::optional<int32_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"123", 123},
      {"-5", -5},
      {"007", 7},
      {"1_000_", 1000},
      {"1073741823", 1073741823},
      {"1073741824", std::nullopt},
      {"-1073741824", -1073741824},
      {"-1073741825", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0x10", 16},
      {"0XfF", 255},
      {"0x3FFFFFFF", 1073741823},
      {"0x40000000", -1073741824},
      {"0x7FFFFFFF", -1},
      {"0x80000000", std::nullopt},
      {"-0x1", -1},
      {"-0x7FFFFFFF", 1},
      {"-0x40000000", -1073741824},
      {"0o17", 15},
      {"0O777", 511},
      {"0b101", 5},
      {"0B1_1", 3},
      {"0o8", std::nullopt},
      {"0b2", std::nullopt},
      {"0xg", std::nullopt},
      {"0x", std::nullopt},
      {"0x_1", std::nullopt},
      {"_1", std::nullopt},
      {"1a", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"+1", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word_to_int(c.word), c.value) << "word: " << c.word;
  }
}

TEST(Dlexer, IntOfWordReportsNotAnInteger) {
  ConsoleCapture capture;
  reset_parse_contexts();
  push_context("x.tp2");
  EXPECT_EQ(int_of_word("0x10"), 16);
  EXPECT_THROW(int_of_word("ten"), ParseError);
  EXPECT_NE(capture.text().find("[x.tp2] PARSE ERROR"), std::string::npos);
  EXPECT_NE(capture.text().find("\tNot An Integer\n"), std::string::npos);
  reset_parse_contexts();
}

}  // namespace
}  // namespace tarvo
