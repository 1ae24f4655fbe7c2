#!/bin/bash
# The overlay inside the stand-in game, with the system as its d3d11.dll:
# on a first start the options window is drawn into the back buffer (the
# screenshot shows its title bar in the appearance's title colour over the
# game's clear colour), and real window messages sent on the game's window
# thread get the system's answers: a click on the window is hidden from the
# game, the hotkeys need both modifiers and reach the game as WM_NULL,
# Escape closes one window and then reaches the game, and a click elsewhere
# reaches the game.
#
#   standin_overlay_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" overlay

game="$(game input)"
mkdir -p "$game/addons/kelvra"
cp "$system_dll" "$game/d3d11.dll"
# Offline: no version check; Escape closes windows (off by default).
printf '[session]\r\ncheck_version3=0\r\nwindow_fastclose=1\r\n' >"$game/addons/kelvra/kelvra.ini"
# The options window where no other window opens on a first start.
printf '[Window][Options###options]\r\nPos=600,300\r\nCollapsed=0\r\n' >"$game/addons/kelvra/kelvra_imgui.ini"
# (640, 365) lies in the options window's body, (1200, 200) on no window
# (the whole options window reaches from x 600 to past 1100 and down to the
# bottom).
# The script's clock does not say what the system has done: a stalled frame
# on a busy machine plays a move and the click after it before ImGui has
# seen the move. So the script waits for the system's frames: for the
# options window drawn before the mouse moves onto it, and for frames that
# applied a move before the click that depends on it. The display's pointer
# moved over the options window (as the X pointer resting there reaches the
# window when the display gets to it) must not reach the overlay: the
# stand-in passes its script's input alone.
cat >"$game/input.txt" <<'SCRIPT'
player Alice self squad 1 profession 6
at 800 window frames 3
at 800 window mousemove 0 0x16D0280
at 800 window frames 2
at 1300 window lbuttondown 1 0x16D0280
at 1400 window lbuttonup 0 0x16D0280
at 1500 window keystate 5
at 1600 window keydown 0x48
at 1700 window keydown 0x48
at 1800 window keystate 1
at 1900 window keydown 0x48
at 2000 window keystate 0
at 2100 window keydown 0x1B
at 2200 window keydown 0x1B
at 2300 window keystate 5
at 2400 window syskeydown 0x54
at 2500 window keystate 0
at 2600 window frames 2
at 2600 window mousemove 0 0xC804B0
at 2600 window frames 2
at 2700 window cursor 640 365
at 2700 window frames 2
at 3100 window lbuttondown 1 0xC804B0
at 3200 window lbuttonup 0 0xC804B0
until 3600
SCRIPT

run "$game" --scenario input.txt --screenshot shot.png
expect_rc "input" 0

# What reached the game's window procedure for each message, in order.
expected=(
  'window 0x0200 0x0 reached 0x0200 0x0'    # a move is fed and passed on
  'window 0x0201 0x1 reached nothing'       # the press on the window: ImGui's
  'window 0x0202 0x0 reached nothing'       # and its release
  'window 0x0100 0x48 reached 0x0000 0x48'  # Shift+Alt+H hides
  'window 0x0100 0x48 reached 0x0000 0x48'  # and shows again
  'window 0x0100 0x48 reached 0x0100 0x48'  # Shift alone: the game's key
  'window 0x0100 0x1b reached 0x0000 0x1b'  # Escape closes the options window
  'window 0x0100 0x1b reached 0x0100 0x1b'  # nothing left: the game's Escape
  'window 0x0104 0x54 reached 0x0000 0x54'  # Shift+Alt+T opens it again
  'window 0x0200 0x0 reached 0x0200 0x0'
  'window 0x0201 0x1 reached 0x0201 0x1'    # a click on no window is the game's
  'window 0x0202 0x0 reached 0x0202 0x0'
)
expect_match "input" 'display input ignored [0-9]+'
mapfile -t seen < <(grep '^window ' <<<"$out")
if [ "${#seen[@]}" -ne "${#expected[@]}" ]; then
  fail "${#seen[@]} window lines, not ${#expected[@]}"
fi
for i in "${!expected[@]}"; do
  [ "${seen[$i]:-}" = "${expected[$i]}" ] || fail "message $((i + 1)): '${seen[$i]:-}', not '${expected[$i]}'"
done

# The options window's title bar at (690, 308): the appearance's title colour
# (0.10, 0.09, 0.12) at 0.85 over the clear colour (51, 102, 153) gives
# about (29, 35, 49); far from it, the clear colour alone.
if [ -f "$game/shot.png" ]; then
  read -r w h r g b < <(python3 "$root/tests/support/png_pixel.py" "$game/shot.png" 690 308)
  near "$r" "$g" "$b" 29 35 49 8 || fail "the title bar is $r $g $b, not about 29 35 49"
  read -r w h r g b < <(python3 "$root/tests/support/png_pixel.py" "$game/shot.png" 300 650)
  near "$r" "$g" "$b" 51 102 153 2 || fail "away from the window: $r $g $b, not the clear colour"
else
  fail "no shot.png"
fi

log="$game/addons/kelvra/kelvra.log"
if [ -f "$log" ]; then
  for bad in 'failed to create swapchain' 'present never called' 'unexpected window class' 'no window in swapchain'; do
    grep -q "$bad" "$log" && fail "kelvra.log: $(grep "$bad" "$log")"
  done
  grep -q 'info: game exit' "$log" || fail "no game exit in kelvra.log"
else
  fail "no kelvra.log"
fi

finish "the overlay draws in the stand-in game and answers its input" "$log"
