#!/bin/bash
# A damaged kelvra_font.ttf in the stand-in game's add-on folder: every
# character map of the font points far beyond its end, and it has no glyph
# names to make one from. The game starts,
# draws the overlay with the built-in font, writes why the file was not
# used, and exits normally.
#
#   standin_font_test.sh   (KELVRA_BINARY_DIR and KELVRA_WINEPREFIX from ctest)
set -uo pipefail

[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../../scripts/with-xvfb" bash "$0" "$@"
. "$(dirname "$0")/standin_games.sh" font

game="$(game damaged_font)"
mkdir -p "$game/addons/kelvra"
cp "$system_dll" "$game/d3d11.dll"
printf '[session]\r\ncheck_version3=0\r\n' >"$game/addons/kelvra/kelvra.ini"
printf '[Window][Options###options]\r\nPos=600,300\r\nCollapsed=0\r\n' >"$game/addons/kelvra/kelvra_imgui.ini"
python3 - /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$game/addons/kelvra/kelvra_font.ttf" <<'PY'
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
cat >"$game/frames.txt" <<'SCRIPT'
player Alice self squad 1 profession 6
until 2000
SCRIPT

run "$game" --scenario frames.txt --screenshot shot.png
expect_rc "damaged font" 0

# The options window drawn: its title bar in the appearance's title colour
# over the clear colour (as in the overlay test).
if [ -f "$game/shot.png" ]; then
  read -r w h r g b < <(python3 "$root/tests/support/png_pixel.py" "$game/shot.png" 690 308)
  near "$r" "$g" "$b" 29 35 49 8 || fail "the title bar is $r $g $b, not about 29 35 49"
else
  fail "no shot.png"
fi

log="$game/addons/kelvra/kelvra.log"
if [ -f "$log" ]; then
  grep -q 'warning: font file ".*kelvra_font.ttf" not used: ' "$log" ||
    fail "kelvra.log does not say the font file was not used"
  grep -q 'info: game exit' "$log" || fail "no game exit in kelvra.log"
else
  fail "no kelvra.log"
fi

finish "a damaged font file leaves the game running with the built-in font" "$log"
