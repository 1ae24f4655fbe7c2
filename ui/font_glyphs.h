// The font file's glyphs as the atlas's FreeType builder will meet them,
// measured before the atlas is built from them. The builder trusts what the
// font says about its glyphs' sizes: a glyph larger than its scratch buffer
// is written past it, and a glyph it cannot place in the texture is written
// at an offset far outside it. A font is taken only when every glyph fits.
#pragma once

#include "runtime/types.h"

#include <imgui.h>

// How the atlas's builder loads glyphs (an ImGuiFreeTypeBuilderFlags set):
// without hinting, so no glyph program of the file is run and the glyphs
// look as the overlay's glyphs always have.
extern const u32 font_builder_flags;

// The builder's limits: the scratch buffer each rendered glyph must fit
// (4 bytes a pixel), the narrowest texture it may choose, and the texture
// height it packs into. The atlas must also stay within the largest texture
// Direct3D 11 makes.
#define FONT_GLYPH_MAX_BYTES (256u * 1024u)
#define FONT_GLYPH_MAX_SIDE 510u
#define FONT_ATLAS_MAX_PIXELS (4096ull * 16384ull)
#define FONT_ATLAS_MAX_HEIGHT 16384

// True when FreeType reads the font (face 0, with a Unicode character map)
// and every glyph of the ranges, loaded at size_px pixels as the builder
// loads it, fits the builder's limits. Otherwise false, with the reason in
// why (a short text for the debug log). Never touches the ImGui context.
bool font_glyphs_fit(const void* data, u32 length, u32 size_px, const ImWchar* ranges, char* why, u32 why_size);
