#!/bin/bash
# The squad's fight of tools/scenarios/standin_squad.txt (50 players in 10
# subgroups, one who leaves mid-fight and one who joins after, gear,
# builds, boons and conditions, three minutes against a boss and two adds) played by the stand-in game with the system as its
# d3d11.dll, with Area Stats, Area Buffs, Area Graphs and Self Stats open,
# and the own player's details window opened by its hotkey half a minute in.
# The saved log is read back against the script (standin_squad_check.cpp):
# the 50 players with accounts and subgroups, the boss's maximum health,
# attribute columns equal to what each player's gear implies, each player's
# strikes, each condition player's condition damage as its applications
# imply (the game reports no condition's ticks), the player who left and the
# one who joined mid-fight, never more
# than 50 in the squad. A screenshot in mid-fight
# shows the windows with the squad's figures: title bars where
# kelvra_imgui.ini put them, a damage bar on each of Area Stats' first rows,
# each no longer than the one above it; the squad's lines in Area Graphs;
# the own damage rate in Self Stats; the details window's damage plot and
# its skill bars, the first no shorter than the second. The figures the
# windows drew in the last frame (the recording extension's read-back) are
# those the scenario tool's fake world draws for the same script: Area
# Stats' players in the same order with the same damage and share, Area
# Buffs' uptimes of each player (Might's five stacks a player gives at once
# among them) and Self Stats' damage and healing.
#
#   standin_squad_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" squad

game="$(game fight)"
mkdir -p "$game/addons/kelvra" "$game/logs"
cp "$system_dll" "$game/d3d11.dll"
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
teardown_crash_forgive "$game"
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
  # Area Graphs at (20, 280): the squad's lines across its plot, below the
  # line of its label and maximum.
  near $(pixel 200 290) "${title[@]}" 6 || fail "Area Graphs' title bar at (200, 290) is $(pixel 200 290)"
  lines="$(vivid 100 325 530 375)"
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

# The same script in the fake world: the scenario tool's windows as it
# draws them, beside what the stand-in's windows drew at the end (the
# recording extension's read-back). Area Stats' rows, "N: name damage
# (rate, share)", by rank: the same players with the same damage and share
# (the rate is left out: the stand-in's fight lasts as long as its frames
# did, not exactly the script's time). Area Buffs' rows: the same players
# in the same order, every buff column; and Self Stats' damage and healing for the target and all
# targets: rates over the fight's time, so equal within 2% (and the last
# digit).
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

def section(lines, starts, ends, within=None):
    """The lines after the first that starts with starts, up to one that
    starts with ends (and not with within: a part of the same window)."""
    start = next((i for i, l in enumerate(lines) if l.startswith(starts)), None)
    if start is None:
        return []
    body = lines[start + 1:]
    end = next((i for i, l in enumerate(body) if l.startswith(ends) and not (within and l.startswith(within))),
               len(body))
    return body[:end]

def number(text):
    m = re.fullmatch(r'(\d+(?:\.\d+)?)([kM]?)(?:/s)?', text)
    if not m:
        return None
    return float(m.group(1)) * {'': 1, 'k': 1e3, 'M': 1e6}[m.group(2)], len(m.group(1).split('.')[1]) if '.' in m.group(1) else 0, m.group(2)

def near(drawn, fake):
    """Two rates as drawn: within 2%, or within the last digit shown."""
    a, b = number(drawn), number(fake)
    if a is None or b is None:
        return False
    unit = {'': 1, 'k': 1e3, 'M': 1e6}[b[2]] * 10 ** -b[1]
    return abs(a[0] - b[0]) <= max(0.02 * b[0], unit)

fake_lines = open(3).read().splitlines()
drawn_lines = open(sys.argv[1]).read().splitlines()
failures = []

# Area Stats, by rank.
row = re.compile(r'^\s*(\d+): (\S+)(?: (\d[\d.]*[kM]?) \(\S+ (\d+%)\))?')
def ranks(lines):
    out = {}
    for line in lines:
        m = row.match(line)
        if m:
            out[int(m.group(1))] = m.groups()[1:]
    return out
fake = ranks(section(fake_lines, '== Area Stats window 0 as drawn', '=='))
drawn = ranks(section(drawn_lines, '# Damage###chcli0/', '#'))
figures = 0
for rank in sorted(fake):
    name, damage, share = fake[rank]
    if rank not in drawn:
        failures.append(f'Area Stats: row {rank} ({name} {damage} {share} in the fake world) not drawn')
        continue
    got = drawn[rank]
    if got[0] != name:
        failures.append(f'Area Stats: row {rank} is {got[0]}, {name} in the fake world')
    # A row whose text the read-back split keeps only its name.
    elif got[1] is not None:
        figures += 1
        if got[1] != damage or got[2] != share:
            failures.append(f'Area Stats: {name} drawn with {got[1]} {got[2]}, {damage} {share} in the fake world')
