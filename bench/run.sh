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
    -DTARVO_BENCH=ON -DTARVO_WERROR=ON >"$WORK/configure.log" 2>&1 ||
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
# PREPARE_OURS and PREPARE_BASE (optional, both or neither) run untimed before every run of
# their command, to put back the state that the command changes (an install undone).
scenario() {
  local title="$1" size="$2" ours="$3" base="$4" check="${5:-true}" csv
  local prepare=()
  [[ -n "${6:-}" ]] && prepare=(--prepare "$6" --prepare "$7")
  csv="$WORK/$(echo "$title-$size" | tr -c 'A-Za-z0-9\n' '_').csv"
  if ! hyperfine -N --style none --warmup 1 --runs "$RUNS" --export-csv "$csv" "${prepare[@]}" \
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

cd "$WORK" || die "cannot enter $WORK"

# Listing every resource against reading the KEY.
for size in half full; do
  g="$HALF"
  [[ $size == full ]] && g="$FULL"
  scenario "list every resource (--list-files) / cat CHITIN.KEY" "$size" \
    "'$TARVO' --game '$g' --list-files" "cat '$g/CHITIN.KEY'" "lists_every_resource '$g'"
done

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
    row "$title" "$size" "failed (see ${dir#"$ROOT"/}.first.log)" "" "" ""
    continue
  fi
  scenario "$title" "$size" "bash '$dir.install.sh'" "bash '$dir.copy.sh'" \
    "installed '$dir' '$g' $items $creatures" "bash '$dir.uninstall.sh'" "bash '$dir.undo-copy.sh'"
  scenario "$untitle" "$size" "bash '$dir.uninstall.sh'" "bash '$dir.delete.sh'" \
    "uninstalled '$dir' '$g'" "bash '$dir.install.sh'" "bash '$dir.redo-copy.sh'"
  rm -rf "$src" "$dst"
done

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

# Parsing a large TP2 against reading it: 2.5 MB and 5 MB of components that are never
# installed, run with --uninstall on a small game (tarvo-mkgame --size demo), so the run
# parses the whole file, finds nothing to remove and stops.
tp2game="$WORK/tp2-game"
rm -rf "$tp2game"
if ! "$MKGAME" --out "$tp2game" --size demo --seed "$SEED" >"$WORK/tp2-game.log" 2>&1; then
  row "parse a TP2 / cat of it" "half, full" "not available (see ${WORK#"$ROOT"/}/tp2-game.log)" "" "" ""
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
    scenario "parse a $mb MB TP2 of $components components (--uninstall, nothing installed; via bash) / cat of it" "$size" \
      "bash '$tp2game.$size.sh'" "bash '$tp2game.$size.cat.sh'" \
      "out=\"\$(bash '$tp2game.$size.sh' 2>&1)\"; grep -F '[mod/setup-big-$size.tp2] parsed' <<<\"\$out\" && ! grep -E 'ERROR|FATAL' <<<\"\$out\" && ! grep '^~' '$tp2game/Tarvo.log'"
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
          else if (kv[1] ~ /^ns_per_/) extra[n] = extra[n] " " $i
        }
      }
      END {
        for (i = 1; i <= n; i++) {
          full = names[i]; stem = full; args = ""
          if ((at = index(full, "/")) > 0) { stem = substr(full, 1, at - 1); args = substr(full, at) }
          if (ratio[i] == "-" && stem in base_of && (base_of[stem] args) in t && t[base_of[stem] args] > 0) {
            r = t[full] / t[base_of[stem] args]
            ratio[i] = sprintf(r >= 0.1 ? "**%.2f**" : "**%.2g**", r)
            extra[i] = extra[i] " (over " base_of[stem] args ")"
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
    echo "### Component benchmarks (Google Benchmark; ratio = the benchmark's own ours / baseline counter, or its time over that of the baseline row named in the last column)"
    echo
    echo "| program | benchmark | time | ratio | per unit |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${COMPONENT_ROWS[@]}"
  fi
} | tee "$WORK/table.md"
echo
note "table saved in ${WORK#"$ROOT"/}/table.md"
