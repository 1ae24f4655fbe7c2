#!/bin/bash
# Font files a player or another program could drop into the stand-in
# game's add-on folder as kelvra_font.ttf: DejaVu Sans with every character
# map pointing far beyond its end and no glyph names to make one from, and
# each made font of the font tests (standin_fonts.exe writes them: fonts
# that give the atlas no glyph or too few, fonts that ask for unbounded
# work, the largest one taken, and random ones). With each, the game
# starts, draws the overlay, and exits normally within the run's time
# limit; a refused file leaves the built-in font and a debug line that says
# why, a taken one no such line.
#
#   standin_font_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" font

# A game folder for one font file; prints its path.
font_game() { # name font-file
  local dir
  dir="$(game "$1")"
  mkdir -p "$dir/addons/kelvra"
  cp "$system_dll" "$dir/d3d11.dll"
  printf '[session]\r\ncheck_version3=0\r\n' >"$dir/addons/kelvra/kelvra.ini"
  printf '[Window][Options###options]\r\nPos=600,300\r\nCollapsed=0\r\n' >"$dir/addons/kelvra/kelvra_imgui.ini"
  cp "$2" "$dir/addons/kelvra/kelvra_font.ttf"
  printf 'player Alice self squad 1 profession 6\nuntil 2000\n' >"$dir/frames.txt"
  echo "$dir"
}

# Runs the game with the font and checks what became of it.
play() { # name font-file taken|refused|either [part of the reason]
  local name="$1" expect="$3" says="${4:-}" dir log
  dir="$(font_game "$1" "$2")"
  run "$dir" --scenario frames.txt --screenshot shot.png
  expect_rc "$name" 0
  # The options window drawn: its title bar in the appearance's title
  # colour over the clear colour (as in the overlay test).
  if [ -f "$dir/shot.png" ]; then
    read -r w h r g b < <(python3 "$root/tests/support/png_pixel.py" "$dir/shot.png" 690 308)
    near "$r" "$g" "$b" 29 35 49 8 || fail "$name: the title bar is $r $g $b, not about 29 35 49"
  else
    fail "$name: no shot.png"
  fi
  log="$dir/addons/kelvra/kelvra.log"
  if [ ! -f "$log" ]; then
    fail "$name: no kelvra.log"
    return
  fi
  local refusal
  refusal="$(tr -d '\r' <"$log" | grep 'warning: font file ".*kelvra_font.ttf" not used: ')"
  case "$expect" in
  taken) [ -z "$refusal" ] || fail "$name: the font was not used: $refusal" ;;
  refused)
    [ -n "$refusal" ] || fail "$name: kelvra.log does not say the font file was not used"
    grep -qF -- "$says" <<<"$refusal" || fail "$name: the reason is not '$says': $refusal"
    ;;
  esac
  grep -q 'info: game exit' "$log" || fail "$name: no game exit in kelvra.log"
  echo "$name: ${refusal:-taken}"
}

fonts="$games/fonts"
mkdir -p "$fonts"
python3 - /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/damaged_dejavu.ttf" <<'PY'
import struct, sys
font = bytearray(open(sys.argv[1], "rb").read())
tables = struct.unpack(">H", font[4:6])[0]
for i in range(tables):
    tag, _, offset, _ = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
    if tag == b"cmap":
        for r in range(struct.unpack(">H", font[offset + 2:offset + 4])[0]):
            struct.pack_into(">I", font, offset + 4 + 8 * r + 4, 0x7FFFFFF0)
    if tag == b"post":
        struct.pack_into(">I", font, offset, 0x00030000)
open(sys.argv[2], "wb").write(font)
PY
play damaged_dejavu "$fonts/damaged_dejavu.ttf" refused "no Unicode character map"

cp "$build/tests/standin_fonts.exe" "$games/"
manifest="$(cd "$games" && KELVRA_WINE_CAPTURE=1 "$root/scripts/wine-run" ./standin_fonts.exe fonts | tr -d '\r')"
[ -n "$manifest" ] || fail "standin_fonts.exe wrote no fonts"
cases=0
while read -r name expect says; do
  [ -n "$name" ] || continue
  play "$name" "$fonts/$name.ttf" "$expect" "$says"
  cases=$((cases + 1))
done <<<"$manifest"

finish "$((cases + 1)) font files: the game ran with each, and used or refused it as it should"
