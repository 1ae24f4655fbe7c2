#!/bin/bash
# The stand-in game with the system as its d3d11.dll, in a fresh game folder
# of the build tree: a scripted fight runs through the system's hooks (every
# site hooked, the patch applied, the marker and the pointer block written,
# the sites' registers kept), and the system's kelvra.log names no missing
# pattern.
#
#   standin_system_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELVRA_BINARY_DIR:?the build folder}"
[ -n "${DISPLAY:-}" ] || exec "$root/scripts/with-xvfb" bash "$0" "$@"

game="$build/standin_games/system"
rm -rf "$game"
mkdir -p "$game"
cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$game/"
cp "$build/kelvra.dll" "$game/d3d11.dll"
cat >"$game/fight.txt" <<'SCRIPT'
skill 5492 plain Fireball
player Alice self squad 1 profession 6
npc Foe species 15438 hostile health 5000 called Boss
at 0 enter Alice Foe
at 50 hit Alice Foe 100 skill 5492
at 100 kill Foe by Alice skill 5492
until 400
SCRIPT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out="$(cd "$game" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
  timeout 120 "$root/scripts/wine-run" ./kelvra_standin.exe --scenario fight.txt --screenshot shot.png |
  tr -d '\r')"
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc"
for line in 'hooked 37/37' 'patch applied' 'marker set' 'pointers set' 'screenshot shot.png'; do
  grep -qxF "$line" <<<"$out" || fail "no line '$line'"
done
grep -qxE 'standin: frames [0-9]+, messages 5, sites ok' <<<"$out" || fail "no line of 5 messages with the sites ok"
grep -qxE 'module .*\\system\\d3d11\.dll' <<<"$out" || fail "the system is not the game's d3d11.dll"
log="$game/addons/kelvra/kelvra.log"
if [ -f "$log" ]; then
  if grep -q "couldn't find" "$log"; then
    fail "kelvra.log names missing patterns:"$'\n'"$(grep "couldn't find" "$log")"
  fi
else
  fail "no kelvra.log"
fi

if [ "$failures" -ne 0 ]; then
  echo "$out"
  echo "$failures failure(s)"
  exit 1
fi
echo "the stand-in game ran with the system"
