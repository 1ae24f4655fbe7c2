#!/bin/bash
# The squad's fight (tools/scenarios/standin_squad.txt) played by the
# stand-in game twice on a private display, both times with the system as its
# d3d11.dll: once with Area Stats, Area Buffs, Area Graphs and Self Stats
# open, once with no window shown (the idle overlay frame, the baseline of
# the same machine and run). The figures are the process's own: the system
# writes its timing counters to kelvra.log at game exit ("perf: ..." lines).
# Prints each figure with its target and "met" or "not met".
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

play() { # folder windows_open
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir/addons/kelvra"
  cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$root/tools/scenarios/standin_squad.txt" "$dir/"
  cp "$build/kelvra.dll" "$dir/d3d11.dll"
  {
    printf '[session]\r\ncheck_version3=0\r\nboss_encounter_saving=1\r\nminimum_log_duration=2\r\n'
    printf '[panel_options]\r\nvisible=0\r\n'
    if [ "$2" = 1 ]; then
      printf '[panel_chcli0]\r\nvisible=65792\r\n[panel_bufftable0]\r\nvisible=65792\r\n[panel_squad]\r\nvisible=1\r\n'
      printf '[panel_dps]\r\nvisible=1\r\nsubpage=1\r\na=256\r\nx=10\r\ny=10\r\n'
    else
      # A fresh install shows Area Stats window 0: the idle frame hides it.
      printf '[panel_chcli0]\r\nvisible=0\r\n'
    fi
  } >"$dir/addons/kelvra/kelvra.ini"
  if [ "$2" = 1 ]; then
    printf '[Window][###chcli0]\r\nPos=20,60\r\n\r\n[Window][###bufftable0]\r\nPos=440,60\r\n\r\n[Window][###squad]\r\nPos=440,320\r\n' \
      >"$dir/addons/kelvra/kelvra_imgui.ini"
  fi
  (cd "$dir" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    timeout 900 "$root/scripts/wine-run" ./kelvra_standin.exe --scenario standin_squad.txt --timings |
    tr -d '\r' | grep -E '^(standin:|timings)')
  tr -d '\r' <"$dir/addons/kelvra/kelvra.log" 2>/dev/null | grep -o 'perf: .*'
}

# "timings <what> median A us, p99 B us, longest C us" -> "A B C"
figures() { sed -n "s/^timings $1 median \([0-9]*\) us, p99 \([0-9]*\) us, longest \([0-9]*\) us$/\1 \2 \3/p"; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v + 0 < t + 0) ? "met" : "not met" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# "perf: <what>: N samples, median A us, p99 B us, longest C us" -> "N A B C"
perf() { sed -n "s/^perf: $1: \([0-9]*\) samples, median \([0-9.]*\) us, p99 \([0-9.]*\) us, longest \([0-9.]*\) us$/\1 \2 \3 \4/p"; }

games="$build/bench_games"
with="$(play "$games/with" 1)"
idle="$(play "$games/idle" 0)"
echo "processors: $(nproc)"
echo "windows open: $(grep '^standin:' <<<"$with")"
echo "no window:    $(grep '^standin:' <<<"$idle")"
read -r f_n f_med f_p99 f_max < <(perf "overlay frame" <<<"$with")
read -r i_n i_med i_p99 i_max < <(perf "overlay frame" <<<"$idle")
read -r lf_n lf_med lf_p99 lf_max < <(perf "render lock wait per frame" <<<"$with")
read -r lw_n lw_med lw_p99 lw_max < <(perf "render lock wait" <<<"$with")
read -r t_n t_med t_p99 t_max < <(perf "100 ms pass" <<<"$with")
read -r h_n h_med h_p99 h_max < <(perf "hooks per frame" <<<"$with")
read -r a_n a_med a_p99 a_max < <(perf "apc latency" <<<"$with")
if [ -z "${f_n:-}" ] || [ -z "${i_n:-}" ] || [ -z "${lf_n:-}" ] || [ -z "${t_n:-}" ] || [ -z "${h_n:-}" ] || [ -z "${a_n:-}" ]; then
  echo "the system wrote no timing figures to its log:"
  echo "$with"
  echo "$idle"
  exit 1
fi
read -r p_med p_p99 p_max < <(figures present <<<"$with")
[ -n "${p_med:-}" ] && echo "stand-in's Present pass, windows open: median $p_med us, p99 $p_p99 us, longest $p_max us"
echo "$(grep '^perf: hook calls' <<<"$with") (windows open)"
echo "$(grep '^perf: longest window-data pass' <<<"$with") (windows open)"
echo "overlay frame, windows open: $f_n frames, median $f_med us, p99 $f_p99 us, longest $f_max us"
echo "overlay frame, no window (baseline): $i_n frames, median $i_med us, p99 $i_p99 us, longest $i_max us"
echo "overlay CPU per frame, median: $f_med us (target under 500 us), $(ratio "$f_med" "$i_med") x the idle frame: $(verdict "$f_med" 500)"
echo "overlay CPU per frame, p99: $f_p99 us (target under 1500 us), $(ratio "$f_p99" "$i_p99") x the idle frame: $(verdict "$f_p99" 1500)"
echo "render-thread lock wait per frame, p99: $lf_p99 us (target under 100 us; $lw_n waits not at once, p99 $lw_p99 us, longest $lw_max us): $(verdict "$lf_p99" 100)"
echo "100 ms pass: median $t_med us, p99 $t_p99 us, longest $t_max us over $t_n passes (target: none over 10000 us): $(verdict "$t_max" 10000)"
echo "hooks per frame, median: $h_med us (target under 200 us): $(verdict "$h_med" 200)"
echo "hooks per frame, p99: $h_p99 us, longest $h_max us (target under 200 us): $(verdict "$h_p99" 200)"
# The APC thread picks posted calls up every APC_PERIOD_MS (10 ms): a call
# waits up to a period by design; two periods at p99 is the bound.
echo "APC latency: median $a_med us, p99 $a_p99 us, longest $a_max us over $a_n samples (target p99 under 20000 us): $(verdict "$a_p99" 20000)"
