#!/bin/bash
# Extensions inside the stand-in game, with the system as its d3d11.dll: two
# copies of the recording extension (other signatures, other names) in the
# game folder's bin64\ are found by the scan and loaded (an "extensions:"
# line each in kelvra.log); each gets frames, the game window's messages
# and the scripted fight's combat calls, the area ones no sooner than
# 2771 ms after the system queued their event. At game exit each release
# writes what it received beside its DLL.
#
#   standin_extension_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" extensions

game="$(game fight)"
mkdir -p "$game/addons/kelvra" "$game/bin64"
cp "$system_dll" "$game/d3d11.dll"
printf '[session]\r\ncheck_version3=0\r\n' >"$game/addons/kelvra/kelvra.ini"
copies=(first second)
for i in 0 1; do
  cp "$build/tests/extensions/recorder.dll" "$game/bin64/recorder_${copies[$i]}.dll"
  printf '[recorder]\r\nsignature=%s\r\nname=%s\r\nsummary=1\r\ndraw=0\r\n' \
    "$((0x5EC0DE10 + i))" "${copies[$i]}" >"$game/bin64/recorder_${copies[$i]}.dll.ini"
done
# The scripted fight, key presses on the game window while it goes on, and
# frames long enough after the last strike (2900) for its 2771 ms delay.
{
  grep -v '^until ' "$root/tools/scenarios/standin_fight.txt"
  printf 'at 2000 window keydown 0x41\nat 2100 window keyup 0x41\nuntil 8000\n'
} >"$game/fight.txt"

run "$game" --scenario fight.txt
expect_rc "fight" 0
expect_line "fight" 'window 0x0100 0x41 reached 0x0100 0x41'

log="$game/addons/kelvra/kelvra.log"
[ -f "$log" ] || fail "no kelvra.log"
for copy in "${copies[@]}"; do
  [ -f "$log" ] && { grep -qE "extensions: $copy 0x" "$log" || fail "no 'extensions: $copy' line in kelvra.log"; }
  calls="$game/bin64/recorder_$copy.dll.calls.txt"
  if [ ! -f "$calls" ]; then
    fail "$copy: no summary $calls"
    continue
  fi
  summary="$(tr -d '\r' <"$calls")"
  count() { sed -n "s/^$1 \([0-9]*\)$/\1/p" <<<"$summary"; }
  [ "$(count frame)" -ge 3 ] 2>/dev/null || fail "$copy: frames '$(count frame)', not several"
  [ "$(count window)" -ge 2 ] 2>/dev/null || fail "$copy: window messages '$(count window)', not both key messages"
  [ "$(count combat)" -ge 4 ] 2>/dev/null || fail "$copy: combat calls '$(count combat)', not the fight's"
  late="$(sed -n 's/^combat late: \([0-9]*\) events, least \(-\?[0-9]*\) ms, most \(-\?[0-9]*\) ms$/\1 \2 \3/p' <<<"$summary")"
  read -r events least most <<<"$late"
  [ "${events:-0}" -ge 4 ] || fail "$copy: '${events:-no}' combat events, not the fight's strikes"
  [ "${least:-0}" -ge 2771 ] || fail "$copy: a combat event came ${least:-?} ms after it was queued, sooner than 2771"
  grep -qF 'last combat: skill' <<<"$summary" || fail "$copy: no last combat line"
  echo "$copy: $(tr '\n' ';' <<<"$summary")"
done

finish "two extensions in the stand-in game got its frames, window messages and fight" "$log"
