#!/usr/bin/env bash
# The Tarvo demo: generates a small invented game, installs every component of the demo mod
# (demo/mod) the way a player would, shows what changed, uninstalls everything and proves
# that the game is back to the bytes it was generated with.
#
#   bash demo/run.sh [--build DIR] [--dir DIR] [--language N] [--verbose]
#
# after `make build` (or simply `make demo`).
#   --build DIR     build folder holding tarvo and tarvo-mkgame (default: $BUILD, else
#                   build; relative paths are taken from the repository)
#   --dir DIR       where the demo game, its pristine copy and the scratch folder go
#                   (default: the build folder)
#   --language N    the answer to the language question: 0 English (default), 1 Suomi
#   --verbose       also print the program's whole output of every step
#
# Exit code 0 only when every step did what it should.
set -u

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
abspath() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$repo/$1" ;; esac; }
build_arg="${BUILD:-build}"
dir_arg=""
language=0
verbose=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || { echo "--build needs a folder" >&2; exit 2; }; build_arg="$2"; shift 2 ;;
    --dir) [ $# -ge 2 ] || { echo "--dir needs a folder" >&2; exit 2; }; dir_arg="$2"; shift 2 ;;
    --language) [ $# -ge 2 ] || { echo "--language needs 0 or 1" >&2; exit 2; }; language="$2"; shift 2 ;;
    --verbose) verbose=1; shift ;;
    *) echo "usage: bash demo/run.sh [--build DIR] [--dir DIR] [--language N] [--verbose]" >&2; exit 2 ;;
  esac
done
build="$(abspath "$build_arg")"
demo_dir="$(abspath "${dir_arg:-$build}")"

tarvo="$build/tarvo"
mkgame="$build/tarvo-mkgame"
mod_src="$repo/demo/mod"
game="$demo_dir/demo-game"
pristine="$demo_dir/demo-pristine"
scratch="$demo_dir/demo-scratch"
mod_tp2="TarvoDemo.tp2"
mod_folder="TarvoDemo"
setup="setup-TarvoDemo"        # the mod's own setup program: a copy of tarvo
setup_log="SETUP-TARVODEMO.DEBUG"

step_no=0
step() {
  step_no=$((step_no + 1))
  printf '\n== %d. %s\n' "$step_no" "$*"
}
say() { printf '   %s\n' "$*"; }
fail() {
  printf '\nDEMO FAILED: %s\n' "$*" >&2
  exit 1
}
# Indented copy of a file (or of standard input) for the account.
show() { sed 's/^/   | /' "$@"; }

# Runs a program in the game folder, as a player would, with the given standard input; the
# whole output goes to $scratch/$name.out. Fails the demo on a non-zero exit code or on any
# ERROR line.
run_in_game() {
  local name="$1" input="$2" program="$3"
  shift 3
  local out="$scratch/$name.out"
  (cd "$game" && printf '%s' "$input" | "$program" "$@") >"$out" 2>&1
  local code=$?
  [ "$verbose" = 1 ] && show "$out"
  [ "$code" -eq 0 ] || { show "$out"; fail "$(basename "$program") $* exited with code $code"; }
  if grep -n 'ERROR' "$out" >"$scratch/$name.errors"; then
    show "$scratch/$name.errors"
    fail "$(basename "$program") $* reported an error (whole output: $out)"
  fi
}
run_tarvo() {
  local name="$1" input="$2"
  shift 2
  run_in_game "$name" "$input" "$tarvo" "$@"
}

# Little-endian 32-bit unsigned field of a file.
u32() { od -An -tu4 --endian=little -j "$2" -N 4 "$1" | tr -d ' '; }

# The text of translation @N in a TRA file (single-line entries in ~ ~).
tra_text() { sed -n "s/^@$2 *= *~\(.*\)~ *\$/\1/p" "$1"; }

# Every file and folder below $1, except the mod's own files, its setup program with its
# log, and the install log.
listing() {
  (cd "$1" && find . \( -path "./$mod_folder" -o -path "./$mod_tp2" -o -path ./Tarvo.log \
    -o -path "./$setup" -o -path "./$setup_log" \) -prune -o -print | LC_ALL=C sort)
}

