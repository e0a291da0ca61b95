/*
 * Turns nodes of the TP2 tree back into the keyword that names them, and splits the text of an
 * APPEND_COL into its values. The two base overloads of tp2_keyword visit the node's variant; when
 * it holds an extended node they pass it on to the overload for that extension, which visits a
 * second variant. Nothing here changes a node or keeps state, so calls may come in any order. The
 * keyword is chosen from the node's type and, where one type stands for several constructs, from
 * its kind or flag.
 */
#include "lang/tp2_tree.h"

#include <string_view>
#include <variant>

#include "base/text.h"

namespace tarvo {

// The result is a borrowed pointer that the caller must not free. For nearly all nodes it is a
// string literal, but for an extended Outer node it points into the node itself, so copy it if it
// must outlive the action.
const char* tp2_keyword(const Tp2Action& action) {
  // Overloaded needs a lambda for each alternative of the variant: a new node type without one
  // here fails to compile. The lambdas must also agree on one return type, const char*, to which
  // the literals decay.
  return std::visit(
      Overloaded{
          [](const tp2::Copy& x) {
            // The last branch takes whatever is neither Files nor Existing, so a new CopyKind
            // would be reported as COPY_EXISTING_REGEXP until it is given a test of its own. The
            // `plus` and `glob` options do not show in the keyword.
            return x.kind == tp2::CopyKind::Files      ? "COPY"
                   : x.kind == tp2::CopyKind::Existing ? "COPY_EXISTING"
                                                       : "COPY_EXISTING_REGEXP";
          },
          [](const tp2::CopyRandom&) { return "COPY_RANDOM"; },
          [](const tp2::RandomSeed&) { return "RANDOM_SEED"; },
          [](const tp2::Compile&) { return "COMPILE"; },
          [](const tp2::InlinedFile&) { return "INLINED_FILE"; },
          [](const tp2::Mkdir&) { return "MKDIR"; },
          [](const tp2::RequireFile&) { return "REQUIRE_FILE"; },
          [](const tp2::ForbidFile&) { return "FORBID_FILE"; },
          [](const tp2::Append&) { return "APPEND"; },
          [](const tp2::AppendCol&) { return "APPEND_COL"; },
          [](const tp2::SetCol&) { return "SET_COL"; },
          [](const tp2::Extend& x) {
            // No default label, so that a compiler that checks switches over enums can point out a
            // newly added kind.
            switch (x.kind) {
              case tp2::ExtendKind::Top: return "EXTEND_TOP";
              case tp2::ExtendKind::Bottom: return "EXTEND_BOTTOM";
              case tp2::ExtendKind::TopRegexp: return "EXTEND_TOP_REGEXP";
              case tp2::ExtendKind::BottomRegexp: return "EXTEND_BOTTOM_REGEXP";
            }
            // Reached only if `kind` holds none of the listed values; without it the lambda would
            // run off its end without returning. The keyword matches the initial value of
            // Extend::kind.
            return "EXTEND_TOP";
          },
          [](const tp2::AtCommand& x) {
            // One node type serves all four AT_ commands; only `kind` tells them apart.
            switch (x.kind) {
              case tp2::AtKind::Exit: return "AT_EXIT";
              case tp2::AtKind::InteractiveExit: return "AT_INTERACTIVE_EXIT";
              case tp2::AtKind::Uninstall: return "AT_UNINSTALL";
              case tp2::AtKind::InteractiveUninstall: return "AT_INTERACTIVE_UNINSTALL";
            }
            // Again the keyword of the field's initial value, AtKind::Exit, for a value outside
            // the enum.
            return "AT_EXIT";
          },
          [](const tp2::AddMusic&) { return "ADD_MUSIC"; },
          [](const tp2::AddProjectile&) { return "ADD_PROJECTILE"; },
          [](const tp2::AddKit&) { return "ADD_KIT"; },
          [](const tp2::StringSet&) { return "STRING_SET"; },
          [](const tp2::StringSetRange&) { return "STRING_SET_RANGE"; },
          [](const tp2::Uninstall&) { return "UNINSTALL"; },
          [](const tp2::Fail&) { return "FAIL"; },
          [](const tp2::Print&) { return "PRINT"; },
          [](const tp2::ActionIf&) { return "ACTION_IF"; },
          [](const Tp2ActionExt& x) { return tp2_keyword(x); },
      },
      action.v);
}

// The name is one fixed spelling per node, not necessarily the word in the source. For example `x
// += 1` is stored as an Assign, so it gives "SET", and R_B_B gives "REPLACE_BCS_BLOCK". Do not use
// the result to search the TP2 text.
const char* tp2_keyword(const Tp2Patch& patch) {
  // As with actions, each alternative needs its lambda; the last one hands a Tp2PatchExt to its
  // own overload, which returns the final keyword.
  return std::visit(
      Overloaded{
          [](const tp2::Say&) { return "SAY"; },
          [](const tp2::SayEvaluated&) { return "SAY_EVALUATED"; },
          [](const tp2::DescribeItem&) { return "DESCRIBE_ITEM"; },
          [](const tp2::Replace&) { return "REPLACE"; },
          [](const tp2::ReplaceTextually&) { return "REPLACE_TEXTUALLY"; },
          [](const tp2::ReplaceEvaluate&) { return "REPLACE_EVALUATE"; },
          [](const tp2::ReplaceBcsBlock& x) {
            // Both forms share one node, so the flag must be consulted or the regexp form would be
            // reported as the plain one.
            return x.regexp ? "REPLACE_BCS_BLOCK_REGEXP" : "REPLACE_BCS_BLOCK";
          },
          [](const tp2::ApplyBcsPatch&) { return "APPLY_BCS_PATCH"; },
          [](const tp2::ApplyBcsPatchOrCopy&) { return "APPLY_BCS_PATCH_OR_COPY"; },
          [](const tp2::Read& x) {
            // Signed and unsigned reads have separate keywords, so SByte and SShort need their own
            // cases.
            switch (x.kind) {
              case tp2::ReadKind::Byte: return "READ_BYTE";
              case tp2::ReadKind::Short: return "READ_SHORT";
              case tp2::ReadKind::Long: return "READ_LONG";
              case tp2::ReadKind::SByte: return "READ_SBYTE";
              case tp2::ReadKind::SShort: return "READ_SSHORT";
            }
            return "READ_BYTE";
          },
          [](const tp2::ReadAscii&) { return "READ_ASCII"; },
          [](const tp2::ReadStrref&) { return "READ_STRREF"; },
          [](const tp2::Read2daEntry&) { return "READ_2DA_ENTRY"; },
          [](const tp2::Write& x) {
            // Anything other than Byte or Short falls to WRITE_LONG, so a further WriteKind needs
            // its own test here.
            return x.kind == tp2::WriteKind::Byte    ? "WRITE_BYTE"
                   : x.kind == tp2::WriteKind::Short ? "WRITE_SHORT"
                                                     : "WRITE_LONG";
          },
          [](const tp2::WriteAscii& x) { return x.evaluate ? "WRITE_EVALUATED_ASCII" : "WRITE_ASCII"; },
          [](const tp2::WriteFile& x) { return x.insert ? "INSERT_FILE" : "WRITE_FILE"; },
          [](const tp2::AppendFile&) { return "APPEND_FILE"; },
          [](const tp2::InsertBytes&) { return "INSERT_BYTES"; },
          [](const tp2::DeleteBytes&) { return "DELETE_BYTES"; },
          [](const tp2::Assign&) { return "SET"; },
          [](const tp2::LookupIdsSymbolOfInt&) { return "LOOKUP_IDS_SYMBOL_OF_INT"; },
          [](const tp2::AddKnownSpell&) { return "ADD_KNOWN_SPELL"; },
          [](const tp2::RemoveKnownSpell&) { return "REMOVE_KNOWN_SPELL"; },
          [](const tp2::AddMapNote&) { return "ADD_MAP_NOTE"; },
          [](const tp2::AddCreItem&) { return "ADD_CRE_ITEM"; },
          [](const tp2::AddStoreItem&) { return "ADD_STORE_ITEM"; },
          [](const tp2::PatchGam&) { return "PATCH_GAM"; },
          [](const tp2::Set2daEntry&) { return "SET_2DA_ENTRY"; },
          [](const tp2::Set2daEntryLater&) { return "SET_2DA_ENTRY_LATER"; },
          [](const tp2::Set2daEntriesNow&) { return "SET_2DA_ENTRIES_NOW"; },
          [](const tp2::While&) { return "WHILE"; },
          [](const tp2::For&) { return "FOR"; },
          [](const tp2::PatchIf&) { return "PATCH_IF"; },
          [](const tp2::InnerAction&) { return "INNER_ACTION"; },
          [](const tp2::InnerPatch&) { return "INNER_PATCH"; },
          [](const tp2::InnerPatchFile&) { return "INNER_PATCH_FILE"; },
          [](const tp2::PatchPrint&) { return "PATCH_PRINT"; },
          [](const tp2::Sprint&) { return "SPRINT"; },
          [](const tp2::Snprint&) { return "SNPRINT"; },
          [](const tp2::Convert& x) {
            // The direction of the conversion is part of `kind`: BAF to BCS and BCS to BAF are two
            // values, not one value with a flag.
            switch (x.kind) {
              case tp2::ConvertKind::CompileBafToBcs: return "COMPILE_BAF_TO_BCS";
              case tp2::ConvertKind::DecompileBcsToBaf: return "DECOMPILE_BCS_TO_BAF";
              case tp2::ConvertKind::CompileDToDlg: return "COMPILE_D_TO_DLG";
              case tp2::ConvertKind::DecompileDlgToD: return "DECOMPILE_DLG_TO_D";
            }
            return "COMPILE_BAF_TO_BCS";
          },
          [](const tp2::EvaluateBuffer&) { return "EVALUATE_BUFFER"; },
          [](const Tp2PatchExt& x) { return tp2_keyword(x); },
      },
      patch.v);
}

// An Outer node stands for many actions (OUTER_SET, OUTER_SPRINT and others), so its keyword is
// read from the node rather than from a literal.
const char* tp2_keyword(const Tp2ActionExt& action) {
  // The Outer lambda must take its argument by reference: it returns c_str() of the node's own
  // string, and a by-value parameter would leave the pointer dangling. The pointer is valid only
  // while that node lives and its `keyword` is unchanged.
  return std::visit(
      Overloaded{
          [](const tp2::Outer& x) { return x.keyword.c_str(); },
          [](const tp2::OuterFor&) { return "OUTER_FOR"; },
          [](const tp2::OuterWhile&) { return "OUTER_WHILE"; },
          [](const tp2::Include&) { return "INCLUDE"; },
          [](const tp2::LoadTra&) { return "LOAD_TRA"; },
          [](const tp2::DefineFunction& x) { return x.patch ? "DEFINE_PATCH_FUNCTION" : "DEFINE_ACTION_FUNCTION"; },
          [](const tp2::DefineMacro& x) { return x.patch ? "DEFINE_PATCH_MACRO" : "DEFINE_ACTION_MACRO"; },
          [](const tp2::LaunchFunction&) { return "LAUNCH_ACTION_FUNCTION"; },
          [](const tp2::LaunchMacro&) { return "LAUNCH_ACTION_MACRO"; },
          [](const tp2::PhpEach&) { return "ACTION_PHP_EACH"; },
          [](const tp2::ForEach&) { return "ACTION_FOR_EACH"; },
          [](const tp2::Warn&) { return "WARN"; },
          [](const tp2::ClearIdsMap&) { return "CLEAR_IDS_MAP"; },
          [](const tp2::StringSetEvaluate&) { return "STRING_SET_EVALUATE"; },
          [](const tp2::AppendOuter&) { return "APPEND_OUTER"; },
          [](const tp2::AddJournal&) { return "ADD_JOURNAL"; },
          [](const tp2::Delete&) { return "DELETE"; },
      },
      action.v);
}

// Types shared with actions get their patch names here: a ForEach gives "PATCH_FOR_EACH" in this
// overload and "ACTION_FOR_EACH" in the one above. The variant that holds the node decides, not
// the node's contents.
const char* tp2_keyword(const Tp2PatchExt& patch) {
  // A LocalVar is told apart by whether `value` is set: with it the keyword is LOCAL_SET,
  // otherwise LOCAL_SPRINT, without looking at `text`.
  return std::visit(
      Overloaded{
          [](const tp2::PhpEach&) { return "PHP_EACH"; },
          [](const tp2::ForEach&) { return "PATCH_FOR_EACH"; },
          [](const tp2::Include&) { return "PATCH_INCLUDE"; },
          [](const tp2::LaunchFunction&) { return "LAUNCH_PATCH_FUNCTION"; },
          [](const tp2::LaunchMacro&) { return "LAUNCH_PATCH_MACRO"; },
          [](const tp2::LocalVar& x) { return x.value ? "LOCAL_SET" : "LOCAL_SPRINT"; },
          [](const tp2::Warn&) { return "PATCH_WARN"; },
          [](const tp2::DefineArray&) { return "DEFINE_ARRAY"; },
          [](const tp2::DefineAssociativeArray&) { return "DEFINE_ASSOCIATIVE_ARRAY"; },
          [](const tp2::ArrayAssign&) { return "SET"; },
          [](const tp2::ArraySprint&) { return "SPRINT"; },
          [](const tp2::ClearArray&) { return "CLEAR_ARRAY"; },
          [](const tp2::DecompileAndPatch&) { return "DECOMPILE_AND_PATCH"; },
          [](const tp2::Count2daRows&) { return "COUNT_2DA_ROWS"; },
          [](const tp2::Count2daCols&) { return "COUNT_2DA_COLS"; },
          [](const tp2::PrettyPrint2da&) { return "PRETTY_PRINT_2DA"; },
          [](const tp2::InnerPatchSave&) { return "INNER_PATCH_SAVE"; },
          [](const tp2::CountRegexpInstances&) { return "COUNT_REGEXP_INSTANCES"; },
      },
      patch.v);
}

// The values keep the order of the words. For example "10 $ abc" gives three values: "10", an
// empty string and "abc". Only blanks and tabs are passed as separators, so a line break does not
// split a word.
std::vector<std::string> tp2_column_values(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view word : split_runs(text, " \t")) {
    // The whole word must be "$": "$5" is kept as written. The marker is needed because a run of
    // blanks counts as one separator and so cannot express an empty value. Each word is copied
    // into a string of its own, so the result does not depend on `text` afterwards.
    out.push_back(word == "$" ? std::string() : std::string(word));
  }
  return out;
}

}  // namespace tarvo
