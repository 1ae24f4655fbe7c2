// Fonts a player or another program could drop into the add-on folder, made
// with font_writer.h: the fonts that leave the atlas without a glyph, the
// fonts that ask the glyph loader for unbounded work, and a seeded generator
// of fonts of every such kind, mixed. The font tests load each one as the
// overlay does (in a child process, or in the stand-in game), and the font
// benchmark times the slowest of them.
#pragma once

#include "support/font_writer.h"

#include <string>
#include <vector>

struct font_case {
    std::string name;
    std::vector<u8> bytes;
    // Whether the overlay takes the font; when not, a part of the debug
    // line that says why.
    bool taken;
    const char* says;
};

// The printable ASCII glyphs stay, so that only the case's own glyphs can
// be the reason to refuse it; every other code point of the basic plane
// goes to glyph g.
inline void font_map_rest(font_spec* f, u16 g)
{
    for (u32 c = 1; c <= 0xFFFF; c++)
        if (c < 0x20 || c > 0x7E)
            f->map.push_back({c, g});
}

inline u16 font_add(font_spec* f, const font_glyph_spec& g)
{
    f->glyphs.push_back(g);
    return (u16)(f->glyphs.size() - 1);
}

inline font_glyph_spec font_composite(u16 part, u32 copies)
{
    font_glyph_spec g;
    g.parts.assign(copies, part);
    return g;
}

// Subroutine i calls subroutine i + 1, `calls` times, down to the last,
// which draws nothing.
inline void font_subr_ladder(font_spec* f, u32 levels, u32 calls)
{
    for (u32 i = 0; i < levels; i++) {
        std::string s;
        if (i + 1 < levels)
            for (u32 k = 0; k < calls; k++)
                s += cff_call(i + 1, levels);
        f->subrs.push_back(s + CFF_RETURN);
    }
}

// A glyph that calls subroutine 0 and then draws a box.
inline font_glyph_spec font_calling_glyph(size_t subrs)
{
    font_glyph_spec box;
    box.contours.push_back(font_box(50, 0, 550, 700));
    font_glyph_spec g;
    g.raw = cff_call(0, subrs) + cff_outline(box) + CFF_ENDCHAR;
    return g;
}

// Glyph data that says it has one contour and 65,535 points, and ends there.
inline font_glyph_spec font_damaged_glyph()
{
    font_glyph_spec g;
    g.raw = std::string("\x00\x01\x00\x00\x00\x00\x02\x00\x02\x00\xFF\xFE\x00\x00", 14);
    return g;
}

// The part of the debug line of a font whose work passes the budget.
#define FONT_CASE_OVER_BUDGET "more work than a start allows"
// At the default size, a glyph of 32,000 points for this many characters is
// the most work the check takes; one character more is refused. Both are
// counted alike on every machine.
#define FONT_CASE_EDGE_CHARACTERS 310u
// The made font of this many distinct CFF glyphs, each of FreeType's most
// steps; the font benchmark holds it to its own target.
#define FONT_CASE_DISTINCT_HEAVY_GLYPHS 256u
#define FONT_CASE_DISTINCT_HEAVY_CFF "cff_256_distinct_glyphs_of_20_million_steps"

// The font of one glyph of 32,000 points for `chars` characters from U+0100,
// beside printable ASCII.
inline std::vector<u8> font_heavy_glyph(u32 chars)
{
    font_spec f = font_basic(false);
    u16 g = font_add(&f, font_polygon(32000));
    for (u32 c = 0x100; c < 0x100 + chars; c++)
        f.map.push_back({c, g});
    return font_write(f);
}

