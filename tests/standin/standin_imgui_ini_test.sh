#!/bin/bash
# kelvra_imgui.ini files that a player or another program drops into the
# add-on folder, in the stand-in game with the system as its d3d11.dll: the
# player's layout (the options window and Area Stats window 0 where they
# were left) beside up to 1 MiB of well-formed sections ImGui used to keep
# and save whole (26,000 short 64-column tables never finished saving at
# exit; 3,000 came back as 3.7 MB, refused at the next start), and files of
# random sections from a seed. Each game starts, draws, and exits by itself
# within run's deadline (a hang's, not a speed goal); what is left out has
# its line in kelvra.log; the file ImGui saved at exit is within what the
# next start loads, and that start (the same folder again) takes it without
# a damaged section and with the layout where the player left it.
#
#   standin_imgui_ini_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" imgui_ini

# The size the system's reader takes (IMGUI_INI_MAX_BYTES).
max_bytes=1048576
layout=$'[Window][Options###options]\r\nPos=600,300\r\nSize=520,400\r\nCollapsed=0\r\n\r\n[Window][###chcli0]\r\nPos=100,100\r\nSize=400,300\r\nCollapsed=0\r\n\r\n'

# Writes a case's file: python3 - <kind> <seed> <layout> <max bytes> <path>.
make_file() {
  python3 - "$@" <<'PY'
import random, sys
kind, seed, layout, limit, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]

def up_to(section, room):
    out, n, size = [], 0, 0
    while True:
        s = section(n)
        if size + len(s) > room:
            return "".join(out)
        out.append(s)
        size += len(s)
        n += 1

def short_table(n):
    return "[Table][0x%08X,64]\nColumn 0 Width=1\n" % (0x10000000 + n)

if kind == "tables_1mib":
    text = up_to(short_table, limit - len(layout)) + layout
elif kind == "tables_3000":
    text = "".join(short_table(n) for n in range(3000)) + layout
elif kind == "layout_first":
    # Another program's windows written after the player's layout.
    text = layout + up_to(lambda n: "[Window][w%d]\n" % n, limit - len(layout))
else:
    # Random sections from the seed: windows (some of the overlay's other
    # windows), tables of any column count with random lines, damaged lines,
    # both line breaks, up to 1 MiB, the layout somewhere among them.
    r = random.Random(seed)
    eol = r.choice(["\n", "\r\n"])
    target = min(limit - len(layout), 64 << r.randrange(15))
    own = ["###skills", "###metrics", "###log", "###squad", "###bufftable0", "###dps"]
    parts, size = [], 0
    while True:
        k = r.randrange(10)
        if k < 4:
            name = ("Title %d%s" % (r.randrange(1000), r.choice(own))) if r.randrange(3) == 0 else "w%d" % r.randrange(100000)
            s = "[Window][%s]%s" % (name, eol)
            for _ in range(r.randrange(4)):
                field = r.choice(["Pos", "Size", "Collapsed"])
                if field == "Collapsed":
                    s += "Collapsed=%d%s" % (r.randrange(3), eol)
                else:
                    s += "%s=%d,%d%s" % (field, r.randrange(-40000, 40000), r.randrange(-35000, 35000), eol)
        elif k < 8:
            columns = r.randrange(1, 65)
            s = "[Table][0x%08X,%d]%s" % (r.randrange(4096), columns, eol)
            if r.randrange(2):
                s += "RefScale=%d.%d%s" % (r.randrange(40), r.randrange(10), eol)
            for _ in range(r.randrange(columns + 2)):
                line = "Column %d" % r.randrange(columns + 1)
                if r.randrange(2):
                    line += " Width=%d" % r.randrange(-100, 1900)
                elif r.randrange(2):
                    line += " Weight=%d.5000" % r.randrange(100)
                if r.randrange(2):
                    line += " Visible=%d" % r.randrange(2)
                if r.randrange(2):
                    line += " Order=%d" % r.randrange(-1, columns + 1)
                if r.randrange(3) == 0:
                    line += " Sort=%d%s" % (r.randrange(columns), r.choice("v^"))
                s += line + eol
        elif k == 8:
            s = r.choice(["Pos=1", "[Docking][Data]", "Column 99 Width=1", "Size=a,b", "; note", "[Table][0x1,0]", "[Window]", ""]) + eol
        else:
            s = eol
        if size + len(s) > target:
            break
        parts.append(s)
        size += len(s)
    at = r.randrange(len(parts) + 1)
    text = "".join(parts[:at]) + layout + "".join(parts[at:])
