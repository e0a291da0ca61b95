// The state that TP2 value evaluation and patches work with, shared by the installation
// engine, the action runner and the patch runner.
//
// A TpEnv does not own anything: the run owns the game, the text state, the variables and the
// random generator, and builds one TpEnv that it passes to eval_value, apply_patch and the
// actions. Everything that value evaluation or a patch reads or changes is reachable from it,
// so tests build their own from fresh objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct GameContext;
struct TextState;
class VarStore;
struct Tp2Action;
struct Tp2Patch;
struct TpEnv;
class ScriptCompilers;
class ModState;

// The installer's pseudo-random generator (RANDOM, COPY_RANDOM, RANDOM_SEED). The sequence
// depends only on the seed, on every platform: splitmix64 for the state, rejection sampling
// for ranges, so no modulo bias and no dependence on the standard library's distributions.
class Random {
 public:
  explicit Random(uint64_t seed = 0) { seed_with(seed); }
  // A generator seeded from the clock and the process id, for runs without RANDOM_SEED.
  static Random from_entropy();

  // RANDOM_SEED n.
  void seed_with(uint64_t seed) { state_ = seed; }
  uint64_t next_u64();
  // A uniformly chosen integer in [lo, hi]; requires lo <= hi (the whole 32-bit range works).
  int32_t uniform(int32_t lo, int32_t hi);

 private:
  uint64_t state_ = 0;
};

// INNER_ACTION calls back into the action runner, which lives above the patch runner; the
// engine implements this for the TP2 file being installed.
class InnerActionRunner {
 public:
  virtual ~InnerActionRunner() = default;
  // Runs the actions in order, each as the action runner runs a top-level action; failures
  // propagate as Error.
  virtual void run_actions(const std::vector<Tp2Action>& actions) = 0;
};

// The patches that other parts of the installer own (2DA entries, IDS lookups, item
// descriptions, creature/store/area/saved-game structures, script and dialogue
// conversions) plug into the patch runner through this interface. The runner offers every
// patch it does not handle itself to the handlers in `TpEnv::patch_handlers`, in order;
// a patch no handler takes fails with "... is not supported in this build".
class PatchHandler {
 public:
  virtual ~PatchHandler() = default;
  // The read step for a read patch of this handler (READ_2DA_ENTRY): returns true when it
  // has run it. Read patches are only ever offered here, never to apply().
  virtual bool read_step(TpEnv& env, const std::string& file_name, const std::string& buffer,
                         const Tp2Patch& patch) {
    (void)env, (void)file_name, (void)buffer, (void)patch;
    return false;
  }
  // The main step: returns true when the patch belongs to this handler (and has been
  // applied to `buffer` in place).
  virtual bool apply(TpEnv& env, const std::string& file_name, std::string& buffer,
                     const Tp2Patch& patch) = 0;
};

struct TpEnv {
  GameContext& game;
  TextState& text;
  VarStore& vars;
  Random& rng;

  // --debug-value: every top-level eval_value prints its "Value [...] = ..." line.
  bool debug_value = false;
  // Off while a caller tries a text as a number and wants no conversion message.
  bool report_conversion_errors = true;
  // AUTO_EVAL_STRINGS of the TP2 file whose component is being installed: every string
  // argument of its actions and patches has its variables substituted when it is used
  // (string_arg, simple_string and print_arg_text in values.h carry that out).
  bool auto_eval_strings = false;

  // Null when INNER_ACTION cannot run (tests, tools that only patch): it then fails.
  InnerActionRunner* inner_action = nullptr;
  // Extension point for the patches of other installer components (see PatchHandler).
  std::vector<PatchHandler*> patch_handlers;
  // The D and BAF compilers the driver supplies (script_actions.h); null when the run has
  // none, and COMPILE, EXTEND_* and the conversions then fail.
  ScriptCompilers* compilers = nullptr;

  // The run's functions, macros and arrays and what the TP2 constructs of today's mods ask
  // of the engine (mod_state.h); null where they cannot run (they then fail).
  ModState* mod = nullptr;
  // The buffer the patches in progress work on, and its name (BYTE_AT and its kin); null
  // outside a patch list.
  const std::string* buffer = nullptr;
  const std::string* buffer_name = nullptr;

  // Bounds that keep a mod's bug from hanging the installer; generous enough that no real
  // mod reaches them. max_loop_passes: passes of one WHILE or FOR. max_rematches: matches in
  // a row that one REPLACE_EVALUATE finds inside text it inserted itself or again at a
  // position of the original text it has matched already (a replacement that recreates the
  // pattern would otherwise run forever; matches moving on through the original text are not
  // limited, and each of them starts the count again).
  int64_t max_loop_passes = 10000000;
  int64_t max_rematches = 10000;

  TpEnv(GameContext& g, TextState& t, VarStore& v, Random& r) : game(g), text(t), vars(v), rng(r) {}
};

}  // namespace tarvo
