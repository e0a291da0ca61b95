#!/usr/bin/env bash
# make bench: builds Tarvo in release mode (build-release/), generates the benchmark games
# once (cached until the generator binary changes), times whole-process scenarios with
# hyperfine at half and at full size, runs the component benchmarks (bench/*_bench.cpp), and
# writes bench/RESULTS.md: one table in which every figure is a ratio to a baseline measured
# in the same run, each scenario's goal and whether this run meets it, and how the full-size
# time compares with the half-size one.
#
# Environment: BENCH_RUNS (runs per command, default 9), BENCH_BLOCKS (blocks the runs of
# each side are split into, alternating with the other side's, default 3), JOBS (build jobs), BENCH_SEED
# (game seed, default 1), BENCH_SKIP_COMPONENTS=1 (whole-process scenarios only),
# BENCH_NO_BUILD=1 (use the binaries already in build-release/), BENCH_RESULTS (where the
# results go, default bench/RESULTS.md; a partial run, with BENCH_SKIP_COMPONENTS or
# BENCH_ONLY, writes only build-release/bench-work/table.md unless this is set),
# BENCH_ONLY (a regular expression: only the scenarios whose key matches run).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-release"
WORK="$BUILD/bench-work"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
RUNS="${BENCH_RUNS:-9}"
BLOCKS="${BENCH_BLOCKS:-3}"
PER_BLOCK=$(((RUNS + BLOCKS - 1) / BLOCKS))
SEED="${BENCH_SEED:-1}"
TARVO="$BUILD/tarvo"
MKGAME="$BUILD/tarvo-mkgame"
HELPER="$BUILD/bench-helper"
ONLY="${BENCH_ONLY:-}"
STARTED=$SECONDS

die() {
  echo "bench: $*" >&2
  exit 1
}
note() { echo "bench: $*" >&2; }

command -v hyperfine >/dev/null 2>&1 || die "hyperfine is not installed (run: make deps)"
mkdir -p "$WORK" || die "cannot create $WORK"

