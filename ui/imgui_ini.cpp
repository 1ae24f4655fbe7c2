#include "ui/imgui_ini.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <imgui.h>

#include <cmath>
#include <cstring>

// Window positions and sizes are kept as 16-bit values by ImGui.
#define WINDOW_COORD_MIN -32768
#define WINDOW_COORD_MAX 32767
// Column widths and weights beyond this are no layout a screen can show;
// ImGui would carry them into its rectangles as they are.
#define COLUMN_WIDTH_LIMIT 1e6
// A table's reference scale is the font size it was saved at, in pixels;
// its widths are multiplied by the new size over it.
#define REF_SCALE_MIN 1.0
#define REF_SCALE_MAX 1000.0
// Integers longer than this cannot be in range, and are never read.
#define INT_DIGITS_MAX 9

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

// One column's fields, in the order ImGui reads them back; written only
// when given. The user id is never read back into a table, and is left out.
struct column_fields {
    i32 width, visible, order, sort;
    double weight;
    char sort_direction;
    bool has_width, has_weight, has_visible, has_order, has_sort;
};

static bool column_field(ini_cursor* c, i32 columns, column_fields* f)
{
    u32 user_id;
    if (take_text(c, "UserID=")) {
        take_text(c, "0x");
        return take_hex(c, &user_id) && field_ends(c);
    }
    if (take_text(c, "Width="))
        return (f->has_width = take_int(c, -(i64)COLUMN_WIDTH_LIMIT, (i64)COLUMN_WIDTH_LIMIT, &f->width)) &&
               field_ends(c);
    if (take_text(c, "Weight="))
        return (f->has_weight = take_float(c, COLUMN_WIDTH_LIMIT, &f->weight)) && field_ends(c);
    if (take_text(c, "Visible="))
        return (f->has_visible = take_int(c, 0, 1, &f->visible)) && field_ends(c);
    if (take_text(c, "Order="))
        return (f->has_order = take_int(c, 0, columns - 1, &f->order)) && field_ends(c);
    if (take_text(c, "Sort=")) {
        if (!take_int(c, 0, columns - 1, &f->sort) || cursor_at_end(c) || (*c->at != 'v' && *c->at != '^'))
            return false;
        f->sort_direction = *c->at++;
        return (f->has_sort = true) && field_ends(c);
    }
    return false;
}

static bool table_line(ini_cursor c, i32 columns, ImGuiTextBuffer* out)
{
    ini_cursor t = c;
    double scale;
    if (take_text(&t, "RefScale=") && take_float(&t, REF_SCALE_MAX, &scale) && scale >= REF_SCALE_MIN && cursor_at_end(&t)) {
        out->appendf("RefScale=%g\n", scale);
        return true;
    }
    t = c;
    i32 column;
    if (!take_text(&t, "Column ") || !take_int(&t, 0, columns - 1, &column) || !field_ends(&t))
        return false;
    column_fields f = {};
    for (;;) {
        while (take_text(&t, " ")) {
        }
        if (cursor_at_end(&t))
            break;
        if (!column_field(&t, columns, &f))
            return false;
    }
    out->appendf("Column %d", column);
    if (f.has_width)
        out->appendf(" Width=%d", f.width);
    if (f.has_weight)
        out->appendf(" Weight=%.4f", f.weight);
    if (f.has_visible)
        out->appendf(" Visible=%d", f.visible);
    if (f.has_order)
        out->appendf(" Order=%d", f.order);
    if (f.has_sort)
        out->appendf(" Sort=%d%c", f.sort, f.sort_direction);
    out->append("\n");
    return true;
}

// ---- the whole file -----------------------------------------------------------------------------

// An unknown or malformed header opens a section left out with every line
// under it.
enum ini_section_kind { SECTION_NONE, SECTION_WINDOW, SECTION_TABLE, SECTION_UNKNOWN };

struct ini_section {
    ini_section_kind kind;
    bool damaged;
    i32 columns;
    ImGuiTextBuffer text; // the header and the lines kept, in ImGui's form
};

// Ends the open section: kept whole when every line of it was readable.
static void section_close(ini_section* s, ImGuiTextBuffer* out, u32* left_out)
{
    if (s->kind != SECTION_NONE) {
        if (s->damaged)
            (*left_out)++;
        else
            out->append(s->text.begin(), s->text.end());
    }
    s->kind = SECTION_NONE;
    s->damaged = false;
    s->text.clear();
}

// A window's name: any text without control characters, which the line
// split and ImGui's name handling do not expect.
static bool window_name(ini_cursor c)
{
    for (; c.at < c.end; c.at++)
        if ((u8)*c.at < 0x20)
            return false;
    return true;
}

// "[Window][name]" or "[Table][0xID,N]" (name without the brackets):
// opens the section, or marks it damaged.
static void section_open(ini_section* s, const char* line, const char* end)
{
    ini_cursor c = {line, end - 1}; // without the closing bracket
    u32 id;
    if (take_text(&c, "[Window][") && window_name(c)) {
        s->kind = SECTION_WINDOW;
        s->text.append("[Window][");
        s->text.append(c.at, c.end);
        s->text.append("]\n");
        return;
    }
    c.at = line;
    if (take_text(&c, "[Table][") && table_header(c, &id, &s->columns)) {
        s->kind = SECTION_TABLE;
        s->text.appendf("[Table][0x%08X,%d]\n", id, s->columns);
        return;
    }
    s->kind = SECTION_UNKNOWN;
    s->damaged = true;
}

u32 imgui_ini_filter(const char* text, u64 length, ImGuiTextBuffer* out)
{
    u32 left_out = 0;
    ini_section s;
    s.kind = SECTION_NONE;
    s.damaged = false;
    s.columns = 0;
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        // Lines end at either break character, as ImGui splits them.
        const char* line_end = line;
        while (line_end < end && *line_end != '\n' && *line_end != '\r')
            line_end++;
        if (line_end == line || *line == ';') {
            // Blank or a comment.
        } else if (*line == '[' && line_end[-1] == ']') {
            section_close(&s, out, &left_out);
            section_open(&s, line, line_end);
        } else if (s.kind == SECTION_NONE) {
            left_out++;
        } else if (!s.damaged) {
            ini_cursor c = {line, line_end};
            s.damaged = s.kind == SECTION_WINDOW ? !window_line(c, &s.text) : !table_line(c, s.columns, &s.text);
        }
        line = line_end < end ? line_end + 1 : end;
    }
    section_close(&s, out, &left_out);
    return left_out;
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

void imgui_ini_load(const wchar_t* path)
{
    u32 length = 0;
    char* data = path ? ini_file_read(path, &length) : nullptr;
    ImGuiTextBuffer kept;
    u32 left_out = data ? imgui_ini_filter(data, length, &kept) : 0;
    mem_free(data);
    if (left_out) {
        char* path8 = wide_to_utf8(path);
        debug_log_printf("warning: left out %u damaged sections of \"%s\"", left_out, path8);
        mem_free(path8);
    }
    // Also for an empty text: ImGui then counts its settings as loaded.
    ImGui::LoadIniSettingsFromMemory(kept.c_str(), kept.size());
}
