#include "ui/font_glyphs.h"

#include "runtime/memory.h"
#include "ui/font_charstrings.h"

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
    if (why)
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
        if (count + 1 > FONT_PARTS_MAX) {
            // Given up, not failed: the glyph is off the chain again.
            m->state = PARTS_UNKNOWN;
            return PARTS_TOO_MANY;
        }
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
            if (v != PARTS_FIT) {
                m->state = v == PARTS_FAIL ? PARTS_FAILS : PARTS_UNKNOWN;
                return v;
            }
            u32 below = memo[parts[i]].depth + 1u;
            loads += memo[parts[i]].loads;
            depth = below > depth ? below : depth;
            if (loads > FONT_PARTS_MAX || depth > FONT_PARTS_DEPTH_MAX) {
                m->state = PARTS_UNKNOWN;
                return loads > FONT_PARTS_MAX ? PARTS_TOO_MANY : PARTS_TOO_DEEP;
            }
        }
    }
    m->loads = (u16)loads;
    m->depth = (u8)depth;
    m->state = PARTS_KNOWN;
    return PARTS_FIT;
}

// ---- the work ----------------------------------------------------------------------------

// What things cost, in units of about one outline point of the loader's
// work (some 15 to 35 ns on a processor of the day). A glyph load costs the
// loader a setting up beside its points, and a CFF load a good deal more (a
// subfont's hinting zones and the interpreter made ready); a step of a CFF
// program costs about what a point costs.
#define WORK_LOAD 40u
#define WORK_LOAD_CFF 400u
#define WORK_CFF_STEP 1u
// The most points FreeType's loader makes for one glyph before it gives
// up: a load that fails is counted as having made them all, and a
// TrueType one as having loaded the most parts a glyph may have.
#define FONT_OUTLINE_POINTS_MAX 32767u
// The smooth rasteriser's cell pool (16 KiB of 24-byte cells) and the rows
// of its first bands (an eighth of the pool). A band whose cells overflow
// the pool is done again as two halves of it.
#define RASTER_POOL_CELLS 682u
#define RASTER_BAND_ROWS 85u
// The rasteriser's steps for one line, besides the pixels it crosses.
#define RASTER_LINE_STEPS 3u

// The rasteriser's work along an outline: its steps (a few for each line it
// draws, curves cut into lines as the rasteriser cuts them, and one for
// each pixel a line crosses) and its moves.
struct font_raster_walk {
    FT_Vector at;
    u64 lines;
    u64 length; // 26.6 pixels, along the axes
};

static u64 font_abs_diff(FT_Pos a, FT_Pos b)
{
    return a > b ? (u64)((i64)a - b) : (u64)((i64)b - a);
}

static u64 font_span(const FT_Vector& a, const FT_Vector& b)
{
    return font_abs_diff(a.x, b.x) + font_abs_diff(a.y, b.y);
}

// The lines a curve is cut into: halved until its deviation from a line
// (in the rasteriser's 1/256 pixels) is small, each halving dividing it by
// four. The rasteriser stops a conic at a quarter pixel and a cubic, whose
// halving may leave a third-order rest, at half a pixel; a cubic is
// counted with one halving more.
static u64 font_curve_lines(u64 deviation_26_6, u64 flat_256, bool cubic)
{
    u64 d = deviation_26_6 * 4;
    u32 halvings = 0;
    while (d > flat_256 && halvings < 16) {
        d >>= 2;
        halvings++;
    }
    if (cubic && halvings < 16)
        halvings++;
    return 1ull << halvings;
}

static int font_raster_move(const FT_Vector* to, void* user)
{
    font_raster_walk* w = (font_raster_walk*)user;
    w->at = *to;
    w->lines++;
    return 0;
}

static int font_raster_line(const FT_Vector* to, void* user)
{
    font_raster_walk* w = (font_raster_walk*)user;
    w->length += font_span(w->at, *to);
    w->lines++;
    w->at = *to;
    return 0;
}

// A curve lies within its control polygon and turns no more often than it
// along either axis: the polygon's length bounds the pixels it crosses.
static int font_raster_conic(const FT_Vector* c, const FT_Vector* to, void* user)
{
    font_raster_walk* w = (font_raster_walk*)user;
    u64 dx = font_abs_diff((FT_Pos)((i64)w->at.x + to->x), (FT_Pos)(2 * (i64)c->x));
    u64 dy = font_abs_diff((FT_Pos)((i64)w->at.y + to->y), (FT_Pos)(2 * (i64)c->y));
    w->lines += font_curve_lines(dx > dy ? dx : dy, 64, false);
    w->length += font_span(w->at, *c) + font_span(*c, *to);
    w->at = *to;
    return 0;
}

