/*
 * Parses small pieces of TP2 source, applies the resulting patches to byte buffers in memory, and
 * checks the bytes, variables, error text and console output they leave. The fixture's parse wraps
 * the source in a COPY_EXISTING action and takes its patch list; run applies that list and turns a
 * thrown Error into a string, where empty means success. The game, texts, variables and
 * environment are shared by the runs within a test, so later runs see what earlier ones set. Where
 * console text is compared, parsing comes before the ConsoleCapture, which then holds only what
 * applying printed.
 */
#include "installer/patches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/parse_context.h"
#include "base/vars.h"
#include "lang/tp2_parse.h"
#include "resources/game.h"
#include "resources/strings.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

class PatchesTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_output(); }

  // The patch list of TP2 source, as the parser builds it. (The first patch must start with a
  // keyword: a bare word there would be another file pair of the COPY.)
  std::vector<Tp2Patch> parse(const std::string& source) {
    // The context is popped by a destructor, so the stack is balanced even when parsing throws.
    push_context("patches_test.tp2");
    struct Pop {
      ~Pop() { pop_context(); }
    } pop;
    Tp2File f = parse_tp2_text(
        "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY_EXISTING ~x.itm~ ~override~\n" + source, text);
    // The list is copied out because the parsed file is a local. A source that did not parse to a
    // COPY as its first action would make std::get throw.
    return std::get<tp2::Copy>(f.components.at(0).actions.at(0).v).patches;
  }

  // Applies the patches to `buf` under the name "f.itm"; returns the error text or "".
  std::string run(std::string& buf, const std::vector<Tp2Patch>& patches) {
    // Only Error becomes a result; another exception type escapes and fails the test. After an
    // error buf stays as the patches left it, so callers can check for partial writes.
    try {
      apply_patches(env, "f.itm", buf, patches);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  // Parsing happens outside the try block above, so a syntax error in a test's source is thrown
  // and is not mistaken for a patch error.
  std::string run(std::string& buf, const std::string& source) { return run(buf, parse(source)); }

  // An integer variable also reads as <unset> here, so a comparison with real text checks the type
  // as well.
  std::string str(const std::string& var) {
    const VarValue* v = vars.get_var("%" + var + "%");
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "<unset>";
  }
  int32_t num(const std::string& var) { return vars.get_var_int("%" + var + "%"); }

  // The index is built after all strings are in, and new strings are numbered from the table's
  // size on. With one string in the table, the first queued one gets number 1. The index and the
  // start number are set only here, so later changes to game.dialog would need the same steps.
  void set_strings(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) game.dialog.push_back(TlkEntry{1, "", 0, 0, t});
    game.dialog_index.build(game.dialog);
    text.pending.start_at(static_cast<StrRef>(game.dialog.size()));
  }

  GameContext game;
  TextState text;
  VarStore vars;
  Random rng{7};
  // Declared last because members are initialised in order and the environment works on the four
  // objects above. Assigning a new value to vars therefore changes what later patches see.
  TpEnv env{game, text, vars, rng};
};

TEST_F(PatchesTest, FixedWidthWrites) {
  struct Case {
    const char* source;
    std::string expected;  // the 6-byte buffer afterwards, or the error text
    std::string console;
  };
  const std::string zero(6, '\0');
  vars.set_var_string("v", "xy");
  // Numbers are stored lowest byte first, so 0x41424344 is shown as DCBA. A write must fit whole:
  // four bytes at offset 3 would end at 7 of 6. WRITE_SHORT keeps the low 16 bits, making 0x12345
  // into 45 23. WRITE_BYTE takes -256 to 255 and keeps the low 8 bits, so -256 stores 0, while a
  // value outside that range fails before any console message. A length after the text pads with
  // zeros or cuts: AB with #4 or #1.
  const Case cases[] = {
      {"WRITE_LONG 2 0x01020304", std::string("\0\0\4\3\2\1", 6), ""},
      {"WRITE_LONG 3 0x41424344", "f.itm: write out of bounds",
       "ERROR: illegal 4-byte write (DCBA) offset 3 of 6-byte file f.itm\n"},
      {"WRITE_LONG (0 - 1) 0", "f.itm: write out of bounds",
       "ERROR: illegal 4-byte write (" + zero.substr(0, 4) + ") offset -1 of 6-byte file f.itm\n"},
      {"WRITE_SHORT 0 0x12345", std::string("\x45\x23\0\0\0\0", 6), ""},
      {"WRITE_SHORT 5 0x4142", "f.itm: write out of bounds",
       "ERROR: illegal 2-byte write (BA) offset 5 of 6-byte file f.itm\n"},
      {"WRITE_BYTE 0 (0 - 1)", std::string("\xff\0\0\0\0\0", 6), ""},
      {"WRITE_BYTE 1 (0 - 256)", zero, ""},
      {"WRITE_BYTE 5 255", std::string("\0\0\0\0\0\xff", 6), ""},
      {"WRITE_BYTE 0 256", "WRITE_BYTE value 256 does not fit in a byte (-256 to 255)", ""},
      {"WRITE_BYTE 0 (0 - 257)", "WRITE_BYTE value -257 does not fit in a byte (-256 to 255)", ""},
      {"WRITE_BYTE 6 65", "f.itm: write out of bounds",
       "ERROR: illegal 1-byte write (A) offset 6 of 6-byte file f.itm\n"},
      {"WRITE_ASCII 1 ~AB~ #4", std::string("\0AB\0\0\0", 6), ""},
      {"WRITE_ASCII 1 ~AB~ #1", std::string("\0A\0\0\0\0", 6), ""},
      {"WRITE_ASCII 4 ~AB~", std::string("\0\0\0\0AB", 6), ""},
      {"WRITE_ASCII 4 ~ABC~", "f.itm: write out of bounds",
       "ERROR: illegal 3-byte write (ABC) offset 4 of 6-byte file f.itm\n"},
      {"WRITE_ASCII 3 ~ABC~ #4", "f.itm: write out of bounds",
       "ERROR: illegal 4-byte write (ABC" + zero.substr(0, 1) +
           ") offset 3 of 6-byte file f.itm\n"},
      {"WRITE_ASCII 0 ~%v%~", std::string("%v%\0\0\0", 6), ""},
      {"WRITE_EVALUATED_ASCII 0 ~%v%~ #3", std::string("xy\0\0\0\0", 6), ""},
      {"WRITE_EVALUATED_ASCII 5 ~%v%~", "f.itm: write out of bounds",
       "ERROR: illegal 2-byte write (xy) offset 5 of 6-byte file f.itm\n"},
  };
  for (const Case& c : cases) {
    std::vector<Tp2Patch> patches = parse(c.source);
    std::string buf = zero;
    ConsoleCapture cap;
    std::string err = run(buf, patches);
    // The expected field has two meanings, buffer or error text, and the outcome decides which. A
    // wrong outcome still fails, since the two texts differ.
    if (err.empty()) {
      EXPECT_EQ(buf, c.expected) << c.source;
    } else {
      EXPECT_EQ(err, c.expected) << c.source;
      EXPECT_EQ(buf, zero) << c.source << ": nothing written";
    }
    EXPECT_EQ(cap.text(), c.console) << c.source;
  }
}

