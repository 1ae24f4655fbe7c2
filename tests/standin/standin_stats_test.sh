#!/bin/bash
# The Area Stats and Area Buffs windows drawn by the system inside the
# stand-in game over its scripted fight (tools/scenarios/standin_fight.txt),
# opened through kelvra.ini and placed through kelvra_imgui.ini. The
# screenshot, taken while the fight goes on, shows Area Stats' title bar and
# a damage bar per player in the player's profession colour (Alice's red
# above Bob's green: 8221 against 4300 damage), Bob's bar as long as his
# share of Alice's, and each row's icon: Alice's Elementalist, Bob's
# Soulbeast (the elite his build names); and Area Buffs' Might cell filled
# in Alice's colour for her and empty for Bob, who had no Might. The text the
# windows drew names Alice's profession and Bob's elite. Self Skills is open
# below them: it locks the own agent on the render thread while the 100 ms
# pass copies the players under the registry lock, and the checked DLL ends
# the game if either takes its locks out of order.
#
#   standin_stats_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" stats

game="$(game fight)"
mkdir -p "$game/addons/kelvra"
cp "$system_dll" "$game/d3d11.dll"
# Offline: no version check. Window 0 of each kind shown on PvE and WvW maps;
# Area Stats with its profession texts (byte 267 of its settings) beside the
# icons.
params="$(python3 -c 'import base64; print(base64.b64encode(bytes(267) + b"\1" + bytes(52)).decode())')"
printf '[session]\r\ncheck_version3=0\r\n[panel_chcli0]\r\nvisible=65792\r\nparams=%s\r\n[panel_bufftable0]\r\nvisible=65792\r\n[panel_skills]\r\nvisible=1\r\n' \
  "$params" >"$game/addons/kelvra/kelvra.ini"
# The recording extension keeps the text ImGui rendered in the last frame.
mkdir -p "$game/bin64"
cp "$build/tests/extensions/recorder.dll" "$game/bin64/recorder.dll"
printf '[recorder]\r\ndraw=0\r\ntext_log=1\r\n' >"$game/bin64/recorder.dll.ini"
# Area Stats at (100, 100), Area Buffs right of it, Self Skills below, the
# options window of a first start folded away in a corner.
printf '[Window][###chcli0]\r\nPos=100,100\r\n\r\n[Window][###bufftable0]\r\nPos=500,100\r\n\r\n[Window][###skills]\r\nPos=100,400\r\n\r\n' \
  >"$game/addons/kelvra/kelvra_imgui.ini"
printf '[Window][Options###options]\r\nPos=900,600\r\nCollapsed=1\r\n' >>"$game/addons/kelvra/kelvra_imgui.ini"
# The fight up to the last strike and a while after, still in combat.
grep -v '^until ' "$root/tools/scenarios/standin_fight.txt" >"$game/fight.txt"
echo 'until 3500' >>"$game/fight.txt"

run "$game" --scenario fight.txt --screenshot shot.png
expect_rc "fight" 0

shot="$game/shot.png"
pixel() { python3 "$root/tests/support/png_pixel.py" "$shot" "$1" "$2" | cut -d' ' -f3-; }
# The colour at (x, y) and the ends of its run along the row.
bar() { python3 "$root/tests/support/png_pixel.py" --run "$shot" "$1" "$2"; }
# The title colour and the window background, each at 0.85 over the
# stand-in's clear colour; the bars at their alpha over that background.
title=(30 35 49)
body=(24 36 51)
red=(147 47 54)   # profession 6
green=(86 138 28) # profession 4
if [ -f "$shot" ]; then
  near $(pixel 450 110) "${title[@]}" 6 || fail "Area Stats' title bar at (450, 110) is $(pixel 450 110)"
  near $(pixel 300 123) "${body[@]}" 6 || fail "Area Stats' body at (300, 123) is $(pixel 300 123)"
  # Rows 125 and 141 run above the icons, names and numbers of the two rows.
  read -r r g b alice_first alice_last < <(bar 300 125)
  near "$r" "$g" "$b" "${red[@]}" 8 || fail "Alice's bar is $r $g $b, not about ${red[*]}"
  read -r r g b bob_first bob_last < <(bar 150 141)
  near "$r" "$g" "$b" "${green[@]}" 8 || fail "Bob's bar is $r $g $b, not about ${green[*]}"
  [ "$alice_first" = "$bob_first" ] || fail "the bars start at $alice_first and $bob_first"
  [ "$((alice_last - alice_first))" -ge 300 ] || fail "Alice's bar, the longest, runs only $alice_first-$alice_last"
  # Bob's share: 4300 / 8221 of Alice's length, within two per cent.
  share="$(((bob_last - bob_first + 1) * 1000 / (alice_last - alice_first + 1)))"
  [ "$share" -ge 503 ] && [ "$share" -le 543 ] || fail "Bob's bar is ${share}/1000 of Alice's, not about 523"
  near $(pixel 400 142) "${body[@]}" 6 || fail "past Bob's bar, at (400, 142): $(pixel 400 142)"
  # The icons at the start of each row, drawn at 0.8 over the bars (the
  # built-in art: a disc in the profession's colour, an elite's with a white
  # mark). Alice's Elementalist disc (246, 138, 135) without a mark; Bob's
  # Soulbeast disc in the Ranger's colour (140, 220, 130) with its white post,
  # which the Ranger's own icon lacks.
  in_row() { python3 "$root/tests/support/png_pixel.py" --count "$shot" 104 "$1" 200 "$(($1 + 14))" "${@:2}"; }
  [ "$(in_row 124 226 120 119)" -ge 40 ] || fail "Alice's row has $(in_row 124 226 120 119) pixels of her icon's disc"
  [ "$(in_row 124 233 213 215)" -eq 0 ] || fail "Alice's row has $(in_row 124 233 213 215) pixels of an elite's mark"
  [ "$(in_row 140 129 204 110)" -ge 40 ] || fail "Bob's row has $(in_row 140 129 204 110) pixels of his icon's disc"
  [ "$(in_row 140 221 232 210)" -ge 10 ] || fail "Bob's row has $(in_row 140 221 232 210) pixels of the Soulbeast's post"
  # Area Buffs: its title bar, Alice's Might cell in her colour, Bob's empty.
  near $(pixel 540 104) "${title[@]}" 6 || fail "Area Buffs' title bar at (540, 104) is $(pixel 540 104)"
  near $(pixel 694 142) "${red[@]}" 8 || fail "Alice's Might cell at (694, 142) is $(pixel 694 142)"
  near $(pixel 694 158) "${body[@]}" 6 || fail "Bob's Might cell at (694, 158) is $(pixel 694 158)"
else
  fail "no shot.png"
fi

# What the windows drew as text in the last frame (the recording extension's
# read-back): each row names the profession, or the elite in use.
drawn="$game/bin64/recorder.dll.text.txt"
if [ -f "$drawn" ]; then
  grep -qE '^1: \(Ele\) Alice ' "$drawn" || fail "no row '1: (Ele) Alice' in the drawn text:"$'\n'"$(cat "$drawn")"
  grep -qE '^2: \(Slb\) Bob ' "$drawn" || fail "no row '2: (Slb) Bob' in the drawn text:"$'\n'"$(cat "$drawn")"
  grep -qE '^# Self Skills###skills' "$drawn" || fail "Self Skills was not drawn:"$'\n'"$(cat "$drawn")"
else
  fail "no drawn text $drawn"
fi

log="$game/addons/kelvra/kelvra.log"
expect_log_without_errors "$log"

finish "Area Stats and Area Buffs show the stand-in's fight" "$log"