print(f'stats rows {len(fake)} figures {figures}')

# Area Buffs, by player: "N: name v1 v2 ..." under a header of abbreviations.
def buff_rows(lines):
    header, out = None, {}
    for line in lines:
        words = line.split()
        if words and header is None and all(re.fullmatch(r'[a-z]{1,4}', w) for w in words):
            header = words
        if len(words) >= 2 and re.fullmatch(r'\d+:', words[0]):
            out[words[1]] = (int(words[0][:-1]), words[2:])
    return header or [], out
fake_header, fake_buffs = buff_rows(section(fake_lines, '== Area Buffs window 0', 'Area Graphs'))
drawn_header, drawn_buffs = buff_rows(section(drawn_lines, '# Area Buffs###bufftable0', '# ', '# Area Buffs###bufftable0/'))
if fake_header != drawn_header:
    failures.append(f'Area Buffs: columns {drawn_header} drawn, {fake_header} in the fake world')
# Both list the players by subgroup, so in the same order.
drawn_order = sorted(drawn_buffs, key=lambda name: drawn_buffs[name][0])
fake_order = sorted(fake_buffs, key=lambda name: fake_buffs[name][0])
if drawn_order != fake_order:
    failures.append(f'Area Buffs: players {drawn_order} drawn, {fake_order} in the fake world')
cells = nonzero = 0
for name, (_, values) in fake_buffs.items():
    got = drawn_buffs.get(name, (0, None))[1]
    # Rows split by the read-back are not compared.
    if got is None or len(got) != len(fake_header) or len(values) != len(fake_header):
        continue
    for column, want, have in zip(fake_header, values, got):
        cells += 1
        nonzero += want != '0'
        if not near(have, want):
            failures.append(f'Area Buffs: {name}, {column}: drawn as {have}, {want} in the fake world')
print(f'buff cells {cells} nonzero {nonzero}')

# Self Stats: the log of the fake world writes the window column by column (the
# labels, the target column, the all-targets column); the read-back row by
# row.
fake_self = [w for l in section(fake_lines, 'Self Stats', 'Detail:') for w in l.split() if number(w)]
drawn_self = {}
for line in section(drawn_lines, '# Self Stats###dps', '#'):
    words = line.split()
    if len(words) == 3 and words[0] in ('damage', 'healing'):
        drawn_self[words[0]] = words[1:]
read = 0
if len(fake_self) == 4:
    want = {'damage': [fake_self[0], fake_self[2]], 'healing': [fake_self[1], fake_self[3]]}
    for label, columns in drawn_self.items():
        for which, have, w in zip(('target', 'all targets'), columns, want[label]):
            read += 1
            if not near(have, w):
                failures.append(f'Self Stats: {label} on {which} drawn as {have}, {w} in the fake world')
    if want['damage'][1] in ('0', '0/s', '0.0/s'):
        failures.append('Self Stats: the own damage is 0 in the fake world')
else:
    failures.append(f'Self Stats: the figures in the fake world are {fake_self}')
print(f'self figures {read}')
for f in failures:
    print('FAIL: ' + f)
COMPARE
)"
  grep '^FAIL: ' <<<"$compared"
  failures=$((failures + $(grep -c '^FAIL: ' <<<"$compared")))
  read -r _ _ rows _ figures < <(grep '^stats rows ' <<<"$compared")
  [ "${rows:-0}" -ge 10 ] || fail "the fake world's Area Stats has ${rows:-no} rows:"$'\n'"$fake"
  [ "${figures:-0}" -ge 3 ] || fail "only ${figures:-no} of Area Stats' drawn rows could be read whole:"$'\n'"$(cat "$drawn")"
  read -r _ _ cells _ nonzero < <(grep '^buff cells ' <<<"$compared")
  [ "${cells:-0}" -ge 8 ] && [ "${nonzero:-0}" -ge 4 ] ||
    fail "only ${cells:-no} Area Buffs cells (${nonzero:-no} not 0) could be compared:"$'\n'"$(cat "$drawn")"$'\n'"$fake"
  read -r _ _ self < <(grep '^self figures ' <<<"$compared")
  [ "${self:-0}" -ge 2 ] || fail "only ${self:-no} Self Stats figures could be compared:"$'\n'"$(cat "$drawn")"
else
  fail "no drawn text $drawn"
fi

log="$game/addons/kelvra/kelvra.log"
expect_log_without_errors "$log"

finish "the squad's fight was saved as $zevtc and reads as its script" "$log"