TEST_F(PatchesTest, WritesChangeTheBufferInPlace) {
  std::string source;
  // Each 64-byte block gets a number at its start and padded text right after it. The last write
  // ends at 1023 * 64 + 12 = 65484, inside the 65536 bytes.
  for (int i = 0; i < 1024; ++i) {
    source += "WRITE_LONG " + std::to_string(i * 64) + " " + std::to_string(i) + "\n";
    source += "WRITE_ASCII " + std::to_string(i * 64 + 4) + " ~abc~ #8\n";
  }
  std::vector<Tp2Patch> patches = parse(source);
  std::string buf(1 << 16, 'x');
  // The address is kept to show that fixed-width writes neither reallocate nor replace the buffer,
  // which would be costly with thousands of patches.
  const char* data = buf.data();
  EXPECT_EQ(run(buf, patches), "");
  EXPECT_EQ(buf.data(), data);
  EXPECT_EQ(buf.size(), size_t{1} << 16);
  // Block 2 starts at 128: four bytes for the number 2, eight for abc with its zero padding, then
  // the first untouched x, 13 in all.
  EXPECT_EQ(buf.substr(128, 13), std::string("\2\0\0\0abc\0\0\0\0\0x", 13));
}

TEST_F(PatchesTest, ReadPatches) {
  // The length is explicit because of the zero at offset 2. The final bytes ff fe tell signed from
  // unsigned reads: together they are 0xfeff, which is 65279 or -257.
  const std::string buf("AB\0CDEFG\xff\xfe", 10);
  struct Case {
    const char* source;
    std::string value;  // of v (decimal for numbers), or the error text when `fails`
    bool fails = false;
    std::string console = "";
  };
  vars.set_var_string("w", "ww");
  // READ_ASCII without a length takes 8 bytes and stops at the first zero, giving AB, while an
  // explicit length keeps the zero. ELSE replaces the bounds error and its console line, and is
  // evaluated only if the read does not fit: eight bytes from offset 3 would end at 11 of 10. A
  // negative length or offset counts as out of bounds.
  const Case cases[] = {
      {"READ_BYTE 8 v", "255"},
      {"READ_SBYTE 8 v", "-1"},
      {"READ_SHORT 8 v", "65279"},
      {"READ_SSHORT 8 v", "-257"},
      {"READ_LONG 6 v", std::to_string(static_cast<int32_t>(0xfeff4746))},
      {"READ_BYTE 10 v ELSE 5", "5"},
      {"READ_LONG 7 v ELSE 2 + 3", "5"},
      {"READ_BYTE 0 v ELSE nosuchvar", "65"},  // the default is not evaluated when not needed
      {"READ_BYTE 10 v", "f.itm: read out of bounds", true,
       "ERROR: illegal 1-byte read from offset 10 of 10-byte file f.itm\n"},
      {"READ_LONG 7 v", "f.itm: read out of bounds", true,
       "ERROR: illegal 4-byte read from offset 7 of 10-byte file f.itm\n"},
      {"READ_SSHORT (0 - 1) v", "f.itm: read out of bounds", true,
       "ERROR: illegal 2-byte read from offset -1 of 10-byte file f.itm\n"},
      {"READ_ASCII 0 v", "AB"},
      {"READ_ASCII 0 v (4)", std::string("AB\0C", 4)},
      {"READ_ASCII 3 v ELSE ~%w%~", "ww"},  // 8 bytes from 3 do not fit: default, substituted
      {"READ_ASCII 8 v (3)", "f.itm: read out of bounds", true,
       "ERROR: illegal 3-byte read from offset 8 of 10-byte file f.itm\n"},
      {"READ_ASCII 0 v (0 - 1)", "f.itm: read out of bounds", true,
       "ERROR: illegal -1-byte read from offset 0 of 10-byte file f.itm\n"},
      {"READ_STRREF 8 v ELSE ~%w%~", "%w%"},  // its default is stored as written
  };
  for (const Case& c : cases) {
    std::vector<Tp2Patch> patches = parse(c.source);
    ConsoleCapture cap;
    // Each case reads from its own copy, so the last check of the loop can show that reading
    // changes no bytes.
    std::string b = buf;
    std::string err = run(b, patches);
    if (c.fails) {
      EXPECT_EQ(err, c.value) << c.source;
    } else {
      ASSERT_EQ(err, "") << c.source;
      const VarValue* v = vars.get_var("%v%");
      ASSERT_NE(v, nullptr) << c.source;
      // Numeric reads store integers and text reads store strings. Both are compared as text so
      // that one table can hold them.
      if (const int32_t* n = std::get_if<int32_t>(v)) {
        EXPECT_EQ(std::to_string(*n), c.value) << c.source;
      } else {
        EXPECT_EQ(std::get<std::string>(*v), c.value) << c.source;
      }
    }
    EXPECT_EQ(cap.text(), c.console) << c.source;
    EXPECT_EQ(b, buf);
  }
}

