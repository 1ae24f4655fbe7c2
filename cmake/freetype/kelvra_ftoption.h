// FreeType's own options, less what a font from the add-on folder never
// needs: every format and table left out here is parsing code that a damaged
// or hostile file cannot reach. The overlay reads one TrueType or OpenType
// font from memory and draws its outlines in grey levels.
#pragma once

#include <freetype/config/ftoption.h>

// The game's environment does not change how fonts are read.
#undef FT_CONFIG_OPTION_ENVIRONMENT_PROPERTIES
// No compressed (WOFF, gzip, LZW) fonts and no Mac resource forks.
#undef FT_CONFIG_OPTION_USE_LZW
#undef FT_CONFIG_OPTION_USE_ZLIB
#undef FT_CONFIG_OPTION_MAC_FONTS
#undef FT_CONFIG_OPTION_GUESSING_EMBEDDED_RFORK
#undef FT_CONFIG_OPTION_INCREMENTAL
// Outlines only: no embedded bitmaps, colour layers or SVG glyphs.
#undef FT_CONFIG_OPTION_SVG
#undef TT_CONFIG_OPTION_EMBEDDED_BITMAPS
#undef TT_CONFIG_OPTION_COLOR_LAYERS
#undef TT_SUPPORT_COLRV1
#undef TT_CONFIG_OPTION_BDF
