#!/bin/bash
# kelvra.ini in the stand-in game's add-on folder, with the system as its
# d3d11.dll, as a player or another program leaves it and as a machine
# treats it:
# - a player's file in UTF-16BE without its byte order mark, with a section
#   and keys of nobody's: the game starts on the player's values and exits,
#   and the file holds them and everything of nobody's, in UTF-16LE after
#   its mark; what a save killed long ago left beside it is gone;
# - the game killed at points of its exit's save of a file of 2,000
#   sections: each time the file is the old one byte for byte, or a whole
#   new one, never a part;
# - a full disk (a small tmpfs mounted as the add-on folder, as root): the
#   save fails, the file is left byte for byte as it was, and kelvra.log
#   says why. Without the rights to mount, this case is skipped and said so.
#
#   standin_settings_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
# A full disk left mounted by a run that was stopped goes before its folder.
umount "${KELVRA_BINARY_DIR:?}/standin_games/settings/full/addons/kelvra" 2>/dev/null
. "$(dirname "$0")/standin_games.sh" settings
check="$root/tests/standin/settings_file.py"
export WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b"

# A game folder with the system and a case's kelvra.ini; prints its path.
settings_game() { # name kind
  local dir
  dir="$(game "$1")"
  mkdir -p "$dir/addons/kelvra"
  cp "$system_dll" "$dir/d3d11.dll"
  python3 "$check" make "$2" "$dir/addons/kelvra/kelvra.ini"
  printf '[Window][Options###options]\r\nPos=900,600\r\nCollapsed=1\r\n' >"$dir/addons/kelvra/kelvra_imgui.ini"
  echo "$dir"
}

# ---- the player's file ----
# Beside it, what a game killed while saving long ago left, and a
# temporary file of the player's own.
dir="$(settings_game player player)"
touch -d '2 hours ago' "$dir/addons/kelvra/ini3f2a.tmp"
touch -d '2 hours ago' "$dir/addons/kelvra/ini_mine.tmp"
run "$dir" --frames 30
expect_rc "the player's file" 0
[ -e "$dir/addons/kelvra/ini3f2a.tmp" ] && fail "the player's file: a killed save's temporary file is still there"
[ -e "$dir/addons/kelvra/ini_mine.tmp" ] || fail "the player's file: the player's own ini_mine.tmp was removed"
if verdict="$(python3 "$check" check player "$dir/addons/kelvra/kelvra.ini")"; then
  echo "the player's file: $verdict"
else
  fail "the player's file after the game: $verdict"
fi
expect_log_without_errors "$dir/addons/kelvra/kelvra.log"

# ---- killed while saving ----
# The kill lands from the moment the save began on, further each round: before
# the temporary file is written, while it is, after it replaced the file.
# A kill counts as landed during the save when the save was seen begun and
# the file was not yet replaced; the check holds only when KILLS_DURING did.
# The first pass takes every delay once; then the shortest delays are played
# again until enough landed (a busy machine misses some), up to a cap.
KILLS_DURING=4
KILL_ROUNDS_MAX=40
dir="$(settings_game killed many)"
cp "$dir/addons/kelvra/kelvra.ini" "$games/killed.old"
kills=0
during=0
delays=(0 1 2 3 5 8 12 20 40 80)
short=(0 0.5 1)
while [ "$kills" -lt "$KILL_ROUNDS_MAX" ]; do
  if [ "$kills" -lt "${#delays[@]}" ]; then
    delay="${delays[$kills]}"
  elif [ "$during" -ge "$KILLS_DURING" ]; then
    break
  else
    delay="${short[$((kills % ${#short[@]}))]}"
  fi
  cp "$games/killed.old" "$dir/addons/kelvra/kelvra.ini"
  rm -f "$dir/addons/kelvra/"*.tmp
  # Wine's program in place of wine-run's shell, so that the kill reaches
  # the game itself.
  if verdict="$(python3 "$check" kill "$dir" "$delay" "$games/killed.old" many -- \
    env KELVRA_WINE_CAPTURE=0 "$root/scripts/wine-run" ./kelvra_standin.exe --frames 20)"; then
    echo "$verdict"
  else
    fail "killed while saving: $verdict"
  fi
  kills=$((kills + 1))
  [[ "$verdict" == *"(during the save,"* ]] && during=$((during + 1))
done
[ "$during" -ge "$KILLS_DURING" ] ||
  fail "killed while saving: $during of $kills kills landed during the save, not the $KILLS_DURING the check needs"

# ---- a full disk ----
# The file as the system writes it (UTF-16LE after its mark) without the
# system's own sections, which its save adds: 140 KB that grow by about
# 10 KB. The disk holds it, the log, and 12 KiB more: room for the log's
# lines, not for the save.
dir="$(settings_game full many16)"
addon="$dir/addons/kelvra"
cp "$addon/kelvra.ini" "$games/full.old"
mounted=0
if mount -t tmpfs -o size=1m kelvra_full "$addon" 2>/dev/null; then
  mounted=1
  trap 'umount "$addon" 2>/dev/null' EXIT
  cp "$games/full.old" "$addon/kelvra.ini"
  printf '[Window][Options###options]\r\nPos=900,600\r\nCollapsed=1\r\n' >"$addon/kelvra_imgui.ini"
  free_kb=$(($(df -k --output=avail "$addon" | tail -1)))
  dd if=/dev/zero of="$addon/filler" bs=1k count=$((free_kb - 12)) 2>/dev/null
  run "$dir" --frames 20
  expect_rc "a full disk" 0
  cmp -s "$games/full.old" "$addon/kelvra.ini" ||
    fail "a full disk: kelvra.ini is not as it was ($(stat -c %s "$addon/kelvra.ini") of $(stat -c %s "$games/full.old") bytes)"
  log="$(tr -d '\r' <"$addon/kelvra.log" 2>/dev/null)"
  grep -qE 'error: settings not saved: ".*kelvra\.ini" could not be written: error 112 \(.*\); the file is left as it was' <<<"$log" ||
    fail "a full disk: kelvra.log does not say the save failed:"$'\n'"$log"
  grep -q 'info: game exit' <<<"$log" || fail "a full disk: no game exit in kelvra.log"
  ls "$addon"/*.tmp >/dev/null 2>&1 && fail "a full disk: a temporary file is left: $(ls "$addon")"
  umount "$addon"
  trap - EXIT
else
  echo "a full disk: skipped, tmpfs cannot be mounted here (not root?)"
fi

finish "the settings file: the player's kept, $kills kills ($during during the save) left it whole$([ "$mounted" = 1 ] && echo ", a full disk left it as it was")"
