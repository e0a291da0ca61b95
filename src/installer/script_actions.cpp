/*
 * Compiles BAF and D files, joins blocks onto existing scripts, and replaces, patches or converts
 * a script held in memory. run_compile and run_extend carry out whole actions, while
 * ScriptPatches::apply is offered single patches and reports whether it took them. All of them get
 * their compilers from env and share env.text, where translation tables and the parse game are
 * changed through scope objects that undo the change on every exit. D files are queued while a
 * COMPILE goes through its inputs and are built together at its end, so a failure has to clear the
 * queue.
 */
#include "installer/script_actions.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "base/regex.h"
#include "base/timings.h"
#include "base/vars.h"
#include "resources/game.h"
#include "resources/key.h"
#include "resources/strings.h"
#include "scripts/baf_print.h"
#include "scripts/bcs.h"
#include "scripts/diff.h"
#include "installer/actions.h"
#include "installer/patches.h"
#include "installer/values.h"

namespace tarvo {
namespace {

// Throws instead of returning null, so callers can use the reference at once. The keyword gives
// the message the same form as that of a patch no handler takes.
ScriptCompilers& need_compilers(TpEnv& env, const char* keyword) {
  if (env.compilers == nullptr) throw Error(std::string(keyword) + " is not supported in this build");
  return *env.compilers;
}

// A copy of the table in force for the lifetime of the scope: TRA entries loaded for one
// COMPILE or EXTEND (or one file of it) do not outlive it, whichever way it ends.
struct TranslationScope {
  TextState& text;
  // Scopes nest: the copy made in compile_one starts with the USING entries of run_compile. The
  // destructor pops the top table, so scopes must end in the reverse order of their start; copying
  // is forbidden because it would pop twice.
  explicit TranslationScope(TextState& t) : text(t) { push_translations_copy(text); }
  ~TranslationScope() { pop_translations(text); }
  TranslationScope(const TranslationScope&) = delete;
  TranslationScope& operator=(const TranslationScope&) = delete;
};

// The game made available to the parsers while a file compiles, withdrawn afterwards.
struct ParseGameScope {
  TextState& text;
  // Kept so that a scope inside another gives back the outer game instead of null.
  GameContext* previous;
  ParseGameScope(TextState& t, GameContext& game) : text(t), previous(t.parse_game) {
    text.parse_game = &game;
  }
  ~ParseGameScope() { text.parse_game = previous; }
  ParseGameScope(const ParseGameScope&) = delete;
  ParseGameScope& operator=(const ParseGameScope&) = delete;
};

// A USING or AUTO_TRA file that does not exist is no error (an inlined file exists).
void load_tra_file(ActionHost& host, const std::string& path) {
  // Inlined files are looked up first, as they need not exist on disk. A folder of that name is
  // passed over like a missing file.
  if (find_inlined_file(path) != nullptr || (file_exists(path) && !is_directory(path))) {
    host.load_tra(path);
  }
}

// Looks at the last part of the path alone, so a dot in a folder name is not taken for an
// extension: "mod.v2/a.baf" gives "BAF".
std::string upper_extension(const std::string& file) {
  return upper_ascii(split_extension(arch::last_component(file)).second);
}

// The files a COMPILE name stands for: the file itself, or a folder's plain entries (sorted,
// so that an install does the same on every file system).
std::vector<std::string> compile_inputs(const std::string& name) {
  // A name that is no folder is passed on even if nothing exists there, which leaves the failure
  // to the later steps. Folders are read one level deep: "baf" holding b.baf and a.baf gives
  // "baf/a.baf" and "baf/b.baf".
  if (!is_directory(name)) return {name};
  std::vector<std::string> entries = list_directory(name);
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    if (e.empty() || e == "." || e == "..") continue;
    const std::string path = name + "/" + e;
    if (!is_directory(path)) out.push_back(path);
  }
  return out;
}

// Compiles one file of a COMPILE list (step 4 of the action); with `evaluate`, the file's
// text with its variables substituted.
void compile_one(const ScriptActionContext& cx, ScriptCompilers& compilers,
                 const std::string* language_dir, const std::string& file, bool evaluate) {
  // Holds the error until both scopes below have ended, so the message and the rethrow happen with
  // the caller's translations and game back in place.
  std::exception_ptr failure;
  {
    TranslationScope per_file(cx.env.text);
    const std::string base = split_extension(arch::last_component(file)).first;
    for (const Tp2HeaderFlag& flag : cx.tp2.flags) {
      if (const auto* a = std::get_if<tp2::AutoTra>(&flag.v)) {
        // For the input "baf/x.baf", the folder "tra/%s" and the language directory "french", this
        // tries "tra/french/x.TRA". The entries go into the per-file copy and are gone before the
        // next input.
        load_tra_file(cx.host, with_language_dir(a->dir, language_dir) + "/" + base + ".TRA");
      }
    }
    ParseGameScope parse_game(cx.env.text, cx.env.game);
    try {
      const std::string ext = upper_extension(file);
      std::optional<std::string> contents;
      // Inputs with other extensions are neither loaded nor compiled, so a folder may hold them.
      // Without substitution text stays null and the compiler gets the path alone.
      if (evaluate && (ext == "BAF" || ext == "D")) {
        contents = cx.env.vars.substitute_vars(load_file(file));
      }
      const std::string* text = contents ? &*contents : nullptr;
      if (ext == "BAF") {
        compilers.compile_baf_file(cx.env.game, file, text);
      } else if (ext == "D") {
        // A BAF file is compiled at once, but a D file is just queued here; run_compile has the
        // queue built after its last input.
        compilers.queue_d_file(file, text);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    log_and_print("ERROR: compiling [%s]!\n", file.c_str());
    std::rethrow_exception(failure);
  }
}

// The script text of a REPLACE_BCS_BLOCK file without its "SC" lines.
std::string block_text(TpEnv& env, const std::string& file) {
  std::string text;
  // The buffer holds compiled script text, so a BAF block has to be compiled before it can be
  // looked for there. A file with another extension is taken as compiled text already.
  if (upper_extension(file) == "BAF") {
    ScriptCompilers& compilers = need_compilers(env, "REPLACE_BCS_BLOCK");
    try {
      text = bcs_text(env.game, compilers.read_script_text(env.game, file, load_file(file)));
    } catch (const std::exception& e) {
      log_and_print("ERROR: error compiling [%s]: %s\n", file.c_str(), e.what());
      throw;
    }
  } else {
    text = load_file(file);
  }
  return strip_bcs_frame(text);
}

// A block that is not found gives a warning and leaves the buffer alone, so the patch list goes
// on; a found one is replaced at every place it occurs.
void replace_block(std::string& buffer, const std::string& old_file, const Regex& old_block,
                   bool empty_block, const std::string& replacement) {
  // An empty block would "occur" between every two bytes of the script.
  if (empty_block || !old_block.found_in(buffer)) {
    log_and_print("WARNING: cannot find block matching [%s]\n", old_file.c_str());
    return;
  }
  buffer = old_block.replace_all(buffer, replacement);
}

// copy_file decides what bad chunks mean: null makes them an error, otherwise that file replaces
// the whole buffer. r.text is taken over only when no chunk failed, so a half-patched script does
// not reach the buffer. Chunks already applied merely give a warning.
void apply_bcs_patch(std::string& buffer, const std::string& patch_file,
                     const std::string* copy_file) {
  const std::string patch = load_file(patch_file);
  PatchResult r;
  try {
    r = do_patch(buffer, patch, false);
  } catch (const NotFound&) {
    // This path returns without an error and without using copy_file, and the patch list goes on.
    log_and_print("Error: applying patch %s failed.\n", patch_file.c_str());
    return;
  }
  if (r.failed > 0) {
    log_or_print("ERROR: Cannot apply patch %s (%d bad chunks).\n", patch_file.c_str(), r.failed);
    if (copy_file == nullptr) throw Error("Cannot Apply Patch");
    buffer = load_file(*copy_file);
    return;
  }
  if (r.already_applied > 0) {
    log_or_print("WARNING: %d chunks in patch file %s already applied.\n", r.already_applied,
                 patch_file.c_str());
  }
  buffer = std::move(r.text);
}

// COMPILE_BAF_TO_BCS and DECOMPILE_BCS_TO_BAF: the buffer read as a script under `name`
// and written out again by `write`. Any failure leaves the buffer as it was: the compiler
// has reported it.
template <class Write>
void rewrite_script(TpEnv& env, const char* keyword, const std::string& name, std::string& buffer,
                    const Write& write) {
  // Stands outside the try, so absent compilers still raise an error while a script that cannot be
  // read does not.
  ScriptCompilers& c = need_compilers(env, keyword);
  try {
    // Written apart from the buffer, which is replaced only after reading and writing have both
    // succeeded.
    std::string out;
    out.reserve(40960);
    write(out, c.read_script_text(env.game, name, buffer));
    buffer = std::move(out);
  } catch (const std::exception&) {
  }
}

// The two script conversions swallow their failures in rewrite_script, while the two dialogue
// conversions let them through to the caller; there the assignment to the buffer does not take
// place when the call throws.
void convert(TpEnv& env, const std::string& file_name, std::string& buffer, tp2::ConvertKind kind) {
  using tp2::ConvertKind;
  switch (kind) {
    case ConvertKind::CompileBafToBcs:
      rewrite_script(env, "COMPILE_BAF_TO_BCS", file_name + ".BAF", buffer,
                     [&](std::string& out, const Script& s) { write_bcs(env.game, out, s); });
      return;
    case ConvertKind::DecompileBcsToBaf:
      rewrite_script(env, "DECOMPILE_BCS_TO_BAF", file_name + ".BCS", buffer,
                     [&](std::string& out, const Script& s) { print_baf(env.game, out, s); });
      return;
    case ConvertKind::CompileDToDlg:
      buffer = need_compilers(env, "COMPILE_D_TO_DLG").d_text_to_dlg(env.game, file_name, buffer);
      return;
    case ConvertKind::DecompileDlgToD:
      buffer = need_compilers(env, "DECOMPILE_DLG_TO_D").dlg_to_d_text(env.game, file_name, buffer);
      return;
  }
}

}  // namespace

// Replaces each "%s" and copies other percent signs as they are: "tra/%s/a.tra" with "french"
// gives "tra/french/a.tra". The inserted directory is not scanned again, and a null directory
// leaves the text unchanged, placeholder included.
std::string with_language_dir(const std::string& text, const std::string* directory) {
  if (directory == nullptr) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      out += *directory;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps what lies between the first newline and the newline before the last S: "SC\nCR\nSC\n" has
// them at 2 and 5, which leaves "CR". The result has no newline at its end, so when one block
// replaces another the newline after it in the script stays. Empty text comes back empty instead
// of failing.
std::string strip_bcs_frame(const std::string& text) {
  if (text.empty()) return text;
  const size_t first = text.find('\n');
  const size_t last_s = text.rfind('S');
  // With the S at position 0, last_s - 1 would wrap to the largest size_t and search the whole
  // text, so that case counts as not found.
  const size_t before = last_s == std::string::npos || last_s == 0
                            ? std::string::npos
                            : text.rfind('\n', last_s - 1);
  if (first == std::string::npos || before == std::string::npos) {
    log_and_print("ERROR: not a BCS script\n");
    throw Error("not a BCS script");
  }
  // Both searches hit the same newline when nothing stands between the frame lines: "SC\nSC\n"
  // gives 2 for both.
  if (before <= first) return "";
  return text.substr(first + 1, before - first - 1);
}

void run_compile(const ScriptActionContext& cx, const Tp2Action& action) {
  const tp2::Compile& a = std::get<tp2::Compile>(action.v);
  ScriptCompilers& compilers = need_compilers(cx.env, tp2_keyword(action));
  std::vector<std::string> inputs;
  for (const std::string& name : string_args(cx.env, a.files)) {
    for (std::string& f : compile_inputs(name)) inputs.push_back(std::move(f));
  }
  // Counted after folders were expanded, so the files inside them are included. Two D files and
  // one BAF file print "Compiling 2 dialogue files and 1 script ...".
  int dialogues = 0;
  int scripts = 0;
  for (const std::string& f : inputs) {
    const std::string ext = upper_extension(f);
    if (ext == "D") ++dialogues;
    if (ext == "BAF") ++scripts;
  }
  std::string line = "Compiling ";
  if (dialogues > 0) line += strprintf("%d dialogue file%s ", dialogues, dialogues > 1 ? "s" : "");
  if (dialogues > 0 && scripts > 0) line += "and ";
  if (scripts > 0) line += strprintf("%d script%s ", scripts, scripts > 1 ? "s" : "");
  log_and_print("%s...\n", line.c_str());

  const std::string* language_dir = cx.host.language_directory();
  // The USING entries serve all inputs and stay in force until the queued D files have been built.
  TranslationScope using_tra(cx.env.text);
  try {
    for (const std::string& u : a.using_tra) {
      load_tra_file(cx.host, string_arg(cx.env, with_language_dir(u, language_dir)));
    }
    for (const std::string& f : inputs) compile_one(cx, compilers, language_dir, f, a.evaluate);
    log_or_print("Processing %d dialogues/scripts ...\n", static_cast<int>(a.files.size()));
    compilers.compile_queued_d(cx.env.game, "override");
  } catch (...) {
    // D files queued before the failure must not join the next COMPILE.
    compilers.clear_d_state();
    throw;
  }
}

void run_extend(const ScriptActionContext& cx, const Tp2Action& action) {
  const tp2::Extend& a = std::get<tp2::Extend>(action.v);
  ScriptCompilers& compilers = need_compilers(cx.env, tp2_keyword(action));
  TpEnv& env = cx.env;
  GameContext& game = env.game;
  log_and_print("Extending game scripts ...\n");
  const std::string target = env.vars.substitute_vars(a.script);
  const std::string source = env.vars.substitute_vars(a.source);
  const bool top = a.kind == tp2::ExtendKind::Top || a.kind == tp2::ExtendKind::TopRegexp;
  const bool by_pattern =
      a.kind == tp2::ExtendKind::TopRegexp || a.kind == tp2::ExtendKind::BottomRegexp;

  // The _REGEXP forms extend the index's scripts whose names the pattern matches. Only
  // scripts: AR0001.ARE or AR0001.WED, matched by ~AR00~ as well, are no scripts to extend.
  std::vector<std::string> targets;
  if (by_pattern) {
    const Regex re = Regex::get(target, RegexFlags::ignore_case);
    const std::vector<std::string> names = resource_names(game.key);
    // The index is walked from its end, so matching scripts are extended in reverse index order.
    // The pattern ignores case and has to match from the start of the name. The name is later
    // appended to "override/" unchanged, so it must be a plain one.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (upper_extension(*it) == "BCS" && is_plain_name(*it) && re.matches_prefix(*it)) {
        targets.push_back(*it);
      }
    }
  }
  // Covers the forms that give a script name and also a pattern that matched nothing, which is
  // then used as the name itself.
  if (targets.empty()) targets.push_back(target);

  TranslationScope using_tra(env.text);
  for (const std::string& u : a.using_tra) {
    load_tra_file(cx.host, string_arg(env, with_language_dir(u, cx.host.language_directory())));
  }

  // The source: any failure to read, patch or parse it leaves the empty script.
  Script added;
  try {
    std::string bytes = load_file(source);
    // The top-level READ_ patches run first against the untouched bytes, so their variables are
    // set before the first change; apply_patches reads them again as the buffer changes.
    read_patches(env, source, bytes, a.patches);
    try {
      apply_patches(env, source, bytes, a.patches);
    } catch (const std::exception&) {
      log_and_print("ERROR: [%s] -> [%s] Patching Failed (EXTEND_TOP/BOTTOM)\n", source.c_str(),
                    target.c_str());
      throw;
    }
    ParseGameScope parse_game(env.text, game);
    added = compilers.read_script_text(game, source, bytes);
  } catch (const std::exception&) {
    // The action goes on after a bad source: the targets are still written, with just their own
    // blocks.
    added = Script{};
  }

  for (const std::string& n : targets) {
    std::string bytes;
    {
      // The list is changed for this one load. The catch below swallows std::exception, so the
      // restore is reached whether the load worked or failed that way.
      const std::vector<std::string> saved = game.installer_absent;
      game.installer_absent.insert(game.installer_absent.begin(), n);
      try {
        auto [name, ext] = split_extension(upper_ascii(n));
        bytes = load_resource(game, "EXTEND_TOP/EXTEND_BOTTOM", true, name, ext).bytes;
      } catch (const std::exception&) {
        log_only("[%s] not found, treating as empty.\n", n.c_str());
        bytes.clear();
      }
      game.installer_absent = saved;
    }
    // Stands outside the try, so a target that was found but does not parse ends the action, with
    // the targets before it already written.
    Script old = compilers.read_script_text(game, n, bytes);
    Script joined;
    // With 2 added and 5 old blocks, the top forms put the added ones at 0 and 1, the bottom forms
    // at 5 and 6. Blocks are copied, not moved, because added is needed again for the next target.
    const Script& first = top ? added : old;
    const Script& second = top ? old : added;
    joined.blocks.reserve(first.blocks.size() + second.blocks.size());
    joined.blocks.insert(joined.blocks.end(), first.blocks.begin(), first.blocks.end());
    joined.blocks.insert(joined.blocks.end(), second.blocks.begin(), second.blocks.end());
    timed("saving files", [&] {
      // The old script has been read and joined by now, which matters because it may have come
      // from this same override file.
      std::unique_ptr<OutputFile> out = open_for_writing("override/" + n);
      out->write(bcs_text(game, joined));
      out->close();
    });
    log_or_print("Extended script [%s] with [%s]\n", n.c_str(), source.c_str());
  }
}

// Returns true once the kind of patch is recognised, even if it ended in a warning and changed
// nothing; false leaves the patch to other handlers.
bool ScriptPatches::apply(TpEnv& env, const std::string& file_name, std::string& buffer,
                          const Tp2Patch& patch) {
  if (const auto* p = std::get_if<tp2::ReplaceBcsBlock>(&patch.v)) {
    const std::string old_file = string_arg(env, p->old_file);
    const std::string new_file = string_arg(env, p->new_file);
    if (p->regexp) {
      // Pattern and replacement are used just as their files hold them, without the compiling and
      // the removal of the "SC" lines that the literal form goes through.
      const std::string pattern = load_file(old_file);
      const std::string replacement = load_file(new_file);
      replace_block(buffer, old_file, Regex::get(pattern), false, replacement);
    } else {
      // Both files are read before the buffer changes, so a failure in the second leaves it whole.
      // The old text is then matched literally, since script text may hold characters that mean
      // something in a pattern.
      const std::string old_text = block_text(env, old_file);
      const std::string new_text = block_text(env, new_file);
      replace_block(buffer, old_file, Regex::compile(old_text, RegexFlags::literal),
                    old_text.empty(), new_text);
    }
    return true;
  }
  if (const auto* p = std::get_if<tp2::ApplyBcsPatch>(&patch.v)) {
    apply_bcs_patch(buffer, string_arg(env, p->patch_file), nullptr);
    return true;
  }
  if (const auto* p = std::get_if<tp2::ApplyBcsPatchOrCopy>(&patch.v)) {
    const std::string copy_file = string_arg(env, p->copy_file);
    // Passing the copy file turns bad chunks from an error into a replacement of the whole buffer.
    apply_bcs_patch(buffer, string_arg(env, p->patch_file), &copy_file);
    return true;
  }
  if (const auto* p = std::get_if<tp2::Convert>(&patch.v)) {
    convert(env, file_name, buffer, p->kind);
    return true;
  }
  return false;
}

}  // namespace tarvo
