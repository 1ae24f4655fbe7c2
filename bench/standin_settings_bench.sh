#!/bin/bash
# Start plus exit of the stand-in game, the system as its d3d11.dll, with
# kelvra.ini as players and other programs leave it, against a plain file
# (the control run, the baseline of the same machine and run):
# - 10,000 Area Stats window sections (30 bytes each, 300 KB);
# - 10 MB of text of no meaning with the player's values at its end.
# Each is played RUNS times for 30 frames (start, frames, exit with its
# save); the figure is the longest run (what a player meets at worst) less
# the control's median, with its target (within 2 s) and "met" or "not met".
# Then the file the game left is read back with a reader of its own: every
# section with its values, the text of no meaning kept.
#
#   standin_settings_bench.sh <build folder>    (KELVRA_WINEPREFIX: the prefix)
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?the build folder}"
[ -n "${DISPLAY:-}" ] || exec "$root/scripts/with-xvfb" bash "$0" "$@"
if [ -n "${KELVRA_WINEPREFIX:-}" ]; then
  WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$KELVRA_WINEPREFIX" /usr/lib/wine/wineserver -w 2>/dev/null || true
fi
. "$root/tests/standin/teardown_crash.sh"
RUNS=${SETTINGS_BENCH_RUNS:-3}
TARGET_S=2
SECTIONS=10000
games="$build/bench_games/settings"
rm -rf "$games"
mkdir -p "$games"

make_file() { # kind file
  python3 - "$1" "$2" <<'PY'
import sys
kind, path = sys.argv[1:]
if kind == "control":
    text = "[session]\r\ncheck_version3=0\r\n"
elif kind == "sections":
    text = "[session]\r\ncheck_version3=0\r\n" + "".join(
        "[panel_chcli%d]\r\nvisible=0\r\nx=%d\r\n" % (i, i) for i in range(10000))
else:
    s, lines, size = 12345, [], 0
    while size < 10 << 20:
        s = (s * 1103515245 + 12345) & 0xFFFFFFFF
        line = []
        for _ in range(1 + (s >> 16) % 120):
            s = (s * 1103515245 + 12345) & 0xFFFFFFFF
            line.append(chr(32 + (s >> 16) % 95))
        lines.append("".join(line) + "\r\n")
        size += len(lines[-1])
    text = "".join(lines) + "[session]\r\ncheck_version3=0\r\nhistory_length=7\r\n"
open(path, "w", newline="").write(text)
PY
}

# Plays one run in a fresh game folder; prints its seconds and puts its
# exit code in the folder's rc file (Wine's teardown crash after the game's
# end taken as the game's own code, as in the tests).
play() { # kind folder
  local dir="$2"
  rm -rf "$dir"
  mkdir -p "$dir/addons/kelvra"
  cp "$build/kelvra_standin.exe" "$build/standin_world.dll" "$dir/"
  cp "$build/kelvra.dll" "$dir/d3d11.dll"
  cp "$games/$1.ini" "$dir/addons/kelvra/kelvra.ini"
  printf '[Window][Options###options]\r\nPos=900,600\r\nCollapsed=1\r\n' >"$dir/addons/kelvra/kelvra_imgui.ini"
  local start end out rc
  start=$(date +%s.%N)
  (cd "$dir" && KELVRA_WINE_CAPTURE=1 WINEDLLOVERRIDES="mscoree,mshtml=;d3d11,dxgi=n,b" \
    timeout 900 "$root/scripts/wine-run" ./kelvra_standin.exe --frames 30 >"$dir/out.txt" 2>&1)
  rc=$?
  end=$(date +%s.%N)
  out="$(tr -d '\r' <"$dir/out.txt")"
  teardown_crash_forgive "$dir" >&2
  echo "$rc" >"$dir/rc"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

# "median longest" of the numbers.
stats() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s", v[int((NR + 1) / 2)], v[NR] }'; }

# Whether the file the game left holds what the case put in it.
read_back() { # kind file
  python3 - "$root/tests/standin" "$1" "$2" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from settings_file import parse
kind, path = sys.argv[2:]
data = open(path, "rb").read()
sections = parse(data)
if isinstance(sections, str):
    print("no: " + sections)
    sys.exit(1)
if kind == "sections":
    bad = [i for i in range(10000) if sections.get("panel_chcli%d" % i, {}).get("x") != str(i)]
    print("yes: all 10000 sections with their values" if not bad else "no: %d sections lost, the first chcli%d" % (len(bad), bad[0]))
    sys.exit(1 if bad else 0)
text = data[2:].decode("utf-16-le") if data[:2] == b"\xff\xfe" else data.decode("cp1252", errors="replace")
ok = sections.get("session", {}).get("history_length") == "7" and text.count("\r\n") > 150000
print("yes: the player's values and the %d lines of no meaning" % text.count("\r\n") if ok else "no: the file holds %d lines" % text.count("\r\n"))
sys.exit(0 if ok else 1)
PY
}

for kind in control sections junk; do
  make_file "$kind" "$games/$kind.ini"
done
echo "processors: $(nproc)"
declare -A median longest failed
for kind in control sections junk; do
  times=()
  failed[$kind]=""
  for r in $(seq 1 "$RUNS"); do
    times+=("$(play "$kind" "$games/$kind$r")")
    code="$(cat "$games/$kind$r/rc")"
    [ "$code" = 0 ] || failed[$kind]+=" run $r: exit code $code;"
  done
  read -r median[$kind] longest[$kind] < <(echo "${times[*]}" | stats)
  echo "$kind: ${RUNS} runs of start, 30 frames and exit: ${times[*]} s${failed[$kind]:+ (failed:${failed[$kind]%;})}"
done
# A run that failed (its own or the control's) measured no start and exit.
verdict() { # value target kind
  if [ -n "${failed[$3]}${failed[control]}" ]; then
    echo "not met (a run failed)"
    return
  fi
  awk -v v="$1" -v t="$2" 'BEGIN { print (v + 0 <= t + 0) ? "met" : "not met" }'
}
for kind in sections junk; do
  case $kind in
    sections) what="$SECTIONS Area Stats sections (300 KB)" ;;
    junk) what="10 MB of text of no meaning" ;;
  esac
  over=$(awk -v a="${longest[$kind]}" -v b="${median[control]}" 'BEGIN { printf "%.2f", a - b }')
  ratio=$(awk -v a="${longest[$kind]}" -v b="${median[control]}" 'BEGIN { printf "%.2f", a / b }')
  echo "start plus exit, $what: longest ${longest[$kind]} s, median ${median[$kind]} s; control median ${median[control]} s; longest is $ratio x the control, +$over s (target: within $TARGET_S s of the control): $(verdict "$over" "$TARGET_S" "$kind")"
  echo "read back after the game, $what: $(read_back "$kind" "$games/${kind}1/addons/kelvra/kelvra.ini")"
done
