// The font file's glyphs as the atlas's FreeType builder will meet them,
// checked before the atlas is built from them. The builder trusts the font:
// a glyph larger than its scratch buffer is written past it, a glyph it
// cannot place in the texture is written at an offset far outside it, a
// font that gives it no glyph leaves the atlas without one (and the font's
// lookup table is then built from nothing), and it does whatever work the
// font asks for, however long that takes. A font is taken only when the
// check, which does the builder's work first, finds none of this.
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
// The atlas numbers a font's glyphs in 16 bits, 0xFFFF meaning none, and
// adds a glyph for the tab after the file's: the file may give at most
// 0xFFFE.
#define FONT_ATLAS_MAX_GLYPHS 0xFFFEu

// A composite glyph is loaded by loading each of its parts, and the parts of
// those, one stack frame of FreeType's loader a level. FreeType stops a
// glyph that contains itself, not one made of a great many others: one
// load of a glyph may make at most this many glyph loads, itself included,
// nested at most this deep. Letters with accents use a handful at one or
// two levels.
#define FONT_PARTS_MAX 1024u
#define FONT_PARTS_DEPTH_MAX 16u

// The check's budget: processor time of the thread it runs on (so that a
// busy machine does not make a good font fail), and, as the last word, time
// on the clock. It is looked at between glyph loads, and one load is
// bounded by FreeType (32,767 points a glyph, 20 million instructions a CFF
// glyph program) and by the parts budget above. The atlas build that
// follows a check that passed does the same loads and renders again, so a
// font costs the start at most about twice the budget. A large CJK font
// takes half of it or more, and the largest pass it.
#define FONT_CHECK_CPU_MS 700u
#define FONT_CHECK_CLOCK_MS 5000u

// The characters the overlay's numbers and texts are written with: a font
// without a glyph it can draw for each of them is not taken.
extern const char font_needed_characters[];

// True when FreeType reads the font (face 0, with a Unicode character map)
// and the glyphs of the ranges, loaded at size_px pixels and rendered as the
// builder loads and renders them, fit the builder's limits and the budgets
// above, and include a glyph for each of font_needed_characters. Glyphs
// that fail to load or render are left out, as the builder leaves them out.
// Otherwise false, with the reason in why (a short text for the debug log).
// Never touches the ImGui context.
bool font_glyphs_fit(const void* data, u32 length, u32 size_px, const ImWchar* ranges, char* why, u32 why_size);
