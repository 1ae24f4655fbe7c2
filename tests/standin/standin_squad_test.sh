#!/bin/bash
# The squad's fight of tools/scenarios/standin_squad.txt (50 players in 10
# subgroups, one who leaves mid-fight and one who joins after, gear,
# builds, boons and conditions, three minutes against a boss and two adds) played by the stand-in game with the system as its
# d3d11.dll, with Area Stats, Area Buffs, Area Graphs and Self Stats open,
# and the own player's details window opened by its hotkey half a minute in.
# The saved log is read back against the script (standin_squad_check.cpp):
# the 50 players with accounts and subgroups, the boss's maximum health,
# attribute columns equal to what each player's gear implies, each player's
# strikes, the player who left and the one who joined mid-fight, never more
# than 50 in the squad. A screenshot in mid-fight
# shows the windows with the squad's figures: title bars where
# kelvra_imgui.ini put them, a damage bar on each of Area Stats' first rows,
# each no longer than the one above it; the squad's lines in Area Graphs;
# the own damage rate in Self Stats; the details window's damage plot and
# its skill bars, the first no shorter than the second. The figures Area
# Stats drew in the last frame (the recording extension's read-back) are
# those the scenario tool's fake world draws for the same script: the same
# players in the same order with the same damage and share.
#
#   standin_squad_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" squad

game="$(game fight)"
mkdir -p "$game/addons/kelvra" "$game/logs"
cp "$build/kelvra.dll" "$game/d3d11.dll"
cp "$build/tests/standin_squad_check.exe" "$game/"
# The recording extension keeps the text the windows drew in the last frame.
mkdir -p "$game/bin64"
cp "$build/tests/extensions/recorder.dll" "$game/bin64/recorder.dll"
printf '[recorder]\r\ndraw=0\r\ntext_log=1\r\n' >"$game/bin64/recorder.dll.ini"
cp "$root/tools/scenarios/standin_squad.txt" "$game/squad.txt"
# Half a minute in, the player opens its own details window: Shift+Alt+S.
printf 'at 30000 window keystate 5\nat 30100 window keydown 0x53\nat 30200 window keyup 0x53\nat 30300 window keystate 0\n' \
  >>"$game/squad.txt"
logs_windows="$(cd "$game/logs" && WINEPREFIX="${KELVRA_WINEPREFIX:-}" winepath -w . 2>/dev/null | tr -d '\r')"
[ -n "$logs_windows" ] || logs_windows='Z:'"$(echo "$game/logs" | tr / '\\')"
# Offline: no version check; saving on, the logs in the game folder. Area
# Stats, Area Buffs and Area Graphs shown, Self Stats at the top right.
{
  printf '[session]\r\ncheck_version3=0\r\nboss_encounter_saving=1\r\nminimum_log_duration=2\r\n'
  printf 'boss_encounter_path=%s\r\n' "$logs_windows"
  printf '[panel_chcli0]\r\nvisible=65792\r\n[panel_bufftable0]\r\nvisible=65792\r\n'
  printf '[panel_squad]\r\nvisible=1\r\n'
  printf '[panel_dps]\r\nvisible=1\r\nsubpage=1\r\na=256\r\nx=10\r\ny=10\r\n'
} >"$game/addons/kelvra/kelvra.ini"
# The details window is the ninth panel the system makes in this set-up.
printf '[Window][###chcli0]\r\nPos=20,60\r\n\r\n[Window][###bufftable0]\r\nPos=440,60\r\n\r\n[Window][###squad]\r\nPos=20,280\r\n\r\n%b%b' \
  '[Window][###detail8]\r\nPos=560,290\r\n\r\n' \
  '[Window][Options###options]\r\nPos=900,600\r\nCollapsed=1\r\n' >"$game/addons/kelvra/kelvra_imgui.ini"

# A minute into the fight for the screenshot; the save after the fight's
# three minutes may take a while on a busy machine.
out="$(cd "$game" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
  timeout 600 "$root/scripts/wine-run" ./kelvra_standin.exe --scenario squad.txt \
  --screenshot-at 60000 shot.png --until-saved 120 | tr -d '\r')"
