#include "ui/font_glyphs.h"

#include "runtime/memory.h"

#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H

#include <cstdio>
#include <cstring>

const u32 font_builder_flags = ImGuiFreeTypeBuilderFlags_NoHinting;

const char font_needed_characters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The builder's space between glyphs in the texture (ImFontAtlas's default
// TexGlyphPadding).
#define FONT_ATLAS_PADDING 1u
// Reading the thread's processor time is a system call: it is read when
// this much has passed on the clock since the last reading.
#define FONT_BUDGET_POLL_MS 10u
// The Windows thread times count in 100 ns units.
#define FILETIME_UNITS_PER_MS 10000ull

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
// around its control box, one more where it is thinner than a pixel. Known
// before rendering, so that a glyph too large is never rendered.
static void font_glyph_box(FT_GlyphSlot slot, i64* width, i64* height)
{
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    i64 x0 = (i64)box.xMin >> 6, x1 = ((i64)box.xMax + 63) >> 6;
    i64 y0 = (i64)box.yMin >> 6, y1 = ((i64)box.yMax + 63) >> 6;
    *width = x1 - x0 + 1;
    *height = y1 - y0 + 1;
}

// Whether a glyph of w by h pixels fits the builder's scratch buffer and
// texture; the reason in why when not.
static bool font_glyph_fits(u32 c, i64 w, i64 h, char* why, u32 why_size)
{
    if (w <= FONT_GLYPH_MAX_SIDE && h <= FONT_GLYPH_MAX_SIDE && w * h * 4 <= FONT_GLYPH_MAX_BYTES)
        return true;
    snprintf(why, why_size, "glyph U+%04X is %lld by %lld pixels, too large to build", c, (long long)w, (long long)h);
    return false;
}

// ---- the budget -----------------------------------------------------------------------------

// Where the check's budget (FONT_CHECK_CPU_MS, FONT_CHECK_CLOCK_MS)
// started, and when to look at it next.
struct font_budget {
    u64 cpu_start_ms;
    u64 clock_start_ms;
    u64 clock_next_ms;
};

static u64 font_thread_cpu_ms()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    u64 k = (u64)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime;
    u64 u = (u64)user.dwHighDateTime << 32 | user.dwLowDateTime;
    return (k + u) / FILETIME_UNITS_PER_MS;
}

// The clock is the system's own: nothing the system does may stretch it.
static void font_budget_start(font_budget* b)
{
    b->cpu_start_ms = font_thread_cpu_ms();
    b->clock_start_ms = GetTickCount64();
    b->clock_next_ms = b->clock_start_ms + FONT_BUDGET_POLL_MS;
}

static bool font_budget_spent(font_budget* b)
{
    u64 now = GetTickCount64();
    if (now < b->clock_next_ms)
        return false;
    b->clock_next_ms = now + FONT_BUDGET_POLL_MS;
    // A time that cannot be read (0) leaves the clock alone to decide.
    u64 cpu = font_thread_cpu_ms();
    return (cpu > b->cpu_start_ms && cpu - b->cpu_start_ms > FONT_CHECK_CPU_MS) ||
           now - b->clock_start_ms > FONT_CHECK_CLOCK_MS;
}

// ---- composite glyphs -----------------------------------------------------------------------

enum font_parts_state : u8 {
    PARTS_UNKNOWN,
    PARTS_OPEN, // on the chain being walked
    PARTS_KNOWN,
    PARTS_FAILS, // FreeType does not load it
};

// What one load of a glyph costs: the glyph loads it makes, itself
// included, and how deeply they nest (0 for a simple glyph).
struct font_parts {
    u16 loads;
    u8 depth;
    u8 state;
};

enum font_parts_verdict {
    PARTS_FIT,
    PARTS_FAIL, // the glyph does not load: the builder leaves it out
    PARTS_TOO_MANY,
    PARTS_TOO_DEEP,
};

// Walks the parts of TrueType glyph g, each glyph read once without its
// parts (FreeType's own reader, never a whole load) and remembered in memo.
// A glyph that reaches a glyph on its own chain is refused by FreeType, and
// so is every glyph on that chain; it fails here too. The walk stops at the
// first glyph over the budget, so it never nests deeper than the budget.
static font_parts_verdict font_parts_walk(FT_Face face, font_parts* memo, FT_UInt g, u32 level)
{
    font_parts* m = &memo[g];
    if (m->state == PARTS_KNOWN)
        return PARTS_FIT;
    if (m->state == PARTS_FAILS || m->state == PARTS_OPEN)
        return PARTS_FAIL;
    if (level > FONT_PARTS_DEPTH_MAX)
        return PARTS_TOO_DEEP;
    m->state = PARTS_OPEN;
    if (FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) != 0) {
        m->state = PARTS_FAILS;
        return PARTS_FAIL;
    }
    u32 loads = 1, depth = 0;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_COMPOSITE) {
        u32 count = slot->num_subglyphs;
        if (count + 1 > FONT_PARTS_MAX)
            return PARTS_TOO_MANY;
        // The slot is reused by the loads below.
        FT_UInt parts[FONT_PARTS_MAX];
        for (u32 i = 0; i < count; i++) {
            FT_Int part = 0, arg1 = 0, arg2 = 0;
            FT_UInt flags = 0;
            FT_Matrix transform;
            if (FT_Get_SubGlyph_Info(slot, i, &part, &flags, &arg1, &arg2, &transform) || part < 0 ||
                part >= face->num_glyphs) {
                m->state = PARTS_FAILS;
                return PARTS_FAIL;
            }
            parts[i] = (FT_UInt)part;
        }
        for (u32 i = 0; i < count; i++) {
            font_parts_verdict v = font_parts_walk(face, memo, parts[i], level + 1);
            if (v == PARTS_FAIL)
                m->state = PARTS_FAILS;
            if (v != PARTS_FIT)
                return v;
            u32 below = memo[parts[i]].depth + 1u;
            loads += memo[parts[i]].loads;
            depth = below > depth ? below : depth;
            if (loads > FONT_PARTS_MAX)
                return PARTS_TOO_MANY;
            if (depth > FONT_PARTS_DEPTH_MAX)
                return PARTS_TOO_DEEP;
        }
    }
    m->loads = (u16)loads;
    m->depth = (u8)depth;
    m->state = PARTS_KNOWN;
    return PARTS_FIT;
}