assert len(text) <= limit, len(text)
open(path, "w", newline="").write(text)
PY
}

cat >"$games/frames.txt" <<'SCRIPT'
player Alice self squad 1 profession 6
until 2000
SCRIPT

# The saved file's lines of one window, without the CRs of text mode.
window_lines() { # file "[Window][name]"
  tr -d '\r' <"$1" | grep -A1 -xF -- "$2"
}

expect_layout() { # case file
  grep -qxF 'Pos=600,300' <<<"$(window_lines "$2" '[Window][###options]')" ||
    fail "$1: the options window is not at 600,300 in:"$'\n'"$(window_lines "$2" '[Window][###options]')"
  grep -qxF 'Pos=100,100' <<<"$(window_lines "$2" '[Window][###chcli0]')" ||
    fail "$1: Area Stats window 0 is not at 100,100 in:"$'\n'"$(window_lines "$2" '[Window][###chcli0]')"
}

# One case: two starts of the game in one folder, the second over what the
# first saved. left_out: whether the first start must say it left sections
# out beyond the bounds.
play() { # case left_out kind seed
  local name="$1" left_out="$2" dir ini log
  dir="$(game "$name")"
  mkdir -p "$dir/addons/kelvra"
  cp "$system_dll" "$dir/d3d11.dll"
  cp "$games/frames.txt" "$dir/"
  # Offline; Area Stats window 0 shown on PvE maps.
  printf '[session]\r\ncheck_version3=0\r\n[panel_chcli0]\r\nvisible=65792\r\n' >"$dir/addons/kelvra/kelvra.ini"
  ini="$dir/addons/kelvra/kelvra_imgui.ini"
  log="$dir/addons/kelvra/kelvra.log"
  make_file "$3" "${4:-0}" "$layout" "$max_bytes" "$ini" || { fail "$name: no file made"; return; }

  for start in first next; do
    run "$dir" --scenario frames.txt
    expect_rc "$name, $start start" 0
    grep -q 'info: game exit' "$log" || fail "$name, $start start: no game exit in kelvra.log"
    if grep -q 'warning: .*kelvra_imgui.ini.* not loaded' "$log"; then
      fail "$name, $start start: the file was not loaded: $(grep 'not loaded' "$log")"
    fi
    if [ "$start" = first ]; then
      if [ "$left_out" = yes ]; then
        grep -qE 'warning: left out [0-9]+ window and [0-9]+ table sections of ".*kelvra_imgui.ini" beyond' "$log" ||
          fail "$name: kelvra.log does not say what was left out"
      fi
    elif grep -q 'damaged sections of' "$log"; then
      fail "$name: the file saved at exit had damaged sections: $(grep 'damaged sections' "$log")"
    fi
    local bytes
    bytes="$(stat -c %s "$ini")"
    [ "$bytes" -le "$max_bytes" ] || fail "$name, $start start: saved $bytes bytes, more than $max_bytes"
    expect_layout "$name, $start start" "$ini"
  done
}

play tables_1mib yes tables_1mib
play tables_3000 yes tables_3000
play layout_first yes layout_first
# Seeded random files: a failing seed replays alone.
for seed in 3 11; do
  play "generated_$seed" maybe generated "$seed"
done

finish "kelvra_imgui.ini files up to 1 MiB of sections start, save and start again with the player's layout"
