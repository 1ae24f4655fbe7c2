#!/bin/bash
# Extensions inside the stand-in game, with the system as its d3d11.dll: two
# copies of the recording extension (other signatures, other names) in the
# game folder's bin64\ are found by the scan and loaded (an "extensions:"
# line each in kelvra.log); each gets frames, the game window's messages
# and the scripted fight's combat calls, the area ones no sooner than
# 2771 ms after the system queued their event. At game exit each release
# writes what it received beside its DLL.
#
# Then a game folder a player could have: beside a recording extension,
# extensions whose entry points fault or hand back what points nowhere,
# damaged DLLs linked at the game's base (so the loader must relocate them)
# in bin64\, and more extensions in the game folder than there are slots.
# The game plays its fight and exits normally, the recording extension gets
# its frames and fight, and every other DLL has its line in kelvra.log:
# loaded, refused with its reason, or skipped for want of a slot.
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

# ---- a hostile game folder ----------------------------------------------------------------

hostile="$(game hostile)"
mkdir -p "$hostile/addons/kelvra" "$hostile/bin64"
cp "$system_dll" "$hostile/d3d11.dll"
printf '[session]\r\ncheck_version3=0\r\ncheck_version3_ext=1\r\n' >"$hostile/addons/kelvra/kelvra.ini"
cp "$build/tests/extensions/recorder.dll" "$hostile/bin64/recorder_kept.dll"
printf '[recorder]\r\nsignature=%s\r\nname=kept\r\nsummary=1\r\ndraw=0\r\n' "$((0x5EC0DE20))" \
  >"$hostile/bin64/recorder_kept.dll.ini"
# name|plan lines|the reason its line gives
misbehaving=(
  "kelvra_init_faults|init=fault|init function faulted (exception C0000005 at 0x"
  "kelvra_get_init_data|get_init=data|get_init_addr returned no code (0x"
  "kelvra_name_nowhere|name=unmapped|unreadable name (0x"
  "kelvra_table_pageend|init=pageend|unreadable function table (0x"
  "kelvra_callback_data|callback=data|callback at offset 40 is no code (0x"
  "kelvra_reason_nowhere|signature=0 reason=pageend|unreadable decline reason (0x"
  "kelvra_update_faults|update=fault|get_update_url faulted (exception C0000005 at 0x"
)
for row in "${misbehaving[@]}"; do
  IFS='|' read -r name plan reason <<<"$row"
  cp "$build/tests/extensions/misbehaving.dll" "$hostile/bin64/$name.dll"
  { printf '[plan]\r\n'; for kv in $plan; do printf '%s\r\n' "$kv"; done; } >"$hostile/bin64/$name.dll.plan"
done
# Damaged copies of an extension linked at the game's base: a relocation
# block of size 0 (the loader ends the game on it) and headers that reach
# into the first section (the load hangs).
python3 - "$build/tests/extensions/outcome_game_base.dll" "$hostile/bin64" <<'PY'
import struct, sys
src, out = sys.argv[1], sys.argv[2]
def damaged(name, change):
    b = bytearray(open(src, 'rb').read())
    nt = struct.unpack_from('<I', b, 0x3C)[0]
    optional = nt + 24
    sections = optional + struct.unpack_from('<H', b, nt + 20)[0]
    change(b, optional, sections)
    open(out + '/' + name, 'wb').write(b)
def zero_block(b, optional, sections):
    rva = struct.unpack_from('<I', b, optional + 112 + 5 * 8)[0]
    for i in range(struct.unpack_from('<H', b, optional - 20 + 2)[0]):
        va, raw, at = struct.unpack_from('<I', b, sections + i * 40 + 12)[0], \
            struct.unpack_from('<I', b, sections + i * 40 + 16)[0], struct.unpack_from('<I', b, sections + i * 40 + 20)[0]
        if va <= rva < va + raw:
            struct.pack_into('<I', b, at + rva - va + 4, 0)
damaged('kelvra_relocation_block_0.dll', zero_block)
damaged('kelvra_headers_too_long.dll', lambda b, optional, sections: struct.pack_into('<I', b, optional + 60, 0x10000))
PY
refused=("${misbehaving[@]}" "kelvra_relocation_block_0||relocation block of a wrong size"
  "kelvra_headers_too_long||sections overlap the headers or each other")
# More extensions than the slots left, in the game folder (scanned after
# bin64\), each with its own signature.
extra=135
for i in $(seq 1 $extra); do
  name="$(printf 'extra_%03d' "$i")"
  cp "$build/tests/extensions/misbehaving.dll" "$hostile/$name.dll"
  printf '[plan]\r\nsignature=%s\r\n' "$((0x6E000000 + i))" >"$hostile/$name.dll.plan"
done
cp "$game/fight.txt" "$hostile/fight.txt"

run "$hostile" --scenario fight.txt
expect_rc "hostile folder" 0
expect_line "hostile folder" 'window 0x0100 0x41 reached 0x0100 0x41'
hlog="$hostile/addons/kelvra/kelvra.log"
if [ ! -f "$hlog" ]; then
  fail "hostile folder: no kelvra.log"
else
  log_text="$(tr -d '\r' <"$hlog")"
  grep -qE 'extensions: kept 0x' <<<"$log_text" || fail "hostile folder: the recording extension did not load"
  summary="$(tr -d '\r' <"$hostile/bin64/recorder_kept.dll.calls.txt" 2>/dev/null)"
  frames="$(sed -n 's/^frame \([0-9]*\)$/\1/p' <<<"$summary")"
  combat="$(sed -n 's/^combat \([0-9]*\)$/\1/p' <<<"$summary")"
  [ "${frames:-0}" -ge 3 ] || fail "hostile folder: the recording extension got '${frames:-no}' frames"
  [ "${combat:-0}" -ge 4 ] || fail "hostile folder: the recording extension got '${combat:-no}' combat calls"
  for row in "${refused[@]}"; do
    IFS='|' read -r name plan reason <<<"$row"
    grep -qF "warning: failed to load \"" <<<"$log_text" &&
      grep -F "\\bin64\\$name.dll\": $reason" <<<"$log_text" | grep -q 'warning: failed to load "' ||
      fail "hostile folder: no line refusing $name with '$reason'"
  done
  loaded=0 skipped=0
  for i in $(seq 1 $extra); do
    name="$(printf 'extra_%03d' "$i")"
    if grep -qE "^.{25}extensions: misbehaving 0x.*\\\\$name\.dll, " <<<"$log_text"; then
      loaded=$((loaded + 1))
    elif grep -qF "\\$name.dll\": no free slot" <<<"$log_text"; then
      skipped=$((skipped + 1))
    else
      fail "hostile folder: $name.dll neither loaded nor named as skipped"
    fi
  done
  [ "$skipped" -ge 1 ] || fail "hostile folder: no extension was skipped for want of a slot"
  echo "hostile folder: $loaded of the extra extensions loaded, $skipped skipped for want of a slot"
fi

finish "two extensions in the stand-in game got its frames, window messages and fight; a hostile folder left the game running" "$log"