# ---------------------------------------------------------------------------------------
step "Checking the build"
for program in "$tarvo" "$mkgame"; do
  [ -x "$program" ] || fail "$program is missing: run 'make build' first (or pass --build)"
done
case "$language" in
  0) tra_dir=english ;;
  1) tra_dir=suomi ;;
  *) fail "the language must be 0 (English) or 1 (Suomi), not '$language'" ;;
esac
say "tarvo:        $tarvo"
say "tarvo-mkgame: $mkgame"

# ---------------------------------------------------------------------------------------
step "Generating the demo game into $game"
rm -rf "$game" "$pristine" "$scratch"
mkdir -p "$demo_dir" "$scratch" || fail "cannot create $demo_dir"
"$mkgame" --out "$game" --size demo --seed 1 >"$scratch/mkgame.out" 2>&1 ||
  { show "$scratch/mkgame.out"; fail "tarvo-mkgame failed"; }
show "$scratch/mkgame.out"
cp -R -p "$game" "$pristine" || fail "cannot copy the game to $pristine"
say "pristine copy for the final comparison: $pristine"
original_strings="$(u32 "$game/dialog.tlk" 10)"
say "dialog.tlk holds $original_strings strings"

# ---------------------------------------------------------------------------------------
step "Compiling the mod's BAF scripts with the command line"
# The mod ships script sources; they are compiled in a staging copy of the mod, against the
# game's IDS files, before the mod is put into the game.
cp -R "$mod_src" "$scratch/mod" || fail "cannot copy $mod_src"
mkdir -p "$scratch/mod/$mod_folder/bcs"
tra="$scratch/mod/$mod_folder/tra/$tra_dir/tarvodemo.tra"
(cd "$scratch/mod" && "$tarvo" --game "$game" "$mod_folder"/baf/*.baf --out "$mod_folder/bcs") \
  >"$scratch/compile.out" 2>&1 || { show "$scratch/compile.out"; fail "compiling the BAF scripts failed"; }
grep -q ERROR "$scratch/compile.out" && { show "$scratch/compile.out"; fail "the BAF compiler reported an error"; }
for baf in "$scratch/mod/$mod_folder"/baf/*.baf; do
  bcs="$scratch/mod/$mod_folder/bcs/$(basename "${baf%.baf}").bcs"
  [ -s "$bcs" ] || fail "no script compiled from $baf"
  say "$(basename "$baf") -> $mod_folder/bcs/$(basename "$bcs") ($(wc -c <"$bcs") bytes)"
done
cmp -s "$game/dialog.tlk" "$pristine/dialog.tlk" || fail "compiling changed the game's dialog.tlk"

# ---------------------------------------------------------------------------------------
step "Installing every component with the mod's setup program: cd $game; ./$setup"
# What a player does with a downloaded mod: unpack it into the game folder, put a copy of
# tarvo beside it as setup-MODNAME, run that and answer its questions. It finds
# $mod_tp2 by its own name and saves the new strings into dialog.tlk.
cp -R "$scratch/mod/." "$game/" || fail "cannot copy the mod into the game"
cp "$tarvo" "$game/$setup" || fail "cannot copy tarvo to $game/$setup"
say "(answering $language to the language question, N to the offer of the mod's readme,"
say "I to install every component, and ENTER at the end)"
run_in_game install "$language"$'\nN\nI\n\n' "./$setup"
grep -q "^\[./$setup\] Tarvo version" "$scratch/install.out" || fail "$setup did not start"
grep -q "Would you like to display the readme?" "$scratch/install.out" ||
  fail "$setup did not offer the mod's README"
[ -s "$game/$setup_log" ] || fail "$setup wrote no log $setup_log"
# The engine's progress lines and the mod's own PRINT and PATCH_PRINT messages, in order.
{
  grep -nE '^(Installing|Skipping|SUCCESSFULLY|Using Language)|entries added|into store|^TarvoDemo:' \
    "$scratch/install.out"
  for n in 101 104 152 164; do
    text="$(tra_text "$tra" "$n" | sed 's/%.*//')"
    grep -nF -- "$text" "$scratch/install.out"
  done
} | sort -t: -k1,1n -u | cut -d: -f2- | show
expected_components=9   # components 0-9 with only one member of the guard-script group
installed=$(grep -c '^SUCCESSFULLY INSTALLED' "$scratch/install.out")
[ "$installed" -eq "$expected_components" ] ||
  fail "$installed components installed, expected $expected_components (see $scratch/install.out)"