TEST_F(PatchesTest, ReadStrrefAndTheOrderOfReads) {
  set_strings({"Hello", "World"});
  std::string buf("\1\0\0\0", 4);
  EXPECT_EQ(run(buf, "READ_STRREF 0 s"), "");
  // The four bytes are the string number 1, and the variable receives that string's text, not the
  // number.
  EXPECT_EQ(str("s"), "World");
  // A READ_ in a list reads the bytes the patches before it wrote.
  EXPECT_EQ(run(buf, "WRITE_BYTE 0 7 READ_BYTE 0 b"), "");
  EXPECT_EQ(num("b"), 7);
  // The pre-pass reads only the top level, against the bytes as they are.
  buf[0] = 9;
  // The pre-pass leaves the write and the PATCH_IF body alone, so pre is 9 although a write
  // follows it, and nested is not set at all.
  read_patches(env, "f.itm", buf,
               parse("READ_BYTE 0 pre WRITE_BYTE 0 1 PATCH_IF 1 BEGIN READ_BYTE 0 nested END"));
  EXPECT_EQ(num("pre"), 9);
  EXPECT_EQ(buf[0], 9);
  EXPECT_FALSE(vars.has_var("%nested%"));
  // The variable name is used as written.
  vars.set_var_string("name", "target");
  EXPECT_EQ(run(buf, "READ_BYTE 0 ~%name%~"), "");
  EXPECT_TRUE(vars.has_var("%%name%%"));
  EXPECT_FALSE(vars.has_var("%target%"));
}

TEST_F(PatchesTest, SayResolvesBeforeTheBoundsTest) {
  set_strings({"Old"});
  std::string buf(8, '\0');
  // Old is already string 0 in the table and is reused. New is not, so it is queued as string 1,
  // which is the number written at offset 4.
  EXPECT_EQ(run(buf, "SAY 0 ~Old~ SAY 4 ~New~"), "");
  EXPECT_EQ(buf, std::string("\0\0\0\0\1\0\0\0", 8));
  EXPECT_EQ(text.pending.size(), 1u);

  // Four bytes at offset 6 would end at 10 of 8. By the time this is found Newer has its number,
  // and the failed write does not take it back.
  std::vector<Tp2Patch> out_of_range = parse("SAY 6 ~Newer~");
  {
    ConsoleCapture cap;
    EXPECT_EQ(run(buf, out_of_range), "f.itm: write out of bounds");
    EXPECT_EQ(cap.text(), "ERROR: illegal 4-byte write (Newer) offset 6 of 8-byte file f.itm\n");
  }
  EXPECT_EQ(text.pending.size(), 2u);  // the string was added first
  std::vector<Tp2Patch> unknown = parse("SAY 0 @99");
  {
    ConsoleCapture cap;
    // The error text is just one word; the explanation goes to the console. The bounds are not the
    // problem here, as four bytes at offset 0 fit.
    EXPECT_EQ(run(buf, unknown), "resolve");
    EXPECT_EQ(cap.text(),
              "ERROR: No translation provided for @99\nERROR: cannot resolve SAY patch\n");
  }

  vars.set_var_string("who", "Newer");
  EXPECT_EQ(run(buf, "SAY_EVALUATED 0 ~%who%~"), "");
  // Newer was queued by the failed SAY above, so resolving it again finds number 2 and adds no
  // second copy.
  EXPECT_EQ(buf.substr(0, 4), std::string("\2\0\0\0", 4));  // the queued "Newer"
  std::vector<Tp2Patch> evaluated = parse("SAY_EVALUATED 5 ~%who%~");
  ConsoleCapture cap;
  EXPECT_EQ(run(buf, evaluated), "f.itm: write out of bounds");
  // The message quotes the argument as written, not its expanded text.
  EXPECT_EQ(cap.text(), "ERROR: illegal 4-byte write (%who%) offset 5 of 8-byte file f.itm\n");
}

