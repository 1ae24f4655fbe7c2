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

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELVRA_BINARY_DIR:?the build folder}"
[ -n "${DISPLAY:-}" ] || exec "$root/scripts/with-xvfb" bash "$0" "$@"

game="$build/standin_games/overlay"
rm -rf "$game"
mkdir -p "$game/addons/kelvra"
cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$game/"
cp "$build/kelvra.dll" "$game/d3d11.dll"
# Escape closes windows (off by default).
printf '[session]\r\nwindow_fastclose=1\r\n' >"$game/addons/kelvra/kelvra.ini"
# (100, 125) lies in the options window's body, (1100, 400) on no window.
cat >"$game/input.txt" <<'SCRIPT'
player Alice self squad 1 profession 6
at 300 window mousemove 0 0x7D0064
at 400 window lbuttondown 1 0x7D0064
at 450 window lbuttonup 0 0x7D0064
at 500 window keystate 5
at 550 window keydown 0x48
at 600 window keydown 0x48
at 650 window keystate 1
at 700 window keydown 0x48
at 750 window keystate 0
at 800 window keydown 0x1B
at 850 window keydown 0x1B
at 900 window keystate 5
at 950 window syskeydown 0x54
at 1000 window keystate 0
at 1050 window mousemove 0 0x190044C
at 1150 window lbuttondown 1 0x190044C
at 1200 window lbuttonup 0 0x190044C
until 1500
SCRIPT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out="$(cd "$game" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
  timeout 120 "$root/scripts/wine-run" ./kelvra_standin.exe --scenario input.txt --screenshot shot.png |
  tr -d '\r')"
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc"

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
mapfile -t seen < <(grep '^window ' <<<"$out")
if [ "${#seen[@]}" -ne "${#expected[@]}" ]; then
  fail "${#seen[@]} window lines, not ${#expected[@]}"
fi
for i in "${!expected[@]}"; do
  [ "${seen[$i]:-}" = "${expected[$i]}" ] || fail "message $((i + 1)): '${seen[$i]:-}', not '${expected[$i]}'"
done

# The options window's title bar at (550, 68), right of the Area Stats
# window that opens at the same place below it: the appearance's title colour
# (0.10, 0.09, 0.12) at 0.85 over the clear colour (51, 102, 153) gives
# about (29, 35, 49); far from it, the clear colour alone.
near() { # r g b er eg eb tolerance
  local d
  for d in "$(($1 - $4))" "$(($2 - $5))" "$(($3 - $6))"; do
    [ "${d#-}" -le "$7" ] || return 1
  done
}
if [ -f "$game/shot.png" ]; then
  read -r w h r g b < <(python3 "$root/tests/support/png_pixel.py" "$game/shot.png" 550 68)
  near "$r" "$g" "$b" 29 35 49 8 || fail "the title bar is $r $g $b, not about 29 35 49"
  read -r w h r g b < <(python3 "$root/tests/support/png_pixel.py" "$game/shot.png" 900 600)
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

if [ "$failures" -ne 0 ]; then
  echo "$out"
  [ -f "$log" ] && tr -d '\r' <"$log"
  echo "$failures failure(s)"
  exit 1
fi
echo "the overlay draws in the stand-in game and answers its input"
