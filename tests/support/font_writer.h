// Fonts made to order for the font tests and the font benchmark: a
// TrueType (glyf) or OpenType CFF font with the glyphs, character map,
// composites and subroutines a case asks for, written as a whole file that
// FreeType reads like any other. Outlines are straight lines only.
//
//   font_spec f = font_basic(false);              // printable ASCII, one box-like glyph each
//   f.glyphs.push_back(font_polygon(32000));      // a glyph of 32,000 points
//   font_map_all(&f, (u16)(f.glyphs.size() - 1)); // every code point of the basic plane to it
//   std::vector<u8> ttf = font_write(f);
#pragma once

#include "runtime/types.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct font_point {
    i32 x, y;
};

struct font_glyph_spec {
    // A simple glyph: closed contours of on-curve points.
    std::vector<std::vector<font_point>> contours;
    // TrueType: a composite of these glyphs, each placed at the origin.
    std::vector<u16> parts;
    // Written as they stand in place of the outline: the glyph's data
    // (TrueType) or its Type 2 program (CFF).
    std::string raw;
};

struct font_spec {
    bool cff = false;
    // Glyph 0 is .notdef.
    std::vector<font_glyph_spec> glyphs;
    // Character to glyph, any order; written as a format-12 table.
    std::vector<std::pair<u32, u16>> map;
    // CFF: the local subroutines (Type 2 programs).
    std::vector<std::string> subrs;
};

#define FONT_WRITER_EM 1000
#define FONT_WRITER_ASCENT 800
#define FONT_WRITER_DESCENT (-200)

// ---- bytes -----------------------------------------------------------------------------------

inline void font_put16(std::string* s, u32 v)
{
    s->push_back((char)(v >> 8));
    s->push_back((char)v);
}

inline void font_put32(std::string* s, u32 v)
{
    font_put16(s, v >> 16);
    font_put16(s, v & 0xFFFF);
}

inline void font_pad4(std::string* s)
{
    while (s->size() % 4)
        s->push_back(0);
}

// ---- outlines --------------------------------------------------------------------------------