TEST_F(PatchesTest, ReplaceAndReplaceTextually) {
  set_strings({"zero", "one"});
  std::string buf = "say Hello, say HELLO";
  // The replacement is resolved to a string number and inserted in decimal digits: one is string
  // 1. The search ignores case, so both spellings of hello are replaced.
  EXPECT_EQ(run(buf, "REPLACE ~hello~ ~one~"), "");
  EXPECT_EQ(buf, "say 1, say 1");
  EXPECT_EQ(run(buf, "REPLACE ~absent~ ~brand new~"), "");
  EXPECT_EQ(buf, "say 1, say 1");
  EXPECT_EQ(text.pending.size(), 1u);  // resolved although nothing matched

  vars.set_var_string("word", "say");
  vars.set_var_string("to", "tell");
  buf = "Say 1, say 2";
  EXPECT_EQ(run(buf, R"(REPLACE_TEXTUALLY ~%word% \([0-9]\)~ ~%to%<\1>\\\0~)"), "");
  EXPECT_EQ(buf, R"(tell<1>\Say 1, tell<2>\say 2)");
  std::vector<Tp2Patch> bad = parse(R"(REPLACE_TEXTUALLY ~\(~ ~x~)");
  // A broken pattern is reported as an ordinary patch error when the patch is applied, not when it
  // is parsed.
  EXPECT_EQ(run(buf, bad), R"(\( group not closed by \))");
}

TEST_F(PatchesTest, ReplaceEvaluate) {
  std::string buf = "a1 b22 A3";
  vars.set_var_string("MATCH2", "untouched");
  vars.set_var_int("count", 0);
  // The body runs once for each match before the replacement text is expanded, which is why %n%
  // can use the value just computed: MATCH1 is 1, then 22, giving 101 and 122. The second
  // WRITE_BYTE ends each pass early, so the SET after it is not reached, yet the replacement still
  // takes place.
  const char* source = R"(
      REPLACE_EVALUATE ~[a-z]\([0-9]+\)~ BEGIN
        n = MATCH1 + 100
        count += 1
        WRITE_BYTE 0 90      // the inner buffer is discarded
        WRITE_BYTE 1000 90   // and its failures ignored
        SET after_failure = 1
      END ~<%n%:\1>~)";
  std::vector<Tp2Patch> patches = parse(source);
  ConsoleCapture cap;
  EXPECT_EQ(run(buf, patches), "");
  EXPECT_EQ(buf, "<101:1> <122:22> A3");  // case matters
  // The body ran for a1 and b22. Variables changed there persist, unlike the bytes of the inner
  // buffer.
  EXPECT_EQ(num("count"), 2);
  EXPECT_EQ(str("MATCH0"), "b22");
  EXPECT_EQ(str("MATCH1"), "22");
  EXPECT_EQ(str("MATCH2"), "untouched");  // the pattern has no such group
  EXPECT_FALSE(vars.has_var("%after_failure%"));

  // No match: the buffer and every variable stay as they were.
  EXPECT_EQ(run(buf, "REPLACE_EVALUATE ~zzz~ BEGIN count = 50 END ~x~"), "");
  EXPECT_EQ(buf, "<101:1> <122:22> A3");
  EXPECT_EQ(str("MATCH0"), "b22");
  EXPECT_EQ(num("count"), 2);

  // The search goes on one byte after the start of each replaced match, in the new buffer.
  buf = "aaa";
  EXPECT_EQ(run(buf, "REPLACE_EVALUATE ~aa~ BEGIN END ~b~"), "");
  // The first two letters become b, leaving ba. The search resumes at offset 1, where a single a
  // is too short to match.
  EXPECT_EQ(buf, "ba");
  buf = "xyx";
  EXPECT_EQ(run(buf, "REPLACE_EVALUATE ~x~ BEGIN END ~xz~"), "");  // matches at its own start only
  // After the first replacement the text is xzyx. The search moves past the new x, finds the old
  // one at offset 3 and replaces that as well.
  EXPECT_EQ(buf, "xzyxz");
  buf = "ab";
  EXPECT_EQ(run(buf, "REPLACE_EVALUATE ~~ BEGIN count += 1 END ~~"), "");  // empty matches
  EXPECT_EQ(buf, "ab");
  // The empty pattern matched at offsets 0, 1 and 2, the last being the end of the text, which
  // adds 3 to the earlier 2.
  EXPECT_EQ(num("count"), 5);
}

TEST_F(PatchesTest, ReplaceEvaluateThatRecreatesItsMatchStops) {
  // Lowered from its default so that the test ends quickly. In each source the new text still
  // holds a match at least one byte after its start, where the search resumes: with ~ba~ the a
  // simply moves one place to the right every time, so the loop would not end by itself.
  env.max_rematches = 50;
  for (const char* source :
       {"REPLACE_EVALUATE ~a~ BEGIN END ~ba~", "REPLACE_EVALUATE ~~ BEGIN END ~b~",
        R"(REPLACE_EVALUATE ~[a-z]+~ BEGIN END ~<\0>~)"}) {
    std::vector<Tp2Patch> patches = parse(source);
    std::string buf = "xay";
    EXPECT_NE(run(buf, patches).find("the replacement keeps recreating the pattern"),
              std::string::npos)
        << source;
  }
  std::string buf = "xay";
  EXPECT_EQ(run(buf, "REPLACE_EVALUATE ~a~ BEGIN END ~ba~"),
            "REPLACE_EVALUATE ~a~ in f.itm: the replacement keeps recreating the pattern (more "
            "than 50 matches in a row in replaced text); stopping");
}