rc=$?
expect_rc "the squad's fight" 0
expect_line "all hooks" "hooked 37/37"
expect_line "the details hotkey" "window 0x0100 0x53 reached 0x0000 0x53"
expect_match "the sites" 'standin: frames [0-9]+, messages [0-9]+, sites ok'
saved="$(grep -E '^log ' <<<"$out")"
grep -qE '^log evtc: <c=#60FF60>.*\.zevtc saved</c>$' <<<"$saved" || fail "the log was not saved: '$saved'"

zevtc="$(find "$game/logs" -name '*.zevtc' | head -1)"
if [ -z "$zevtc" ]; then
  fail "no .zevtc below $game/logs"
else
  check="$(cd "$game" && KELVRA_WINE_CAPTURE=1 "$root/scripts/wine-run" ./standin_squad_check.exe \
    "${zevtc#"$game"/}" squad.txt | tr -d '\r')"
  crc=$?
  echo "$check"
  [ "$crc" = 0 ] || fail "the log's content (above)"
fi

shot="$game/shot.png"
pixel() { python3 "$root/tests/support/png_pixel.py" "$shot" "$1" "$2" | cut -d' ' -f3-; }
bar() { python3 "$root/tests/support/png_pixel.py" --run "$shot" "$1" "$2"; }
# The title colour and the window background over the stand-in's clear
# colour, as the stats test measures them.
title=(30 35 49)
body=(24 36 51)
if [ -f "$shot" ]; then
  near $(pixel 300 70) "${title[@]}" 6 || fail "Area Stats' title bar at (300, 70) is $(pixel 300 70)"
  near $(pixel 520 64) "${title[@]}" 6 || fail "Area Buffs' title bar at (520, 64) is $(pixel 520 64)"
  # Area Stats' rows are 16 pixels apart from y 86 (the line above each
  # row's text): the first five each hold a bar in the player's profession
  # colour, sorted, so none ends right of the one above (the first cell of
  # a row may differ in colour, so the bars' right ends are compared).
  previous=100000
  for row in 0 1 2 3 4; do
    y=$((86 + 16 * row))
    read -r r g b first last < <(bar 200 "$y")
    if near "$r" "$g" "$b" "${body[@]}" 6; then
      fail "Area Stats' row $row at y $y has no bar"
      continue
    fi
    [ "$last" -le "$previous" ] || fail "Area Stats' row $row's bar ends at $last, right of the row above ($previous)"
    previous=$last
  done
  # Coloured pixels (not the greys of text, grid and background) in a
  # rectangle: the lines and bars the windows draw from the squad's figures.
  vivid() { python3 "$root/tests/support/png_pixel.py" --vivid "$shot" "$@"; }
  # Area Graphs at (20, 280): the squad's lines across its plot.
  near $(pixel 200 290) "${title[@]}" 6 || fail "Area Graphs' title bar at (200, 290) is $(pixel 200 290)"
  lines="$(vivid 100 305 530 322)"
  [ "$lines" -ge 500 ] || fail "Area Graphs' plot has $lines coloured pixels"
  # Self Stats at the top right: the own damage rate, a number of several
  # digits where an idle one reads "0/s" (about 40 pixels of text).
  near $(pixel 1150 20) "${title[@]}" 6 || fail "Self Stats' title bar at (1150, 20) is $(pixel 1150 20)"
  rate="$(python3 "$root/tests/support/png_pixel.py" --count "$shot" 1195 36 1265 48 204 204 212)"
  [ "$rate" -ge 70 ] || fail "Self Stats' damage rate has $rate pixels of text"
  # The details window at (560, 290): its damage plot right of the summary,
  # and the skill bars below it, the first (the larger) no shorter.
  near $(pixel 800 300) "${title[@]}" 6 || fail "the details window's title bar at (800, 300) is $(pixel 800 300)"
  plot="$(vivid 780 315 1279 488)"
  [ "$plot" -ge 300 ] || fail "the details window's plot has $plot coloured pixels"
  first_skill="$(vivid 745 496 1279 497)"
  second_skill="$(vivid 745 513 1279 514)"
  [ "$second_skill" -ge 100 ] || fail "the details window's second skill bar has $second_skill coloured pixels"
  [ "$first_skill" -ge "$second_skill" ] ||
    fail "the details window's first skill bar ($first_skill pixels) is shorter than the second ($second_skill)"
else
  fail "no shot.png"
fi

# The same script in the fake world: the scenario tool's Area Stats rows,
# "N: name damage (rate, share)", beside the rows the stand-in's windows
# drew at the end. The rate is left out: the stand-in's fight lasts as long
# as its frames did, not exactly the script's time.
tool="$games/tool"
mkdir -p "$tool"
cp "$build/tools/scenario.exe" "$game/squad.txt" "$tool/"
fake="$(cd "$tool" && KELVRA_WINE_CAPTURE=1 timeout 300 "$root/scripts/wine-run" ./scenario.exe squad.txt | tr -d '\r')"
# The squad holds 50 at the end, the joiner in the leaver's stead.
listed="$(sed -n 's/^== Area Stats window 0 after the window-data pass: \([0-9]*\) players$/\1/p' <<<"$fake")"
[ "${listed:-0}" = 50 ] || fail "the fake world's Area Stats lists ${listed:-no} players, not the squad's 50"
drawn="$game/bin64/recorder.dll.text.txt"
if [ -f "$drawn" ]; then
  compared="$(python3 - "$drawn" 3<<<"$fake" <<'COMPARE'
import re, sys
row = re.compile(r'^\s*(\d+): (\S+)(?: (\d[\d.]*[kM]?) \(\S+ (\d+%)\))?')
def rows(lines):
    out = {}
    for line in lines:
        m = row.match(line)
        if m:
            out[int(m.group(1))] = m.groups()[1:]
    return out
fake_lines = open(3).read().splitlines()
start = next((i for i, l in enumerate(fake_lines) if l.startswith('== Area Stats window 0 as drawn')), None)
fake = rows(fake_lines[start + 1:][:next((i for i, l in enumerate(fake_lines[start + 1:]) if l.startswith('==')), None)]) if start is not None else {}
drawn_lines = open(sys.argv[1]).read().splitlines()
section = [i for i, l in enumerate(drawn_lines) if l.startswith('# Damage###chcli0/')]
drawn = {}
if section:
    body = drawn_lines[section[0] + 1:]
    drawn = rows(body[:next((i for i, l in enumerate(body) if l.startswith('#')), len(body))])
figures = 0
for rank in sorted(fake):
    name, damage, share = fake[rank]
    if rank not in drawn:
        print(f'FAIL: row {rank} ({name} {damage} {share} in the fake world) not drawn')
        continue
    got = drawn[rank]
    if got[0] != name:
        print(f'FAIL: row {rank} is {got[0]}, {name} in the fake world')
    # A row whose text the read-back split keeps only its name.
    elif got[1] is not None:
        figures += 1
        # The share may differ by a point, rounded from the squad's total:
        # the two worlds still value the condition players' estimated
        # damage a little differently (some 2% of theirs), which moves the
        # total but none of these rows' damage.
        if got[1] != damage or abs(int(got[2][:-1]) - int(share[:-1])) > 1:
            print(f'FAIL: {name} drawn with {got[1]} {got[2]}, {damage} {share} in the fake world')
print(f'rows {len(fake)} figures {figures}')
COMPARE
)"
  grep '^FAIL: ' <<<"$compared" | sed 's/^FAIL: //' | while read -r line; do echo "FAIL: Area Stats: $line"; done
  failures=$((failures + $(grep -c '^FAIL: ' <<<"$compared")))
  read -r _ rows _ figures < <(grep '^rows ' <<<"$compared")
  [ "${rows:-0}" -ge 10 ] || fail "the fake world's Area Stats has ${rows:-no} rows:"$'\n'"$fake"
  [ "${figures:-0}" -ge 3 ] || fail "only ${figures:-no} of Area Stats' drawn rows could be read whole:"$'\n'"$(cat "$drawn")"
else
  fail "no drawn text $drawn"
fi

log="$game/addons/kelvra/kelvra.log"
expect_log_without_errors "$log"

finish "the squad's fight was saved as $zevtc and reads as its script" "$log"
