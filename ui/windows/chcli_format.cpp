// The Area Stats window's texts (row and title templates with their tokens)
// and the defaults it applies to its settings while drawing.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "runtime/format.h"
#include "stats/area_tables.h"
#include "stats/stat_columns.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "ui/windows/chcli.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Turns the settings' templates and the list's numbers into bounded row and title texts, and
// repairs the settings those texts rely on. chcli_settings_normalise has to run first on a panel:
// the accessors merely cast the blobs, and the formatters expect terminated, filled-in templates.
// A row or title then takes one path: expand walks the template, a lambda turns each token into
// text, and out_add appends it to the caller's buffer until that is full. The row and title texts
// also read the largest, smallest and summed values from the window state, so those must be up to
// date before the calls.
#define TEXT_PER_SECOND_UNIT 1057

chcli_settings* chcli_settings_get(panel* p)
{
    return (chcli_settings*)p->params;
}

chcli_state* chcli_state_get(panel* p)
{
    return (chcli_state*)p->state;
}

u32 chcli_column(const chcli_settings* set)
{
    return set->column < STAT_COLUMN_COUNT ? set->column : 0;
}

u32 chcli_map_format_index()
{
    return g_combat.map_pve ? CHCLI_MAP_PVE : CHCLI_MAP_OTHER;
}

// ---- defaults applied at draw -------------------------------------------------------------

static void terminate_within(char* field, u32 size)
{
    field[size - 1] = 0;
}

static void finite_or_zero(f32* v)
{
    if (!std::isfinite(*v))
        *v = 0.0f;
}

void chcli_settings_normalise(panel* p)
{
    // Both blobs are brought to full size before any field is touched, because the accessors do
    // not check how large a blob is.
    panel_params_get(p, CHCLI_PARAMS_BYTES);
    panel_state_get(p, CHCLI_STATE_BYTES);
    chcli_settings* s = chcli_settings_get(p);
    // A blob read from the file may hold anything: every text ends within
    // its field (the input fields and the formatters rely on it), sizes are
    // not negative and floats are numbers.
    for (u32 k = 0; k < 2; k++) {
        terminate_within(s->stats_format[k], CHCLI_FORMAT_BYTES);
        terminate_within(s->title_format[k], CHCLI_FORMAT_BYTES);
        terminate_within(s->old_title_format[k], CHCLI_OLD_FORMAT_BYTES);
    }
    terminate_within(s->shown_name, CHCLI_SHOWN_NAME_BYTES);
    if (s->max_displayed < 0)
        s->max_displayed = 0;
    if (s->window_width < 0)
        s->window_width = 0;
    if (s->min_height < 0)
        s->min_height = 0;
    // The length is unsigned, so only its upper end needs a limit.
    if (s->max_name_length > NAME_BYTES_MAX)
        s->max_name_length = NAME_BYTES_MAX;
    for (f32* v : {&s->window_padding[0], &s->window_padding[1], &s->bar_padding[0], &s->bar_padding[1],
                   &s->title_align[0], &s->title_align[1]})
        finite_or_zero(v);

    // Runs after the negative check, so a stored -5 also ends up as 10 rows. With self on top, 0
    // is a valid setting and stays.
    if (s->max_displayed == 0 && !s->self_on_top)
        s->max_displayed = CHCLI_DEFAULT_ROWS;
    if (s->window_width == 0)
        s->window_width = CHCLI_DEFAULT_WIDTH;
    // Zero counts as not set for the vertical align only; a horizontal 0 is kept. A NaN was made 0
    // above and so becomes 0.5 here.
    if (s->title_align[1] == 0.0f)
        s->title_align[1] = CHCLI_DEFAULT_TITLE_ALIGN_Y;
    for (u32 k = 0; k < 2; k++) {
        if (!s->stats_format[k][0])
            snprintf(s->stats_format[k], CHCLI_FORMAT_BYTES, "%s", CHCLI_DEFAULT_FORMAT);
        // The whole old field is copied. It was terminated above, so the copy ends within its
        // first CHCLI_OLD_FORMAT_BYTES bytes. A title format that already has text is left alone.
        if (!s->title_format[k][0] && s->old_title_format[k][0])
            memcpy(s->title_format[k], s->old_title_format[k], CHCLI_OLD_FORMAT_BYTES);
    }
    if (s->period_ms > 0 && s->period_ms < CHCLI_PERIOD_MIN_MS)
        s->period_ms = CHCLI_PERIOD_MIN_MS;
}