grep -q '^TarvoDemo: thank you' "$scratch/install.out" || fail "the AT_EXIT command did not run"
say "whole output: $scratch/install.out"

# ---------------------------------------------------------------------------------------
step "The install log, Tarvo.log"
[ -f "$game/Tarvo.log" ] || fail "no Tarvo.log was written"
show "$game/Tarvo.log"
logged=$(grep -c '^~' "$game/Tarvo.log")
[ "$logged" -eq "$expected_components" ] || fail "Tarvo.log lists $logged components, expected $expected_components"

# ---------------------------------------------------------------------------------------
step "The new and changed strings"
strings_now="$(u32 "$game/dialog.tlk" 10)"
added=$((strings_now - original_strings))
[ "$added" -gt 0 ] || fail "the install added no strings to dialog.tlk"
args=(--string 3 --string 4)
for ((i = original_strings; i < strings_now; i++)); do args+=(--string "$i"); done
run_tarvo strings "" --game . "${args[@]}"
grep '^String #' "$scratch/strings.out" | LC_ALL=C sort -t'#' -k2 -n | show
for n in 102 103 131; do
  text="$(tra_text "$tra" "$n")"
  [ -n "$text" ] || fail "no @$n in $tra"
  grep -qF "~$text~" "$scratch/strings.out" || fail "the string table lacks @$n ~$text~"
done
# The lantern: its name points at a new string; the price was doubled (+100) by component 0,
# then halved by component 1 on top of it.
item="$game/override/IT00003.ITM"
name_ref="$(u32 "$item" 12)"
# The old price is the one PATCH_PRINT reported during the install.
old_price="$(sed -n 's/^The lantern used to cost \([0-9]*\) gold\.$/\1/p;s/^Lyhty maksoi ennen \([0-9]*\) kultarahaa\.$/\1/p' \
  "$scratch/install.out")"
new_price="$(u32 "$item" 52)"
say "IT00003.ITM: name #$name_ref, price $old_price -> $new_price"
[ "$name_ref" -ge "$original_strings" ] || fail "IT00003.ITM does not name a new string"
if [ -z "$old_price" ] || [ "$new_price" -ne $(((old_price * 2 + 100) / 2)) ]; then
  fail "IT00003.ITM price $new_price is not (${old_price:-?} * 2 + 100) / 2"
fi

# ---------------------------------------------------------------------------------------
step "A script the mod installed, decompiled: override/SC00002.BCS"
mkdir -p "$scratch/decompiled"
run_tarvo decompile "" --game . override/SC00002.BCS --out "$scratch/decompiled"
baf="$scratch/decompiled/SC00002.baf"
[ -f "$baf" ] || fail "no decompiled script at $baf"
show "$baf"
grep -q 'tv_demo_greeted' "$baf" || fail "SC00002.BCS is not the demo's script"
grep -qF '~Well met, traveller. This line was set by the Tarvo demo.~' "$baf" ||
  fail "the decompiled script does not show the new text of string #4"
say "2DA table override/TVPRICES.2DA (REPLACE_TEXTUALLY), first rows:"
head -n 5 "$game/override/TVPRICES.2DA" | tr -d '\r' | show

