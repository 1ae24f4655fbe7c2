#!/bin/bash
# Runs one test program under Wine for ctest. A program that made a
# Direct3D device can be crashed by Wine's own GL teardown after every test
# passed (tests/standin/teardown_crash.sh says how and when); such a run is
# taken as passed, with a note, and any other run keeps its exit code.
#
#   run_test_program.sh <program.exe> [arguments]
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/standin/teardown_crash.sh"
out="$(KELVRA_WINE_CAPTURE=1 "$here/../scripts/wine-run" "$@" 2>&1)"
rc=$?
printf '%s\n' "$out"
if teardown_crash_after_tests "$(tr -d '\r' <<<"$out")" "$rc"; then
  echo "note: Wine's GL teardown crashed the process (exit code $rc) after every test passed; taken as passed"
  rc=0
fi
exit "$rc"