// ---- expansion ---------------------------------------------------------------------------------

// A text being filled up to its size; once full, nothing more is added.
struct text_out {
    char* buffer;
    u32 size;
    // Bytes written without the final NUL; stays at or below size - 1, so the room computed in
    // out_add cannot wrap around.
    u32 length;
    // Set by the first piece that does not fit and never cleared, so a later, shorter piece cannot
    // slip in after a gap.
    bool full;
};

// The size must be at least 1, as the empty text already needs its NUL.
static void out_begin(text_out* o, char* buffer, u32 size)
{
    *o = {buffer, size, 0, false};
    buffer[0] = 0;
}

static void out_add(text_out* o, const char* piece, u32 n)
{
    if (o->full)
        return;
    // One byte is kept for the NUL: with 380 of 384 bytes used, room is 3. A piece that fits
    // exactly does not set full; the next non-empty one does.
    u32 room = o->size - 1 - o->length;
    if (n > room) {
        // A character is never cut in two.
        n = utf8_cut_bytes(piece, room);
        o->full = true;
    }
    memcpy(o->buffer + o->length, piece, n);
    o->length += n;
    o->buffer[o->length] = 0;
}

static void out_token(text_out* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void out_token(text_out* o, const char* format, ...)
{
    char token[CHCLI_TOKEN_BYTES];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(token, sizeof token, format, args);
    va_end(args);
    if (n < 0)
        return;
    // The length is measured again because vsnprintf returns what it would have written: for an 80
    // character token it returns 80, while the buffer holds 63.
    out_add(o, token, (u32)strlen(token));
}

// The buffer must hold CHCLI_TOKEN_BYTES, since that size is passed on whatever the caller has.
static void number0(f32 v, char* out)
{
    fmt_number(v, out, CHCLI_TOKEN_BYTES, 0, 0);
}

static const char* units_of(const chcli_settings* s)
{
    return s->no_units ? "" : ui_text(TEXT_PER_SECOND_UNIT);
}

// The bytes of a template: up to its first NUL, at most its field.
static u32 template_length(const char* t)
{
    return (u32)strnlen(t, CHCLI_FORMAT_BYTES);
}

// Walks the template; each "@1" to "@6" goes to token, every other byte is
// copied.
template <typename Token> static void expand(text_out* o, const char* t, Token token)
{
    u32 n = template_length(t);
    for (u32 i = 0; i < n && !o->full; i++) {
        // Anything that is not a complete token is plain text: "@7" and an "@" at the very end are
        // copied. For "@1 (@2, @3)" token gets 1, 2 and 3 and the bytes between them are copied.
        // The extra i++ skips the digit.
        if (t[i] == '@' && i + 1 < n && t[i + 1] >= '1' && t[i + 1] <= '6') {
            token((u32)(t[i + 1] - '0'));
            i++;
            continue;
        }
        out_add(o, t + i, 1);
    }
}

static const stat_column* column_row(u32 column)
{
    // Null when the table is not there or the column lies beyond it; callers must check.
    if (!g_combat.stat_columns || column >= STAT_COLUMN_COUNT)
        return nullptr;
    return &g_combat.stat_columns[column];
}

static const char* column_unit(u32 column)
{
    const stat_column* c = column_row(column);
    return c && c->unit ? c->unit : "";
}

// Characters of a number as the rows print it, at least 1.
static int number_width(f32 v)
{
    char text[CHCLI_TOKEN_BYTES];
    number0(v, text);
    int n = (int)strlen(text);
    return n > 1 ? n : 1;
}

// Two separate modes. With a column selected only value is printed and r is not read; in the stats
// format r supplies the numbers and value is ignored.
u32 chcli_format_row(panel* p, const agent*, const stats_rate* r, f32 value, char* out)
{
    const chcli_settings* s = chcli_settings_get(p);
    const chcli_state* st = chcli_state_get(p);
    text_out o;
    out_begin(&o, out, CHCLI_TEXT_BYTES);
    u32 column = chcli_column(s);
    if (column) {
        char text[CHCLI_TOKEN_BYTES];
        fmt_number(value, text, sizeof text, 0, -1);
        out_add(&o, text, (u32)strlen(text));
        if (!s->no_units) {
            const char* unit = column_unit(column);
            out_add(&o, unit, (u32)strlen(unit));
        }
        return o.length;
    }
    // Padding right-aligns each number to the width of the list's largest one: if that prints 5
    // characters, a 3 character number gets 2 spaces in front. The width is a minimum, so longer
    // numbers are not cut.
    bool padded = s->format_padding != 0;
    int w1 = padded ? number_width(st->largest_total) : 0;
    int w2 = padded ? number_width(st->largest_per_second) : 0;
    // When all totals are the same non-zero number, percentages are padded to three digits instead
    // of two, so 7 prints as "  7%" rather than " 7%".
    bool all_equal = st->smallest_total != 0.0f && st->smallest_total == st->largest_total;
    const char* units = units_of(s);
    auto token = [&](u32 k) {
        // Tokens 4 to 6 repeat 1 to 3 with the target fields: 5 shares the case of 2 but reads
        // target_per_second.
        bool target = k > 3;
        char n[CHCLI_TOKEN_BYTES];
        switch (k) {
        case 1:
        case 4:
            number0((f32)(target ? r->target_raw : r->raw), n);
            if (padded)
                out_token(&o, "%*s", w1, n);
            else
                out_token(&o, "%s", n);
            break;
        case 2:
        case 5:
            number0((f32)(target ? r->target_per_second : r->per_second), n);
            if (padded)
                out_token(&o, "%*s%s", w2, n, units);
            else
                out_token(&o, "%s%s", n, units);
            break;
        default: {
            f64 pct = target ? r->target_pct : r->pct;
            if (!padded)
                out_token(&o, "%.0f%%", pct);
            else if (all_equal)
                out_token(&o, "%3.0f%%", pct);
            else
                out_token(&o, "%2.0f%%", pct);
        }
        }
    };
    expand(&o, s->stats_format[chcli_map_format_index()], token);
    return o.length;
}

// Decimals of the "@6" sum: how often 1.0 is divided by 10 until it no
// longer exceeds the sum; none for a sum that is not positive (the division
// would never end), and never more than the float holds.
static int sum_decimals(f32 sum)
{
    if (!(sum > 0.0f))
        return 0;
    int d = 0;
    // For 0.03 the steps 1.0 and 0.1 exceed the sum and 0.01 does not, giving 2 decimals; for 12
    // there are none. The check above also catches NaN, which fails every comparison.
    for (f32 step = 1.0f; step > sum && d < CHCLI_SUM_DECIMALS_MAX; step /= 10.0f)
        d++;
    return d;
}

// Prefers the target record once its name has arrived, then the name of the agent at target 0,
// then "-". The default record and the null agent are placeholders and count as no target. The
// result points into the record or agent and is not a copy.
static const char* target_name()
{
    combat_context* c = &g_combat;
    const id_name_record* record = c->target_record;
    if (record && record != c->default_record && record->name_state == NAME_STATE_ARRIVED)
        return record->name;
    agent* t = c->null_agent ? target_agent(c, 0) : nullptr;
    if (t && t != c->null_agent && t->name)
        return t->name;
    return "-";
}

u32 chcli_format_title(panel* p, const i32* block, char* out)
{
    const chcli_settings* s = chcli_settings_get(p);
    const chcli_state* st = chcli_state_get(p);
    text_out o;
    out_begin(&o, out, CHCLI_TEXT_BYTES);
    u32 column = chcli_column(s);
    const char* units = units_of(s);
    auto token = [&](u32 k) {
        char n[CHCLI_TOKEN_BYTES];
        switch (k) {
        case 1:
        case 3:
            // Tokens 1 to 4 read block entries 1, 0, 5 and 4 in that order. With a column selected
            // they print zero and block is not read.
            number0(column ? 0.0f : (f32)block[k == 1 ? 1 : 5], n);
            out_token(&o, "%s%s", n, units);
            break;
        case 2:
        case 4:
            number0(column ? 0.0f : (f32)block[k == 2 ? 0 : 4], n);
            out_token(&o, "%s", n);
            break;
        case 5: {
            const char* name = target_name();
            // The name is cut at a character boundary to 63 bytes first; otherwise the token
            // buffer could cut it in the middle of a character.
            out_token(&o, "%.*s", (int)utf8_cut_bytes(name, CHCLI_TOKEN_BYTES - 1), name);
            break;
        }
        default: {
            // An infinite or NaN sum prints as 0 without decimals.
            f32 sum = std::isfinite(st->value_sum) ? st->value_sum : 0.0f;
            const char* unit = column && !s->no_units ? column_unit(column) : "";
            out_token(&o, "%.*f%s", sum_decimals(sum), (f64)sum, unit);
        }
        }
    };
    expand(&o, s->title_format[chcli_map_format_index()], token);
    return o.length;
}
