#!/bin/bash
# The estimated condition damage of tools/scenarios/standin_conditions.txt
# (a condition player whose Bleeding, Burning and Poison on a boss are
# removed mid-second or run out, with Might from the other player) as the
# stand-in game's Area Stats draws it, against what the scenario tool's
# fake world draws for the same script: the same players in the same order
# with the same damage, the condition player's made of the estimates alone
# (the script's ticks, which the game reports to no site, add nothing). The
# boss values its conditions once a game second for as long as they stay on,
# in both worlds; the fake world's figure, and the condition player's figure
# as the stand-in draws it, lie within what the script implies.
#
#   standin_conditions_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" conditions

game="$(game fight)"
mkdir -p "$game/addons/kelvra" "$game/bin64"
cp "$system_dll" "$game/d3d11.dll"
cp "$build/tests/extensions/recorder.dll" "$game/bin64/recorder.dll"
printf '[recorder]\r\ndraw=0\r\ntext_log=1\r\n' >"$game/bin64/recorder.dll.ini"
printf '[session]\r\ncheck_version3=0\r\n[panel_chcli0]\r\nvisible=65792\r\n' >"$game/addons/kelvra/kelvra.ini"
printf '[Window][Options###options]\r\nPos=900,600\r\nCollapsed=1\r\n' >"$game/addons/kelvra/kelvra_imgui.ini"
cp "$root/tools/scenarios/standin_conditions.txt" "$game/conditions.txt"

run "$game" --scenario conditions.txt
expect_rc "the conditions' fight" 0

tool="$games/tool"
mkdir -p "$tool"
cp "$build/tools/scenario.exe" "$game/conditions.txt" "$tool/"
fake="$(cd "$tool" && KELVRA_WINE_CAPTURE=1 timeout 120 "$root/scripts/wine-run" ./scenario.exe conditions.txt | tr -d '\r')"

# Area Stats' rows, "N: name damage (rate, share)": the drawn text's list
# child and the fake world's headless frame.
rows() { sed -nE 's/^ *([0-9]+: [A-Za-z]+ [0-9.]+k?) \(.*$/\1/p'; }
drawn_text="$game/bin64/recorder.dll.text.txt"
if [ -f "$drawn_text" ]; then
  drawn="$(sed -n '/^# Damage###chcli0\/###areaplist/,/^# /p' "$drawn_text" | rows)"
  wanted="$(sed -n '/^== Area Stats window 0 as drawn/,/^==/p' <<<"$fake" | rows)"
  [ "$(wc -l <<<"$wanted")" = 2 ] || fail "the fake world's Area Stats has not two rows:"$'\n'"$fake"
  [ "$drawn" = "$wanted" ] || fail "Area Stats drawn as"$'\n'"$drawn"$'\n'"the fake world's"$'\n'"$wanted"
else
  fail "no drawn text $drawn_text"
fi

# The fake world's estimate within what the script implies, and not 0.
read -r estimated least most < <(sed -nE \
  's/^Delphine .*condition damage estimated ([0-9]+), script ([0-9.]+) to ([0-9.]+)$/\1 \2 \3/p' <<<"$fake")
if [ -z "${estimated:-}" ]; then
  fail "no estimate of Delphine's in:"$'\n'"$fake"
else
  python3 -c "import sys; e, l, m = map(float, sys.argv[1:]); sys.exit(0 if e > 0 and l - 1 <= e <= m + 1 else 1)" \
    "$estimated" "$least" "$most" || fail "Delphine's estimate $estimated is outside the script's $least to $most"
  # Her damage as the stand-in drew it ("1.1k" or "987"), within the
  # script's figure and half the last digit drawn.
  shown="$(sed -nE 's/^ *[0-9]+: Delphine ([0-9.]+k?)$/\1/p' <<<"${drawn:-}")"
  python3 -c "
import sys
text, l, m = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
k = text.endswith('k')
digits = text.rstrip('k')
unit = (1000 if k else 1) * 10 ** -(len(digits.split('.')[1]) if '.' in digits else 0)
v = float(digits) * (1000 if k else 1)
sys.exit(0 if l - unit / 2 - 1 <= v <= m + unit / 2 + 1 else 1)" "${shown:-none}" "$least" "$most" ||
    fail "Delphine drawn with ${shown:-no figure}, outside the script's $least to $most"
fi

finish "the conditions' estimates agree in both worlds: $(tr '\n' ' ' <<<"${drawn:-}")"