say "Store override/ST0001.STO (ADD_STORE_ITEM), the first items for sale:"
sto="$game/override/ST0001.STO"
sale_at="$(u32 "$sto" 52)"
sale_item() {  # name, number in stock and unlimited supply of entry $1
  local at=$((sale_at + 28 * $1))
  printf '%s %s %s\n' "$(dd if="$sto" bs=1 skip="$at" count=8 2>/dev/null | tr -d '\0')" \
    "$(u32 "$sto" $((at + 20)))" "$(u32 "$sto" $((at + 24)))"
}
for i in 0 1 2; do sale_item "$i"; done | sed 's/^\([^ ]*\) \([^ ]*\) \([^ ]*\)$/\1: \2 in stock, unlimited \3/' | show
[ "$(sale_item 0)" = "IT00005 3 0" ] || fail "IT00005 is not the first item for sale in ST0001.STO"
for ((i = 0; i < $(u32 "$sto" 56); i++)); do sale_item "$i"; done | grep -qx 'IT00003 1 1' ||
  fail "ST0001.STO does not sell IT00003 without end"

# ---------------------------------------------------------------------------------------
step "The kit the mod added (ADD_KIT): its rows, column and entries"
for table in KITLIST.2DA KIT.IDS WEAPPROF.2DA 25STWEAP.2DA LUABBR.2DA CLABLT01.2DA; do
  [ -f "$game/override/$table" ] || fail "ADD_KIT wrote no override/$table"
done
grep -E '^[0-9]+ +TVLANTERN ' "$game/override/KITLIST.2DA" | tr -d '\r' | show
grep -qE '^2  TVLANTERN [0-9]+ [0-9]+ [0-9]+ CLABLT01 2 0x00004000 43' "$game/override/KITLIST.2DA" ||
  fail "KITLIST.2DA has no row 2 for TVLANTERN"
grep 'TVLANTERN' "$game/override/KIT.IDS" | tr -d '\r' | show
grep -q '^0x4002 TVLANTERN' "$game/override/KIT.IDS" || fail "KIT.IDS has no entry 0x4002 TVLANTERN"
say "WEAPPROF.2DA with the kit's column:"
tr -d '\r' <"$game/override/WEAPPROF.2DA" | show
grep -q 'TVWARDEN TVLANTERN' "$game/override/WEAPPROF.2DA" || fail "WEAPPROF.2DA has no TVLANTERN column"
cmp -s "$game/override/CLABLT01.2DA" "$scratch/mod/$mod_folder/kit/clablt01.2da" ||
  fail "the kit's abilities table was not copied"

step "What component 8 compiled and extended while it installed"
# COMPILE turned TarvoDemo/d/tvguard.d into override/TVGUARD.dlg; the command-line compiler
# makes the same bytes of the same source. EXTEND_BOTTOM appended TarvoDemo/extend/tvtalk.baf
# to the game's own SC00001.BCS. (The lines shown come from the setup program's log.)
grep -E '^(Compiling|Processing|Extend|\[TVGUARD.DLG\] saved)' "$game/$setup_log" | show
dialogue="$scratch/dialogue"
mkdir -p "$dialogue"
(cd "$dialogue" && "$tarvo" --game "$pristine" "$scratch/mod/$mod_folder/d/tvguard.d" --out .) \
  >"$scratch/dialogue.out" 2>&1 || { show "$scratch/dialogue.out"; fail "compiling tvguard.d failed"; }
[ -f "$game/override/TVGUARD.dlg" ] || fail "the install wrote no override/TVGUARD.dlg"
cmp -s "$dialogue/TVGUARD.dlg" "$game/override/TVGUARD.dlg" ||
  fail "override/TVGUARD.dlg differs from what the command line compiles of tvguard.d"
say "override/TVGUARD.dlg is byte for byte what the command line compiles of tvguard.d"
run_tarvo dialogue-d "" --game . TVGUARD.DLG --out "$dialogue"
[ -f "$dialogue/TVGUARD.d" ] || fail "no decompiled dialogue at $dialogue/TVGUARD.d"
grep -v '^//' "$dialogue/TVGUARD.d" | show
grep -q '^BEGIN ~TVGUARD~' "$dialogue/TVGUARD.d" || fail "the decompiled dialogue is not TVGUARD"
run_tarvo extended "" --game . override/SC00001.BCS --nocom --out "$dialogue"
say "override/SC00001.BCS, its last block:"
awk '/^IF/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }' \
  "$dialogue/SC00001.baf" | show
