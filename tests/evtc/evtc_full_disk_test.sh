#!/bin/bash
# The save thread on real full disks (evtc_full_disk_cases.cpp): two small
# tmpfs disks in the build tree, one for the set log folder and one for the
# documents log folder, handed to the cases as Windows paths (Wine's Z:
# drive). The cases fill them to each row's free space. Where a tmpfs cannot
# be mounted (not root, no mount rights) the test says why and is skipped
# (exit 77); the seam cases of evtc_save_thread_test run everywhere.
#
#   evtc_full_disk_test.sh <cases.exe>   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KELVRA_BINARY_DIR:?the build folder}"
cases="${1:?the cases program}"
disks="$build/tests/full_disks"
# Room for the squad fight's log and its archive twice over, and a filler.
disk_size=32m

unmount() {
  local d
  for d in "$disks/set" "$disks/documents"; do
    if mountpoint -q "$d" 2>/dev/null; then
      umount "$d" 2>/dev/null || umount -l "$d"
    fi
  done
}
# A run cut short may have left its disks mounted.
unmount
trap unmount EXIT
trap 'exit 1' INT TERM

mkdir -p "$disks/set" "$disks/documents"
for d in set documents; do
  if ! why="$(mount -t tmpfs -o size=$disk_size,mode=0755 kelvra_full_disk "$disks/$d" 2>&1)"; then
    echo "SKIPPED: no full-disk cases: cannot mount a tmpfs at $disks/$d: ${why:-mount failed}"
    exit 77
  fi
done

windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
KELVRA_FULL_DISK_SET="$(windows_path "$disks/set")" \
  KELVRA_FULL_DISK_DOCUMENTS="$(windows_path "$disks/documents")" \
  timeout 600 "$root/scripts/wine-run" "$cases"