static int font_raster_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    font_raster_walk* w = (font_raster_walk*)user;
    i64 terms[4] = {2 * (i64)to->x - 3 * (i64)c2->x + w->at.x, 2 * (i64)to->y - 3 * (i64)c2->y + w->at.y,
                    (i64)to->x - 3 * (i64)c1->x + 2 * (i64)w->at.x, (i64)to->y - 3 * (i64)c1->y + 2 * (i64)w->at.y};
    u64 d = 0;
    for (i64 t : terms)
        d = (u64)(t < 0 ? -t : t) > d ? (u64)(t < 0 ? -t : t) : d;
    w->lines += font_curve_lines(d, 128, true);
    w->length += font_span(w->at, *c1) + font_span(*c1, *c2) + font_span(*c2, *to);
    w->at = *to;
    return 0;
}

static const FT_Outline_Funcs font_raster_funcs = {font_raster_move, font_raster_line, font_raster_conic,
                                                   font_raster_cubic, 0, 0};

// The times the rasteriser walks the outline of a w by h bitmap whose one
// walk takes `steps` steps: once a band, and again for each band whose cells
// overflow its pool, as two halves. The bands that overflow at one halving
// lie apart and each holds more cells than the pool, of the outline's
// cells (at most one a step, and at most one a pixel of the band's rows).
static u64 font_raster_passes(u64 w, u64 h, u64 steps)
{
    u64 bands = 1, rows = h;
    if (h > RASTER_BAND_ROWS) {
        bands = (h + RASTER_BAND_ROWS - 1) / RASTER_BAND_ROWS;
        rows = (h + bands - 1) / bands;
    }
    u64 cells = steps < (w + 2) * h ? steps : (w + 2) * h;
    u64 passes = bands;
    for (u64 r = rows, nodes = bands; r > 0; r /= 2, nodes *= 2) {
        // The pool less the row heads of a band of r rows.
        u64 pool = RASTER_POOL_CELLS - (r * 8 + 23) / 24;
        if ((w + 2) * r <= pool || cells <= pool)
            break;
        u64 overflowing = cells / pool < nodes ? cells / pool : nodes;
        passes += 2 * overflowing;
    }
    return passes;
}

// The rasteriser's work for the loaded outline of slot, whose bitmap is w
// by h pixels.
static u64 font_raster_work(FT_GlyphSlot slot, u64 w, u64 h)
{
    font_raster_walk walk = {};
    if (FT_Outline_Decompose(&slot->outline, &font_raster_funcs, &walk) != 0)
        return 0;
    u64 steps = walk.lines * RASTER_LINE_STEPS + (walk.length >> 6) + 1;
    return steps * font_raster_passes(w, h, steps);
}

// ---- the measure ----------------------------------------------------------------------------

// What the check knows of a glyph index: how many characters of the ranges
// use it, the first of them (for the reason of a refusal), and what one
// load of it and one rendering of it cost.
struct font_glyph_use {
    u32 characters;
    u32 first;
    u64 load;
    u64 raster;
    u16 width, height;
    u8 verdict;
    u8 measured;
};

enum font_glyph_verdict : u8 {
    GLYPH_DRAWN,
    GLYPH_FAILS,        // the load fails: the builder leaves the glyph out
    GLYPH_UNCOUNTABLE,  // a CFF program whose work is not known
    GLYPH_TOO_MANY,     // parts
    GLYPH_TOO_DEEP,     // parts
    GLYPH_NO_OUTLINE,
    GLYPH_TOO_LARGE,
    GLYPH_OVER_BUDGET,  // its loads alone pass the budget: not loaded
    GLYPH_OVER_TIME,    // the last word
};

// The threads the check runs on, at most: each reads the font with a
// FreeType of its own.
#define FONT_CHECK_THREADS 4u
// Glyph indices a thread takes at a time. The threads take them in order
// and measure what they took up to the lowest glyph the check stopped for,
// so that the glyphs measured when the check stops early always begin at
// glyph 0 and hold the glyph it stops for: the verdict, and the reason for
// it, are the ones a single thread would reach.
#define FONT_CHECK_CHUNK 64u