tail -n 8 "$dialogue/SC00001.baf" | grep -qF 'StartDialog("TVGUARD",[PC])' ||
  fail "SC00001.BCS does not end with the demo's block"

# ---------------------------------------------------------------------------------------
step "Uninstalling everything: tarvo --uninstall --tlkout dialog.tlk $mod_tp2"
run_tarvo uninstall "" --uninstall --tlkout dialog.tlk "$mod_tp2"
grep -E '^(Removing|SUCCESSFULLY REMOVED)|^  (Deleting|Restoring)|Un-SET_STRING' \
  "$scratch/uninstall.out" | show
removed=$(grep -c '^SUCCESSFULLY REMOVED' "$scratch/uninstall.out")
[ "$removed" -eq "$expected_components" ] || fail "$removed components removed, expected $expected_components"
grep -q '^~' "$game/Tarvo.log" && { show "$game/Tarvo.log"; fail "Tarvo.log still lists installed components"; }
say "whole output: $scratch/uninstall.out"

# ---------------------------------------------------------------------------------------
step "Comparing the game folder with the pristine copy"
# Left out: the mod's own files ($mod_tp2 and the $mod_folder folder, which holds the now
# empty backup folders) and its setup program that the player copied in (with the log it
# wrote, $setup_log), and Tarvo.log, which keeps the history of what was installed and
# removed. Everything else must be there byte for byte, and nothing more: CHITIN.KEY,
# data/, override/ and the string table.
listing "$pristine" >"$scratch/pristine.list"
listing "$game" >"$scratch/game.list"
if ! cmp -s "$scratch/pristine.list" "$scratch/game.list"; then
  diff "$scratch/pristine.list" "$scratch/game.list" | show
  fail "the game folder does not hold the same files as the pristine copy"
fi
files=0
while IFS= read -r rel; do
  [ -f "$pristine/$rel" ] || continue
  [ "$rel" = ./dialog.tlk ] && continue
  cmp -s "$pristine/$rel" "$game/$rel" || fail "$rel differs from the pristine copy"
  files=$((files + 1))
done <"$scratch/pristine.list"
say "$files files identical (CHITIN.KEY, data/, override/, ...), no file added or missing"

# dialog.tlk: strings that were handed out keep their numbers for good (saved games and
# other mods may already refer to them), so uninstalling gives back every original string
# and leaves the added ones at the end. The table must be the original one, byte for byte,
# with exactly those entries appended.
p="$pristine/dialog.tlk" g="$game/dialog.tlk"
if cmp -s "$p" "$g"; then
  say "dialog.tlk identical"
else
  p_count="$(u32 "$p" 10)" g_count="$(u32 "$g" 10)"
  p_data="$(u32 "$p" 14)" g_data="$(u32 "$g" 14)"
  p_size=$(wc -c <"$p") g_size=$(wc -c <"$g")
  [ "$g_count" -eq $((p_count + added)) ] ||
    fail "dialog.tlk has $g_count strings, expected $p_count + the $added added ones"
  cmp -s -n 10 "$p" "$g" || fail "dialog.tlk header differs"
  cmp -s -n $((p_count * 26)) -i 18:18 "$p" "$g" || fail "dialog.tlk entries of the original strings differ"
  cmp -s -n $((p_size - p_data)) -i "$p_data:$g_data" "$p" "$g" || fail "dialog.tlk texts of the original strings differ"
  [ "$g_size" -ge $((p_size + added * 26)) ] || fail "dialog.tlk is too short"
  say "dialog.tlk: all $p_count original strings identical, byte for byte; the $added added strings"
  say "stay at the end (#$p_count-#$((g_count - 1))), as new string numbers are never taken back"
fi

printf '\nDEMO PASSED: installed %d components, showed the changes, uninstalled them all and got\n' "$expected_components"
printf 'every game file back byte for byte (and every original string of dialog.tlk).\n'
