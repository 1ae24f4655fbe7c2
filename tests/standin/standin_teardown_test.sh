#!/bin/bash
# Wine's crash in the teardown of a finished game's process (teardown_crash.sh),
# made certain: gl_exit_order.so, preloaded into Wine, runs the killed
# Direct3D command thread's GL destructor after libGLdispatch's finaliser,
# the order that chance gives about one run in a few hundred.
# - The stand-in alone, on Wine's own d3d11 with no system DLL in its
#   folder, crashes so after its "exit 0": the crash is Wine's, not the
#   system's.
# - With the system as its d3d11.dll it crashes the same way, after the
#   system's game exit saved its files; the stand-in's run takes it as exit
#   code 0, with a note.
# - Runs that lack any part of that evidence stay failures: the crash before
#   the game's end, without the crash's text, with another exit code, or
#   with a log that did not end in the game exit.
#
#   standin_teardown_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" teardown

order="$games/gl_exit_order.so"
cc -Wall -Wextra -shared -fPIC -o "$order" "$root/tests/standin/gl_exit_order.c" -ldl ||
  { fail "gl_exit_order.so was not built (scripts/setup installs the C compiler for Linux)"; finish ""; }

# The run with the order put, as run() makes it; sets out, raw_rc and rc.
run_ordered() { # folder args...
  local dir="$1"
  shift
  out="$(cd "$dir" && LD_PRELOAD="$order" KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    timeout 120 "$root/scripts/wine-run" ./kelvra_standin.exe "$@" | tr -d '\r')"
  rc=$?
  raw_rc=$rc
  teardown_crash_forgive "$dir"
}

expect_crash() { # case
  [ "$raw_rc" = 139 ] || [ "$raw_rc" = 134 ] ||
    fail "$1: the process ended with $raw_rc, not of Wine's teardown crash (has Wine's GL teardown been mended? then teardown_crash.sh may go); output:"$'\n'"$out"
  grep -qE -- "$teardown_crash_texts" <<<"$out" || fail "$1: no text of the crash in:"$'\n'"$out"
  grep -q '^gl_exit_order: a thread.s GL destructor runs after the GL finaliser$' <<<"$out" ||
    fail "$1: no killed thread's GL destructor was held past the finaliser"
}

# ---- the stand-in alone -------------------------------------------------------------

alone="$(game alone)"
run_ordered "$alone" --frames 30
expect_crash alone
expect_line alone 'standin: frames 30, messages 3, sites ok'
expect_line alone 'hooked 0/37'
expect_line alone 'exit 0'
[ "$rc" = 0 ] || fail "alone: the crash after 'exit 0' was not taken as exit code 0 (exit code $rc)"

# ---- with the system ----------------------------------------------------------------

dir="$(game system)"
mkdir -p "$dir/addons/kelvra"
cp "$system_dll" "$dir/d3d11.dll"
printf '[session]\r\ncheck_version3=0\r\n' >"$dir/addons/kelvra/kelvra.ini"
log="$dir/addons/kelvra/kelvra.log"
run_ordered "$dir" --frames 30
expect_crash system
expect_line system 'hooked 37/37'
expect_match system 'standin: frames 30, messages [0-9]+, sites ok'
expect_rc system 0
grep -qxE "note: system: Wine's GL teardown crashed the process \(exit code $raw_rc\) after the stand-in's 'exit 0': .+; taken as exit code 0" <<<"$teardown_note" ||
  fail "system: not noted as the crash: '$teardown_note'"
tr -d '\r' <"$log" | tail -n 1 | grep -qE ': info: game exit$' || fail "system: kelvra.log does not end with the game exit"
[ -s "$dir/addons/kelvra/kelvra_imgui.ini" ] || fail "system: no kelvra_imgui.ini saved at the game exit"
expect_log_without_errors "$log"

# ---- what is not that crash ----------------------------------------------------------
# The system's run above, each case taking away one part of its evidence.
crashed="$out"
crash_rc="$raw_rc"
one=1
without_exit="$(grep -vx 'exit 0' <<<"$crashed")"
without_text="$(grep -vE -- "$teardown_crash_texts" <<<"$crashed")"
text_first="$(grep -E -- "$teardown_crash_texts" <<<"$crashed"; grep -vE -- "$teardown_crash_texts" <<<"$crashed")"
cp "$log" "$games/kelvra.log.kept"
while IFS='|' read -r name output code log_tail; do
  cp "$games/kelvra.log.kept" "$log"
  [ -z "$log_tail" ] || printf '%s\r\n' "$log_tail" >>"$log"
  if taken="$(teardown_crash_code "${!output}" "$dir" "${!code}")"; then
    fail "not the crash, $name: taken as the crash with exit code $taken"
  fi
done <<'CASES'
no 'exit' line: the game did not get to its end|without_exit|crash_rc|
the crash's text before the game's end|text_first|crash_rc|
no crash text|without_text|crash_rc|
exit code 1|crashed|one|
the log goes on after the game exit|crashed|crash_rc|2026-01-01 00:00:00.000: info: a line after the game exit
CASES
cp "$games/kelvra.log.kept" "$log"
# And the evidence whole is taken: the table above fails for its reasons.
teardown_crash_code "$crashed" "$dir" "$crash_rc" >/dev/null || fail "the system's crashed run is not taken as the crash"

# ---- a test program ------------------------------------------------------------------
# The same crash, forced, after a test program that made a Direct3D device
# passed every test: run_test_program.sh takes the run as passed.
program="$(cd "$dir" && LD_PRELOAD="$order" \
  bash "$root/tests/run_test_program.sh" "$build/tests/frame_driver_test.exe" | tr -d '\r')"
program_rc=$?
grep -q '^gl_exit_order: a thread.s GL destructor runs after the GL finaliser$' <<<"$program" ||
  fail "test program: no killed thread's GL destructor was held past the finaliser"
grep -qE -- "$teardown_crash_texts" <<<"$program" || fail "test program: no text of the crash in:"$'\n'"$program"
[ "$program_rc" = 0 ] || fail "test program: the crash after its passed tests was not taken as passed (exit code $program_rc)"
grep -qxE "note: Wine's GL teardown crashed the process \(exit code (139|134)\) after every test passed; taken as passed" <<<"$program" ||
  fail "test program: not noted as the crash"
# Each part of that evidence taken away leaves a failure.
passed="$(grep -vx 'note: .*' <<<"$program")"
with_failure="$(sed 's/^\[  PASSED  \] \([0-9]*\) tests*\.$/&\n[  FAILED  ] 1 test, listed below:/' <<<"$passed")"
no_summary="$(grep -vE '^\[  PASSED  \]' <<<"$passed")"
crash_first="$(grep -E -- "$teardown_crash_texts" <<<"$passed"; grep -vE -- "$teardown_crash_texts" <<<"$passed")"
no_text="$(grep -vE -- "$teardown_crash_texts" <<<"$passed")"
while IFS='|' read -r name output code; do
  if teardown_crash_after_tests "${!output}" "$code"; then
    fail "not the crash after passed tests, $name: taken as passed"
  fi
done <<'CASES'
a test failed|with_failure|139
no closing line of the tests|no_summary|139
the crash's text before the tests ended|crash_first|139
no crash text|no_text|139
exit code 1|passed|1
CASES
teardown_crash_after_tests "$passed" 139 || fail "the test program's crashed run is not taken as passed"

finish "Wine's teardown crash, forced, comes after the game's end with or without the system, and only that is taken as the game's exit code" "$log"
