#!/bin/bash
# The squad's fight (tools/scenarios/standin_squad.txt) played by the
# stand-in game twice on a private display: once with the system as its
# d3d11.dll and Area Stats, Area Buffs, Area Graphs and Self Stats open, once
# without the system (the baseline of the same machine and run). The
# stand-in times its own site passes (--timings): the Present pass holds the
# overlay's frame, the other passes the hooks' work at the squad's event
# rate. Prints each figure with its target and "met" or "not met".
#
#   standin_squad_bench.sh <build folder>    (KELVRA_WINEPREFIX: the prefix)
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?the build folder}"
[ -n "${DISPLAY:-}" ] || exec "$root/scripts/with-xvfb" bash "$0" "$@"
# The prefix's desktop must start on this display: a fresh server for it.
if [ -n "${KELVRA_WINEPREFIX:-}" ]; then
  WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wineserver -w 2>/dev/null || true
fi

play() { # folder with_system
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir/addons/kelvra"
  cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$root/tools/scenarios/standin_squad.txt" "$dir/"
  if [ "$2" = 1 ]; then
    cp "$build/kelvra.dll" "$dir/d3d11.dll"
    {
      printf '[session]\r\ncheck_version3=0\r\nboss_encounter_saving=1\r\nminimum_log_duration=2\r\n'
      printf '[panel_chcli0]\r\nvisible=65792\r\n[panel_bufftable0]\r\nvisible=65792\r\n[panel_squad]\r\nvisible=1\r\n'
      printf '[panel_dps]\r\nvisible=1\r\nsubpage=1\r\na=256\r\nx=10\r\ny=10\r\n'
    } >"$dir/addons/kelvra/kelvra.ini"
    printf '[Window][###chcli0]\r\nPos=20,60\r\n\r\n[Window][###bufftable0]\r\nPos=440,60\r\n\r\n[Window][###squad]\r\nPos=440,320\r\n' \
      >"$dir/addons/kelvra/kelvra_imgui.ini"
  fi
  (cd "$dir" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    timeout 900 "$root/scripts/wine-run" ./kelvra_standin.exe --scenario standin_squad.txt --timings |
    tr -d '\r' | grep -E '^(standin:|timings)')
}

# "timings <what> median A us, p99 B us, longest C us" -> "A B C"
figures() { sed -n "s/^timings $1 median \([0-9]*\) us, p99 \([0-9]*\) us, longest \([0-9]*\) us$/\1 \2 \3/p"; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v + 0 < t + 0) ? "met" : "not met" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

games="$build/bench_games"
with="$(play "$games/with" 1)"
without="$(play "$games/without" 0)"
echo "processors: $(nproc)"
echo "with the system:    $(grep '^standin:' <<<"$with")"
echo "without the system: $(grep '^standin:' <<<"$without")"
read -r p_med p_p99 p_max < <(figures present <<<"$with")
read -r b_med b_p99 b_max < <(figures present <<<"$without")
read -r h_med h_p99 h_max < <(figures "other passes" <<<"$with")
read -r g_med g_p99 g_max < <(figures "other passes" <<<"$without")
if [ -z "${p_med:-}" ] || [ -z "${b_med:-}" ] || [ -z "${h_med:-}" ] || [ -z "${g_med:-}" ]; then
  echo "the stand-in printed no timings:"
  echo "$with"
  echo "$without"
  exit 1
fi
# The overlay's time per frame: the Present pass with the system less the
# same pass without it.
o_med=$((p_med - b_med))
o_p99=$((p_p99 - b_p99))
echo "Present pass per frame: median $p_med us, p99 $p_p99 us, longest $p_max us (without the system: $b_med, $b_p99, $b_max us; ratio of medians $(ratio "$p_med" "$b_med"))"
echo "overlay per frame, median: $o_med us (target under 500 us): $(verdict "$o_med" 500)"
echo "overlay per frame, p99: $o_p99 us (target under 1500 us): $(verdict "$o_p99" 1500)"
h_add=$((h_med - g_med))
h_add99=$((h_p99 - g_p99))
echo "other passes per frame: median $h_med us, p99 $h_p99 us (without the system: $g_med, $g_p99 us)"
echo "hooks per frame, median: $h_add us (target under 200 us): $(verdict "$h_add" 200)"
echo "hooks per frame, p99: $h_add99 us (target under 200 us): $(verdict "$h_add99" 200)"
echo "render-thread lock waits, 100 ms pass times, APC latency: not measured (the system has no counters for them yet)"