# ---- build ---------------------------------------------------------------------------------
BENCHES=()
BROKEN=()
if [[ "${BENCH_NO_BUILD:-0}" == 1 ]]; then
  # Reuse what build-release/ holds (iterating on this script).
  [[ -x "$TARVO" && -x "$MKGAME" && -x "$HELPER" ]] ||
    die "BENCH_NO_BUILD=1 but $BUILD has no tarvo, tarvo-mkgame and bench-helper"
  for src in "$ROOT"/bench/*_bench.cpp; do
    name="$(basename "$src" .cpp)"
    [[ -x "$BUILD/$name" ]] && BENCHES+=("$name")
  done
else
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=ON \
    -DTARVO_BENCH=ON -DTARVO_WERROR=ON >"$WORK/configure.log" 2>&1 ||
    die "configure failed (see $WORK/configure.log)"
  cmake --build "$BUILD" -j "$JOBS" --target tarvo tarvo-mkgame bench-helper >"$WORK/build.log" 2>&1 ||
    die "building tarvo, tarvo-mkgame and bench-helper failed (see $WORK/build.log)"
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
row() { ROWS+=("$(printf '| %s | %s | %s | %s | %s | %s | %s |' "$@")"); }
declare -A HALF_OURS HALF_BASE
wanted() { [[ -z $ONLY || $1 =~ $ONLY ]]; }

# scenario KEY GOAL TITLE SIZE OURS BASELINE [CHECK [PREPARE_OURS PREPARE_BASE]]: both
# commands timed by hyperfine in one run, run without a shell so that both pay the same
# process start. The runs alternate in BLOCKS blocks (ours, baseline, ours, baseline, ...;
# each block a warm-up and then its share of the RUNS runs), so that a machine whose speed
# drifts over the seconds a scenario takes weighs on both sides alike; each side's figure is
# the median of all its runs, the spread their standard deviation relative to the median.
# GOAL is the highest ratio ours / baseline that meets the goal ("-" for none). At full size the row also shows the full-size median over the half-size one, of
# ours and of the baseline (the scenario's KEY pairs the two sizes): with twice the work, a
# figure well above the baseline's shows a loss of linearity.
# CHECK is a command that must succeed after the runs: the program exits 0 even after a
# fatal error, so a fast wrong run must not pass for a fast right one.
# PREPARE_OURS and PREPARE_BASE (both or neither) run untimed before every run of their
# command, to put back the state that the command changes (an install undone).
scenario() {
  local key="$1" goal="$2" title="$3" size="$4" ours="$5" base="$6" check="${7:-true}" csv
  local prepare=() commands=() b
  csv="$WORK/$(echo "$key-$size" | tr -c 'A-Za-z0-9\n' '_').csv"
  for ((b = 0; b < BLOCKS; b++)); do
    commands+=(-n ours "$ours" -n baseline "$base")
    [[ -n "${8:-}" ]] && prepare+=(--prepare "$8" --prepare "$9")
  done
  if ! hyperfine -N --style none --warmup 1 --runs "$PER_BLOCK" --export-json "$csv.json" \
    "${prepare[@]}" "${commands[@]}" >"$csv.log" 2>&1; then
    row "$title" "$size" "failed (see ${csv#"$ROOT"/}.log)" "" "" "$goal" ""
    return
  fi
  # Every run's time (seconds) of each side, from all the blocks.
  local line
  line="$(perl -MJSON::PP -e '
    local $/; open(my $f, "<", $ARGV[0]) or die; my $r = decode_json(<$f>);
    my %t; push @{$t{$_->{command}}}, @{$_->{times}} for @{$r->{results}};
    sub median { my @s = sort { $a <=> $b } @_; my $n = @s;
                 $n % 2 ? $s[$n / 2] : ($s[$n / 2 - 1] + $s[$n / 2]) / 2 }
    sub spread { my ($m, @v) = @_; my $mean = 0; $mean += $_ / @v for @v; my $q = 0;
                 $q += ($_ - $mean) ** 2 / (@v > 1 ? @v - 1 : 1) for @v; sqrt($q) / $m }
    my ($om, $bm) = (median(@{$t{ours}}), median(@{$t{baseline}}));
    printf "%.2f|±%.0f%%|%.2f|±%.0f%%|%.2f", $om * 1000, 100 * spread($om, @{$t{ours}}),
      $bm * 1000, 100 * spread($bm, @{$t{baseline}}), $om / $bm;' "$csv.json")"
  IFS='|' read -r om os bm bs ratio <<<"$line"
  if ! eval "$check" >"$csv.check.log" 2>&1; then
    row "$title" "$size" "$om ms $os" "$bm ms $bs" "WRONG RESULT" "$goal" "see ${csv#"$ROOT"/}.check.log"
    return
  fi
  local verdict="" scale=""
  [[ $goal != - ]] && verdict="$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "≤ " g ": met" : "≤ " g ": **not met**") }')"
  [[ $goal == - ]] && verdict="-"
  if [[ $size == half ]]; then
    HALF_OURS[$key]="$om" HALF_BASE[$key]="$bm"
  elif [[ -n "${HALF_OURS[$key]:-}" ]]; then
    scale="$(awk -v o="$om" -v b="$bm" -v ho="${HALF_OURS[$key]}" -v hb="${HALF_BASE[$key]}" \
      'BEGIN { printf "%.2f (baseline %.2f)", o / ho, b / hb }')"
  fi
  row "$title" "$size" "$om ms $os" "$bm ms $bs" "**$ratio**" "$verdict" "$scale"
}

# memory KEY GOAL TITLE SIZE FILE COMMAND...: the peak resident memory of one run of COMMAND
# against the size of FILE (the input it reads).
memory() {
  local key="$1" goal="$2" title="$3" size="$4" file="$5" kb bytes ratio verdict
  shift 5
  if ! kb="$("$HELPER" rss "$@" 2>"$WORK/$key-$size.rss.log")"; then
    row "$title" "$size" "failed (see ${WORK#"$ROOT"/}/$key-$size.rss.log)" "" "" "$goal" ""
    return
  fi
  bytes="$(stat -c %s "$file")"
  ratio="$(awk -v k="$kb" -v b="$bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')"
  verdict="$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "≤ " g ": met" : "≤ " g ": **not met**") }')"
  row "$title" "$size" "$((kb / 1024)) MB peak" "$((bytes / 1024)) KB file" "**$ratio**" "$verdict" ""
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

cd "$WORK" || die "cannot enter $WORK"

# Start-up: every command loads the KEY and the male string table first. Showing one string
# and listing every resource against reading both files; the table alone (--nogame --tlkin)
# against reading it.
if wanted startup; then
  for size in half full; do
    g="$HALF"
    [[ $size == full ]] && g="$FULL"
    scenario startup-string 2 "start-up: show one string (--string 5) / cat CHITIN.KEY dialog.tlk" "$size" \
      "'$TARVO' --game '$g' --string 5" "cat '$g/CHITIN.KEY' '$g/dialog.tlk'" \
      "'$TARVO' --game '$g' --string 5 | grep '^String #5 is '"
    scenario startup-list 2 "start-up: list every resource (--list-files) / cat CHITIN.KEY dialog.tlk" "$size" \
      "'$TARVO' --game '$g' --list-files" "cat '$g/CHITIN.KEY' '$g/dialog.tlk'" "lists_every_resource '$g'"
    scenario startup-tlk 2 "start-up: the table alone (--nogame --tlkin) / cat dialog.tlk" "$size" \
      "'$TARVO' --nogame --tlkin '$g/dialog.tlk'" "cat '$g/dialog.tlk'" \
      "'$TARVO' --nogame --tlkin '$g/dialog.tlk' --string 5 | grep '^String #5 is '"
  done
fi

# Reading the archives: every resource of the plain archives (or of the compressed ones)
# extracted to files (--biff-get-rest '.*') against the plain reader of bench/helper.c writing
# the same files, and every resource of the plain (or compressed) archives read by the value
# search (--biff-value over every type of the game) against the plain reader reading them.
# Each kind has its own game folder: the archives and the table linked, a KEY that lists
# only the resources of that kind of archive, and an empty override folder. Before every run
# the output folder is emptied. The check compares the two extractions file by file (2DA and
# IDS files aside: those come out decoded from ours, and only need to be there).
same_files() {  # OURS BASELINE
  diff <(ls "$1") <(ls "$2") || return 1
  diff -r -x '*.2DA' -x '*.IDS' "$1" "$2" && echo "$(ls "$1" | wc -l) files, the same bytes"
}
types_of() {  # GAME: the --biff-type options for every extension its KEY holds
  "$TARVO" --game "$1" --list-files | sed -n 's/.*\.\([A-Z0-9]*\)$/\1/p' | sort -u | sed 's/^/--biff-type /' | tr '\n' ' '
}
if wanted 'extract|read'; then
  for size in half full; do
    g="$HALF"
    [[ $size == full ]] && g="$FULL"
    for kind in plain compressed; do
      kg="$WORK/$kind-$size"
      rm -rf "$kg" && mkdir -p "$kg/override" && ln -s "$g/data" "$kg/data" &&
        ln -s "$g/dialog.tlk" "$kg/dialog.tlk" && "$HELPER" filter-key "$g" "$kind" "$kg/CHITIN.KEY" ||
        die "cannot set up $kg"
      count="$(od -An -tu4 -j12 -N4 "$kg/CHITIN.KEY" | tr -d ' ')"
      printf "exec rm -rf '%s' '%s'\n" "$kg.ours" "$kg.base" >"$kg.clean.sh"
      printf "rm -rf '%s' && exec mkdir '%s'\n" "$kg.ours" "$kg.ours" >"$kg.prepare-ours.sh"
      printf "rm -rf '%s' && exec mkdir '%s'\n" "$kg.base" "$kg.base" >"$kg.prepare-base.sh"
      if wanted extract; then
        scenario "extract-$kind" 1.25 "extract every resource of the $kind archives (--biff-get-rest '.*') / plain reader writing the same files" "$size" \
          "'$TARVO' --game '$kg' --out '$kg.ours' --biff-get-rest '.*'" "'$HELPER' extract '$kg' '$kg.base'" \
          "same_files '$kg.ours' '$kg.base'" "bash '$kg.prepare-ours.sh'" "bash '$kg.prepare-base.sh'"
        bash "$kg.clean.sh"
      fi
      if wanted read; then
        # The value search: a 1-byte value at offset 4 (every resource is read; few match).
        goal=1.25
        [[ $kind == compressed ]] && goal=-
        scenario "read-$kind" "$goal" "read every resource of the $kind archives ($count; --biff-type of every type --biff-value 7 --biff-value-at 4) / plain reader reading them" "$size" \
          "'$TARVO' --game '$kg' $(types_of "$kg") --biff-value 7 --biff-value-at 4" "'$HELPER' read '$kg'" \
          "'$HELPER' read '$kg' | grep -q ' in $count resources'"
      fi
    done
  done
fi

# Installing a component that patches 3,000 items and 1,000 creatures of the full game
# (1,500 and 500 of the half one) with COPY_EXISTING_REGEXP and READ_/WRITE_ patches, then
# uninstalling it. Each size installs into its own game folder (the archives shared through
# a link; KEY, string table and override copied), so the cached games stay untouched. The
# baselines read the KEY and the string table and copy the same number of files of the same
# bytes (cp -r), then delete them again (rm -r); all four commands go through bash.
cat >"$WORK/check-install.pl" <<'PERL'
# check-install.pl OVERRIDE ORIGINAL_OVERRIDE ITEMS CREATURES: every patched file carries
# its patches (field copies that only the READ_/WRITE_ pairs produce), and the folder holds
# nothing but the original files and the patched ones. Names compare without case, as the
# installer writes over an existing file whatever its case.
use strict; use warnings;
my ($over, $orig, $nitm, $ncre) = @ARGV;
opendir(my $d, $over) or die "cannot read $over\n";
my %have = map { uc($_) => $_ } grep { !/^\./ } readdir $d;
opendir(my $o, $orig) or die "cannot read $orig\n";
my %want = map { uc($_) => 1 } grep { !/^\./ } readdir $o;
my $bad = 0;
sub field { my ($b, $fmt, $at, $len) = @_; return unpack($fmt, substr($b, $at, $len)); }
for my $kind (['IT', 'ITM', $nitm], ['CR', 'CRE', $ncre]) {
  my ($pre, $ext, $n) = @$kind;
  for my $i (1 .. $n) {
    my $name = sprintf('%s%05d.%s', $pre, $i, $ext);
    $want{$name} = 1;
    open(my $f, '<:raw', "$over/" . ($have{$name} // $name)) or do { print "missing $name\n"; $bad++; next; };
    local $/; my $b = <$f>; close $f;
    my $ok = $ext eq 'ITM'
      ? length($b) >= 0x72 && substr($b, 0, 8) eq 'ITM V1  '
        && field($b, 'V', 0x4c, 4) == field($b, 'V', 0x34, 4)
        && field($b, 'v', 0x42, 2) == ((field($b, 'v', 0x38, 2) + 1000) & 0xffff)
      : length($b) >= 0x2d4 && substr($b, 0, 8) eq 'CRE V1.0'
        && field($b, 'V', 0x1c, 4) == ((field($b, 'V', 0x14, 4) + 7) & 0xffffffff)
        && field($b, 'v', 0x26, 2) == ((2 * field($b, 'v', 0x24, 2)) & 0xffff);
    if (!$ok) { print "not patched: $name\n"; $bad++; }
  }
}
for my $name (sort keys %have) { if (!$want{$name}) { print "unexpected file $name\n"; $bad++; } }
for my $name (sort keys %want) { if (!$have{$name}) { print "missing $name\n"; $bad++; } }
printf "%d files in override, %d problems\n", scalar(keys %have), $bad;
exit($bad ? 1 : 0);
PERL
installed() {  # DIR GAME ITEMS CREATURES
  grep -q '^~MOD/SETUP-BENCH.TP2~ #0 #0' "$1/Tarvo.log" || { echo "not in $1/Tarvo.log"; return 1; }
  perl "$WORK/check-install.pl" "$1/override" "$2/override" "$3" "$4"
}
uninstalled() {  # DIR GAME
  ! grep -q '^~' "$1/Tarvo.log" || { echo "still in $1/Tarvo.log"; return 1; }
  diff <(cd "$1/override" && sha256sum -- *) <(cd "$2/override" && sha256sum -- *) &&
    echo "override is back to the original"
}
for size in half full; do
  wanted install || break
  g="$HALF" items=1500 creatures=500
  itm='~IT00[0-9][0-9][0-9]\.ITM~ ~override~ ~IT01[0-4][0-9][0-9]\.ITM~ ~override~ ~IT01500\.ITM~ ~override~'
  cre='~CR00[0-4][0-9][0-9]\.CRE~ ~override~ ~CR00500\.CRE~ ~override~'
  if [[ $size == full ]]; then
    g="$FULL" items=3000 creatures=1000
    itm='~IT0[0-2][0-9][0-9][0-9]\.ITM~ ~override~ ~IT03000\.ITM~ ~override~'
    cre='~CR00[0-9][0-9][0-9]\.CRE~ ~override~ ~CR01000\.CRE~ ~override~'
  fi
  title="install COPY_EXISTING_REGEXP + READ_/WRITE_ of $items ITM + $creatures CRE (via bash) / cat KEY+TLK, cp -r of the same bytes"
  untitle="uninstall it (via bash) / cat KEY+TLK, rm -r of the copies"
  dir="$WORK/install-$size" src="$WORK/install-$size-bytes" dst="$WORK/install-$size-copy"
  rm -rf "$dir" "$src" "$dst" && mkdir -p "$dir/mod" &&
    ln -s "$g/data" "$dir/data" && cp "$g/CHITIN.KEY" "$g/dialog.tlk" "$dir/" &&
    cp -r "$g/override" "$dir/override" || die "cannot set up $dir"
  {
    echo 'BACKUP ~mod/backup~'
    echo 'AUTHOR ~bench@example.com~'
    echo 'BEGIN ~Patch items and creatures~'
    echo "  COPY_EXISTING_REGEXP $itm"
    echo '    READ_LONG 0x34 price WRITE_LONG 0x4c price'
    echo '    READ_SHORT 0x38 stack WRITE_SHORT 0x42 (stack + 1000)'
    echo "  COPY_EXISTING_REGEXP $cre"
    echo '    READ_LONG 0x14 xp WRITE_LONG 0x1c (xp + 7)'
    echo '    READ_SHORT 0x24 hp WRITE_SHORT 0x26 (hp * 2)'
  } >"$dir/mod/setup-bench.tp2"
  printf "cd '%s' && exec '%s' --game . mod/setup-bench.tp2 --yes\n" "$dir" "$TARVO" >"$dir.install.sh"
  printf "cd '%s' && exec '%s' --game . mod/setup-bench.tp2 --uninstall\n" "$dir" "$TARVO" >"$dir.uninstall.sh"
  printf "cat '%s/CHITIN.KEY' '%s/dialog.tlk' >/dev/null && exec cp -r '%s' '%s'\n" "$dir" "$dir" "$src" "$dst" >"$dir.copy.sh"
  printf "cat '%s/CHITIN.KEY' '%s/dialog.tlk' >/dev/null && exec rm -r '%s'\n" "$dir" "$dir" "$dst" >"$dir.delete.sh"
  printf "exec rm -rf '%s'\n" "$dst" >"$dir.undo-copy.sh"
  printf "rm -rf '%s' && exec cp -r '%s' '%s'\n" "$dst" "$src" "$dst" >"$dir.redo-copy.sh"
  # One untimed install gives the baseline its bytes (the patched override) and shows early
  # whether the installer works at all.
  if ! bash "$dir.install.sh" >"$dir.first.log" 2>&1 || ! cp -r "$dir/override" "$src" ||
    ! bash "$dir.uninstall.sh" >>"$dir.first.log" 2>&1; then
    row "$title" "$size" "failed (see ${dir#"$ROOT"/}.first.log)" "" "" 3 ""
    continue
  fi
  scenario install 3 "$title" "$size" "bash '$dir.install.sh'" "bash '$dir.copy.sh'" \
    "installed '$dir' '$g' $items $creatures" "bash '$dir.uninstall.sh'" "bash '$dir.undo-copy.sh'"
  scenario uninstall 3 "$untitle" "$size" "bash '$dir.uninstall.sh'" "bash '$dir.delete.sh'" \
    "uninstalled '$dir' '$g'" "bash '$dir.install.sh'" "bash '$dir.redo-copy.sh'"
  rm -rf "$src" "$dst"
done

# Committing new strings into the table against copying the table. The command line is too
# long for one argument of hyperfine, so its words live in a file, each ended by a NUL byte,
# and bench-helper exec runs tarvo with them directly (no shell); the copy is started the
# same way.
for size in half full; do
  wanted strapp || break
  g="$HALF"
  n=5000
  if [[ $size == full ]]; then
    g="$FULL"
    n=10000
  fi
  args="$WORK/strapp-$size.args"
  {
    printf '%s\0' "$TARVO" --game "$g" --tlkout "$WORK/strapp-$size.tlk"
    for ((i = 0; i < n; i++)); do printf -- '--strapp\0Bench text %d, never seen before.\0' "$i"; done
  } >"$args"
  printf '%s\0' cp "$g/dialog.tlk" "$WORK/copy-$size.tlk" >"$WORK/copy-$size.args"
  scenario strapp 2 "commit $n new strings (--strapp ... --tlkout) / cp dialog.tlk" "$size" \
    "'$HELPER' exec '$args'" "'$HELPER' exec '$WORK/copy-$size.args'" \
    "has_entries '$WORK/strapp-$size.tlk' $(($(tlk_entries "$g/dialog.tlk") + n))"
  # For context (no goal): what starting a program with the same words costs by itself.
  {
    printf '%s\0' true
    tail -z -n +2 "$args"
  } >"$WORK/strapp-true-$size.args"
  scenario strapp-start - "(context) start /bin/true with the same $((2 * n + 5)) words / cp dialog.tlk" "$size" \
    "'$HELPER' exec '$WORK/strapp-true-$size.args'" "'$HELPER' exec '$WORK/copy-$size.args'"
done

# Compiling BAF and decompiling BCS: one large script over the game's names (3,600 blocks
# give about 1 MB of BAF), against copying the same files.
for size in half full; do
  wanted script || break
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
    row "decompile BCS / compile BAF" "$size" "not available (see ${dir#"$ROOT"/}/decompile.log)" "" "" 20 ""
    continue
  fi
  kb_baf=$(($(stat -c %s "$dir/baf/big.baf") / 1024))
  kb_bcs=$(($(stat -c %s "$dir/bcs/big.bcs") / 1024))
  scenario compile 20 "compile a ${kb_baf} KB BAF / cp of it" "$size" \
    "'$TARVO' --game '$g' '$dir/baf/big.baf' --out '$dir/out'" "cp '$dir/baf/big.baf' '$dir/out/copy.baf'" \
    "cmp '$dir/out/big.bcs' '$dir/bcs/big.bcs'"
  scenario decompile 20 "decompile its ${kb_bcs} KB BCS / cp of it" "$size" \
    "'$TARVO' --game '$g' '$dir/bcs/big.bcs' --out '$dir/out'" "cp '$dir/bcs/big.bcs' '$dir/out/copy.bcs'" \
    "cmp '$dir/out/big.baf' '$dir/baf/big.baf'"
done

# Parsing a large TP2 against reading it: 2.5 MB and 5 MB of components that are never
# installed, run with --uninstall on a small game (tarvo-mkgame --size demo), so the run
# parses the whole file, finds nothing to remove and stops.
tp2game="$WORK/tp2-game"
rm -rf "$tp2game"
if ! wanted tp2; then
  :
elif ! "$MKGAME" --out "$tp2game" --size demo --seed "$SEED" >"$WORK/tp2-game.log" 2>&1; then
  row "parse a TP2 / cat of it" "half, full" "not available (see ${WORK#"$ROOT"/}/tp2-game.log)" "" "" 25 ""
else
  mkdir -p "$tp2game/mod"
  for size in half full; do
    bytes=2500000
    [[ $size == full ]] && bytes=5000000
    tp2="$tp2game/mod/setup-big-$size.tp2"
    # Every component: a COPY_EXISTING with reads, a PATCH_IF block and writes, a
    # COPY_EXISTING_REGEXP, an ACTION_IF with a PRINT.
    perl -e '
      my ($want) = @ARGV; my $n = 0;
      my $out = "BACKUP ~mod/backup~\nAUTHOR ~bench\@example.com~\n\n";
      while (length($out) < $want) {
        $out .= "BEGIN ~Component $n: patch prices and hit points~\n"
          . "  COPY_EXISTING ~IT0000" . ($n % 9 + 1) . ".ITM~ ~override~\n"
          . "    READ_LONG 0x34 price\n"
          . "    PATCH_IF (price > 100) BEGIN\n      WRITE_LONG 0x34 (price - $n)\n    END\n"
          . "    WRITE_SHORT 0x38 (5 + $n)\n"
          . "  COPY_EXISTING_REGEXP ~CR00[0-9]*\\.CRE~ ~override~\n"
          . "    READ_SHORT 0x24 hp\n    WRITE_SHORT 0x26 (hp * 2)\n"
          . "  ACTION_IF FILE_EXISTS_IN_GAME ~IT00001.ITM~ THEN BEGIN\n"
          . "    PRINT ~Component $n was installed~\n  END\n\n";
        $n++;
      }
      print $out;' "$bytes" >"$tp2"
    components="$(grep -c '^BEGIN' "$tp2")"
    mb="$(awk -v b="$(stat -c %s "$tp2")" 'BEGIN { printf "%.1f", b / 1e6 }')"
    printf "cd '%s' && exec '%s' --game . 'mod/setup-big-%s.tp2' --uninstall\n" "$tp2game" "$TARVO" "$size" >"$tp2game.$size.sh"
    printf "exec cat '%s'\n" "$tp2" >"$tp2game.$size.cat.sh"
    # The check runs it once more: the file must have been parsed without error and nothing
    # recorded as installed.
    scenario tp2 25 "parse a $mb MB TP2 of $components components (--uninstall, nothing installed; via bash) / cat of it (via bash)" "$size" \
      "bash '$tp2game.$size.sh'" "bash '$tp2game.$size.cat.sh'" \
      "out=\"\$(bash '$tp2game.$size.sh' 2>&1)\"; grep -F '[mod/setup-big-$size.tp2] parsed' <<<\"\$out\" && ! grep -E 'ERROR|FATAL' <<<\"\$out\" && ! grep '^~' '$tp2game/Tarvo.log'"
    memory tp2-memory 4 "memory parsing that TP2: peak resident memory / size of the file" "$size" "$tp2" \
      bash "$tp2game.$size.sh"
  done
fi

# ---- component benchmarks ------------------------------------------------------------------
COMPONENT_ROWS=()
# Benchmarks whose baseline is another row of the same program: PROGRAM:OURS:BASELINE.
PAIRS="baf_bench:BM_CompileBaf:BM_ReadBcsBaseline baf_bench:BM_PrintBaf:BM_ReadBcsBaseline
  baf_bench:BM_SymbolLookups:BM_SymbolLookupsBaseline
  install_bench:BM_InstallUninstall:BM_PlainIoBaseline
  patches_bench:BM_FixedWrites:BM_FixedWritesBaseline
  patches_bench:BM_ReplaceTextually:BM_ReplaceTextuallyBaseline
  regex_bench:BM_DialectReplaceAll:BM_Pcre2ReplaceAll regex_bench:BM_DialectPrefixNames:BM_Pcre2PrefixNames
  regex_bench:BM_GetCached:BM_Pcre2Compile
  tlk_bench:BM_LoadTlk:BM_ReadFile tlk_bench:BM_LoadAndIndex:BM_ReadFile
  tlk_bench:BM_CommitStrings:BM_CopyTableBaseline
  tp2_bench:BM_ParseTp2:BM_ScanBaseline
  tra_bench:BM_Tokenize:BM_ScanBaseline tra_bench:BM_ParseTra:BM_ScanBaseline"
if [[ "${BENCH_SKIP_COMPONENTS:-0}" != 1 ]]; then
  for name in "${BENCHES[@]}"; do
    out="$WORK/$name.txt"
    "$BUILD/$name" --benchmark_format=console --benchmark_color=false \
      --benchmark_counters_tabular=false >"$out" 2>"$WORK/$name.log"
    status=$?
    # Console lines: name, real time and unit, CPU time and unit, iterations, then counters
    # as key=value. The ratio is the benchmark's own ours / baseline counter where it has
    # one; otherwise, for the pairs listed in PAIRS, its real time over that of its baseline
    # row in the same program with the same arguments (the part of the name after "/").
    while IFS= read -r r; do COMPONENT_ROWS+=("$r"); done < <(awk -v bench="$name" -v pairs="$PAIRS" '
      function ns(v, unit) {
        return v * (unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1)
      }
      BEGIN {
        np = split(pairs, p, " ")
        for (i = 1; i <= np; i++) {
          split(p[i], f, ":")
          if (f[1] == bench) base_of[f[2]] = f[3]
        }
      }
      $1 ~ /^BM_/ && NF >= 6 {
        n++; names[n] = $1; times[n] = $2 " " $3; t[$1] = ns($2, $3)
        ratio[n] = "-"; extra[n] = ""
        for (i = 7; i <= NF; i++) {
          split($i, kv, "=")
          if (kv[1] == "ratio") ratio[n] = sprintf("**%.2f**", kv[2])
          else if (kv[1] ~ /^ns_per_/) {
            # An inverted rate counter prints its unit, "s", after the figure: the name says ns.
            v = $i
            sub(/s$/, "", v)
            extra[n] = extra[n] " " v
          }
        }
      }
      END {
        for (i = 1; i <= n; i++) {
          full = names[i]; stem = full; args = ""
          if ((at = index(full, "/")) > 0) { stem = substr(full, 1, at - 1); args = substr(full, at) }
          # The baseline row with the same arguments, or else the one without arguments.
          b = ""
          if (stem in base_of) b = ((base_of[stem] args) in t) ? base_of[stem] args : base_of[stem]
          if (ratio[i] == "-" && b in t && t[b] > 0) {
            r = t[full] / t[b]
            ratio[i] = sprintf(r >= 0.1 ? "**%.2f**" : "**%.2g**", r)
            extra[i] = extra[i] " (over " b ")"
          }
          printf "| %s | %s | %s | %s |%s |\n", bench, full, times[i], ratio[i], extra[i]
        }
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
memory_total="$(awk '/^MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo 2>/dev/null)"
elapsed=$((SECONDS - STARTED))
{
  cat <<'TEXT'
# Benchmark results

This file is written by `make bench` (`bash bench/run.sh`); do not edit it by hand. The script
builds Tarvo in release mode into `build-release/`, generates two games with `tarvo-mkgame`
(cached in `build-release/bench-game-*` until the generator changes): half (30 archives,
a 50,000-string table) and full (twice as much: 60 archives, 30,000 resources, a
100,000-string table), times whole processes with hyperfine, runs every `bench/*_bench.cpp`
program, and writes the tables below (also saved in `build-release/bench-work/table.md`).

Every figure is a ratio against a baseline measured in the same run, with the same process
start: `cat` or `cp` of the same files, or `bench-helper` (bench/helper.c), a small C program
that reads the archives through the KEY as plainly as it can (one pread per entry of a plain
archive, each compressed archive inflated once) and writes the same files. The runs of the
two sides alternate in blocks, so that a machine whose speed drifts weighs on both alike.
Absolute times are only context. "goal" is the highest ratio the scenario should show, and whether this run
meets it. "full / half" is the full-size time over the half-size one, of ours and of the
baseline: twice the work should cost about twice the time, and a figure well above the
baseline's shows a loss of linearity.

Every scenario checks its result after the timed runs and shows "WRONG RESULT" otherwise
(the program exits 0 even after a fatal error): the string shown and the listing (every
resource of the KEY); the extracted files equal the plain reader's, byte for byte (2DA and IDS
files come out decoded and are only counted); the string table holds the old count plus the
new strings; compiled and decompiled scripts equal the generator's; after the install, every
patched ITM and CRE of `override` carries its READ_/WRITE_ field copies, `override` holds
nothing else but the original files, and `Tarvo.log` lists the component; after the
uninstall, `override` is byte for byte the original and `Tarvo.log` lists nothing; the TP2
run reports the file parsed, prints no error and records nothing as installed.

Scenarios that need a shell (the install and the TP2 parse run in the game folder) run both
sides through bash. The component benchmarks show each program's own ratio counter (ours over
its baseline in the same loop), or the time over that of the baseline row named in the last
column.
TEXT
  echo
  echo "## This run"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); the whole run took $((elapsed / 60)) min $((elapsed % 60)) s"
  echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores, ${memory_total:-unknown memory}, $(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "- compiler: $compiler; build type: Release (-O3); runs per command: $((BLOCKS * PER_BLOCK)), in $BLOCKS blocks that alternate with the baseline's, each after 1 warm-up (hyperfine $(hyperfine --version | cut -d' ' -f2))"
  echo "- games: generated by tarvo-mkgame --seed $SEED: half = $(du -shL "$HALF/data" | cut -f1) of archives, full = $(du -shL "$FULL/data" | cut -f1) in $(ls "$FULL/data" | wc -l) archives, $(stat -c %s "$FULL/dialog.tlk") bytes of dialog.tlk"
  echo
  echo "### Whole-process scenarios (median ± relative standard deviation; ratio = ours / baseline)"
  echo
  echo "| scenario | size | ours | baseline | ratio | goal | full / half |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
  if [[ ${#COMPONENT_ROWS[@]} -gt 0 ]]; then
    echo
    echo "### Component benchmarks (Google Benchmark)"
    echo
    echo "| program | benchmark | time | ratio | per unit |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${COMPONENT_ROWS[@]}"
  fi
} >"$WORK/table.md"
cat "$WORK/table.md"
echo
note "table saved in ${WORK#"$ROOT"/}/table.md (the run took ${elapsed} s)"
results="${BENCH_RESULTS:-}"
if [[ -z $results && -z $ONLY && "${BENCH_SKIP_COMPONENTS:-0}" != 1 ]]; then
  results="$ROOT/bench/RESULTS.md"
fi
if [[ -n $results ]]; then
  cp "$WORK/table.md" "$results" && note "results written to $results"
fi
