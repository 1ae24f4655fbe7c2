#!/bin/bash
# The stand-in game run live under Wine, each case in a fresh game folder of
# the build tree: its labels; bad options and script lines refused before
# any window; a run with Wine's own d3d11 (no hook, the screenshot a
# 1280x720 PNG of the clear colour); a scripted fight whose messages and
# window messages it reports; and runs with the pattern table's hooks
# installed by a test d3d11.dll (every site hooked, the patch applied, the
# sites' registers kept), once with a handler that breaks a register.
#
#   standin_live_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

# The stand-in draws: without a display of its own, a private Xvfb.
[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" live

# The pixel at (x, y) of a PNG of 8-bit RGB or RGBA as "width height r g b".
png_pixel() {
  python3 "$root/tests/support/png_pixel.py" "$1" "$2" "$3"
}

# ---- the labels -----------------------------------------------------------------

dir="$(game labels)"
run "$dir" --labels
expect_rc labels 0
rows="$(grep -cE '^row [0-9]+ (hook|function|rel32|copy|patch|walk-forward|walk-back) target 0x[0-9a-f]+ ' <<<"$out")"
[ "$rows" = 70 ] || fail "labels: $rows label lines, not 70"
order="$(awk '{ if ($2 != NR - 1) { print "row " $2 " on line " NR; exit } }' <<<"$out")"
[ -z "$order" ] || fail "labels: out of order: $order"
expect_match labels 'row 0 hook target 0x1000 address 0x1006 pointers 0x0001 calls 0x0000 preserved 0x[0-9a-f]{4}'
expect_line labels 'row 68 copy target '"$(awk '$2 == 68 { print $5 }' <<<"$out")"' value 0x68'

# ---- refused before any window: no display at all, so a window would fail --------

dir="$(game refused)"
printf 'player A self\nat 10 hitt A A 5 skill 1\n' >"$dir/bad.txt"
while IFS='|' read -r args expected; do
  out="$(cd "$dir" && env -u DISPLAY KELVRA_WINE_CAPTURE=1 "$root/scripts/wine-run" ./kelvra_standin.exe $args |
    tr -d '\r')"
  rc=$?
  expect_rc "refused '$args'" 2
  [ "$out" = "$expected" ] || fail "refused '$args': printed '$out', not '$expected'"
done <<'CASES'
--frames x|standin: --frames needs a number of frames, not 'x'
--frames 0|standin: --frames needs a number of frames, not '0'
--marker 123|standin: --marker needs a byte in hexadecimal, not '123'
--bogus|standin: unknown option '--bogus'
--scenario|standin: unknown option '--scenario'
--scenario bad.txt|line 2: unknown action hitt
--scenario missing.txt|cannot open missing.txt
CASES

# ---- Wine's own d3d11: nothing hooked; the screenshot --------------------------------

dir="$(game plain)"
run "$dir" --frames 20 --screenshot shot.png
expect_rc plain 0
expect_line plain 'standin: frames 20, messages 3, sites ok'
expect_line plain 'hooked 0/37'
expect_line plain 'patch absent'
expect_line plain 'marker clear'
expect_line plain 'pointers clear'
expect_line plain 'screenshot shot.png'
expect_match plain 'module [A-Z]:\\windows\\system32\\d3d11\.dll'
expect_match plain 'module .*\\standin_world\.dll'
if [ -f "$dir/shot.png" ]; then
  pixel="$(png_pixel "$dir/shot.png" 640 360)"
  [ "$pixel" = "1280 720 51 102 153" ] || fail "plain: screenshot mid-image '$pixel', not 1280x720 of 51 102 153"
else
  fail "plain: no shot.png"
fi

run "$dir" --dxgi --frames 5 --marker 55
expect_rc "plain --dxgi" 0
expect_line "plain --dxgi" 'standin: frames 5, messages 3, sites ok'
expect_line "plain --dxgi" 'marker clear'
expect_match "plain --dxgi" 'module [A-Z]:\\windows\\system32\\dxgi\.dll'

dir="$(game marker)"
run "$dir" --frames 2 --marker 90
expect_line "marker 90" 'marker set'

# ---- a scripted fight with window messages ----------------------------------------

fight() {
  cat >"$1/fight.txt" <<'SCRIPT'
map pve
skill 740 boon Might
skill 5492 plain Fireball
skill 736 condition Bleeding
player Alice self squad 1 profession 6 at 0 0 0
player Bob squad 1 profession 4 at 10 0 0
npc Foe species 15438 hostile health 5000 at 100 0 0 called Boss
at 0 enter Alice Bob Foe
at 20 hit Alice Foe 100 skill 5492 crit
at 30 buff Bob Alice skill 740 duration 1000 stack 1
at 40 remove Alice skill 740 by Bob
at 50 window keydown 0x1B
at 60 window char 97 0x1
at 70 target Foe
at 80 breakbar Alice Foe 150 skill 5492
at 90 local Alice Foe 100 skill 5492
at 95 tick Alice Foe 70 skill 736
at 95 tick Bob Foe 60 skill 736
at 100 kill Foe by Alice skill 5492
at 110 leave Foe
at 120 exit Alice Bob
until 300
SCRIPT
}

dir="$(game fight)"
fight "$dir"
run "$dir" --scenario fight.txt
expect_rc fight 0
# The session's three messages, then hit, buff, removal, breakbar and kill;
# a condition's ticks are no messages of the game's.
expect_match fight 'standin: frames [0-9]+, messages 8, sites ok'
expect_line fight 'window 0x0100 0x1b reached 0x0100 0x1b'
expect_line fight 'window 0x0102 0x61 reached 0x0102 0x61'
frames="$(sed -n 's/^standin: frames \([0-9]*\),.*/\1/p' <<<"$out")"
# The frame loop runs on through the script; how many frames fit in 300 ms
# depends on the machine's load, so only that there were several.
[ "${frames:-0}" -ge 3 ] || fail "fight: $frames frames for a script of 300 ms"

# ---- the pattern table's hooks, installed by the test d3d11 -------------------------

dir="$(game attached)"
cp "$build/tests/standin_attach.dll" "$dir/d3d11.dll"
fight "$dir"
run "$dir" --frames 20
expect_rc attached 0
expect_line attached 'standin: frames 20, messages 3, sites ok'
expect_line attached 'hooked 37/37'
expect_line attached 'patch applied'
expect_match attached 'module .*\\attached\\d3d11\.dll'
# The game functions the pattern table found, called through the system's
# gateways: the stand-in's thunks reach its world, row 60's level functions
# scale (and the system refuses a level past the table).
calls="$(tr -d '\r' <"$dir/standin_attach_calls.txt" 2>/dev/null)"
expected_calls="level 0 50 600
level 3 1 440
level 0 101 0
build 151000
framerate 60
ping 1 40 42"
[ "$calls" = "$expected_calls" ] || fail "attached: the game functions gave:"$'\n'"$calls"
run "$dir" --scenario fight.txt
expect_rc "attached fight" 0
expect_match "attached fight" 'standin: frames [0-9]+, messages 8, sites ok'
expect_line "attached fight" 'hooked 37/37'

# A frame-start handler that changes rbx, which the game keeps across that
# site: the stand-in's check of its sites fails.
dir="$(game corrupted)"
cp "$build/tests/standin_attach.dll" "$dir/d3d11.dll"
echo 26 >"$dir/standin_attach_corrupt.txt"
run "$dir" --frames 10
expect_rc corrupted 1
expect_line corrupted 'standin: frames 10, messages 3, sites FAILED'
expect_line corrupted 'hooked 37/37'

finish "all stand-in cases passed"
