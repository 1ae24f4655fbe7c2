# Sourced by the stand-in's live scripts: tells Wine's crash in the teardown
# of a finished game's process apart from a fault of the game or the system.
#
# The crash: the stand-in ends with ExitProcess while its Direct3D device
# lives, as a game may. Wine's ExitProcess kills the process's other threads
# and then runs the Unix exit(), whose finalisers include libGLdispatch's.
# Wine's Direct3D command thread (wined3d_cs) holds the GL context current;
# when it is killed, glibc runs its libGLdispatch thread-key destructor, and
# nothing orders that against exit(). When the destructor comes after
# libGLdispatch's finaliser, it uses the thread's dispatch state that the
# finaliser freed: glibc prints "double free or corruption (fasttop)" or
# libGLdispatch fails its assertion in DispatchCurrentUnref, and Wine's
# process dies of SIGSEGV (exit code 139) after the game itself had ended.
# Left to chance it is rare, of the order of one start in several hundred,
# and it comes as well with no system DLL in the folder;
# standin_teardown_test.sh puts the destructor after the finaliser and sees
# it every time, with the stand-in alone as with the system, whose part of
# the exit is done before that point.
#
# A run is taken as that crash, and the code the stand-in passed to
# ExitProcess as its exit code, only when all of this holds:
# - the exit code is a signal's: 139 (SIGSEGV) or 134 (SIGABRT);
# - the stand-in printed its last line, "exit N", right before ExitProcess:
#   the game got to its end, its window destroyed and so the system's game
#   exit done;
# - after that line, the output has the crash's own text, one of the two
#   above;
# - where the system started in the folder (its kelvra.log is there), the
#   log ends with "info: game exit": it saved its files and closed its log.

# The crash's text in a run's output (glibc's, or libGLdispatch's).
teardown_crash_texts='^double free or corruption \(fasttop\)$|GLdispatch\.c:[0-9]+: DispatchCurrentUnref: Assertion .dispatch->currentThreads >= 0. failed\.$'

# Prints the code the stand-in passed to ExitProcess when the run is the
# crash above, else prints nothing and returns 1.
teardown_crash_code() { # output folder exit-code
  local output="$1" dir="$2" rc="$3" code after log
  [ "$rc" = 139 ] || [ "$rc" = 134 ] || return 1
  code="$(sed -n 's/^exit \([0-9][0-9]*\)$/\1/p' <<<"$output" | tail -n 1)"
  [ -n "$code" ] || return 1
  after="$(sed -n '/^exit [0-9][0-9]*$/,$p' <<<"$output" | sed 1d)"
  grep -qE -- "$teardown_crash_texts" <<<"$after" || return 1
  log="$dir/addons/kelvra/kelvra.log"
  if [ -f "$log" ]; then
    tr -d '\r' <"$log" | tail -n 1 | grep -qE ': info: game exit$' || return 1
  fi
  echo "$code"
}

# For a run whose output and exit code are in out and rc: when it is the
# crash above, says so (the line also in teardown_note) and sets rc to the
# stand-in's own code.
teardown_crash_forgive() { # folder
  local code
  teardown_note=""
  code="$(teardown_crash_code "$out" "$1" "$rc")" || return 0
  teardown_note="note: ${1##*/}: Wine's GL teardown crashed the process (exit code $rc) after the stand-in's 'exit $code': $(grep -oE -- "$teardown_crash_texts" <<<"$out" | head -n 1); taken as exit code $code"
  echo "$teardown_note"
  rc="$code"
}

# The same crash ends a test program that made a Direct3D device, after
# GoogleTest's last line. A run is taken as the crash, and as passed, only
# when the exit code is a signal's, the output has GoogleTest's closing
# "[  PASSED  ] N tests." with no failed test, and the crash's text comes
# after that line. Returns 1 otherwise.
teardown_crash_after_tests() { # output exit-code
  local output="$1" rc="$2" after
  [ "$rc" = 139 ] || [ "$rc" = 134 ] || return 1
  grep -qE '^\[  PASSED  \] [0-9]+ tests?\.$' <<<"$output" || return 1
  ! grep -qE '^\[  FAILED  \]' <<<"$output" || return 1
  after="$(sed -n '/^\[  PASSED  \] [0-9]* tests*\.$/,$p' <<<"$output" | sed 1d)"
  grep -qE -- "$teardown_crash_texts" <<<"$after"
}
