#!/bin/bash
# Kelvra's one entry point.
#
#   ./kelvra.sh demo    set up, build, then run the main job
#   ./kelvra.sh test    set up, build, then run every test
#   ./kelvra.sh build   set up and build only
#
# BUILD_DIR (default: build) and JOBS (default: the processor count) can be set.
set -euo pipefail

root="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"

do_build() {
  "$root/scripts/setup" "$build"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  fi
  cmake --build "$build" -j "$jobs"
}

do_test() {
  # Windows programs run through Wine; tests that draw need a display, so the
  # whole run gets a private Xvfb.
  (cd "$build" && "$root/scripts/with-xvfb" ctest -j "$jobs" --output-on-failure)
}

do_demo() {
  export KELVRA_WINEPREFIX="$build/wineprefix-demo"
  local server=/usr/lib/wine/wineserver
  [ -d "$KELVRA_WINEPREFIX" ] || "$root/scripts/wine-prefix" make "$KELVRA_WINEPREFIX"
  # The stand-in game loads the system from its folder as d3d11.dll, the way
  # the game does; Wine must be told to prefer that file to its own d3d11.
  (cd "$build" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11=n,b" \
    "$root/scripts/wine-run" ./kelvra_launcher.exe)
  WINEPREFIX="$KELVRA_WINEPREFIX" "$server" -k 2>/dev/null || true
}

case "${1:-}" in
  build) do_build ;;
  test) do_build; do_test ;;
  demo) do_build; do_demo ;;
  *) echo "usage: $0 demo|test|build" >&2; exit 2 ;;
esac
