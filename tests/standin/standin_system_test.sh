#!/bin/bash
# The stand-in game with the system as its d3d11.dll where the game must be
# started from outside Wine: a game folder whose path is longer than
# MAX_PATH, and longer than the system's first read of a module path (Wine's
# CreateProcess refuses an executable path that long, so the table of
# tests/host/proxy_live_test.cpp, which starts its games from inside, cannot
# have it). The system reads the game's whole path: it finds the chainload
# DLL in that folder and forwards to it, and its start-up runs (every site
# hooked, the patch applied, the marker and the pointer block written).
#
#   standin_system_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" system

long=long
while [ "${#long}" -le 420 ]; do
  long="$long/gggggggggggggggggggggggggggggggggggggggggggggggggg"
done
dir="$(game "$long")"
cp "$system_dll" "$dir/d3d11.dll"
cp "$build/tests/fake_chainload.dll" "$dir/d3d11_chainload.dll"
run "$dir" --frames 20
expect_rc "long path" 0
expect_line "long path" 'standin: frames 20, messages 3, sites ok'
for line in 'hooked 37/37' 'patch applied' 'marker set' 'pointers set'; do
  expect_line "long path" "$line"
done
calls="$(tr -d '\r' <"$dir/d3d11_chainload.dll.calls.txt" 2>/dev/null)"
grep -q '^D3D11CreateDeviceAndSwapChain ' <<<"$calls" ||
  fail "long path: the game's device creation did not reach the chainload DLL:"$'\n'"$calls"

finish "the stand-in game ran with the system in a long game path"