struct font_check {
    const void* data;
    u32 length, size_px;
    bool cff, truetype;
    font_glyph_use* uses;
    u32 glyphs;
    volatile LONG next;          // the next chunk's first glyph
    volatile LONG stop_at;       // the lowest glyph refused, or whose work or time passed the budget
    volatile LONG64 work;        // counted so far, in any order
};

// The pre-load work of glyph g (the loads of its parts, or its program's
// steps) and its verdict when it is refused before it is loaded. A program
// is counted only until its work passes `allowed`, what is left of the
// budget for one load of the glyph: a font of many heavy programs is
// refused without each of them being followed to FreeType's limit.
static font_glyph_verdict font_load_work(FT_Face face, font_parts* memo, bool cff, FT_UInt g, u64 allowed,
                                         u64* work)
{
    if (cff) {
        // The count stops at the first step over what is allowed.
        u64 limit = allowed > WORK_LOAD_CFF ? (allowed - WORK_LOAD_CFF) / WORK_CFF_STEP + 1 : 1;
        u64 steps = 0;
        if (font_charstring_steps(face, g, limit < FONT_CHARSTRING_STEPS_MAX ? limit : FONT_CHARSTRING_STEPS_MAX,
                                  &steps) == CHARSTRING_UNCOUNTABLE)
            return GLYPH_UNCOUNTABLE;
        *work = WORK_LOAD_CFF + steps * WORK_CFF_STEP;
        return GLYPH_DRAWN;
    }
    switch (memo ? font_parts_walk(face, memo, g, 0) : PARTS_FIT) {
    case PARTS_FIT:
        *work = WORK_LOAD * (memo ? memo[g].loads : 1u);
        return GLYPH_DRAWN;
    case PARTS_FAIL:
        *work = WORK_LOAD * FONT_PARTS_MAX;
        return GLYPH_FAILS;
    case PARTS_TOO_MANY:
        return GLYPH_TOO_MANY;
    case PARTS_TOO_DEEP:
        return GLYPH_TOO_DEEP;
    }
    return GLYPH_TOO_MANY;
}

// The bitmap the renderer will make of the loaded outline: FreeType presets
// its size on the slot when it loads the outline, from the same box it
// renders into; the box is taken whole here as well, one pixel larger each
// way, so that the larger of the two counts.
static void font_bitmap_size(FT_GlyphSlot slot, i64* w, i64* h)
{
    font_glyph_box(slot, w, h);
    if ((i64)slot->bitmap.width > *w)
        *w = slot->bitmap.width;
    if ((i64)slot->bitmap.rows > *h)
        *h = slot->bitmap.rows;
}

// Measures glyph g of the face once: its verdict, and what one load and
// one rendering of it cost. Returns the work it adds: one load for the
// check, one load and one rendering a character for the builder.
static u64 font_glyph_measure(font_check* k, FT_Face face, font_parts* memo, FT_UInt g)
{
    font_glyph_use* u = &k->uses[g];
    u64 n = u->characters;
    u->measured = 1;
    // The most one load may cost before the loads of its characters and the
    // check's own, beside the work counted so far, pass the budget. That
    // work is counted in any order, but it is the work of other glyphs, all
    // of which the verdict counts: a glyph over the budget here puts the
    // font's whole work over it, and the font is refused in any order.
    u64 spent = (u64)k->work;
    u64 allowed = spent < FONT_WORK_MAX ? (FONT_WORK_MAX - spent) / (n + 1) : 0;
    u->verdict = font_load_work(face, memo, k->cff, g, allowed, &u->load);
    if (u->verdict == GLYPH_DRAWN && u->load > allowed)
        u->verdict = GLYPH_OVER_BUDGET;
    if (u->verdict == GLYPH_DRAWN && FT_Load_Glyph(face, g, font_load_flags()) != 0)
        u->verdict = GLYPH_FAILS;
    if (u->verdict == GLYPH_FAILS) {
        // The loads that fail are done all the same.
        u->load += FONT_OUTLINE_POINTS_MAX;
        return (n + 1) * u->load;
    }
    if (u->verdict != GLYPH_DRAWN)
        return (n + 1) * u->load;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        u->verdict = GLYPH_NO_OUTLINE;
        return 0;
    }
    i64 w = 0, h = 0;
    font_bitmap_size(slot, &w, &h);
    if (!font_glyph_fits(0, w, h, nullptr, 0)) {
        u->verdict = GLYPH_TOO_LARGE;
        u->width = (u16)(w < 0xFFFF ? w : 0xFFFF);
        u->height = (u16)(h < 0xFFFF ? h : 0xFFFF);
        return 0;
    }
    u->width = (u16)w;
    u->height = (u16)h;
    u->load += (u64)slot->outline.n_points + (u64)slot->outline.n_contours;
    u->raster = font_raster_work(slot, (u64)w, (u64)h);
    return (n + 1) * u->load + n * u->raster;
}

