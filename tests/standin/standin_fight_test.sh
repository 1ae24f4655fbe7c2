#!/bin/bash
# The fight of tools/scenarios/standin_fight.txt, played by the stand-in game
# with the system as its d3d11.dll and reaching the system only through the
# game's code sites and messages: a buff and strikes on a marked boss, the
# fight ended by the system's fight tick and saved as a .zevtc log, which
# the checker reads back (the buff's skill, stack and duration, a strike's
# value and skill, the boss's maximum health). kelvra.log has no error line.
#
#   standin_fight_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELVRA_BINARY_DIR:?the build folder}"
[ -n "${DISPLAY:-}" ] || exec "$root/scripts/with-xvfb" bash "$0" "$@"
. "$root/tests/standin/teardown_crash.sh"

game="$build/standin_games/fight"
rm -rf "$game"
mkdir -p "$game/addons/kelvra" "$game/logs"
cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$game/"
# The product's DLL with the lock order checked (standin_games.sh).
cp "$build/tests/kelvra_checked.dll" "$game/d3d11.dll"
cp "$build/tests/standin_fight_check.exe" "$game/"
# Saving on, the short fight long enough, the logs in the game folder; the
# folder is offline, so no version check.
logs_windows="$(cd "$game/logs" && WINEPREFIX="${KELVRA_WINEPREFIX:-}" winepath -w . 2>/dev/null | tr -d '\r')"
[ -n "$logs_windows" ] || logs_windows='Z:'"$(echo "$game/logs" | tr / '\\')"
printf '[session]\r\ncheck_version3=0\r\nboss_encounter_saving=1\r\nminimum_log_duration=2\r\nboss_encounter_path=%s\r\n' \
  "$logs_windows" >"$game/addons/kelvra/kelvra.ini"
cp "$root/tools/scenarios/standin_fight.txt" "$game/fight.txt"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out="$(cd "$game" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
  timeout 180 "$root/scripts/wine-run" ./kelvra_standin.exe --scenario fight.txt --until-saved 60 |
  tr -d '\r')"
rc=$?
teardown_crash_forgive "$game"
[ "$rc" = 0 ] || fail "exit code $rc"
for line in 'hooked 37/37' 'patch applied' 'marker set' 'pointers set'; do
  grep -qxF "$line" <<<"$out" || fail "no line '$line'"
done
grep -qxE 'standin: frames [0-9]+, messages [0-9]+, sites ok' <<<"$out" || fail "the sites were not kept"
saved="$(grep -E '^log ' <<<"$out")"
grep -qE '^log evtc: <c=#60FF60>.*\.zevtc saved</c>$' <<<"$saved" || fail "the log was not saved: '$saved'"

log="$game/addons/kelvra/kelvra.log"
if [ -f "$log" ]; then
  grep -qE ': info: build ' "$log" || fail "no build line in kelvra.log"
  if grep -qE '\.[0-9]{3}: error' "$log"; then
    fail "kelvra.log has error lines:"$'\n'"$(grep -E '\.[0-9]{3}: error' "$log")"
  fi
else
  fail "no kelvra.log"
fi

zevtc="$(find "$game/logs" -name '*.zevtc' | head -1)"
if [ -z "$zevtc" ]; then
  fail "no .zevtc below $game/logs"
else
  name="$(basename "$zevtc" .zevtc)"
  grep -qF "$name.zevtc saved" <<<"$saved" || fail "the saved line names another file than $zevtc"
  check="$(cd "$game" && KELVRA_WINE_CAPTURE=1 "$root/scripts/wine-run" ./standin_fight_check.exe \
    "${zevtc#"$game"/}" | tr -d '\r')"
  crc=$?
  [ "$crc" = 0 ] || fail "the log's content:"$'\n'"$check"
fi

if [ "$failures" -ne 0 ]; then
  echo "$out"
  [ -f "$log" ] && cat "$log"
  echo "$failures failure(s)"
  exit 1
fi
echo "$check"
echo "the stand-in's fight was saved as $zevtc"
