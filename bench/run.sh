#!/usr/bin/env bash
# make bench: builds Tarvo in release mode (build-release/), generates the benchmark games
# once (cached until the generator binary changes), times whole-process scenarios with
# hyperfine at half and at full size, runs the component benchmarks (bench/*_bench.cpp), and
# prints one table in which every figure is a ratio to a baseline measured in the same run.
#
# Environment: BENCH_RUNS (runs per command, default 7), JOBS (build jobs), BENCH_SEED
# (game seed, default 1), BENCH_SKIP_COMPONENTS=1 (whole-process scenarios only),
# BENCH_NO_BUILD=1 (use the binaries already in build-release/).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-release"
WORK="$BUILD/bench-work"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
RUNS="${BENCH_RUNS:-7}"
SEED="${BENCH_SEED:-1}"
TARVO="$BUILD/tarvo"
MKGAME="$BUILD/tarvo-mkgame"

die() {
  echo "bench: $*" >&2
  exit 1
}
note() { echo "bench: $*" >&2; }

command -v hyperfine >/dev/null 2>&1 || die "hyperfine is not installed (run: make deps)"
mkdir -p "$WORK" || die "cannot create $WORK"

# ---- build ---------------------------------------------------------------------------------
# At -O3 GCC 12 reports false positives of its flow-based warnings inside libstdc++ and the
# generated parsers (-Wrestrict, -Wmaybe-uninitialized ...); the normal builds keep them
# fatal, this one only shows them.
NOT_FATAL="-Wno-error=restrict -Wno-error=maybe-uninitialized -Wno-error=array-bounds"
NOT_FATAL="$NOT_FATAL -Wno-error=stringop-overflow -Wno-error=stringop-overread"
BENCHES=()
BROKEN=()
if [[ "${BENCH_NO_BUILD:-0}" == 1 ]]; then
  # Reuse what build-release/ holds (iterating on this script).
  [[ -x "$TARVO" && -x "$MKGAME" ]] || die "BENCH_NO_BUILD=1 but $BUILD has no tarvo and tarvo-mkgame"
  for src in "$ROOT"/bench/*_bench.cpp; do
    name="$(basename "$src" .cpp)"
    [[ -x "$BUILD/$name" ]] && BENCHES+=("$name")
  done
else
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=ON \
    -DTARVO_BENCH=ON "-DCMAKE_CXX_FLAGS=$NOT_FATAL" >"$WORK/configure.log" 2>&1 ||
    die "configure failed (see $WORK/configure.log)"
  cmake --build "$BUILD" -j "$JOBS" --target tarvo tarvo-mkgame >"$WORK/build.log" 2>&1 ||
    die "building tarvo and tarvo-mkgame failed (see $WORK/build.log)"
  for src in "$ROOT"/bench/*_bench.cpp; do
    [[ -e "$src" ]] || continue
    name="$(basename "$src" .cpp)"
    if cmake --build "$BUILD" -j "$JOBS" --target "$name" >"$WORK/build-$name.log" 2>&1; then
      BENCHES+=("$name")
    else
      BROKEN+=("$name")
    fi
  done
fi

# ---- games (cached) ------------------------------------------------------------------------
stamp_for() { echo "$(sha256sum "$MKGAME" | cut -c1-64) size=$1 seed=$SEED"; }

# game SIZE: echoes the folder of the generated game of that size, generating it if needed.
game() {
  local dir="$BUILD/bench-game-$1" want
  want="$(stamp_for "$1")"
  if [[ ! -f "$dir.stamp" || "$(cat "$dir.stamp")" != "$want" ]]; then
    note "generating the $1 game into $dir"
    rm -rf "$dir" "$dir.stamp"
    "$MKGAME" --out "$dir" --size "$1" --seed "$SEED" >&2 || die "generating the $1 game failed"
    echo "$want" >"$dir.stamp"
  fi
  echo "$dir"
}
HALF="$(game half)"
FULL="$(game large)"

# ---- whole-process scenarios ---------------------------------------------------------------
ROWS=()
row() { ROWS+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }

# scenario TITLE SIZE OURS BASELINE: both commands timed by hyperfine in one run (median of
# RUNS runs after a warm-up), run without a shell so that both pay the same process start;
# the spread is the standard deviation relative to the median.
# CHECK (optional) is a command that must succeed after the runs: the program exits 0 even
# after a fatal error, so a fast wrong run must not pass for a fast right one.
scenario() {
  local title="$1" size="$2" ours="$3" base="$4" check="${5:-true}" csv
  csv="$WORK/$(echo "$title-$size" | tr -c 'A-Za-z0-9\n' '_').csv"
  if ! hyperfine -N --style none --warmup 1 --runs "$RUNS" --export-csv "$csv" \
    -n ours "$ours" -n baseline "$base" >"$csv.log" 2>&1; then
    row "$title" "$size" "failed (see ${csv#"$ROOT"/}.log)" "" "" ""
    return
  fi
  # command,mean,stddev,median,user,system,min,max (seconds)
  local line
  line="$(awk -F, 'NR == 2 { om = $4; os = $3 } NR == 3 { bm = $4; bs = $3 }
    END { printf "%.2f|±%.0f%%|%.2f|±%.0f%%|%.2f", om * 1000, 100 * os / om, bm * 1000,
          100 * bs / bm, om / bm }' "$csv")"
  IFS='|' read -r om os bm bs ratio <<<"$line"
  if ! eval "$check" >"$csv.check.log" 2>&1; then
    row "$title" "$size" "$om ms $os" "$bm ms $bs" "WRONG RESULT" "see ${csv#"$ROOT"/}.check.log"
    return
  fi
  row "$title" "$size" "$om ms $os" "$bm ms $bs" "**$ratio**" ""
}

# The checks.
lists_every_resource() {  # GAME
  local out listed recorded
  out="$("$TARVO" --game "$1" --list-files)" || return 1
  listed="$(grep -vc '^\[' <<<"$out")"
  recorded="$(sed -n 's/.*CHITIN.KEY\] [0-9]* BIFFs, \([0-9]*\) resources/\1/p' <<<"$out")"
  echo "listed $listed of $recorded"
  [[ -n $recorded && $listed -eq $recorded && $listed -gt 0 ]]
}
tlk_entries() { od -An -tu4 -j10 -N4 "$1" | tr -d ' '; }
has_entries() {  # TLK COUNT
  echo "$1: $(tlk_entries "$1") entries, want $2"
  [[ "$(tlk_entries "$1")" == "$2" ]]
}

not_yet() { row "$1" "half, full" "not yet: $2" "" "" ""; }

cd "$WORK" || die "cannot enter $WORK"

# Listing every resource against reading the KEY.
for size in half full; do
  g="$HALF"
  [[ $size == full ]] && g="$FULL"
  scenario "list every resource (--list-files) / cat CHITIN.KEY" "$size" \
    "'$TARVO' --game '$g' --list-files" "cat '$g/CHITIN.KEY'" "lists_every_resource '$g'"
done

not_yet "COPY_EXISTING_REGEXP patching 3,000 ITM + 1,000 CRE, then uninstall / cat+cp of the same bytes" \
  "the installer does not exist yet"

# Committing new strings into the table against copying the table. The command lines are
# too long for one argument of hyperfine, so each lives in a script file that bash reads and
# execs (bash alone costs about 45 ms of the 10,000-string figure).
for size in half full; do
  g="$HALF"
  n=5000
  if [[ $size == full ]]; then
    g="$FULL"
    n=10000
  fi
  script="$WORK/strapp-$size.sh"
  {
    printf "exec '%s' --game '%s' --tlkout '%s'" "$TARVO" "$g" "$WORK/strapp-$size.tlk"
    for ((i = 0; i < n; i++)); do printf " --strapp 'Bench text %d, never seen before.'" "$i"; done
    echo
  } >"$script"
  scenario "commit $n new strings (--strapp ... --tlkout, via bash) / cp dialog.tlk" "$size" \
    "bash '$script'" "cp '$g/dialog.tlk' '$WORK/copy-$size.tlk'" \
    "has_entries '$WORK/strapp-$size.tlk' $(($(tlk_entries "$g/dialog.tlk") + n))"
done

# Compiling BAF and decompiling BCS: one large script over the game's names (3,600 blocks
# give about 1 MB of BAF), against copying the same files.
for size in half full; do
  g="$HALF" blocks=1800 gsize=half
  if [[ $size == full ]]; then
    g="$FULL" blocks=3600 gsize=large
  fi
  dir="$WORK/script-$size"
  rm -rf "$dir" && mkdir -p "$dir/bcs" "$dir/baf" "$dir/out"
  if ! "$MKGAME" --size "$gsize" --seed "$SEED" --script-out "$dir/bcs/big.bcs" \
    --script-blocks "$blocks" >/dev/null 2>&1 ||
    ! "$TARVO" --game "$g" "$dir/bcs/big.bcs" --out "$dir/baf" >"$dir/decompile.log" 2>&1 ||
    [[ ! -s "$dir/baf/big.baf" ]]; then
    row "decompile BCS / compile BAF" "$size" "not available (see ${dir#"$ROOT"/}/decompile.log)" "" "" ""
    continue
  fi
  kb_baf=$(($(stat -c %s "$dir/baf/big.baf") / 1024))
  kb_bcs=$(($(stat -c %s "$dir/bcs/big.bcs") / 1024))
  scenario "compile a ${kb_baf} KB BAF / cp of it" "$size" \
    "'$TARVO' --game '$g' '$dir/baf/big.baf' --out '$dir/out'" "cp '$dir/baf/big.baf' '$dir/out/copy.baf'" \
    "cmp '$dir/out/big.bcs' '$dir/bcs/big.bcs'"
  scenario "decompile its ${kb_bcs} KB BCS / cp of it" "$size" \
    "'$TARVO' --game '$g' '$dir/bcs/big.bcs' --out '$dir/out'" "cp '$dir/bcs/big.bcs' '$dir/out/copy.bcs'" \
    "cmp '$dir/out/big.baf' '$dir/baf/big.baf'"
done

not_yet "parse a 5 MB TP2 / cat of it" "TP2 input is not supported yet"

# ---- component benchmarks ------------------------------------------------------------------
COMPONENT_ROWS=()
if [[ "${BENCH_SKIP_COMPONENTS:-0}" != 1 ]]; then
  for name in "${BENCHES[@]}"; do
    out="$WORK/$name.txt"
    "$BUILD/$name" --benchmark_format=console --benchmark_color=false \
      --benchmark_counters_tabular=false >"$out" 2>"$WORK/$name.log"
    status=$?
    # Console lines: name, real time and unit, CPU time and unit, iterations, then counters
    # as key=value. The ratio counter is ours / baseline as each benchmark defines it.
    while IFS= read -r r; do COMPONENT_ROWS+=("$r"); done < <(awk -v bench="$name" '
      $1 ~ /^BM_/ && NF >= 6 {
        ratio = "-"; extra = ""
        for (i = 7; i <= NF; i++) {
          split($i, kv, "=")
          if (kv[1] == "ratio") ratio = sprintf("**%.2f**", kv[2])
          else if (kv[1] ~ /^ns_per_/) extra = extra " " $i
        }
        printf "| %s | %s | %s %s | %s |%s |\n", bench, $1, $2, $3, ratio, extra
      }' "$out")
    if [[ $status -ne 0 ]]; then
      COMPONENT_ROWS+=("| $name | (stopped with status $status; see ${WORK#"$ROOT"/}/$name.log) | | | |")
    fi
  done
  for name in "${BROKEN[@]}"; do
    COMPONENT_ROWS+=("| $name | (does not build; see ${WORK#"$ROOT"/}/build-$name.log) | | | |")
  done
fi

# ---- the table -----------------------------------------------------------------------------
cpu="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)"
compiler="$(c++ --version 2>/dev/null | head -1)"
{
  echo "## Tarvo benchmarks"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: ${cpu:-unknown CPU}, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- compiler: $compiler; build type: Release (-O3); runs per command: $RUNS after 1 warm-up (hyperfine)"
  echo "- games: generated by tarvo-mkgame --seed $SEED: half = $(du -sh "$HALF/data" | cut -f1) of archives, full = $(du -sh "$FULL/data" | cut -f1) in $(ls "$FULL/data" | wc -l) archives, $(stat -c %s "$FULL/dialog.tlk") bytes of dialog.tlk"
  echo
  echo "### Whole-process scenarios (median ± relative standard deviation; ratio = ours / baseline)"
  echo
  echo "| scenario | size | ours | baseline | ratio | |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
  if [[ ${#COMPONENT_ROWS[@]} -gt 0 ]]; then
    echo
    echo "### Component benchmarks (Google Benchmark; ratio = the benchmark's own ours / baseline counter)"
    echo
    echo "| program | benchmark | time | ratio | per unit |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${COMPONENT_ROWS[@]}"
  fi
} | tee "$WORK/table.md"
echo
note "table saved in ${WORK#"$ROOT"/}/table.md"