// Stops the check at glyph g, unless it stopped at a lower one already.
static void font_check_stop(font_check* k, u32 g)
{
    LONG at = k->stop_at;
    while ((LONG)g < at) {
        LONG seen = InterlockedCompareExchange(&k->stop_at, (LONG)g, at);
        if (seen == at)
            break;
        at = seen;
    }
}

// One thread of the check: chunks of glyph indices in order until the
// glyphs are done or the check stops.
static DWORD WINAPI font_check_thread(void* parameter)
{
    font_check* k = (font_check*)parameter;
    font_budget budget;
    font_budget_start(&budget);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    font_parts* memo = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return 0;
    if (FT_New_Memory_Face(library, (const FT_Byte*)k->data, (FT_Long)k->length, 0, &face) == 0 &&
        FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 && font_size_request(face, k->size_px) == 0) {
        if (k->truetype)
            memo = (font_parts*)mem_alloc(sizeof(font_parts) * (size_t)face->num_glyphs);
        for (;;) {
            u32 first = (u32)InterlockedExchangeAdd(&k->next, (LONG)FONT_CHECK_CHUNK);
            if (first >= k->glyphs || (LONG)first > k->stop_at)
                break;
            u32 end = first + FONT_CHECK_CHUNK < k->glyphs ? first + FONT_CHECK_CHUNK : k->glyphs;
            // Glyph by glyph: one glyph may take a good part of the budget.
            for (u32 g = first; g < end && (LONG)g <= k->stop_at; g++) {
                if (k->uses[g].characters == 0)
                    continue;
                if (font_budget_spent(&budget)) {
                    k->uses[g].measured = 1;
                    k->uses[g].verdict = GLYPH_OVER_TIME;
                    font_check_stop(k, g);
                    break;
                }
                u64 added = font_glyph_measure(k, face, memo, g);
                u64 total = (u64)InterlockedExchangeAdd64(&k->work, (LONG64)added) + added;
                if (k->uses[g].verdict > GLYPH_FAILS || total > FONT_WORK_MAX)
                    font_check_stop(k, g);
            }
        }
    }
    mem_free(memo);
    FT_Done_FreeType(library);
    return 0;
}

// The reason for a glyph's refusal, in why.
static void font_glyph_refusal(const font_glyph_use* u, char* why, u32 why_size)
{
    u32 c = u->first;
    switch (u->verdict) {
    case GLYPH_UNCOUNTABLE:
        snprintf(why, why_size, "glyph U+%04X runs a CFF program whose work cannot be counted", c);
        break;
    case GLYPH_TOO_MANY:
        snprintf(why, why_size, "glyph U+%04X is made of more than %u glyphs", c, FONT_PARTS_MAX);
        break;
    case GLYPH_TOO_DEEP:
        snprintf(why, why_size, "glyph U+%04X nests its parts more than %u deep", c, FONT_PARTS_DEPTH_MAX);
        break;
    case GLYPH_NO_OUTLINE:
        snprintf(why, why_size, "glyph U+%04X is no outline", c);
        break;
    case GLYPH_TOO_LARGE:
        font_glyph_fits(c, u->width, u->height, why, why_size);
        break;
    case GLYPH_OVER_TIME:
        snprintf(why, why_size, "reading its glyphs takes more than %u ms", FONT_CHECK_CPU_MS);
        break;
    default:
        snprintf(why, why_size, "building its glyphs takes more work than a start allows (more than %llu units)",
                 (unsigned long long)FONT_WORK_MAX);
        break;
    }
}