// ---- the measure ----------------------------------------------------------------------------

// Does to every character of the ranges what the builder will do to it.
static bool font_glyphs_measure(FT_Face face, const ImWchar* ranges, font_parts* memo, char* why, u32 why_size)
{
    font_budget budget;
    font_budget_start(&budget);
    u64 found = 0; // bit i: a glyph for font_needed_characters[i]
    u64 surface = 0, glyphs = 0;
    for (const ImWchar* r = ranges; r[0] && r[1]; r += 2) {
        for (u32 c = r[0]; c <= r[1]; c++) {
            FT_UInt index = FT_Get_Char_Index(face, c);
            if (index == 0)
                continue;
            if (font_budget_spent(&budget)) {
                snprintf(why, why_size, "reading its glyphs takes more than %u ms", FONT_CHECK_CPU_MS);
                return false;
            }
            switch (memo ? font_parts_walk(face, memo, index, 0) : PARTS_FIT) {
            case PARTS_FIT:
                break;
            case PARTS_FAIL:
                continue;
            case PARTS_TOO_MANY:
                snprintf(why, why_size, "glyph U+%04X is made of more than %u glyphs", c, FONT_PARTS_MAX);
                return false;
            case PARTS_TOO_DEEP:
                snprintf(why, why_size, "glyph U+%04X nests its parts more than %u deep", c, FONT_PARTS_DEPTH_MAX);
                return false;
            }
            // The builder leaves out what it cannot load, and so does this.
            if (FT_Load_Glyph(face, index, font_load_flags()) != 0)
                continue;
            FT_GlyphSlot slot = face->glyph;
            if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
                snprintf(why, why_size, "glyph U+%04X is no outline", c);
                return false;
            }
            i64 w = 0, h = 0;
            font_glyph_box(slot, &w, &h);
            if (!font_glyph_fits(c, w, h, why, why_size))
                return false;
            // And what it cannot render.
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
                continue;
            // The box is meant to hold the bitmap; the bitmap is what the
            // builder copies.
            if (!font_glyph_fits(c, slot->bitmap.width, slot->bitmap.rows, why, why_size))
                return false;
            surface += (u64)(slot->bitmap.width + FONT_ATLAS_PADDING) * (slot->bitmap.rows + FONT_ATLAS_PADDING);
            glyphs++;
            const char* at = c < 0x80 ? strchr(font_needed_characters, (int)c) : nullptr;
            if (at)
                found |= 1ull << (at - font_needed_characters);
        }
    }
    if (glyphs == 0) {
        snprintf(why, why_size, "it has no glyph that can be drawn");
        return false;
    }
    if (glyphs > FONT_ATLAS_MAX_GLYPHS) {
        snprintf(why, why_size, "it has %llu glyphs, more than the atlas holds", (unsigned long long)glyphs);
        return false;
    }
    if (surface > FONT_ATLAS_MAX_PIXELS) {
        snprintf(why, why_size, "its glyphs cover %llu pixels, more than a texture holds",
                 (unsigned long long)surface);
        return false;
    }
    for (u32 i = 0; font_needed_characters[i]; i++)
        if (!(found >> i & 1)) {
            snprintf(why, why_size, "it has no glyph for U+%04X, which the overlay's texts are written with",
                     (u32)(u8)font_needed_characters[i]);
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
    font_parts* memo = nullptr;
    bool fits = false;
    if ((error = FT_New_Memory_Face(library, (const FT_Byte*)data, (FT_Long)length, 0, &face)) != 0)
        snprintf(why, why_size, "not readable as a font (error %d)", error);
    else if ((error = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0)
        snprintf(why, why_size, "no Unicode character map (error %d)", error);
    else if ((error = font_size_request(face, size_px)) != 0)
        snprintf(why, why_size, "no outlines at %u pixels (error %d)", size_px, error);
    else {
        // Only TrueType glyphs are made of other glyphs.
        if (strcmp(FT_Get_Font_Format(face), "TrueType") == 0)
            memo = (font_parts*)mem_alloc(sizeof(font_parts) * (size_t)face->num_glyphs);
        fits = font_glyphs_measure(face, ranges, memo, why, why_size);
    }
    mem_free(memo);
    // Closing the library closes the face.
    FT_Done_FreeType(library);
    return fits;
}