TEST_F(PatchesTest, LengthChangingPatches) {
  test::TempDir dir;
  test::write_file_bytes(dir.file("four.bin"), "WXYZ");
  // The directory differs from run to run, so the sources reach it through %d%, which also tests
  // that their file names are expanded.
  vars.set_var_string("d", dir.path());
  struct Case {
    std::string source;
    std::string expected;  // buffer "abcdef" afterwards, or the error text
    std::string console = "";
  };
  // Inserting is allowed at offset 6, the very end, but not at 7. The huge count is reported as 6
  // + 2147483647 = 2147483653, beyond a 32-bit integer, so the size must be computed in a wider
  // type. WRITE_FILE overwrites and must fit: four bytes fit at offset 2, not at 3. INSERT_FILE
  // and APPEND_FILE make the buffer longer. The APPEND_FILE case spells out its path because that
  // patch does not expand names.
  const Case cases[] = {
      {"INSERT_BYTES 6 2", std::string("abcdef\0\0", 8)},
      {"INSERT_BYTES 0 1", std::string("\0abcdef", 7)},
      {"INSERT_BYTES 3 0", "abcdef"},
      {"INSERT_BYTES 7 1", "INSERT_BYTES offset 7 is outside the 6-byte file f.itm"},
      {"INSERT_BYTES 0 (0 - 1)", "INSERT_BYTES count -1 is negative"},
      {"INSERT_BYTES 0 2147483647",
       "INSERT_BYTES would make a 2147483653-byte buffer (at most 268435456 bytes)"},
      {"DELETE_BYTES 3 0", "abcdef"},
      {"DELETE_BYTES 1 2", "adef"},
      {"DELETE_BYTES 4 2", "abcd"},
      {"DELETE_BYTES 4 3",
       "DELETE_BYTES of 3 bytes at offset 4 does not lie within the 6-byte file f.itm"},
      {"DELETE_BYTES 0 (0 - 1)",
       "DELETE_BYTES of -1 bytes at offset 0 does not lie within the 6-byte file f.itm"},
      {"WRITE_FILE 2 ~%d%/four.bin~", "abWXYZ"},
      {"WRITE_FILE 3 ~%d%/four.bin~", "ERROR: cannot process WRITE_FILE",
       "Not enough room for [" + dir.file("four.bin") +
           "] (4 bytes) if you start at position 3 in a 6 byte buffer!"},
      {"WRITE_FILE (0 - 1) ~%d%/four.bin~", "WRITE_FILE offset -1 is negative"},
      {"INSERT_FILE 6 ~%d%/four.bin~", "abcdefWXYZ"},
      {"INSERT_FILE 0 ~%d%/four.bin~", "WXYZabcdef"},
      {"INSERT_FILE (0 - 1) ~%d%/four.bin~",
       "INSERT_FILE offset -1 is outside the 6-byte file f.itm"},
      {"APPEND_FILE ~" + dir.file("four.bin") + "~", "abcdefWXYZ"},
      {"EVALUATE_BUFFER", "abcdef"},
  };
  for (const Case& c : cases) {
    std::vector<Tp2Patch> patches = parse(c.source);
    std::string buf = "abcdef";
    ConsoleCapture cap;
    std::string err = run(buf, patches);
    // One field serves both outcomes: the buffer is compared on success and the error text
    // otherwise.
    EXPECT_EQ(err.empty() ? buf : err, c.expected) << c.source;
    EXPECT_EQ(cap.text(), c.console) << c.source;
  }
  // Missing files fail as loading does; APPEND_FILE does not substitute its name.
  std::vector<Tp2Patch> append = parse("APPEND_FILE ~%d%/four.bin~");
  std::vector<Tp2Patch> missing = parse("WRITE_FILE 0 ~%d%/none.bin~");
  ConsoleCapture cap;
  std::string buf = "abc";
  EXPECT_NE(run(buf, append), "");
  EXPECT_NE(run(buf, missing), "");
  EXPECT_EQ(buf, "abc");
}

