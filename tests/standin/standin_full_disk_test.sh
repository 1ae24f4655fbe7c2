#!/bin/bash
# The stand-in's fight (tools/scenarios/standin_fight.txt) played with the
# system as its d3d11.dll while the set log folder is a full disk (a tmpfs
# mounted there, filled): the log moves on to the documents log folder and
# is saved there whole, and nothing is left on the full disk; with the
# documents log folder full too, the log says the fight was not saved, on
# the status channel and in kelvra.log, and no file is left on either disk.
# Where a tmpfs cannot be mounted the test says why and is skipped (exit 77).
#
#   standin_full_disk_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
[ -n "${DISPLAY:-}" ] || exec "$here/../../scripts/with-xvfb" bash "$0" "$@"
build="${KELVRA_BINARY_DIR:?the build folder}"
prefix="${KELVRA_WINEPREFIX:?the Wine prefix}"

# The prefix's documents folder, where the system's documents log folder is.
documents="$(ls -d "$prefix"/drive_c/users/*/Documents 2>/dev/null | grep -v '/Public/' | head -1)"
[ -n "$documents" ] || { echo "FAIL: no documents folder in $prefix"; exit 1; }
documents_logs="$documents/Guild Wars 2/addons/kelvra"

unmount_at() {
  if mountpoint -q "$1" 2>/dev/null; then
    umount "$1" 2>/dev/null || umount -l "$1"
  fi
}
mounts=()
unmount() {
  local d
  for d in "${mounts[@]}"; do unmount_at "$d"; done
}
# A run cut short may have left its disks mounted.
for d in "$build"/standin_games/full_disk/*/logs "$documents_logs"; do unmount_at "$d"; done
trap unmount EXIT
trap 'exit 1' INT TERM
. "$here/standin_games.sh" full_disk

# Mounts a small tmpfs at a folder and fills it: no byte is free.
full_disk() {
  local why
  mkdir -p "$1"
  if ! why="$(mount -t tmpfs -o size=64k,mode=0755 kelvra_full_disk "$1" 2>&1)"; then
    echo "SKIPPED: cannot mount a tmpfs at $1: ${why:-mount failed}"
    exit 77
  fi
  mounts+=("$1")
  dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null
  [ "$(df --output=avail -B1 "$1" | tail -1 | tr -d ' ')" = 0 ] || fail "$1 still has room"
}

# Files a run left on a disk, but its filler.
left_on() { find "$1" -type f ! -name filler 2>/dev/null; }

# A game folder whose set log folder is logs\ (a full disk once
# full_disk has made it one).
game_make() {
  local dir
  dir="$(game "$1")"
  mkdir -p "$dir/addons/kelvra" "$dir/logs"
  cp "$system_dll" "$dir/d3d11.dll"
  cp "$build/tests/standin_fight_check.exe" "$dir/"
  cp "$root/tools/scenarios/standin_fight.txt" "$dir/fight.txt"
  printf '[session]\r\ncheck_version3=0\r\nboss_encounter_saving=1\r\nminimum_log_duration=2\r\nboss_encounter_path=%s\r\n' \
    "Z:$(echo "$dir/logs" | tr / '\\')" >"$dir/addons/kelvra/kelvra.ini"
  echo "$dir"
}

play() {
  run "$1" --scenario fight.txt --until-saved 60
  expect_rc "$2" 0
  saved="$(grep -E '^log ' <<<"$out")"
}

# The errors a full disk gives, and nothing else.
errors_only_of_full_disks() { # log
  local other
  other="$(grep -E '\.[0-9]{3}: error' "$1" | grep -vE ': error: (fwrite failed|failed to write log|log not saved)')"
  [ -z "$other" ] || fail "kelvra.log has other error lines:"$'\n'"$other"
}

# 1. The set log folder full: saved below the documents log folder.
dir="$(game_make moved)"
full_disk "$dir/logs"
play "$dir" "set folder full"
log="$dir/addons/kelvra/kelvra.log"
grep -qE '^log evtc: <c=#60FF60>C:\\users\\[^\\]+\\Documents\\Guild Wars 2\\addons\\kelvra\\kelvra\.cbtlogs\\.*\.zevtc saved</c>$' <<<"$saved" ||
  fail "set folder full: not saved below the documents log folder: '$saved'"
[ -z "$(left_on "$dir/logs")" ] || fail "set folder full: left on the full disk: $(left_on "$dir/logs")"
grep -qE ': error: failed to write log ".*", error 28 \(No space left on device\); partial file removed' "$log" ||
  fail "set folder full: no failed write in kelvra.log"
grep -qE ': warning: log folder unusable, saving to ".*Documents' "$log" ||
  fail "set folder full: the move is not in kelvra.log"
errors_only_of_full_disks "$log"
windows="$(sed -nE 's/^log evtc: <c=#60FF60>(.*)\.zevtc saved<\/c>$/\1.zevtc/p' <<<"$saved")"
# C:\ is the prefix's drive_c.
zevtc="$prefix/drive_c/$(echo "${windows#C:\\}" | tr '\\' /)"
if [ -n "$windows" ] && [ -f "$zevtc" ]; then
  check="$(cd "$dir" && KELVRA_WINE_CAPTURE=1 "$root/scripts/wine-run" ./standin_fight_check.exe "$windows" |
    tr -d '\r')"
  [ $? = 0 ] || fail "set folder full: the log's content:"$'\n'"$check"
  echo "$check"
  rm -f "$zevtc"
else
  fail "set folder full: no file at '$zevtc' for '$windows'"
fi

# 2. Both full: the fight is said lost, and nothing is left.
full_disk "$documents_logs"
dir="$(game_make lost)"
full_disk "$dir/logs"
play "$dir" "both full"
log="$dir/addons/kelvra/kelvra.log"
grep -qE '^log evtc: <c=#FF6060>log not saved, no log folder could take it</c>, last tried ".+"$' <<<"$saved" ||
  fail "both full: no line saying the log was not saved: '$saved'"
grep -qE ': error: log not saved, no log folder could take it' "$log" || fail "both full: not in kelvra.log"
for disk in "$dir/logs" "$documents_logs"; do
  [ -z "$(left_on "$disk")" ] || fail "both full: left on $disk: $(left_on "$disk")"
done
errors_only_of_full_disks "$log"

finish "a fight whose log folder is full is saved in the documents log folder, or said lost" "$log"