// A rectangle from (x0, y0) to (x1, y1).
inline std::vector<font_point> font_box(i32 x0, i32 y0, i32 x1, i32 y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// One contour of n points: a zigzag along the top and bottom of a box of
// the em, so that no two neighbours coincide.
inline font_glyph_spec font_polygon(u32 n)
{
    std::vector<font_point> c;
    for (u32 i = 0; i < n; i++) {
        i32 x = 50 + (i32)((u64)i * 800 / (n ? n : 1));
        c.push_back({x, (i % 2) ? 700 : 0});
    }
    font_glyph_spec g;
    g.contours.push_back(c);
    return g;
}

// Printable ASCII (U+0020 to U+007E), one glyph each after .notdef: the
// space empty, every other one a box whose notch tells it apart.
inline font_spec font_basic(bool cff)
{
    font_spec f;
    f.cff = cff;
    font_glyph_spec notdef;
    notdef.contours.push_back(font_box(50, 0, 450, 700));
    f.glyphs.push_back(notdef);
    for (u32 c = 0x20; c <= 0x7E; c++) {
        font_glyph_spec g;
        if (c != ' ') {
            i32 notch = 100 + (i32)(c - 0x20) * 5;
            g.contours.push_back({{50, 0}, {550, 0}, {550, 700}, {300, notch}, {50, 700}});
        }
        f.map.push_back({c, (u16)f.glyphs.size()});
        f.glyphs.push_back(g);
    }
    return f;
}

// Every code point from U+0001 to U+FFFF to one glyph, in place of the map.
inline void font_map_all(font_spec* f, u16 glyph)
{
    f->map.clear();
    for (u32 c = 1; c <= 0xFFFF; c++)
        f->map.push_back({c, glyph});
}

// ---- TrueType glyph data ---------------------------------------------------------------------

inline void font_bounds(const font_glyph_spec& g, i32 b[4])
{
    b[0] = b[1] = 0;
    b[2] = b[3] = 0;
    bool first = true;
    for (const auto& c : g.contours)
        for (const font_point& p : c) {
            if (first) {
                b[0] = b[2] = p.x;
                b[1] = b[3] = p.y;
                first = false;
            }
            b[0] = std::min(b[0], p.x);
            b[1] = std::min(b[1], p.y);
            b[2] = std::max(b[2], p.x);
            b[3] = std::max(b[3], p.y);
        }
}

inline std::string font_glyf_simple(const font_glyph_spec& g)
{
    std::string s;
    if (g.contours.empty())
        return s;
    i32 b[4];
    font_bounds(g, b);
    font_put16(&s, (u32)g.contours.size());
    for (i32 v : {b[0], b[1], b[2], b[3]})
        font_put16(&s, (u32)(u16)(i16)v);
    u32 end = 0;
    for (const auto& c : g.contours) {
        end += (u32)c.size();
        font_put16(&s, end - 1);
    }
    font_put16(&s, 0); // no instructions
    // Flags: on the curve, both coordinates as 16-bit deltas.
    for (const auto& c : g.contours)
        s.append(c.size(), (char)0x01);
    i32 last = 0;
    for (const auto& c : g.contours)
        for (const font_point& p : c) {
            font_put16(&s, (u32)(u16)(i16)(p.x - last));
            last = p.x;
        }
    last = 0;
    for (const auto& c : g.contours)
        for (const font_point& p : c) {
            font_put16(&s, (u32)(u16)(i16)(p.y - last));
            last = p.y;
        }
    return s;
}

inline std::string font_glyf_composite(const font_glyph_spec& g)
{
    std::string s;
    font_put16(&s, 0xFFFF); // -1 contours: a composite
    for (i32 v : {0, FONT_WRITER_DESCENT, FONT_WRITER_EM, FONT_WRITER_ASCENT})
        font_put16(&s, (u32)(u16)(i16)v);
    for (size_t i = 0; i < g.parts.size(); i++) {
        // Arguments as words, as offsets; more components follow but for
        // the last.
        u32 flags = 0x0001 | 0x0002 | (i + 1 < g.parts.size() ? 0x0020 : 0);
        font_put16(&s, flags);
        font_put16(&s, g.parts[i]);
        font_put16(&s, 0);
        font_put16(&s, 0);
    }
    return s;
}

// ---- CFF -------------------------------------------------------------------------------------

// A Type 2 number.
inline std::string cff_number(i32 v)
{
    std::string s;
    if (v >= -107 && v <= 107) {
        s.push_back((char)(v + 139));
    } else if (v >= 108 && v <= 1131) {
        s.push_back((char)(247 + (v - 108) / 256));
        s.push_back((char)((v - 108) % 256));
    } else if (v >= -1131 && v <= -108) {
        s.push_back((char)(251 + (-v - 108) / 256));
        s.push_back((char)((-v - 108) % 256));
    } else {
        s.push_back(28);
        font_put16(&s, (u32)(u16)(i16)v);
    }
    return s;
}

#define CFF_RLINETO "\x05"
#define CFF_CALLSUBR "\x0A"
#define CFF_RETURN "\x0B"
#define CFF_ENDCHAR "\x0E"
#define CFF_RMOVETO "\x15"

// The bias added to a subroutine number in a call (the Type 2 rule).
inline i32 cff_subr_bias(size_t count)
{
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

// "n callsubr" for subroutine n of count.
inline std::string cff_call(u32 n, size_t count)
{
    return cff_number((i32)n - cff_subr_bias(count)) + CFF_CALLSUBR;
}

// The contours as moves and lines, without the closing endchar.
inline std::string cff_outline(const font_glyph_spec& g)
{
    std::string s;
    font_point at = {0, 0};
    for (const auto& c : g.contours) {
        if (c.empty())
            continue;
        s += cff_number(c[0].x - at.x) + cff_number(c[0].y - at.y) + CFF_RMOVETO;
        at = c[0];
        // At most 24 segments a line operator: the Type 2 stack holds 48.
        for (size_t i = 1; i < c.size(); i += 24) {
            for (size_t j = i; j < c.size() && j < i + 24; j++) {
                s += cff_number(c[j].x - at.x) + cff_number(c[j].y - at.y);
                at = c[j];
            }
            s += CFF_RLINETO;
        }
    }
    return s;
}

// An INDEX with 4-byte offsets.
inline std::string cff_index(const std::vector<std::string>& items)
{
    std::string s;
    font_put16(&s, (u32)items.size());
    if (items.empty())
        return s;
    s.push_back(4);
    u32 at = 1;
    font_put32(&s, at);
    for (const std::string& i : items) {
        at += (u32)i.size();
        font_put32(&s, at);
    }
    for (const std::string& i : items)
        s += i;
    return s;
}

// A DICT operand as a 5-byte integer, so that offsets have a fixed size.
inline std::string cff_dict_int(i32 v)
{
    std::string s(1, (char)29);
    font_put32(&s, (u32)v);
    return s;
}

inline std::string font_cff_table(const font_spec& f)
{
    std::vector<std::string> programs;
    for (const font_glyph_spec& g : f.glyphs)
        programs.push_back(g.raw.empty() ? cff_outline(g) + CFF_ENDCHAR : g.raw);
    std::string header("\x01\x00\x04\x04", 4);
    std::string names = cff_index({"KelvraTest"});
    const size_t top_size = 23; // three operators and four 5-byte operands
    std::string strings = cff_index({});
    std::string globals = cff_index({});
    // Charset format 2: the glyphs after .notdef as one range of string ids.
    std::string charset(1, (char)2);
    if (f.glyphs.size() > 1) {
        font_put16(&charset, 1);
        font_put16(&charset, (u32)f.glyphs.size() - 2);
    }
    std::string charstrings = cff_index(programs);
    std::string top_index_head;
    font_put16(&top_index_head, 1);
    top_index_head.push_back(1);
    top_index_head.push_back(1);
    top_index_head.push_back((char)(1 + top_size));
    size_t charset_at = header.size() + names.size() + top_index_head.size() + top_size + strings.size() +
                        globals.size();
    size_t charstrings_at = charset_at + charset.size();
    size_t private_at = charstrings_at + charstrings.size();
    // The private DICT: defaultWidthX 0, and the local subroutines right
    // after it.
    std::string priv = cff_number(0) + "\x14";
    if (!f.subrs.empty())
        priv += cff_dict_int((i32)(priv.size() + 6)) + "\x13";
    std::string top = cff_dict_int((i32)charset_at) + "\x0F" + cff_dict_int((i32)charstrings_at) + "\x11" +
                      cff_dict_int((i32)priv.size()) + cff_dict_int((i32)private_at) + "\x12";
    std::string out = header + names + top_index_head + top + strings + globals + charset + charstrings + priv;
    if (!f.subrs.empty())
        out += cff_index(f.subrs);
    return out;
}

// ---- the file --------------------------------------------------------------------------------

inline std::string font_cmap_table(const font_spec& f)
{
    std::vector<std::pair<u32, u16>> map = f.map;
    std::sort(map.begin(), map.end());
    struct group {
        u32 first, last, glyph;
    };
    std::vector<group> groups;
    for (const auto& m : map) {
        if (!groups.empty() && groups.back().last + 1 == m.first &&
            groups.back().glyph + (m.first - groups.back().first) == m.second)
            groups.back().last = m.first;
        else
            groups.push_back({m.first, m.first, m.second});
    }
    std::string s;
    font_put16(&s, 0);
    font_put16(&s, 1);
    font_put16(&s, 3);  // Windows
    font_put16(&s, 10); // Unicode, all planes
    font_put32(&s, 12);
    font_put16(&s, 12);
    font_put16(&s, 0);
    font_put32(&s, 16 + 12 * (u32)groups.size());
    font_put32(&s, 0);
    font_put32(&s, (u32)groups.size());
    for (const group& g : groups) {
        font_put32(&s, g.first);
        font_put32(&s, g.last);
        font_put32(&s, g.glyph);
    }
    return s;
}

inline std::vector<u8> font_write(const font_spec& f)
{
    std::vector<std::pair<std::string, std::string>> tables;
    u32 glyphs = (u32)f.glyphs.size();
    u32 max_points = 0, max_contours = 0, max_parts = 0;
    for (const font_glyph_spec& g : f.glyphs) {
        u32 points = 0;
        for (const auto& c : g.contours)
            points += (u32)c.size();
        max_points = std::max(max_points, points);
        max_contours = std::max(max_contours, (u32)g.contours.size());
        max_parts = std::max(max_parts, (u32)g.parts.size());
    }

    std::string head;
    font_put32(&head, 0x00010000);
    font_put32(&head, 0x00010000);
    font_put32(&head, 0);          // checksum adjustment, left out
    font_put32(&head, 0x5F0F3CF5); // magic
    font_put16(&head, 0x000B);
    font_put16(&head, FONT_WRITER_EM);
    head.append(16, 0); // created, modified
    for (i32 v : {0, FONT_WRITER_DESCENT, FONT_WRITER_EM, FONT_WRITER_ASCENT})
        font_put16(&head, (u32)(u16)(i16)v);
    font_put16(&head, 0);
    font_put16(&head, 8);
    font_put16(&head, 2);
    font_put16(&head, 1); // long loca
    font_put16(&head, 0);

    std::string hhea;
    font_put32(&hhea, 0x00010000);
    font_put16(&hhea, FONT_WRITER_ASCENT);
    font_put16(&hhea, (u32)(u16)(i16)FONT_WRITER_DESCENT);
    font_put16(&hhea, 0);
    font_put16(&hhea, 600);
    font_put16(&hhea, 0);
    font_put16(&hhea, 0);
    font_put16(&hhea, 1000);
    font_put16(&hhea, 1);
    font_put16(&hhea, 0);
    font_put16(&hhea, 0);
    hhea.append(8, 0);
    font_put16(&hhea, 0);
    font_put16(&hhea, glyphs);

    std::string hmtx;
    for (u32 g = 0; g < glyphs; g++) {
        font_put16(&hmtx, 600);
        font_put16(&hmtx, 0);
    }

    std::string maxp;
    if (f.cff) {
        font_put32(&maxp, 0x00005000);
        font_put16(&maxp, glyphs);
    } else {
        font_put32(&maxp, 0x00010000);
        font_put16(&maxp, glyphs);
        font_put16(&maxp, max_points);
        font_put16(&maxp, max_contours);
        font_put16(&maxp, max_points);
        font_put16(&maxp, max_contours);
        font_put16(&maxp, 2);
        for (int i = 0; i < 6; i++)
            font_put16(&maxp, 0);
        font_put16(&maxp, max_parts);
        font_put16(&maxp, max_parts ? 1 : 0);
    }

    std::string post;
    font_put32(&post, 0x00030000); // no glyph names
    post.append(28, 0);

    if (f.cff) {
        tables.push_back({"CFF ", font_cff_table(f)});
    } else {
        std::string glyf, loca;
        for (const font_glyph_spec& g : f.glyphs) {
            font_put32(&loca, (u32)glyf.size());
            glyf += !g.raw.empty() ? g.raw : !g.parts.empty() ? font_glyf_composite(g) : font_glyf_simple(g);
            font_pad4(&glyf);
        }
        font_put32(&loca, (u32)glyf.size());
        tables.push_back({"glyf", glyf});
        tables.push_back({"loca", loca});
    }
    tables.push_back({"cmap", font_cmap_table(f)});
    tables.push_back({"head", head});
    tables.push_back({"hhea", hhea});
    tables.push_back({"hmtx", hmtx});
    tables.push_back({"maxp", maxp});
    tables.push_back({"post", post});
    std::sort(tables.begin(), tables.end());

    std::string out;
    u32 n = (u32)tables.size(), power = 1, log2 = 0;
    while (power * 2 <= n) {
        power *= 2;
        log2++;
    }
    if (f.cff)
        out = "OTTO";
    else
        font_put32(&out, 0x00010000);
    font_put16(&out, n);
    font_put16(&out, power * 16);
    font_put16(&out, log2);
    font_put16(&out, n * 16 - power * 16);
    u32 at = 12 + 16 * n;
    for (auto& t : tables) {
        u32 sum = 0;
        std::string padded = t.second;
        font_pad4(&padded);
        for (size_t i = 0; i < padded.size(); i += 4)
            sum += (u32)(u8)padded[i] << 24 | (u32)(u8)padded[i + 1] << 16 | (u32)(u8)padded[i + 2] << 8 |
                   (u8)padded[i + 3];
        out += t.first;
        font_put32(&out, sum);
        font_put32(&out, at);
        font_put32(&out, (u32)t.second.size());
        at += (u32)padded.size();
    }
    for (auto& t : tables) {
        out += t.second;
        font_pad4(&out);
    }
    return std::vector<u8>(out.begin(), out.end());
}