TEST_F(PatchesTest, VariablesAndPrinting) {
  set_strings({"Text %v%"});
  vars.set_var_string("v", "vee");
  vars.set_var_string("name", "target");
  std::string buf = "x=%v%";
  // EVALUATE_BUFFER has two uses here: before an argument it expands that argument, which is how
  // SET reaches target through name, and as a patch by itself it expands the whole buffer. SNPRINT
  // cuts sixsix to three characters but leaves the shorter tw alone.
  std::vector<Tp2Patch> patches = parse(R"(
      SET n = 4
      n += 1
      m = 10  m -= 3  m *= 2  m /= 4  m |= 8  m &= 10
      SET EVALUATE_BUFFER ~%name%~ = 9
      SPRINT s ~a %v% b~
      SPRINT t #0
      SPRINT u EVALUATE_BUFFER ~%v%~
      SNPRINT 3 six ~sixsix~
      SNPRINT 3 two ~tw~
      EVALUATE_BUFFER
      PATCH_PRINT ~n is %n%~)");
  ConsoleCapture cap;
  EXPECT_EQ(run(buf, patches), "");
  EXPECT_EQ(num("n"), 5);
  EXPECT_EQ(num("m"), 10);  // ((10 - 3) * 2 / 4 = 3) BOR 8 = 11, BAND 10
  EXPECT_EQ(num("target"), 9);
  EXPECT_EQ(str("s"), "a vee b");
  // The text is stored with its tildes, and the %v% inside it is expanded.
  EXPECT_EQ(str("t"), "~Text vee~");  // a string number's text as the table prints it
  EXPECT_EQ(str("u"), "vee");
  EXPECT_EQ(str("six"), "six");
  EXPECT_EQ(str("two"), "tw");
  EXPECT_EQ(buf, "x=vee");
  EXPECT_EQ(cap.text(), "\nn is 5\n");
  // The length is checked before anything is stored; zero is the lowest value this message leaves
  // open.
  EXPECT_EQ(run(buf, "SNPRINT (0 - 1) x ~a~"), "SNPRINT length -1 is negative");
}

// Under AUTO_EVAL_STRINGS a plain argument does what its EVALUATE_BUFFER form does. One the
// language substitutes anyway (TEXT_SPRINT, WRITE_EVALUATED_ASCII, REPLACE_TEXTUALLY) and the
// text of a string number are substituted once, as without the flag.
TEST_F(PatchesTest, AutoEvalStringsGivesEachArgumentItsEvaluatedForm) {
  set_strings({"Text %b%"});
  struct Case {
    const char* plain;      // run with the flag
    const char* evaluated;  // the same written out, run without it
    const char* var;
    const char* flagged;    // the variable afterwards
    const char* unflagged;  // after `plain` without the flag
  };
  // The variable b holds %c% and c holds C, so the result shows how often an argument was
  // expanded: %b% means not at all, %c% once and C twice. SPRINT goes from one to two under the
  // flag, and WRITE_ASCII from none to one. The buffer starts with a percent sign, whose byte
  // value is the 37 that READ_BYTE gives.
  const Case cases[] = {
      {"SPRINT a ~%b%~", "SPRINT a EVALUATE_BUFFER ~%b%~", "a", "C", "%c%"},
      {"SET ~%name%~ = 3", "SET EVALUATE_BUFFER ~%name%~ = 3", "target", "3", "<unset>"},
      {"SET n = ~%num%~ + 1", "SET n = EVALUATE_BUFFER ~%num%~ + 1", "n", "8", "8"},
      {"READ_BYTE 0 ~%name%~", "READ_BYTE 0 target", "target", "37", "<unset>"},
      {"WRITE_ASCII 0 ~%b%~ READ_ASCII 0 a (3)", "WRITE_ASCII 0 ~%c%~ READ_ASCII 0 a (3)", "a",
       "%c%", "%b%"},
      {"TEXT_SPRINT a ~%b%~", "TEXT_SPRINT a ~%b%~", "a", "%c%", "%c%"},
      {"SPRINT a #0", "SPRINT a #0", "a", "~Text %c%~", "~Text %c%~"},
      {"WRITE_EVALUATED_ASCII 0 ~%b%~ READ_ASCII 0 a (3)",
       "WRITE_EVALUATED_ASCII 0 ~%b%~ READ_ASCII 0 a (3)", "a", "%c%", "%c%"},
      {"REPLACE_TEXTUALLY ~x~ ~%b%~ READ_ASCII 3 a (3)",
       "REPLACE_TEXTUALLY ~x~ ~%b%~ READ_ASCII 3 a (3)", "a", "%c%", "%c%"},
  };
  auto value = [&](const char* var) {
    const VarValue* v = vars.get_var(std::string("%") + var + "%");
    if (v == nullptr) return std::string("<unset>");
    if (const auto* n = std::get_if<int32_t>(v)) return std::to_string(*n);
    return std::get<std::string>(*v);
  };
  auto after = [&](const char* source, bool flag, const char* var) {
    // Every run starts from the same variables, so a target left by an earlier case cannot make a
    // later one pass.
    vars = VarStore();
    vars.set_var_string("b", "%c%");
    vars.set_var_string("c", "C");
    vars.set_var_string("name", "target");
    vars.set_var_string("num", "7");
    env.auto_eval_strings = flag;
    std::string buf = "%b%xyz";
    std::string error = run(buf, source);
    // Switched off again before returning, so the flag applies to this one run.
    env.auto_eval_strings = false;
    // An error comes back as marked text, so it shows up in the failed comparison and cannot pass
    // for a value.
    return error.empty() ? value(var) : "error: " + error;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    // The flag must give the same result as the written-out form without it, and the third run
    // shows what the plain form does by default.
    EXPECT_EQ(after(c.plain, true, c.var), c.flagged);
    EXPECT_EQ(after(c.evaluated, false, c.var), c.flagged);
    EXPECT_EQ(after(c.plain, false, c.var), c.unflagged);
  }
}