inline std::vector<font_case> font_cases_crafted()
{
    std::vector<font_case> out;
    out.push_back({"truetype_made_here", font_write(font_basic(false)), true, ""});
    out.push_back({"cff_made_here", font_write(font_basic(true)), true, ""});

    // No glyph the atlas can draw, or too few for the overlay's own texts.
    {
        font_spec f = font_basic(false);
        f.map = {{0x1F600, 'A' - 0x20 + 1}};
        out.push_back({"maps_only_u1f600", font_write(f), false, "no glyph that can be drawn"});
    }
    {
        font_spec f;
        f.glyphs.push_back(font_polygon(4));
        u16 g = font_add(&f, font_damaged_glyph());
        for (u32 c = 0x20; c <= 0x7E; c++)
            f.map.push_back({c, g});
        out.push_back({"its_only_glyph_damaged", font_write(f), false, "no glyph that can be drawn"});
    }
    {
        font_spec f = font_basic(true);
        font_subr_ladder(&f, 20, 1);
        for (size_t g = 1; g < f.glyphs.size(); g++)
            f.glyphs[g] = font_calling_glyph(f.subrs.size());
        out.push_back({"cff_subroutines_nested_past_the_limit", font_write(f), false, "no glyph that can be drawn"});
    }
    {
        font_spec f = font_basic(false);
        std::vector<std::pair<u32, u16>> map;
        for (const auto& m : f.map)
            if (m.first < '0' || m.first > '9')
                map.push_back(m);
        f.map = map;
        out.push_back({"no_digits", font_write(f), false, "no glyph for U+0030"});
    }
    {
        // Only the digits load: every letter's subroutines nest too deep.
        font_spec f = font_basic(true);
        font_subr_ladder(&f, 20, 1);
        for (const auto& m : f.map)
            if (m.first > '9')
                f.glyphs[m.second] = font_calling_glyph(f.subrs.size());
        out.push_back({"cff_letters_unreadable", font_write(f), false, "no glyph for U+0041"});
    }

    // Work without bound.
    {
        font_spec f = font_basic(false);
        u16 leaf = 'A' - 0x20 + 1;
        for (int level = 0; level < 3; level++)
            leaf = font_add(&f, font_composite(leaf, 255));
        font_map_rest(&f, leaf);
        out.push_back({"composite_of_255_copies_three_levels_deep", font_write(f), false, "made of more than"});
    }
    {
        font_spec f = font_basic(false);
        font_map_rest(&f, font_add(&f, font_polygon(32000)));
        out.push_back({"one_glyph_of_32000_points_everywhere", font_write(f), false, FONT_CASE_OVER_BUDGET});
    }
    {
        font_spec f = font_basic(true);
        font_map_rest(&f, font_add(&f, font_polygon(15000)));
        out.push_back({"cff_glyph_of_15000_segments_everywhere", font_write(f), false, FONT_CASE_OVER_BUDGET});
    }
    {
        // Two levels of 3,000 calls: nine million calls in one glyph
        // program, under FreeType's limit of 20 million instructions.
        font_spec f = font_basic(true);
        font_subr_ladder(&f, 3, 3000);
        font_map_rest(&f, font_add(&f, font_calling_glyph(f.subrs.size())));
        out.push_back(
            {"cff_glyph_of_9_million_subroutine_calls_everywhere", font_write(f), false, FONT_CASE_OVER_BUDGET});
    }
    {
        // 256 glyphs of one program each, every one to FreeType's limit of
        // 20 million steps (two levels of 4,500 calls), each for a
        // character of its own: the budget is spent after a few of them,
        // and the rest must not be counted through to their end.
        font_spec f = font_basic(true);
        font_subr_ladder(&f, 3, 4500);
        for (u32 c = 0x100; c < 0x100 + FONT_CASE_DISTINCT_HEAVY_GLYPHS; c++)
            f.map.push_back({c, font_add(&f, font_calling_glyph(f.subrs.size()))});
        out.push_back({FONT_CASE_DISTINCT_HEAVY_CFF, font_write(f), false, FONT_CASE_OVER_BUDGET});
    }
    {
        // Each glyph made of the next, 20,000 deep: FreeType's loader
        // recurses once a level.
        font_spec f = font_basic(false);
        u16 next = 'A' - 0x20 + 1;
        for (int i = 0; i < 20000; i++)
            next = font_add(&f, font_composite(next, 1));
        f.map.push_back({0xE000, next});
        out.push_back({"composite_chain_20000_deep", font_write(f), false, "nests its parts more than"});
    }
    {
        // One level of 8,000 empty parts: no point to count, only loads.
        font_spec f = font_basic(false);
        const u16 space = 1;
        font_map_rest(&f, font_add(&f, font_composite(space, 8000)));
        out.push_back({"composite_of_8000_empty_glyphs_everywhere", font_write(f), false, "made of more than"});
    }
    {
        // Every code point its own glyph but one: the most glyphs an atlas
        // holds, taken.
        font_spec f = font_basic(false);
        f.map.clear();
        f.glyphs.resize(1);
        for (u32 c = 1; c <= 0xFFFE; c++) {
            font_glyph_spec g;
            g.contours.push_back({{50, 0}, {550, 0}, {550, 700}, {300, (i32)(c % 600)}, {50, 700}});
            f.map.push_back({c, font_add(&f, g)});
        }
        out.push_back({"65534_glyphs", font_write(f), true, ""});
        f.map.push_back({0xFFFF, 1});
        out.push_back({"65535_glyphs", font_write(f), false, "more than the atlas holds"});
    }
    // The edge of the work budget.
    out.push_back({"heavy_glyph_just_inside_the_budget", font_heavy_glyph(FONT_CASE_EDGE_CHARACTERS), true, ""});
    out.push_back({"heavy_glyph_just_outside_the_budget", font_heavy_glyph(FONT_CASE_EDGE_CHARACTERS + 1), false,
                   FONT_CASE_OVER_BUDGET});
    return out;
}

