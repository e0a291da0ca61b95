#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang), writes their seed corpora and runs every
# target for FUZZ_SECONDS seconds (default 60), several at a time (half the processors: the
# machine stays usable). Prints one line per target
# (executions, findings) and exits non-zero when any target found something: a crash, a
# sanitizer report, a leak, an input slower than 1 s (timeout) or one needing more than
# 512 MB (oom). Findings are kept in build-fuzz/fuzz-work/findings/<target>/; corpora grow in
# build-fuzz/fuzz-work/corpus/<target>/ from run to run.
#
#   fuzz/run.sh            fuzz every target
#   fuzz/run.sh --replay   only run each file of fuzz/regressions/<target>/ through its target
#
# Environment: FUZZ_SECONDS (per target), FUZZ_JOBS (targets at once and build jobs, default:
# half the processors, at least 1),
# FUZZ_TARGETS (space-separated names, default: all), FUZZ_BUILD (build folder),
# TARVO_FIXTURES_DIR (real game data for the seeds; default ../shared/fixtures).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
processors=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( processors / 2 > 0 ? processors / 2 : 1 ))}
work=$build/fuzz-work
mode=fuzz
case "${1:-}" in
  "") ;;
  --replay) mode=replay ;;
  *) echo "usage: $0 [--replay]" >&2; exit 2 ;;
esac

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is needed (Debian package clang)" >&2
  exit 2
fi

# -fno-sanitize-recover: every undefined-behaviour report stops the target, so libFuzzer
# keeps the input.
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVO_FUZZ=ON -DTARVO_WERROR=ON -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
fi
# Keep going past a library that does not compile (someone may be in the middle of it): the
# targets that do build are still run, the others are reported and make the run fail.
build_failed=0
cmake --build "$build" --target fuzz_targets -j "$jobs" -- -k 0 >"$build/fuzz-build.log" 2>&1 ||
  build_failed=1
if [ "$build_failed" = 1 ]; then
  grep -E 'error|FAILED' "$build/fuzz-build.log" | head -20 >&2
  echo "fuzz: some targets did not build (full log: $build/fuzz-build.log)" >&2
fi
# Whether a target is built from the current sources (after the build above this only
# links or checks; a target whose library fails fails again here, quickly).
declare -A built_state=()
is_built() {
  if [ -z "${built_state[$1]:-}" ]; then
    if cmake --build "$build" --target "$1" >/dev/null 2>&1; then built_state[$1]=yes; else built_state[$1]=no; fi
  fi
  [ "${built_state[$1]}" = yes ]
}

if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=$FUZZ_TARGETS
else
  targets=$(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||')
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

mkdir -p "$work/logs"
# Temporary game folders of the targets; one stopped by a finding leaves its folder behind.
rm -rf "$work/tmp"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

# Replay: every regression input once; a target fails when any of them does.
if [ "$mode" = replay ]; then
  failed=0
  for t in $targets; do
    dir=$root/fuzz/regressions/$t
    files=()
    [ -d "$dir" ] && mapfile -t files < <(find "$dir" -type f | sort)
    if [ ${#files[@]} -eq 0 ]; then
      printf '%-10s %6d inputs replayed\n' "$t" 0
      continue
    fi
    if ! is_built "${t}_fuzz"; then
      printf '%-10s %6d inputs, target not built\n' "$t" ${#files[@]}
      failed=1
      continue
    fi
    log=$work/logs/$t.replay.log
    if "$build/fuzz/${t}_fuzz" -timeout=1 -rss_limit_mb=512 -malloc_limit_mb=512 "${files[@]}" \
      >"$log" 2>&1; then
      printf '%-10s %6d inputs replayed, all passed\n' "$t" ${#files[@]}
    else
      printf '%-10s %6d inputs replayed, FAILED (log: %s)\n' "$t" ${#files[@]} "$log"
      grep -aE 'SUMMARY|invariant broken|Running: ' "$log" | tail -3 | sed 's/^/           /'
      failed=1
    fi
  done
  exit $failed
fi

if ! is_built fuzz_seeds; then
  echo "fuzz: the seed generator did not build" >&2
  exit 2
fi
rm -rf "$work/seeds"
"$build/fuzz/fuzz_seeds" "$work/seeds" >/dev/null

run_target() {
  local t=$1
  local bin=$build/fuzz/${t}_fuzz
  local corpus=$work/corpus/$t findings=$work/findings/$t log=$work/logs/$t.log
  mkdir -p "$corpus" "$findings"
  local args=(-max_total_time="$seconds" -timeout=1 -rss_limit_mb=512 -malloc_limit_mb=512
              -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f "$root/fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")
  local dirs=("$corpus")
  [ -d "$work/seeds/$t" ] && dirs+=("$work/seeds/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  "$bin" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || true
}

# Findings left by an earlier run are not counted again.
for t in $targets; do rm -rf "$work/findings/$t"; done

running=0
for t in $targets; do
  is_built "${t}_fuzz" || continue
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
printf '%-10s %14s %9s\n' target executions findings
for t in $targets; do
  if ! is_built "${t}_fuzz"; then
    printf '%-10s %14s %9s\n' "$t" "not built" -
    status=1
    continue
  fi
  log=$work/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  mapfile -t found < <(find "$work/findings/$t" -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  # A target that died before printing its statistics is a finding too.
  if [ -z "$execs" ] && [ ${#found[@]} -eq 0 ]; then
    found=("(no statistics: see $log)")
  fi
  printf '%-10s %14s %9d\n' "$t" "${execs:-?}" ${#found[@]}
  if [ ${#found[@]} -gt 0 ]; then
    status=1
    for f in "${found[@]}"; do echo "           $f"; done
    grep -aE 'SUMMARY|invariant broken|ERROR: libFuzzer' "$log" | head -3 | sed 's/^/           /'
  fi
done
exit $status
