/*
 * Checks the variable store: its starting contents, integer reads, replacement of %name% in text,
 * and the debug trace. Setters file a value under the name wrapped in percent signs, whereas the
 * predefined offsets keep bare names, which is why substitution leaves %NAME1% alone.
 */
#include "base/vars.h"

#include <gtest/gtest.h>

#include "base/arch.h"
#include "base/error.h"
#include "base/output.h"

namespace tarvo {
namespace {

TEST(VarStore, StartsWithTheOffsetsAndThePlatform) {
  VarStore v;
  const auto& table = VarStore::predefined_offsets();
  ASSERT_EQ(table.size(), 97u);
  EXPECT_STREQ(table.front().first, "AREA_CITY");
  EXPECT_STREQ(table.back().first, "UNHAPPY_BREAKING_POINT");
  for (const auto& [name, value] : table) EXPECT_EQ(v.get_var_int(name), value) << name;
  EXPECT_EQ(v.get_var_int("NAME1"), 8);
  EXPECT_EQ(v.get_var_int("EXISTANCE5"), 460);
  EXPECT_EQ(v.get_var_int("SCRIPT_AREA"), 148);
  EXPECT_FALSE(v.has_var("%NAME1%"));
  EXPECT_EQ(std::get<std::string>(*v.get_var("%TARVO_OS%")), "unix");
  EXPECT_EQ(std::get<std::string>(*v.get_var("%TARVO_ARCH%")), arch::platform_arch());
}

TEST(VarStore, GetVarInt) {
  VarStore v;
  v.set_var_int("n", -5);
  v.set_var_string("hex", "0x10");
  v.set_var_string("mask", "0xFFFFFFFF");
  v.set_var_string("word", "ten");
  v.set_var_string("huge", "2147483648");
  EXPECT_EQ(v.get_var_int("%n%"), -5);
  EXPECT_EQ(v.get_var_int("%hex%"), 16);
  // Hex 0xFFFFFFFF is 4294967295 and wraps to -1 in 32 bits; decimal 2147483648, one past the
  // largest 32-bit int, is an error below.
  EXPECT_EQ(v.get_var_int("%mask%"), -1);
  EXPECT_THROW(v.get_var_int("n"), NotFound);  // keys are exact
  EXPECT_THROW(v.get_var_int("%N%"), NotFound);
  EXPECT_THROW(v.get_var_int("%word%"), Error);
  EXPECT_THROW(v.get_var_int("%huge%"), Error);
  try {
    // EXPECT_THROW with Error would also accept a type derived from it, so NotFound is caught
    // first to tell the two failures apart.
    v.get_var_int("%word%");
  } catch (const NotFound&) {
    ADD_FAILURE() << "a conversion failure is not a missing variable";
  } catch (const Error&) {
  }
  // Replacing a value never fails, whatever its kind.
  v.set_var_string("n", "text");
  EXPECT_EQ(std::get<std::string>(*v.get_var("%n%")), "text");
  v.set_var_int("n", 7);
  EXPECT_EQ(v.get_var_int("%n%"), 7);
}

TEST(VarStore, SubstituteVars) {
  VarStore v;
  v.set_var_int("foo", 5);
  v.set_var_string("a", "x");
  v.set_var_string("self", "%foo%");
  v.set_var_string("multi line", "ok");
  v.set_var_int("neg", -12);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%foo%b", "a5b"},
      {"a%bar%b", "a%bar%b"},
      {"%%", "%%"},
      {"%", "%"},
      {"100%", "100%"},
      {"%%foo%", "%5"},  // the second sign opens the match
      {"%a%b%", "xb%"},
      {"%b%a%", "%b%a%"},  // absent %b%: the scan resumes at a%
      {"%self%", "%foo%"},  // inserted text is not expanded again
      {"%NAME1%", "%NAME1%"},
      {"%multi line%!", "ok!"},
      {"%foo%%foo%", "55"},
      {"%neg%", "-12"},
      {"%FOO%", "%FOO%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(v.substitute_vars(c.in), c.out) << c.in;
  v.set_var_string("nl", "y");
  // A name cannot span a newline, so the first part stays. The scan then tries %|%, finds no such
  // variable, and resumes at the bar, which lets %nl% match.
  EXPECT_EQ(v.substitute_vars("%n\nl%|%nl%"), "%n\nl%|y");
}

TEST(VarStore, DebugAssignTraces) {
  VarStore v;
  v.set_debug_assign(true);
  ConsoleCapture cap;
  v.set_var_string("foo", "bar");
  v.set_var_int("n", -3);
  // GET is traced even when nothing was replaced, showing the text before and after. Strings are
  // set off by tildes, integers are bare.
  v.substitute_vars("plain");
  v.substitute_vars("<%foo%>");
  EXPECT_EQ(cap.text(),
            "SET %foo% = ~bar~\nSET %n% = -3\nGET ~plain~ = ~plain~\nGET ~<%foo%>~ = ~<bar>~\n");
}

}  // namespace
}  // namespace tarvo