TEST_F(PatchesTest, ControlFlow) {
  // Starts as four zero bytes, and later steps build on what earlier ones wrote.
  std::string buf(4, '\0');
  EXPECT_EQ(run(buf, "PATCH_IF 0 BEGIN WRITE_BYTE 0 1 END"), "");
  EXPECT_EQ(buf, std::string(4, '\0'));
  EXPECT_EQ(run(buf, "PATCH_IF 0 THEN BEGIN END ELSE WRITE_BYTE 0 2"), "");
  EXPECT_EQ(buf[0], 2);

  // WHILE tests its condition before every pass.
  EXPECT_EQ(run(buf, "SET i = 0 WHILE i < 4 BEGIN WRITE_BYTE i i + 10 i += 1 END"), "");
  EXPECT_EQ(buf, "\x0a\x0b\x0c\x0d");

  // FOR whose condition is false at the start runs its init only; otherwise body, then step.
  EXPECT_EQ(run(buf, "FOR (j = 7; j < 0; j = 100) BEGIN WRITE_BYTE 0 99 END"), "");
  // The value 7 shows that the init ran and the step did not, as the step would have left 100.
  EXPECT_EQ(num("j"), 7);
  EXPECT_EQ(buf[0], 0x0a);
  EXPECT_EQ(run(buf, "SET sum = 0 FOR (k = 0; k < 5; k += 1) BEGIN sum += k * 10 + k END"), "");
  // Each pass adds 11 * k, so the sum is 11 * (0 + 1 + 2 + 3 + 4) = 110.
  EXPECT_EQ(num("sum"), 110);

  // A loop that never ends is stopped with a clear message.
  env.max_loop_passes = 1000;
  EXPECT_EQ(run(buf, "WHILE 1 BEGIN END"),
            "WHILE loop in f.itm still running after 1000 passes: stopping it (is its "
            "condition ever false?)");
  // Position 0 means that the error starts with this text. FOR accepts empty init and step parts.
  EXPECT_EQ(run(buf, "FOR (;1;) BEGIN END").find("FOR loop in f.itm still running"), 0u);

  // A failure inside a nested list stops the whole list.
  ConsoleCapture cap;
  // Four bytes at offset 2 would end at 6 of 4, and the error leaves both the inner list and the
  // one around it.
  EXPECT_EQ(run(buf, "PATCH_IF 1 BEGIN WRITE_LONG 2 0 END SET after = 1"),
            "f.itm: write out of bounds");
  EXPECT_FALSE(vars.has_var("%after%"));
}

TEST_F(PatchesTest, InnerPatchKeepsVariablesNotBytes) {
  vars.set_var_string("t", "AB");
  std::string buf = "outer";
  EXPECT_EQ(
      run(buf,
          "INNER_PATCH ~%t%~ BEGIN READ_BYTE 1 b WRITE_ASCII 0 ~zz~ READ_ASCII 0 whole (2) END"),
      "");
  EXPECT_EQ(buf, "outer");
  EXPECT_EQ(num("b"), 'B');
  EXPECT_EQ(str("whole"), "zz");
  // Failures pass on, naming the inner buffer by its quoted text.
  std::vector<Tp2Patch> failing = parse("INNER_PATCH ~a\"b\nc~ BEGIN READ_BYTE 9 x END");
  ConsoleCapture cap;
  EXPECT_EQ(run(buf, failing), "INNER_PATCH \"a\\\"b\\nc\": read out of bounds");
  EXPECT_EQ(cap.text(),
            "ERROR: illegal 1-byte read from offset 9 of 5-byte file INNER_PATCH \"a\\\"b\\nc\"\n");
}

TEST_F(PatchesTest, InnerPatchFile) {
  test::TempDir dir;
  test::write_file_bytes(dir.file("override/INNER.ITM"), "QRS");
  // The file is found through the game's override directory, so the patch names only the resource.
  game.override_dirs = {dir.file("override")};
  vars.set_var_string("r", "INNER");
  std::string buf = "outer";
  EXPECT_EQ(run(buf, "INNER_PATCH_FILE ~%r%.ITM~ BEGIN READ_BYTE 2 c WRITE_BYTE 0 0 END"), "");
  EXPECT_EQ(num("c"), 'S');
  EXPECT_EQ(buf, "outer");
  // Byte 0 was overwritten in memory, but the file is not saved back.
  EXPECT_EQ(test::read_file_bytes(dir.file("override/INNER.ITM")), "QRS");
  // A resource the game does not have: nothing happens, quietly.
  std::vector<Tp2Patch> none = parse("INNER_PATCH_FILE ~NONE.ITM~ BEGIN SET never = 1 END");
  std::vector<Tp2Patch> failing = parse("INNER_PATCH_FILE ~INNER.ITM~ BEGIN READ_BYTE 3 x END");
  ConsoleCapture cap;
  EXPECT_EQ(run(buf, none), "");
  EXPECT_FALSE(vars.has_var("%never%"));
  EXPECT_EQ(cap.text(), "");
  // The file has three bytes, so offset 3 is just past its end. Unlike a missing resource, a
  // failing patch inside one that exists is reported.
  EXPECT_EQ(run(buf, failing), "INNER_PATCH_FILE \"INNER.ITM\": read out of bounds");
}

