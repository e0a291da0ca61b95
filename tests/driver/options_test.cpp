// The option table, integer arguments, how the command line fills the run settings, and
// the usage text's paging.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/output.h"
#include "driver/options.h"
#include "driver/run.h"

namespace tarvo::driver {
namespace {

TEST(DriverIntegerArguments, AcceptsDecimalSignsAndPrefixes) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Both ends of the 64-bit range must parse, and one past the maximum must fail rather than wrap.
  // A sign comes before the base prefix, so -0x10 is -16, and a prefix with no digits after it is
  // an error.
  const std::vector<Case> cases = {
      {"0", true, 0},          {"42", true, 42},         {"-7", true, -7},
      {"+7", true, 7},         {"0x1F", true, 31},       {"0XfF", true, 255},
      {"0o17", true, 15},      {"0b101", true, 5},       {"-0x10", true, -16},
      {"007", true, 7},        {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"", false, 0},          {"-", false, 0},          {"0x", false, 0},
      {"12a", false, 0},       {"0b2", false, 0},        {"0o8", false, 0},
      {"1.5", false, 0},       {" 1", false, 0},         {"ff", false, 0},
      {"9223372036854775808", false, 0},                 {"--1", false, 0},
  };
  for (const Case& c : cases) {
    // The value is compared only after a successful parse, so the table says nothing about what a
    // failed one leaves here.
    int64_t v = -1;
    EXPECT_EQ(parse_int_arg(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(DriverOptionTable, NamesAreUniqueAndHeadingsAreNotOptions) {
  int headings = 0;
  for (const OptionSpec& o : option_table()) {
    if (o.effect == Effect::Heading) {
      ++headings;
      EXPECT_STREQ(o.name, "");
      continue;
    }
    // Comparing addresses is what proves uniqueness: a name yields one pointer, so if two entries
    // shared a name, at least one of them would fail here. It also needs the table to stay at a
    // fixed address between calls.
    EXPECT_EQ(find_option(o.name), &o) << o.name;
    // Options with an argument say what it is at the start of their help text.
    EXPECT_EQ(o.arg != ArgKind::None, o.help[0] != '\t') << o.name;
  }
  // Adding or removing a heading in the table means changing this count.
  EXPECT_EQ(headings, 4);
  EXPECT_EQ(find_option(""), nullptr);
  EXPECT_EQ(find_option("--GAME"), nullptr);  // case matters
  EXPECT_EQ(find_option("--gam"), nullptr);   // no prefixes
}

// Runs the parser over `args` (after the program name).
struct Parsed {
  // The settings are filled in the constructor body, after run holds the arguments. The helper is
  // static because it is called while the members are still being initialised.
  explicit Parsed(std::vector<std::string> args) : run(with_program(std::move(args))) {
    code = parse_command_line(run);
  }
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), "tarvo");
    return args;
  }
  Run run;
  // Empty when the parse ran to its end without asking to stop; otherwise the exit code, such as 0
  // after --help, 2 for an option error or 4 for an unknown argument.
  std::optional<int> code;
  // The reference points into run, so for a temporary Parsed it is good only until the end of the
  // full expression.
  const Settings& s() const { return run.settings; }
};

// Some options append and others prepend, and the expected lists pin down which. --list-eff
// prepends while a bare effect file appends: e1, then e1 x.itm, then e2 e1 x.itm. Names given to
// --biff are also put in upper case.
TEST(DriverCommandLine, CumulativeListsKeepTheirStatedOrder) {
  Parsed p({"--search", "a", "--biff-get", "x", "--tlkmerge", "m1", "--search", "b",
            "--biff-get", "y", "--tlkmerge", "m2", "--biff", "data\\a.bif", "--biff", "Data\\B.bif",
            "--game", "g1", "--game", "g2", "--string", "1", "--string", "0x2", "--transin", "t1",
            "one.tra", "--list-eff", "e1", "x.itm", "--list-eff", "e2"});
  ASSERT_FALSE(p.code);
  EXPECT_EQ(p.s().search_dirs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.s().tlkmerge, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(p.s().biff_get, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(p.s().biffs, (std::vector<std::string>{"DATA\\B.BIF", "DATA\\A.BIF"}));
  EXPECT_EQ(p.s().game_dirs, (std::vector<std::string>{"g2", "g1"}));
  EXPECT_EQ(p.s().strings, (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(p.s().tra_inputs, (std::vector<std::string>{"t1", "one.tra"}));
  EXPECT_EQ(p.s().eff_inputs, (std::vector<std::string>{"e2", "e1", "x.itm"}));
}

// Extensions match in either case. The .d and .dlg inputs are prepended, so the last one named
// comes first, while the other file lists keep command-line order. For .tlk a single path is kept
// and the later file replaces the earlier. A lone number is stored as a range of one, so 12
// becomes {12, 12}.
TEST(DriverCommandLine, InputFilesGoToTheListOfTheirExtension) {
  Parsed p({"one.d", "a.BAF", "two.D", "b.baf", "x.bcs", "y.BS", "dir/Foo.dlg", "bar.DLG",
            "i.itm", "s.Spl", "e.eff", "m.tp2", "n.TP", "t.trb", "first.tlk", "second.TLK",
            "5-9", "12", "0x10"});
  ASSERT_FALSE(p.code);
  const Settings& s = p.s();
  EXPECT_EQ(s.d_inputs, (std::vector<std::string>{"two.D", "one.d"}));
  EXPECT_EQ(s.baf_inputs, (std::vector<std::string>{"a.BAF", "b.baf"}));
  EXPECT_EQ(s.bcs_inputs, (std::vector<std::string>{"x.bcs", "y.BS"}));
  // The size check must be fatal, because the next lines index into the list.
  ASSERT_EQ(s.dlg_inputs.size(), 2u);
  EXPECT_EQ(s.dlg_inputs[0].name, "BAR");
  EXPECT_EQ(s.dlg_inputs[1].name, "DIR/FOO");
  EXPECT_EQ(s.dlg_inputs[1].ext, "DLG");
  EXPECT_EQ(s.eff_inputs, (std::vector<std::string>{"i.itm", "s.Spl", "e.eff"}));
  EXPECT_EQ(s.tp2_inputs, (std::vector<std::string>{"m.tp2", "n.TP"}));
  EXPECT_EQ(s.tra_inputs, (std::vector<std::string>{"t.trb"}));
  EXPECT_EQ(s.tlk_path, "second.TLK");
  EXPECT_EQ(s.dlg_states,
            (std::vector<std::pair<int64_t, int64_t>>{{5, 9}, {12, 12}, {16, 16}}));
}

TEST(DriverCommandLine, UnknownArgumentsEndTheParse) {
  // The words cover an unlisted extension, no extension, an unfinished range, a range with too
  // many parts and an empty extension.
  for (const char* arg : {"foo.xyz", "abc", "5-", "1-2-3", "foo."}) {
    Parsed p({"--nogame", arg, "--list-files"});
    EXPECT_EQ(p.code, 4) << arg;
    EXPECT_FALSE(p.s().list_files) << arg;  // nothing after it was looked at
  }
}

// A repeated single-value option keeps its last value. The -3 after --min is taken as its argument
// even though it starts with a dash, and style names ignore case. --nocom clears comments but
// leaves from_comments set.
TEST(DriverCommandLine, SwitchesValuesAndTheLastOccurrence) {
  Parsed p({"--nogame", "--noheader", "--nocom", "--noselfupdatemsg", "--tlkout", "a.tlk",
            "--tlkout", "b.tlk", "--min", "-3", "--biff-name", "0x10", "--automate-min", "5",
            "--script-style", "pst", "--script-style", "Iwd2"});
  ASSERT_FALSE(p.code);
  const Settings& s = p.s();
  EXPECT_TRUE(s.nogame);
  EXPECT_FALSE(s.d_header);
  EXPECT_FALSE(s.comments);
  EXPECT_TRUE(s.from_comments);
  EXPECT_FALSE(s.selfupdate_msg);
  EXPECT_EQ(s.tlkout, "b.tlk");
  EXPECT_EQ(s.min, -3);
  EXPECT_FALSE(s.max);
  EXPECT_EQ(s.biff_name, 16);
  EXPECT_EQ(s.automate_min, 5);
  EXPECT_EQ(s.script_style, ScriptStyle::IWD2);
  Parsed defaults({});
  EXPECT_EQ(defaults.s().automate_min, 62169);
  EXPECT_EQ(defaults.s().script_style, ScriptStyle::BG);
  EXPECT_TRUE(defaults.s().selfupdate_msg);
}

// Each word is prepended in turn, so the last word on the line ends up first and the earlier
// --biff-get value last.
TEST(DriverCommandLine, BiffGetRestTakesEveryRemainingWord) {
  Parsed p({"--biff-get", "first", "--biff-get-rest", "A.ITM", "-x", "--help", "b.baf"});
  ASSERT_FALSE(p.code);  // --help was a pattern
  EXPECT_EQ(p.s().biff_get, (std::vector<std::string>{"b.baf", "--help", "-x", "A.ITM", "first"}));
  EXPECT_TRUE(p.s().baf_inputs.empty());
}

// The rows are an unknown option, an option whose argument is missing at the end of the line, a
// non-integer argument, and a known name with an extra character.
TEST(DriverCommandLine, OptionErrorsEndTheParseWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--list-files", "--tlkout"}, {"--string", "x"}, {"--help2"}};
  for (const auto& args : cases) {
    Parsed p(args);
    EXPECT_EQ(p.code, 2) << args.back();
  }
  // The first option that ends the parse decides the code, so swapping these two arguments changes
  // the result from 2 to 0.
  EXPECT_EQ(Parsed({"--bogus", "--help"}).code, 2);
  EXPECT_EQ(Parsed({"--help", "--bogus"}).code, 0);
  EXPECT_EQ(Parsed({"-help"}).code, 0);
}

// Unlike the errors that return a code, a bad style name leaves the parser as an exception, so it
// is tested without Parsed.
TEST(DriverCommandLine, UnknownScriptStyleIsAFatalError) {
  driver::Run run({"tarvo", "--script-style", "BG3"});
  try {
    parse_command_line(run);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unknown script-style");
  }
}

TEST(DriverRefusals, NoOptionOrInputIsRefusedAnyMore) {
  EXPECT_FALSE(refusal(Parsed({"--nogame", "--list-files", "--yes", "x.tlk", "3-4"}).s()));
  EXPECT_FALSE(refusal(Parsed({"--list-files", "--max", "3", "--traify", "x", "--automate", "x",
                               "--list-eff", "y", "b.bcs", "x.eff", "z.spl"}).s()));
}

// The usage text written to memory, with `input` as standard input.
std::string usage_text(std::string_view term, const std::string& input, long* left = nullptr) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  // The extra byte is the string's terminating null, which keeps the buffer size above zero when
  // input is empty. The cast is sound because the stream is opened for reading only.
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size() + 1, "r");
  print_usage(out, in, term);
  // Closing the stream flushes it and brings buf and size up to date, so it must happen before
  // they are read.
  fclose(out);
  // The bytes not yet consumed, taken while the input stream is still open.
  if (left) *left = static_cast<long>(input.size()) - ftell(in);
  fclose(in);
  std::string text(buf, size);
  // The buffer from open_memstream belongs to the caller, so it is released once the text has been
  // copied.
  free(buf);
  return text;
}

TEST(DriverUsage, PausesBeforeEveryEleventhEntryAndReadsALineEach) {
  const std::string pause = "\n\t\tPress Enter For More Options\n";
  std::string input;
  // Nine lines of five bytes are two more than the pauses need, so reading too much or too little
  // shows up in left. Pauses fall after entries 10, 21, 32, 43, 54, 65 and 76.
  for (int i = 0; i < 9; ++i) input += "line\n";
  long left = 0;
  const std::string paged = usage_text("", input, &left);
  EXPECT_EQ(left, 2 * 5);  // 80 entries: 7 pauses, one line read at each
  // The first pause comes after 10 entries, the next after 11 more.
  const size_t first = paged.find(pause);
  ASSERT_NE(first, std::string::npos);
  // The length passed to compare must equal that of the literal, 17 here, or the result could
  // never be 0.
  EXPECT_EQ(paged.compare(first + pause.size(), 17, "  --noautoupdate "), 0);
  const size_t second = paged.find(pause, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(paged.compare(second + pause.size(), 14, "  --full-from "), 0);

  // With this terminal name nothing pauses, so all 45 bytes of input must remain unread.
  const std::string plain = usage_text("xterm", input, &left);
  EXPECT_EQ(left, static_cast<long>(input.size()));
  EXPECT_EQ(plain.find("Press Enter"), std::string::npos);
  // Cutting out every pause must give back the unpaged text exactly, which shows that paging
  // neither drops nor alters an entry.
  std::string unpaged = paged;
  for (size_t at; (at = unpaged.find(pause)) != std::string::npos;) unpaged.erase(at, pause.size());
  EXPECT_EQ(unpaged, plain);
}

}  // namespace
}  // namespace tarvo::driver
