# Sourced by the stand-in's live scripts: fresh game folders in the build
# tree, a run of the stand-in started from outside Wine, and the checks of
# its output. The sourcing script names its folder below standin_games: a
# folder each, so that the scripts may run at the same time.
#
#   . standin_games.sh <folder>   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/tests/standin/teardown_crash.sh"
build="${KELVRA_BINARY_DIR:?the build folder}"
games="$build/standin_games/${1:?a folder for its games}"
rm -rf "$games"
mkdir -p "$games"
failures=0
# The system as the stand-in's d3d11.dll: the product's DLL with the lock
# order checked, so that a lock taken out of order ends the game with the
# fault in its output.
system_dll="$build/tests/kelvra_checked.dll"

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A fresh game folder with the stand-in and its world; prints its path.
game() {
  local dir="$games/$1"
  mkdir -p "$dir"
  cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$dir/"
  echo "$dir"
}

# Runs the stand-in in a folder with the arguments; sets out and rc. The
# game folder's d3d11.dll and dxgi.dll come first, as for the game. Wine's
# crash in the teardown after the game's end counts as the game's own exit
# code (teardown_crash.sh).
run() {
  local dir="$1"
  shift
  out="$(cd "$dir" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    timeout 120 "$root/scripts/wine-run" ./kelvra_standin.exe "$@" | tr -d '\r')"
  rc=$?
  teardown_crash_forgive "$dir"
}

expect_rc() {
  [ "$rc" = "$2" ] || fail "$1: exit code $rc, not $2; output:"$'\n'"$out"
}

expect_line() {
  grep -qxF -- "$2" <<<"$out" || fail "$1: no line '$2' in:"$'\n'"$out"
}

expect_match() {
  grep -qxE -- "$2" <<<"$out" || fail "$1: no line matching '$2' in:"$'\n'"$out"
}

# Whether a colour is within a tolerance of another, channel by channel.
near() { # r g b er eg eb tolerance
  local d
  for d in "$(($1 - $4))" "$(($2 - $5))" "$(($3 - $6))"; do
    [ "${d#-}" -le "$7" ] || return 1
  done
}

# The system's log file exists and has no error line.
expect_log_without_errors() {
  if [ -f "$1" ]; then
    if grep -qE '\.[0-9]{3}: error' "$1"; then
      fail "kelvra.log has error lines:"$'\n'"$(grep -E '\.[0-9]{3}: error' "$1")"
    fi
  else
    fail "no kelvra.log"
  fi
}

# Ends the script: its exit code and a last line. Given the system's log
# file, a failure shows the run's output and that log too.
finish() {
  if [ "$failures" -ne 0 ]; then
    if [ -n "${2:-}" ]; then
      echo "$out"
      [ -f "$2" ] && tr -d '\r' <"$2"
    fi
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
}