// Stands in for the action runner. The call is recorded before the throw, so a failing call is
// counted too, and a list of two actions is the signal to fail.
struct RecordingRunner : InnerActionRunner {
  std::vector<size_t> calls;
  void run_actions(const std::vector<Tp2Action>& actions) override {
    calls.push_back(actions.size());
    if (actions.size() == 2) throw Error("inner action failed");
  }
};

TEST_F(PatchesTest, InnerActionGoesThroughTheRunner) {
  std::string buf = "abc";
  std::vector<Tp2Patch> one = parse("INNER_ACTION BEGIN PRINT ~x~ END");
  std::vector<Tp2Patch> two = parse("INNER_ACTION BEGIN PRINT ~x~ PRINT ~y~ END SET after = 1");
  // Without a runner the patch fails instead of being skipped, so the actions cannot get lost
  // unnoticed.
  EXPECT_EQ(run(buf, one), "INNER_ACTION cannot run here: no action runner");
  RecordingRunner runner;
  // The environment keeps only a pointer, so the runner has to live as long as patches are run
  // through it.
  env.inner_action = &runner;
  EXPECT_EQ(run(buf, one), "");
  // An error from the inner actions passes through unchanged and stops the patch list, so after is
  // not set.
  EXPECT_EQ(run(buf, two), "inner action failed");
  EXPECT_EQ(runner.calls, (std::vector<size_t>{1, 2}));
  EXPECT_FALSE(vars.has_var("%after%"));
  EXPECT_EQ(buf, "abc");
}

// A handler returns true for a patch it has dealt with and false to decline it. READ_2DA_ENTRY is
// taken in read_step and DESCRIBE_ITEM in apply, so both entry points are exercised.
struct DescribeHandler : PatchHandler {
  bool read_step(TpEnv& env, const std::string&, const std::string& buffer,
                 const Tp2Patch& patch) override {
    if (!std::holds_alternative<tp2::Read2daEntry>(patch.v)) return false;
    env.vars.set_var_string("cell", buffer.substr(0, 1));
    return true;
  }
  bool apply(TpEnv&, const std::string&, std::string& buffer, const Tp2Patch& patch) override {
    if (!std::holds_alternative<tp2::DescribeItem>(patch.v)) return false;
    buffer += "+described";
    return true;
  }
};

TEST_F(PatchesTest, OtherComponentsPatchesGoToTheirHandlers) {
  std::string buf = "abc";
  // With no handler registered each of these parses but fails by name when applied, rather than
  // passing as if it had done something.
  const std::pair<const char*, const char*> cases[] = {
      {"DESCRIBE_ITEM ~x~", "DESCRIBE_ITEM is not supported in this build"},
      {"READ_2DA_ENTRY 0 0 0 v", "READ_2DA_ENTRY is not supported in this build"},
      {"SET_2DA_ENTRY 0 0 0 0", "SET_2DA_ENTRY is not supported in this build"},
      {"LOOKUP_IDS_SYMBOL_OF_INT v ~ea~ 0",
       "LOOKUP_IDS_SYMBOL_OF_INT is not supported in this build"},
      {"DECOMPILE_DLG_TO_D", "DECOMPILE_DLG_TO_D is not supported in this build"},
      {"REPLACE_BCS_BLOCK_REGEXP ~a~ ~b~",
       "REPLACE_BCS_BLOCK_REGEXP is not supported in this build"},
      {"APPLY_BCS_PATCH ~p~", "APPLY_BCS_PATCH is not supported in this build"},
  };
  for (const auto& [source, error] : cases) EXPECT_EQ(run(buf, source), error) << source;
  std::vector<Tp2Patch> read_first = parse("READ_2DA_ENTRY 0 0 0 v");
  // The pre-pass must fail as well, since a read that was skipped there would leave its variable
  // unset.
  EXPECT_THROW(read_patches(env, "f.itm", buf, read_first), Error);

  DescribeHandler handler;
  env.patch_handlers.push_back(&handler);
  // Both patches go through the same handler, each by a different method, and the text appended by
  // the first is kept in the buffer.
  EXPECT_EQ(run(buf, "DESCRIBE_ITEM ~x~ READ_2DA_ENTRY 0 0 0 v"), "");
  EXPECT_EQ(buf, "abc+described");
  EXPECT_EQ(str("cell"), "a");
  // Registering a handler is not enough: when it declines a patch, the error is the same as
  // without one.
  EXPECT_EQ(run(buf, "DECOMPILE_DLG_TO_D"), "DECOMPILE_DLG_TO_D is not supported in this build");
}

TEST(Tp2Quoted, EscapesLikeALiteral) {
  EXPECT_EQ(tp2_quoted("plain"), "\"plain\"");
  EXPECT_EQ(tp2_quoted("a\"b\\c\nd\te\rf\bg"), "\"a\\\"b\\\\c\\nd\\te\\rf\\bg\"");
  // Bytes without a named escape are written as three decimal digits, not octal: 0x1f is 031, 0x7f
  // is 127 and 0xe9 is 233. The length of 4 is needed because the string starts with a zero byte.
  EXPECT_EQ(tp2_quoted(std::string("\0\x1f\x7f\xe9", 4)), "\"\\000\\031\\127\\233\"");
}

}  // namespace
}  // namespace tarvo
