#!/bin/bash
# Kelvra's one entry point.
#
#   ./kelvra.sh demo    set up, build, then run the main job and a scripted fight
#   ./kelvra.sh test    set up, build, then run every test
#   ./kelvra.sh build   set up and build only
#   ./kelvra.sh bench   set up, build, then run every benchmark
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

# The demo's steps that failed, named at its end; any makes it exit 1.
demo_failed=()
demo_fail() {
  echo "== FAILED: $1"
  demo_failed+=("$1")
}

# Wine's rare crash in the teardown of a game that had ended is told apart
# from a fault by its evidence, as in the stand-in's tests.
. "$root/tests/standin/teardown_crash.sh"

# Checks a stand-in run's exit code (its output in folder/standin.out).
demo_standin_ended() { # folder exit-code what
  local rc="$2" code
  if [ "$rc" != 0 ] && code="$(teardown_crash_code "$(cat "$1/standin.out")" "$1" "$rc")"; then
    echo "== note: Wine's GL teardown crashed the stand-in (exit code $rc) after its 'exit $code'; taken as $code"
    rc="$code"
  fi
  [ "$rc" = 0 ] || demo_fail "the stand-in game ($3) ended with exit code $rc"
}

do_demo() {
  export KELVRA_WINEPREFIX="$build/wineprefix-demo"
  local server=/usr/lib/wine/wineserver
  [ -d "$KELVRA_WINEPREFIX" ] || "$root/scripts/wine-prefix" make "$KELVRA_WINEPREFIX"
  # The stand-in game, in a fresh game folder, loads the system from there as
  # its d3d11.dll, the way the game does (Wine must be told to prefer that
  # file to its own d3d11), and plays the scripted fight on a private Xvfb.
  # Its fight (tools/scenarios/standin_squad.txt: a squad of 50 for three
  # minutes) is saved with saving on; the stand-in frames on until the
  # system's message log says so.
  local game="$build/demo_game" script=standin_squad.txt
  rm -rf "$game"
  mkdir -p "$game/addons/kelvra"
  cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$root/tools/scenarios/$script" "$game/"
  cp "$build/kelvra.dll" "$game/d3d11.dll"
  # Saving on; the demo runs offline, so no version check.
  printf '[session]\r\ncheck_version3=0\r\nboss_encounter_saving=1\r\nminimum_log_duration=2\r\n' \
    >"$game/addons/kelvra/kelvra.ini"
  # Area Stats, Area Buffs and Area Graphs open, beside the recorder's
  # window; the options window of a first start below Area Stats, clear of
  # the others (windows cannot be folded). One screenshot a minute into the
  # fight shows the squad's figures; the last, once the log is saved, the
  # windows after the fight.
  # Area Stats names each player's profession, or the elite in use, beside
  # its icon (byte 267 of the window's settings).
  local params
  params="$(python3 -c 'import base64; print(base64.b64encode(bytes(267) + b"\1" + bytes(52)).decode())')"
  printf '[panel_chcli0]\r\nvisible=65792\r\nparams=%s\r\n[panel_bufftable0]\r\nvisible=65792\r\n[panel_squad]\r\nvisible=1\r\n' \
    "$params" >>"$game/addons/kelvra/kelvra.ini"
  printf '[Window][###chcli0]\r\nPos=100,200\r\n\r\n[Window][###bufftable0]\r\nPos=500,200\r\n\r\n[Window][###squad]\r\nPos=570,430\r\n\r\n%b' \
    '[Window][Options###options]\r\nPos=10,400\r\n' >"$game/addons/kelvra/kelvra_imgui.ini"
  # The recording extension in bin64\, where extensions are looked for
  # first; at game exit its release writes what it received beside it.
  mkdir -p "$game/bin64"
  cp "$build/tests/extensions/recorder.dll" "$game/bin64/"
  printf '[recorder]\r\nsummary=1\r\n' >"$game/bin64/recorder.dll.ini"
  # Self Stats and Self Skills open at the top right, Metrics at the bottom
  # right, beside the options window (screen-relative: subpage 1, a the
  # corner's byte).
  printf '[panel_dps]\r\nvisible=1\r\nsubpage=1\r\na=256\r\nx=10\r\ny=10\r\n' >>"$game/addons/kelvra/kelvra.ini"
  printf '[panel_skills]\r\nvisible=1\r\nsubpage=1\r\na=256\r\nx=10\r\ny=140\r\n' >>"$game/addons/kelvra/kelvra.ini"
  printf '[panel_metrics]\r\nvisible=1\r\nsubpage=1\r\na=16777216\r\nx=10\r\ny=10\r\n' >>"$game/addons/kelvra/kelvra.ini"
  # A second folder like it plays the short fight cut off at 3.5 s, while
  # the squad is still in combat (no step from then on, the squad's exit
  # among them), for a screenshot with the windows' figures.
  local fight="$build/demo_game_fight"
  rm -rf "$fight"
  cp -r "$game" "$fight"
  awk '$1 == "until" { next } $1 == "at" && $2 + 0 >= 3500 { next } { print }' \
    "$root/tools/scenarios/standin_fight.txt" >"$fight/fight_cut.txt"
  echo 'until 3500' >>"$fight/fight_cut.txt"
  echo "== the stand-in game with the system as its d3d11.dll, playing $script"
  # The prefix's desktop must start on the stand-in's display, not on the
  # none the prefix was made without: a fresh server for this run.
  WINEPREFIX="$KELVRA_WINEPREFIX" "$server" -k 2>/dev/null || true
  WINEPREFIX="$KELVRA_WINEPREFIX" "$server" -w 2>/dev/null || true
  local rc=0
  (cd "$game" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    "$root/scripts/with-xvfb" "$root/scripts/wine-run" ./kelvra_standin.exe --scenario "$script" \
    --screenshot-at 60000 demo_squad.png --screenshot demo.png --until-saved 120 | tr -d '\r' |
    tee "$game/standin.out") || rc=$?
  demo_standin_ended "$game" "$rc" "$script"
  local standin_log
  standin_log="$(find "$KELVRA_WINEPREFIX/drive_c/users" -name '*.zevtc' -newer "$game/d3d11.dll" 2>/dev/null | head -1)"
  if [ -f "$game/addons/kelvra/kelvra.log" ]; then
    echo "== kelvra.log"
    tr -d '\r' <"$game/addons/kelvra/kelvra.log"
  fi
  if [ -f "$game/bin64/recorder.dll.calls.txt" ]; then
    echo "== what the recording extension received"
    cat "$game/bin64/recorder.dll.calls.txt"
  else
    demo_fail "the recording extension wrote no summary (it was not loaded, or not released at game exit)"
  fi
  if [ -f "$game/demo_squad.png" ]; then
    echo "== the screenshot of the squad's fight a minute in: $game/demo_squad.png"
  else
    demo_fail "no screenshot of the squad's fight a minute in"
  fi
  if [ -f "$game/demo.png" ]; then
    echo "== the screenshot after the fight: $game/demo.png"
  else
    demo_fail "no screenshot after the squad's fight"
  fi
  echo "== the short fight (standin_fight.txt) cut off at 3.5 s, in combat: the windows with its figures"
  rc=0
  (cd "$fight" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    "$root/scripts/with-xvfb" "$root/scripts/wine-run" ./kelvra_standin.exe --scenario fight_cut.txt \
    --screenshot demo_fight.png | tr -d '\r' >"$fight/standin.out") || rc=$?
  demo_standin_ended "$fight" "$rc" fight_cut.txt
  if [ -f "$fight/demo_fight.png" ]; then
    echo "== the screenshot: $fight/demo_fight.png"
  else
    demo_fail "no screenshot of the short fight"
  fi
  local ini="$game/addons/kelvra/kelvra.ini"
  if [ -f "$ini" ]; then
    echo "== kelvra.ini after the game: the sections of Self Stats, Self Skills and Metrics"
    # UTF-16 when the system made the file, else as the demo wrote it.
    if [ "$(head -c 2 "$ini" | od -An -tx1 | tr -d ' ')" = fffe ]; then iconv -f UTF-16 -t UTF-8 "$ini"; else cat "$ini"; fi | tr -d '\r' |
      awk '/^\[/ { show = ($0 == "[panel_dps]" || $0 == "[panel_skills]" || $0 == "[panel_metrics]") } show'
  fi
  # A scripted squad fight through the combat pipeline: the message log and
  # each player's damage, healing and buff figures. DEMO_SCENARIO picks
  # another script of tools/scenarios.
  # The fight's log is saved as a ".zevtc" archive below the prefix's
  # documents folder.
  local before="$game/scenario.start"
  touch "$before"
  (cd "$root/tools/scenarios" && KELVRA_WINE_CAPTURE=1 \
    "$root/scripts/wine-run" "$build/tools/scenario.exe" "${DEMO_SCENARIO:-squad_fight.txt}") ||
    demo_fail "the scenario tool (${DEMO_SCENARIO:-squad_fight.txt}) ended with exit code $?"
  local newest
  newest="$(find "$KELVRA_WINEPREFIX/drive_c/users" -name '*.zevtc' -newer "$before" -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-)"
  if [ -n "$newest" ]; then
    echo "== the saved log on this machine: $newest"
  else
    demo_fail "the scenario's fight was not saved"
  fi
  if [ -n "$standin_log" ]; then
    echo "== the stand-in game's fight, saved by the system: $standin_log"
  else
    demo_fail "the stand-in game's fight was not saved ($(grep -E '^log ' "$game/standin.out" 2>/dev/null))"
  fi
  WINEPREFIX="$KELVRA_WINEPREFIX" "$server" -k 2>/dev/null || true
  demo_update_and_crash || demo_fail "the update and crash rounds (see their lines above)"
  if ((${#demo_failed[@]})); then
    echo "== the demo FAILED in ${#demo_failed[@]} step(s):"
    printf '   %s\n' "${demo_failed[@]}"
    exit 1
  fi
  echo "== the demo's steps all succeeded"
}

# The self-update and the crash hand-off on the made-up game, with the test
# build of the DLL, in a prefix of their own under a private display (the
# helpers show message boxes) and with the loopback HTTPS authority.
demo_update_and_crash() {
  export KELVRA_WINEPREFIX="$build/wineprefix-demo-update"
  export KELVRA_HTTPS_DIR="$build/https-demo"
  export KELVRA_SOURCE_DIR="$root"
  "$root/scripts/with-xvfb" bash -c '
    set -e
    "$0/scripts/wine-prefix" make "$KELVRA_WINEPREFIX" >/dev/null
    bash "$0/tests/scripts/https_fixture.sh" "$KELVRA_HTTPS_DIR" "$1/tests/cert_trust.exe" >/dev/null
    set +e
    failed=0
    echo "== update round: a newer release on the loopback HTTPS server"
    shot="$1/update_window.png"
    rm -f "$shot"
    KELVRA_DEMO=1 KELVRA_WINE_CAPTURE=1 KELVRA_TEST_SCREENSHOT="Z:${shot//\//\\}" \
      "$0/scripts/wine-run" "$1/tests/update_end_to_end_test.exe" | grep -v -e "^\[" -e "^$"
    rc=${PIPESTATUS[0]}
    [ "$rc" = 0 ] || { echo "== FAILED: the update round (exit code $rc)"; failed=1; }
    if [ -f "$shot" ]; then echo "the update window as drawn: $shot"; else echo "== FAILED: no picture of the update window"; failed=1; fi
    echo "== crash round: an assertion, then the crash report (made-up game, then the stand-in)"
    KELVRA_DEMO=1 KELVRA_WINE_CAPTURE=1 "$0/scripts/wine-run" "$1/tests/crash_handoff_test.exe" \
      --gtest_filter="*an_assertion_then*:*stand_in*" | grep -v -e "^\[" -e "^$"
    rc=${PIPESTATUS[0]}
    [ "$rc" = 0 ] || { echo "== FAILED: the crash round (exit code $rc)"; failed=1; }
    "$0/scripts/wine-prefix" remove "$KELVRA_WINEPREFIX"
    exit $failed
  ' "$root" "$build"
}

do_bench() {
  export KELVRA_WINEPREFIX="$build/wineprefix-bench"
  [ -d "$KELVRA_WINEPREFIX" ] || "$root/scripts/wine-prefix" make "$KELVRA_WINEPREFIX"
  for b in "$build"/bench/*_bench.exe; do
    echo "== $(basename "$b")"
    # The overlay's benchmark draws on a swap chain: it gets a private Xvfb.
    display=()
    if [ "$(basename "$b")" = overlay_bench.exe ]; then
      display=("$root/scripts/with-xvfb")
      # The prefix's desktop must start on that display: a server left from
      # an earlier run keeps a desktop on a display that is gone.
      WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
      WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wineserver -w 2>/dev/null || true
    fi
    out="$(KELVRA_WINE_CAPTURE=1 "${display[@]}" "$root/scripts/wine-run" "$b")"
    echo "$out" | grep -v '^gzip-compare: '
    # A benchmark may name a file to pack with gzip -6, for comparison with
    # the system's own zip step on the same bytes.
    raw="$(echo "$out" | sed -n 's/^gzip-compare: //p' | tr -d '\r')"
    if [ -n "$raw" ]; then
      unix="$(WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wine64 winepath -u "$raw" 2>/dev/null | tr -d '\r')"
      if [ -f "$unix" ]; then
        start=$(date +%s.%N)
        gzip -6 -c "$unix" >/dev/null
        end=$(date +%s.%N)
        echo "gzip -6 on the same file: $(awk "BEGIN { printf \"%.3f\", $end - $start }") s"
        rm -f "$unix"
      fi
    fi
  done
  # The squad's fight in the stand-in game, with and without the system.
  echo "== standin_squad_bench.sh"
  bash "$root/bench/standin_squad_bench.sh" "$build"
  # Start and exit of the stand-in game with large settings files.
  echo "== standin_settings_bench.sh"
  bash "$root/bench/standin_settings_bench.sh" "$build"
  "$root/scripts/wine-prefix" remove "$KELVRA_WINEPREFIX"
}

case "${1:-}" in
  build) do_build ;;
  test) do_build; do_test ;;
  demo) do_build; do_demo ;;
  bench) do_build; do_bench ;;
  *) echo "usage: $0 demo|test|build|bench" >&2; exit 2 ;;
esac
