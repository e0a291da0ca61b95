// Dialogues as DOT graphs: the escaping of any byte of a game text, the nodes and edges of a
// small dialogue, and the graph accepted by Graphviz's dot where it is installed.
#include "tools/dlg_graph.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_builder.h"
#include "tools/graph_command.h"

namespace tarvo {
namespace {

TEST(DotText, AnyByteBecomesAValidQuotedString) {
  struct Case {
    std::string bytes;
    std::string dot;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\n", "\"say \\\"hi\\\" \\\\n\""},
      // dot reads entities in strings: a literal & must not start one.
      {"&lt; & x", "\"&amp;lt; &amp; x\""},
      {std::string("a\0b\x1f\x7f", 5), "\"a\xe2\x90\x80" "b\xe2\x90\x9f\xe2\x90\xa1\""},
      {"caf\xc3\xa9 \xe2\x80\x9cok\xe2\x80\x9d", "\"caf\xc3\xa9 \xe2\x80\x9cok\xe2\x80\x9d\""},
      // Not UTF-8: read as Windows-1252, undefined bytes as the replacement character.
      {"caf\xe9 \x93ok\x94 \x81", "\"caf\xc3\xa9 \xe2\x80\x9cok\xe2\x80\x9d \xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},          // an overlong form is not UTF-8
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xe2\x82\xac\""},  // nor is a surrogate
      {"\xe2\x80", "\"\xc3\xa2\xe2\x82\xac\""},      // nor a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(dot_string(c.bytes), c.dot) << c.bytes;
}

Transition reply_to(StrRef reply, TransitionTarget next) {
  Transition t;
  t.reply = TextRef::by_index(reply);
  t.next = std::move(next);
  return t;
}

// State 0 (with a state trigger) says entry 1 and offers a reply to state 1, a triggered
// move to state 3 of OTHER and an exit; state 1 leads to a state of its own that does not
// exist.
Dialog small_dialog() {
  Dialog d;
  d.name = "TALK";
  DialogState s0;
  s0.say = TextRef::by_index(1);
  s0.trigger = "Global(\"met\",\"GLOBAL\",0)";
  s0.transitions.push_back(reply_to(2, TransitionTarget::absolute("TALK", 1)));
  Transition to_other;
  to_other.trigger = "Class(LastTalkedToBy,MAGE)";
  to_other.next = TransitionTarget::absolute("OTHER", 3);
  s0.transitions.push_back(to_other);
  s0.transitions.push_back(reply_to(99, TransitionTarget::exit()));
  DialogState s1;
  s1.say = TextRef::by_index(3);
  Transition on;
  on.next = TransitionTarget::absolute("TALK", 7);
  s1.transitions.push_back(on);
  d.states = {s0, s1};
  return d;
}

Tlk small_strings() {
  Tlk t(4);
  t[1].text = "Well met, traveller, on this fine and sunny morning of ours";
  t[2].text = "Farewell";
  t[3].text = "He said \"go\"";
  return t;
}

TEST(DialogGraph, OneNodePerStateAndOneEdgePerTransition) {
  const std::string dot = dialogs_dot({small_dialog()}, small_strings());
  const char* expected[] = {
      "  subgraph \"cluster_TALK\" {\n    label=\"TALK\";\n",
      "    \"TALK:0\" [label=\"0: Well met, traveller, on\\nthis fine and sunny...\", peripheries=2];\n",
      "    \"TALK:1\" [label=\"1: He said \\\"go\\\"\"];\n",
      "    \"TALK:0:end:2\" [label=\"END\", shape=oval, style=filled, fillcolor=lightgrey];\n",
      "  \"TALK:0\" -> \"TALK:1\" [label=\"Farewell\"];\n",
      "  \"TALK:0\" -> \"OTHER:3\" [label=\"Class(LastTalkedToBy,MAGE)\", style=dashed];\n",
      "  \"TALK:0\" -> \"TALK:0:end:2\" [label=\"#99\"];\n",
      "  \"TALK:1\" -> \"TALK:7\";\n",
      "  subgraph \"cluster_OTHER\" {\n    label=\"OTHER\";\n    style=dashed;\n    \"OTHER:3\" [label=\"3\"];\n",
      "    \"TALK:7\" [label=\"7 (no such state)\", color=red];\n",
  };
  for (const char* line : expected) EXPECT_NE(dot.find(line), std::string::npos) << line << "\n" << dot;
  EXPECT_EQ(test::count(dot, " -> "), 4u) << dot;
  EXPECT_EQ(dot.rfind("digraph \"dialogues\" {\n", 0), 0u);
  EXPECT_EQ(dot.substr(dot.size() - 2), "}\n");

  // With the other dialogue at hand its state shows its text.
  EXPECT_EQ(linked_dialogs({small_dialog()}), std::vector<std::string>{"OTHER"});
  Dialog other;
  other.name = "OTHER";
  other.states.resize(4);
  other.states[3].say = TextRef::by_index(2);
  const std::string with_other = dialogs_dot({small_dialog()}, small_strings(), {}, {other});
  EXPECT_NE(with_other.find("    \"OTHER:3\" [label=\"3: Farewell\"];\n"), std::string::npos) << with_other;
}

TEST(DialogGraph, DotAcceptsTheGraph) {
  const std::string dot_program = find_on_path("dot");
  if (dot_program.empty()) GTEST_SKIP() << "Graphviz's dot is not installed";
  Tlk strings = small_strings();
  strings[2].text = std::string("\x93quoted\x94 \\ & \"\0\x01 end", 20);
  test::TempDir dir;
  test::write_file_bytes(dir.file("g.dot"), dialogs_dot({small_dialog()}, strings));
  const std::string command = "'" + dot_program + "' -Tsvg '" + dir.file("g.dot") + "' -o '" +
                              dir.file("g.svg") + "' 2>'" + dir.file("err") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::read_file_bytes(dir.file("err"));
  EXPECT_EQ(test::read_file_bytes(dir.file("err")), "");
  EXPECT_NE(test::read_file_bytes(dir.file("g.svg")).find("\xe2\x80\x9cquoted\xe2\x80\x9d"),
            std::string::npos);
}

TEST(GraphCommand, SvgWithoutGraphvizSaysSo) {
  const char* old = getenv("PATH");
  const std::string saved = old ? old : "";
  test::TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int code = graph_main({"tarvo-graph", "--nogame", "--svg", "x.dlg"});
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("--svg needs the program `dot' of Graphviz, which is not installed"),
            std::string::npos) << err;
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tarvo
