#include "ui/imgui_ini.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "ui/panel.h"
#include "ui/panel_kinds.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// Window positions and sizes are kept as 16-bit values by ImGui.
#define WINDOW_COORD_MIN -32768
#define WINDOW_COORD_MAX 32767
// Column widths and weights beyond this are no layout a screen can show;
// ImGui would carry them into its rectangles as they are. Larger ones (any
// 32-bit width, any finite weight) are brought down to it rather than
// refused: ImGui itself saves a width scaled by the font size over the
// table's reference scale, up to 40 times a width it was given.
#define COLUMN_WIDTH_LIMIT 1e6
// A table's reference scale is the font size it was saved at, in pixels;
// its widths are multiplied by the new size over it.
#define REF_SCALE_MIN 1.0
#define REF_SCALE_MAX 1000.0
// Integers longer than this cannot be in range, and are never read.
#define INT_DIGITS_MAX 10

// ---- reading one line ---------------------------------------------------------------------------

// One line of the file, read from at to end (not terminated).
struct ini_cursor {
    const char* at;
    const char* end;
};

static bool cursor_at_end(const ini_cursor* c)
{
    return c->at == c->end;
}

static bool cursor_digit(const ini_cursor* c)
{
    return c->at < c->end && *c->at >= '0' && *c->at <= '9';
}

// Takes the literal text when the line continues with it.
static bool take_text(ini_cursor* c, const char* text)
{
    size_t n = strlen(text);
    if ((size_t)(c->end - c->at) < n || memcmp(c->at, text, n) != 0)
        return false;
    c->at += n;
    return true;
}

// A decimal integer (optional minus sign) from min to max.
static bool take_int(ini_cursor* c, i64 min, i64 max, i32* value)
{
    ini_cursor t = *c;
    bool negative = take_text(&t, "-");
    i64 v = 0;
    u32 digits = 0;
    while (cursor_digit(&t)) {
        if (++digits > INT_DIGITS_MAX)
            return false;
        v = v * 10 + (*t.at++ - '0');
    }
    if (!digits)
        return false;
    if (negative)
        v = -v;
    if (v < min || v > max)
        return false;
    *value = (i32)v;
    *c = t;
    return true;
}

