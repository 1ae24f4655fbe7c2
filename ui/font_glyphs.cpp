#include "ui/font_glyphs.h"

#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>

const u32 font_builder_flags = ImGuiFreeTypeBuilderFlags_NoHinting;

// The flags the builder turns font_builder_flags into.
static FT_Int32 font_load_flags()
{
    return FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_TARGET_NORMAL;
}

// The builder's size request: the font's ascent and descent together span
// size_px pixels.
static FT_Error font_size_request(FT_Face face, u32 size_px)
{
    FT_Size_RequestRec req = {};
    req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    req.height = (FT_Long)size_px * 64;
    return FT_Request_Size(face, &req);
}

// The pixel box the renderer makes for the loaded outline: whole pixels
// around its control box, one more where it is thinner than a pixel.
static void font_glyph_box(FT_GlyphSlot slot, i64* width, i64* height)
{
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    i64 x0 = (i64)box.xMin >> 6, x1 = ((i64)box.xMax + 63) >> 6;
    i64 y0 = (i64)box.yMin >> 6, y1 = ((i64)box.yMax + 63) >> 6;
    *width = x1 - x0 + 1;
    *height = y1 - y0 + 1;
}

static bool font_glyphs_measure(FT_Face face, const ImWchar* ranges, char* why, u32 why_size)
{
    u64 surface = 0;
    for (const ImWchar* r = ranges; r[0] && r[1]; r += 2) {
        for (u32 c = r[0]; c <= r[1]; c++) {
            FT_UInt index = FT_Get_Char_Index(face, c);
            // The builder leaves out what it cannot load, and so does this.
            if (index == 0 || FT_Load_Glyph(face, index, font_load_flags()) != 0)
                continue;
            if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
                snprintf(why, why_size, "glyph U+%04X is no outline", c);
                return false;
            }
            i64 w = 0, h = 0;
            font_glyph_box(face->glyph, &w, &h);
            if (w > FONT_GLYPH_MAX_SIDE || h > FONT_GLYPH_MAX_SIDE || w * h * 4 > FONT_GLYPH_MAX_BYTES) {
                snprintf(why, why_size, "glyph U+%04X is %lld by %lld pixels, too large to build", c, (long long)w,
                         (long long)h);
                return false;
            }
            surface += (u64)(w + 1) * (u64)(h + 1);
        }
    }
    if (surface > FONT_ATLAS_MAX_PIXELS) {
        snprintf(why, why_size, "its glyphs cover %llu pixels, more than a texture holds",
                 (unsigned long long)surface);
        return false;
    }
    return true;
}

bool font_glyphs_fit(const void* data, u32 length, u32 size_px, const ImWchar* ranges, char* why, u32 why_size)
{
    FT_Library library = nullptr;
    FT_Error error = FT_Init_FreeType(&library);
    if (error) {
        snprintf(why, why_size, "FreeType did not start (error %d)", error);
        return false;
    }
    FT_Face face = nullptr;
    bool fits = false;
    if ((error = FT_New_Memory_Face(library, (const FT_Byte*)data, (FT_Long)length, 0, &face)) != 0)
        snprintf(why, why_size, "not readable as a font (error %d)", error);
    else if ((error = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0)
        snprintf(why, why_size, "no Unicode character map (error %d)", error);
    else if ((error = font_size_request(face, size_px)) != 0)
        snprintf(why, why_size, "no outlines at %u pixels (error %d)", size_px, error);
    else
        fits = font_glyphs_measure(face, ranges, why, why_size);
    // Closing the library closes the face.
    FT_Done_FreeType(library);
    return fits;
}