// Measures every glyph the characters of the ranges use, once, on a few
// threads, and counts what the builder will do with it for each of them.
// The verdict is taken in glyph order, as one thread would take it: the
// first glyph refused, or the glyph whose work passes the budget, decides.
static bool font_glyphs_measure(FT_Face face, const void* data, u32 length, u32 size_px, const ImWchar* ranges,
                                bool cff, bool truetype, char* why, u32 why_size, u64* work)
{
    font_check k = {};
    k.data = data;
    k.length = length;
    k.size_px = size_px;
    k.cff = cff;
    k.truetype = truetype;
    k.glyphs = (u32)face->num_glyphs;
    k.stop_at = (LONG)k.glyphs;
    k.uses = (font_glyph_use*)mem_alloc(sizeof(font_glyph_use) * (size_t)k.glyphs);
    FT_UInt needed[sizeof font_needed_characters] = {};
    for (const ImWchar* r = ranges; r[0] && r[1]; r += 2)
        for (u32 c = r[0]; c <= r[1]; c++) {
            FT_UInt index = FT_Get_Char_Index(face, c);
            if (index == 0 || index >= k.glyphs)
                continue;
            if (k.uses[index].characters++ == 0)
                k.uses[index].first = c;
            const char* at = c < 0x80 ? strchr(font_needed_characters, (int)c) : nullptr;
            if (at && c)
                needed[at - font_needed_characters] = index;
        }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    u32 threads = info.dwNumberOfProcessors < FONT_CHECK_THREADS ? info.dwNumberOfProcessors : FONT_CHECK_THREADS;
    HANDLE helpers[FONT_CHECK_THREADS] = {};
    for (u32 i = 1; i < threads; i++)
        helpers[i] = CreateThread(nullptr, 0, font_check_thread, &k, 0, nullptr);
    font_check_thread(&k);
    for (u32 i = 1; i < threads; i++)
        if (helpers[i]) {
            WaitForSingleObject(helpers[i], INFINITE);
            CloseHandle(helpers[i]);
        }

    bool fits = false;
    u64 surface = 0, glyphs = 0;
    *work = 0;
    for (u32 g = 0; g < k.glyphs; g++) {
        const font_glyph_use* u = &k.uses[g];
        u64 n = u->characters;
        if (n == 0)
            continue;
        if (!u->measured) {
            // Only past the glyph the threads stopped for.
            font_glyph_refusal(u, why, why_size);
            goto done;
        }
        if (u->verdict > GLYPH_FAILS && u->verdict != GLYPH_OVER_BUDGET) {
            font_glyph_refusal(u, why, why_size);
            goto done;
        }
        *work += (n + 1) * u->load + n * u->raster;
        if (*work > FONT_WORK_MAX || u->verdict == GLYPH_OVER_BUDGET) {
            font_glyph_use over = *u;
            over.verdict = GLYPH_OVER_BUDGET;
            font_glyph_refusal(&over, why, why_size);
            goto done;
        }
        if (u->verdict == GLYPH_DRAWN) {
            surface += n * (u64)(u->width + FONT_ATLAS_PADDING) * (u64)(u->height + FONT_ATLAS_PADDING);
            glyphs += n;
        }
    }
    if (glyphs == 0) {
        snprintf(why, why_size, "it has no glyph that can be drawn");
        goto done;
    }
    if (glyphs > FONT_ATLAS_MAX_GLYPHS) {
        snprintf(why, why_size, "it has %llu glyphs, more than the atlas holds", (unsigned long long)glyphs);
        goto done;
    }
    if (surface > FONT_ATLAS_MAX_PIXELS) {
        snprintf(why, why_size, "its glyphs cover %llu pixels, more than a texture holds",
                 (unsigned long long)surface);
        goto done;
    }
    // The glyphs of the overlay's own characters are rendered, as the
    // builder will: each must give a bitmap.
    for (u32 i = 0; font_needed_characters[i]; i++) {
        FT_UInt g = needed[i];
        if (g == 0 || k.uses[g].verdict != GLYPH_DRAWN || FT_Load_Glyph(face, g, font_load_flags()) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            snprintf(why, why_size, "it has no glyph for U+%04X, which the overlay's texts are written with",
                     (u32)(u8)font_needed_characters[i]);
            goto done;
        }
    }
    fits = true;
done:
    mem_free(k.uses);
    return fits;
}

bool font_glyphs_fit(const void* data, u32 length, u32 size_px, const ImWchar* ranges, char* why, u32 why_size,
                     u64* work)
{
    u64 counted = 0;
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
    else {
        // Only TrueType glyphs are made of other glyphs, and only CFF ones
        // run programs.
        const char* format = FT_Get_Font_Format(face);
        fits = font_glyphs_measure(face, data, length, size_px, ranges, strcmp(format, "CFF") == 0,
                                   strcmp(format, "TrueType") == 0, why, why_size, &counted);
    }
    // Closing the library closes the face.
    FT_Done_FreeType(library);
    if (work)
        *work = counted;
    return fits;
}