// One to eight hexadecimal digits.
static bool take_hex(ini_cursor* c, u32* value)
{
    u32 v = 0, digits = 0;
    while (c->at < c->end && digits < 8) {
        char ch = *c->at;
        u32 d;
        if (ch >= '0' && ch <= '9')
            d = (u32)(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            d = (u32)(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            d = (u32)(ch - 'A' + 10);
        else
            break;
        v = v * 16 + d;
        digits++;
        c->at++;
    }
    *value = v;
    return digits > 0;
}

// A decimal number as ImGui's "%g" and "%.4f" write it (sign, digits, a
// point, an exponent), whose size is at most limit. Parsed here rather than
// with the runtime library, which would also take "nan", "inf" and the
// decimal comma of whatever locale the game has set.
static bool take_float(ini_cursor* c, double limit, double* value)
{
    ini_cursor t = *c;
    bool negative = take_text(&t, "-");
    if (!negative)
        take_text(&t, "+");
    double v = 0.0;
    u32 digits = 0;
    for (; cursor_digit(&t); t.at++, digits++)
        v = v * 10.0 + (*t.at - '0');
    if (take_text(&t, ".")) {
        double scale = 0.1;
        for (; cursor_digit(&t); t.at++, digits++, scale /= 10.0)
            v += (*t.at - '0') * scale;
    }
    if (!digits)
        return false;
    if (take_text(&t, "e") || take_text(&t, "E")) {
        i32 exponent;
        if (!take_text(&t, "+") && t.at < t.end && *t.at == '-') {
            if (!take_int(&t, -999, 0, &exponent))
                return false;
        } else if (!take_int(&t, 0, 999, &exponent)) {
            return false;
        }
        v *= pow(10.0, exponent);
    }
    if (negative)
        v = -v;
    // Also false for the infinity of a long digit run.
    if (!(fabs(v) <= limit))
        return false;
    *value = v;
    *c = t;
    return true;
}

// The end of one field of a column line: a space or the line's end.
static bool field_ends(ini_cursor* c)
{
    return cursor_at_end(c) || *c->at == ' ';
}

// ---- the two kinds of section -------------------------------------------------------------------

static bool window_line(ini_cursor c, ImGuiTextBuffer* out)
{
    ini_cursor t = c;
    i32 x, y;
    if (take_text(&t, "Pos=") && take_int(&t, WINDOW_COORD_MIN, WINDOW_COORD_MAX, &x) && take_text(&t, ",") &&
        take_int(&t, WINDOW_COORD_MIN, WINDOW_COORD_MAX, &y) && cursor_at_end(&t)) {
        out->appendf("Pos=%d,%d\n", x, y);
        return true;
    }
    t = c;
    if (take_text(&t, "Size=") && take_int(&t, WINDOW_COORD_MIN, WINDOW_COORD_MAX, &x) && take_text(&t, ",") &&
        take_int(&t, WINDOW_COORD_MIN, WINDOW_COORD_MAX, &y) && cursor_at_end(&t)) {
        out->appendf("Size=%d,%d\n", x, y);
        return true;
    }
    t = c;
    if (take_text(&t, "Collapsed=") && take_int(&t, 0, 1, &x) && cursor_at_end(&t)) {
        out->appendf("Collapsed=%d\n", x);
        return true;
    }
    return false;
}

// "0xID,N" with N a column count ImGui can hold.
static bool table_header(ini_cursor c, u32* id, i32* columns)
{
    return take_text(&c, "0x") && take_hex(&c, id) && take_text(&c, ",") &&
           take_int(&c, 1, IMGUI_INI_MAX_COLUMNS, columns) && cursor_at_end(&c);
}

// One column's fields as its lines gave them (a later line's field replaces
// an earlier one's, as in ImGui's reader). The user id is never read back
// into a table, and is left out.
struct column_fields {
    i32 width, visible, order, sort;
    double weight;
    char sort_direction;
    bool has_line, has_width, has_weight, has_visible, has_order, has_sort;
};

static bool column_field(ini_cursor* c, i32 columns, column_fields* f)
{
    u32 user_id;
    if (take_text(c, "UserID=")) {
        take_text(c, "0x");
        return take_hex(c, &user_id) && field_ends(c);
    }
    if (take_text(c, "Width=")) {
        if (!take_int(c, INT32_MIN, INT32_MAX, &f->width) || !field_ends(c))
            return false;
        f->width = (i32)std::clamp((f64)f->width, -COLUMN_WIDTH_LIMIT, COLUMN_WIDTH_LIMIT);
        return f->has_width = true;
    }
    if (take_text(c, "Weight=")) {
        // ImGui reads it into a float.
        if (!take_float(c, FLT_MAX, &f->weight) || !field_ends(c))
            return false;
        f->weight = std::clamp(f->weight, -COLUMN_WIDTH_LIMIT, COLUMN_WIDTH_LIMIT);
        return f->has_weight = true;
    }
    if (take_text(c, "Visible="))
        return (f->has_visible = take_int(c, 0, 1, &f->visible)) && field_ends(c);
    if (take_text(c, "Order=")) {
        // -1 is what ImGui writes for a column that no line of the section
        // it read named: no order.
        i32 order;
        if (!take_int(c, -1, columns - 1, &order) || !field_ends(c))
            return false;
        f->has_order = order >= 0;
        f->order = order;
        return true;
    }
    if (take_text(c, "Sort=")) {
        if (!take_int(c, 0, columns - 1, &f->sort) || cursor_at_end(c) || (*c->at != 'v' && *c->at != '^'))
            return false;
        f->sort_direction = *c->at++;
        return (f->has_sort = true) && field_ends(c);
    }
    return false;
}

// A table section's contents, kept until the section ends: whether its
// orders are kept depends on all of its column lines.
struct table_fields {
    i32 columns;
    double ref_scale;
    bool has_ref_scale;
    column_fields column[IMGUI_INI_MAX_COLUMNS];
};

static bool table_line(ini_cursor c, table_fields* t)
{
    ini_cursor at = c;
    double scale;
    if (take_text(&at, "RefScale=") && take_float(&at, REF_SCALE_MAX, &scale) && scale >= REF_SCALE_MIN &&
        cursor_at_end(&at)) {
        t->ref_scale = scale;
        t->has_ref_scale = true;
        return true;
    }
    at = c;
    i32 column;
    if (!take_text(&at, "Column ") || !take_int(&at, 0, t->columns - 1, &column) || !field_ends(&at))
        return false;
    column_fields f = t->column[column];
    f.has_line = true;
    for (;;) {
        while (take_text(&at, " ")) {
        }
        if (cursor_at_end(&at))
            break;
        if (!column_field(&at, t->columns, &f))
            return false;
    }
    t->column[column] = f;
    return true;
}

// The table's lines in ImGui's form. ImGui applies the orders of a table's
// column lines as they are, a missing one as -1, which its check of the
// whole order then shifts by: orders are written only when every column
// line has one.
static void table_write(const table_fields* t, ImGuiTextBuffer* out)
{
    bool orders = true;
    for (i32 n = 0; n < t->columns; n++)
        if (t->column[n].has_line && !t->column[n].has_order)
            orders = false;
    if (t->has_ref_scale)
        out->appendf("RefScale=%g\n", t->ref_scale);
    for (i32 n = 0; n < t->columns; n++) {
        const column_fields* f = &t->column[n];
        if (!f->has_line)
            continue;
        out->appendf("Column %d", n);
        if (f->has_width)
            out->appendf(" Width=%d", f->width);
        if (f->has_weight)
            out->appendf(" Weight=%.4f", f->weight);
        if (f->has_visible)
            out->appendf(" Visible=%d", f->visible);
        if (orders && f->has_order)
            out->appendf(" Order=%d", f->order);
        if (f->has_sort)
            out->appendf(" Sort=%d%c", f->sort, f->sort_direction);
        out->append("\n");
    }
}

// ---- the whole file -----------------------------------------------------------------------------

// An unknown or malformed header opens a section left out with every line
// under it.
enum ini_section_kind : u8 { SECTION_NONE, SECTION_WINDOW, SECTION_TABLE, SECTION_UNKNOWN };

// A section that passed its checks, in ImGui's form in the filter's text,
// until the choice of the sections handed on.
struct ini_kept {
    u32 begin, end;
    u32 key;                // the window's ImGui id, or the table's
    u32 columns;            // a table's
    ini_section_kind kind;
    bool own;               // a window of the overlay
    bool superseded;        // a later section names the same window or table
    bool chosen;
};

struct ini_filter {
    const u32* own;
    u32 own_count;
    ImGuiTextBuffer text;    // every section kept so far, one after the other
    ImVector<ini_kept> kept; // where each one is in text
    u32 damaged;
    // The open section.
    ini_section_kind kind;
    bool damaged_now;
    bool own_now;
    u32 begin;
    u32 key;
    table_fields table;
};

// Ends the open section: kept whole when every line of it was readable.
static void section_close(ini_filter* f)
{
    if (f->kind == SECTION_NONE)
        return;
    if (f->damaged_now) {
        f->damaged++;
        // What the section had appended goes again (the text keeps its end).
        if (f->text.Buf.Size) {
            f->text.Buf.resize((int)f->begin + 1);
            f->text.Buf[(int)f->begin] = 0;
        }
    } else {
        if (f->kind == SECTION_TABLE)
            table_write(&f->table, &f->text);
        u32 columns = f->kind == SECTION_TABLE ? (u32)f->table.columns : 0;
        ini_kept k = {f->begin, (u32)f->text.size(), f->key, columns, f->kind, f->own_now, false, false};
        f->kept.push_back(k);
    }
    f->kind = SECTION_NONE;
}

// A window's name: any text without control characters, which the line
// split and ImGui's name handling do not expect, short enough from the
// "###" that ImGui keeps of it.
static bool window_name(ini_cursor c)
{
    const char* kept = c.at;
    for (const char* at = c.at; at < c.end; at++) {
        if ((u8)*at < 0x20)
            return false;
        if (kept == c.at && at + 2 < c.end && at[0] == '#' && at[1] == '#' && at[2] == '#')
            kept = at;
    }
    return c.end - kept <= IMGUI_INI_MAX_NAME_BYTES;
}

static bool window_is_own(const ini_filter* f, u32 id)
{
    for (u32 i = 0; i < f->own_count; i++)
        if (f->own[i] == id)
            return true;
    return false;
}

// "[Window][name]" or "[Table][0xID,N]" (name without the brackets):
// opens the section, or marks it damaged.
static void section_open(ini_filter* f, const char* line, const char* end)
{
    ini_cursor c = {line, end - 1}; // without the closing bracket
    u32 id;
    f->begin = (u32)f->text.size();
    f->damaged_now = false;
    f->own_now = false;
    if (take_text(&c, "[Window][") && window_name(c)) {
        f->kind = SECTION_WINDOW;
        // The id ImGui gives the window of that name (from its "###").
        f->key = ImHashStr(c.at, (size_t)(c.end - c.at));
        f->own_now = window_is_own(f, f->key);
        f->text.append("[Window][");
        f->text.append(c.at, c.end);
        f->text.append("]\n");
        return;
    }
    c.at = line;
    if (take_text(&c, "[Table][") && table_header(c, &id, &f->table.columns)) {
        f->kind = SECTION_TABLE;
        f->key = id;
        i32 columns = f->table.columns;
        memset(&f->table, 0, sizeof f->table);
        f->table.columns = columns;
        f->text.appendf("[Table][0x%08X,%d]\n", id, columns);
        return;
    }
    f->kind = SECTION_UNKNOWN;
    f->damaged_now = true;
}

// Marks the sections that a later one names again: ImGui reads a section
// over the earlier one of the same window or table, which then counts for
// nothing.
static void sections_supersede(ini_filter* f)
{
    ImVector<u32> order;
    order.resize(f->kept.Size);
    for (int i = 0; i < order.Size; i++)
        order[i] = (u32)i;
    const ini_kept* kept = f->kept.Data;
    std::sort(order.begin(), order.end(), [kept](u32 a, u32 b) {
        if (kept[a].kind != kept[b].kind)
            return kept[a].kind < kept[b].kind;
        if (kept[a].key != kept[b].key)
            return kept[a].key < kept[b].key;
        return a < b;
    });
    for (int i = 0; i + 1 < order.Size; i++) {
        ini_kept* k = &f->kept[(int)order[i]];
        const ini_kept* later = &f->kept[(int)order[i + 1]];
        k->superseded = k->kind == later->kind && k->key == later->key;
    }
}

// What is chosen of one kind so far, and how much may be.
struct ini_bound {
    u32 count, max_count;
    u32 columns, max_columns; // of tables
};

// Chooses the sections of one kind (and, for windows, of the overlay or
// not) from the last back while they fit the bound; passes over a table
// whose columns do not.
static void sections_take(ini_filter* f, ini_section_kind kind, bool own, ini_bound* b)
{
    for (int i = f->kept.Size - 1; i >= 0 && b->count < b->max_count; i--) {
        ini_kept* k = &f->kept[i];
        if (k->kind == kind && k->own == own && !k->superseded && b->columns + k->columns <= b->max_columns) {
            k->chosen = true;
            b->count++;
            b->columns += k->columns;
        }
    }
}

// Marks the sections handed on: the overlay's own windows, then the other
// windows, then the tables, up to their bounds; counts in left what is left
// out beyond them.
static void sections_choose(ini_filter* f, imgui_ini_left* left)
{
    sections_supersede(f);
    ini_bound windows = {0, IMGUI_INI_MAX_WINDOWS, 0, 0};
    sections_take(f, SECTION_WINDOW, true, &windows);
    sections_take(f, SECTION_WINDOW, false, &windows);
    ini_bound tables = {0, IMGUI_INI_MAX_TABLES, 0, IMGUI_INI_MAX_TABLE_COLUMNS};
    sections_take(f, SECTION_TABLE, false, &tables);
    for (const ini_kept& k : f->kept)
        if (!k.chosen && !k.superseded)
            (k.kind == SECTION_WINDOW ? left->windows : left->tables)++;
}

// The most ImGui writes back of what is kept, in text mode (CR LF): a
// window of the longest name with its three lines and a blank line; a
// table's header, reference scale and blank line, and a column's line with
// every field ("Column 63 UserID=FFFFFFFF Weight=-1000000.0000 Visible=1
// Order=63 Sort=63^"). The overlay's windows and an extension's few that a
// session adds fit many times over in the rest.
#define WINDOW_SAVED_BYTES (9 + IMGUI_INI_MAX_NAME_BYTES + 3 + 19 + 20 + 13 + 2)
#define TABLE_SAVED_BYTES (24 + 24 + 2)
#define COLUMN_SAVED_BYTES 78
static_assert(IMGUI_INI_MAX_WINDOWS * WINDOW_SAVED_BYTES + IMGUI_INI_MAX_TABLES * TABLE_SAVED_BYTES +
                      IMGUI_INI_MAX_TABLE_COLUMNS * COLUMN_SAVED_BYTES <=
                  IMGUI_INI_MAX_BYTES / 4,
              "what ImGui saves of the kept sections loads again");

void imgui_ini_filter(const char* text, u64 length, const u32* own, u32 own_count, ImGuiTextBuffer* out,
                      imgui_ini_left* left)
{
    *left = {};
    ini_filter f;
    f.own = own;
    f.own_count = own_count;
    f.damaged = 0;
    f.kind = SECTION_NONE;
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        // Lines end at either break character, as ImGui splits them.
        const char* line_end = line;
        while (line_end < end && *line_end != '\n' && *line_end != '\r')
            line_end++;
        if (line_end == line || *line == ';') {
            // Blank or a comment.
        } else if (*line == '[' && line_end[-1] == ']') {
            section_close(&f);
            section_open(&f, line, line_end);
        } else if (f.kind == SECTION_NONE) {
            f.damaged++;
        } else if (!f.damaged_now) {
            ini_cursor c = {line, line_end};
            f.damaged_now = f.kind == SECTION_WINDOW ? !window_line(c, &f.text) : !table_line(c, &f.table);
        }
        line = line_end < end ? line_end + 1 : end;
    }
    section_close(&f);
    sections_choose(&f, left);
    left->damaged = f.damaged;
    for (const ini_kept& k : f.kept)
        if (k.chosen)
            out->append(f.text.begin() + k.begin, f.text.begin() + k.end);
}

// ---- loading ------------------------------------------------------------------------------------

// The file's bytes (mem_alloc, the caller frees them), or null when it
// cannot be read or is larger than IMGUI_INI_MAX_BYTES.
static char* ini_file_read(const wchar_t* path, u32* length)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == HANDLE_NONE)
        return nullptr;
    char* data = nullptr;
    LARGE_INTEGER size = {};
    if (GetFileSizeEx(file, &size) && (u64)size.QuadPart > IMGUI_INI_MAX_BYTES) {
        char* path8 = wide_to_utf8(path);
        debug_log_printf("warning: \"%s\" not loaded: %lld bytes, more than %u", path8, (long long)size.QuadPart,
                         IMGUI_INI_MAX_BYTES);
        mem_free(path8);
    } else if (size.QuadPart > 0) {
        *length = (u32)size.QuadPart;
        data = (char*)mem_alloc(*length);
        DWORD got = 0;
        if (!ReadFile(file, data, *length, &got, nullptr) || got != *length) {
            mem_free(data);
            data = nullptr;
        }
    }
    CloseHandle(file);
    return data;
}