// ---- random fonts ----------------------------------------------------------------------------

struct font_random_source {
    u32 s;
    u32 next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    u32 below(u32 n) { return n ? next() % n : 0; }
};

// A font of the seed: TrueType or CFF, its first glyphs plain and the
// rest simple (3 to 32,000 points), composite (parts anywhere in the font,
// copies of copies), damaged, or calling subroutines that call each other;
// and a character map that leaves the basic plane out, sends it all to one
// glyph, leaves needed characters out, or gives printable ASCII the plain
// glyphs and maps other code points at random.
inline font_spec font_random(u32 seed)
{
    font_random_source r{seed * 2654435761u + 0x9E3779B9u};
    font_spec f;
    f.cff = r.below(2) == 1;
    const u32 plain = 0x7F - 0x20 + 1;
    u32 glyphs = plain + 1 + r.below(r.below(4) == 0 ? 3000 : 200);
    if (f.cff) {
        u32 subrs = r.below(4) == 0 ? 0 : 1 + r.below(30);
        for (u32 i = 0; i < subrs; i++) {
            std::string s;
            u32 calls = r.below(3) == 0 ? r.below(20000) : r.below(4);
            u32 to = r.below(subrs);
            for (u32 k = 0; k < calls; k++)
                s += cff_call(to, subrs);
            if (r.below(3) == 0)
                s += cff_outline(font_polygon(3 + r.below(200)));
            f.subrs.push_back(s + CFF_RETURN);
        }
    }
    for (u32 g = 0; g < glyphs; g++) {
        font_glyph_spec spec = font_polygon(3 + r.below(40));
        switch (g < plain ? 5 : r.below(6)) {
        case 0:
            spec = font_polygon(3 + r.below(r.below(8) == 0 ? 32000 : 300));
            break;
        case 1:
            if (f.cff && !f.subrs.empty())
                spec = font_calling_glyph(f.subrs.size());
            else if (!f.cff)
                spec = font_composite((u16)r.below(glyphs), 1 + r.below(r.below(3) == 0 ? 3000 : 4));
            break;
        case 2:
            if (!f.cff) {
                spec = font_glyph_spec();
                for (u32 k = 1 + r.below(8); k > 0; k--)
                    spec.parts.push_back((u16)r.below(glyphs));
            }
            break;
        case 3:
            spec = f.cff ? font_glyph_spec() : font_damaged_glyph();
            if (f.cff)
                spec.raw = std::string(1 + r.below(40), (char)r.next());
            break;
        default:
            break;
        }
        f.glyphs.push_back(spec);
    }
    switch (r.below(6)) {
    case 0: // nothing in the basic plane
        f.map.push_back({0x1F600 + r.below(64), (u16)r.below(glyphs)});
        break;
    case 1:
        font_map_all(&f, (u16)(1 + r.below(glyphs - 1)));
        break;
    case 2:
        for (u32 c = 0x20; c <= 0x7E; c++)
            if (r.below(8))
                f.map.push_back({c, (u16)(1 + r.below(glyphs - 1))});
        break;
    default:
        for (u32 c = 0x20; c <= 0x7E; c++)
            f.map.push_back({c, (u16)(c - 0x20 + 1)});
        for (u32 c = 0x7F + r.below(64); c <= 0xFFFF; c += 1 + r.below(r.below(2) ? 64 : 4096))
            f.map.push_back({c, (u16)r.below(glyphs)});
        break;
    }
    return f;
}
