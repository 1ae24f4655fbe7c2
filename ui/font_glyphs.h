// The font file's glyphs as the atlas's FreeType builder will meet them,
// checked before the atlas is built from them. The builder trusts the font:
// a glyph larger than its scratch buffer is written past it, a glyph it
// cannot place in the texture is written at an offset far outside it, a
// font that gives it no glyph leaves the atlas without one (and the font's
// lookup table is then built from nothing), and it does whatever work the
// font asks for, however long that takes. A font is taken only when the
// check, which loads each glyph the builder will load once and counts the
// builder's work before it is done, finds none of this.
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

// The check's budget is work, counted in units that do not depend on the
// machine or its load, so that a font is taken or refused alike on every
// start: a unit is about what one outline point costs FreeType's loader.
// Each distinct glyph the characters of the range use is loaded once, and
// what it costs (the loads of its parts, its points, the steps of its CFF
// program, and the rasteriser's steps along its outline in the bands the
// rasteriser cuts it into) counts once for the check and once for each
// character that uses it in the atlas build. The largest CJK font of
// Debian's packages (Noto Serif CJK) asks for 85% of it at the default
// size; a font that asks for all of it costs the start under two seconds
// on a processor of the day.
#define FONT_WORK_MAX 130000000ull
// Processor time of the check's thread, and time on the clock, as the last
// word only: far above what the work budget lets the check take, for what
// the count might not foresee. Looked at between glyph loads.
#define FONT_CHECK_CPU_MS 3000u
#define FONT_CHECK_CLOCK_MS 6000u

// The characters the overlay's numbers and texts are written with: a font
// without a glyph it can draw for each of them is not taken.
extern const char font_needed_characters[];

// True when FreeType reads the font (face 0, with a Unicode character map)
// and the glyphs of the ranges, loaded at size_px pixels as the builder
// loads them, fit the builder's limits and the budgets above, and include a
// glyph that renders for each of font_needed_characters. Glyphs that fail
// to load are left out, as the builder leaves them out; a glyph that loads
// is counted as drawn (its bitmap's size is known from its outline without
// rendering it), so that the glyph count and the texture surface are the
// most the builder can make. Otherwise false, with the reason in why (a
// short text for the debug log). The work counted goes to *work when work
// is not null (the part counted until a refusal stopped the count). Never
// touches the ImGui context.
bool font_glyphs_fit(const void* data, u32 length, u32 size_px, const ImWchar* ranges, char* why, u32 why_size,
                     u64* work = nullptr);