// The ImGui ids of the overlay's windows: every panel of the registry (the
// numbered windows among them are made from kelvra.ini before this) and
// every kind's id, for the windows a session opens later.
static void own_windows(panel_registry* panels, ImVector<u32>* own)
{
    char name[PANEL_TEXT_BYTES + 4];
    for (u32 k = 0; k < PANEL_KIND_COUNT; k++) {
        snprintf(name, sizeof name, "###%s", panel_kinds[k].id);
        own->push_back(ImHashStr(name));
    }
    for (u32 i = 0; panels && i < panels->panel_count; i++) {
        panel* p = panels->panels[i];
        if (p && p->in_use && p->id) {
            snprintf(name, sizeof name, "###%s", p->id);
            own->push_back(ImHashStr(name));
        }
    }
}

void imgui_ini_load(const wchar_t* path, panel_registry* panels)
{
    u32 length = 0;
    char* data = path ? ini_file_read(path, &length) : nullptr;
    ImGuiTextBuffer kept;
    imgui_ini_left left = {};
    if (data) {
        ImVector<u32> own;
        own_windows(panels, &own);
        imgui_ini_filter(data, length, own.Data, (u32)own.Size, &kept, &left);
    }
    mem_free(data);
    if (left.damaged || left.windows || left.tables) {
        char* path8 = wide_to_utf8(path);
        if (left.damaged)
            debug_log_printf("warning: left out %u damaged sections of \"%s\"", left.damaged, path8);
        if (left.windows || left.tables)
            debug_log_printf("warning: left out %u window and %u table sections of \"%s\" beyond the last %u "
                             "windows and %u tables of %u columns kept",
                             left.windows, left.tables, path8, IMGUI_INI_MAX_WINDOWS, IMGUI_INI_MAX_TABLES,
                             IMGUI_INI_MAX_TABLE_COLUMNS);
        mem_free(path8);
    }
    // Also for an empty text: ImGui then counts its settings as loaded.
    ImGui::LoadIniSettingsFromMemory(kept.c_str(), kept.size());
}
