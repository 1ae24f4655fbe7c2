#include "combat/event_format.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The skill's name is cut to this in a line.
#define SKILL_TEXT_BYTES 64
// An agent text of the window forms is at most this many characters.
#define WINDOW_AGENT_CHARS 8
#define AGENT_TEXT_BYTES 160

#define C_SKILL "60FFFF"
#define C_BUFF_SKILL "FF60FF"
#define C_BREAKBAR_SKILL "6060FF"
#define C_RESULT "A08080"
#define C_IFF "A0A0A0"
#define C_DURATION "F38400"
#define C_MINION "808080"
#define C_LOCAL_IFF "C0C0C0"

// ---- the line formatter ------------------------------------------------------
//
// The worker thread writes a line for nearly every squad event, and the
// runtime library's printf costs several hundred nanoseconds a line; these
// lines need only %s, %c, %d, %u, %x and %lx, which line_format does
// itself with snprintf's contract: the text is cut to size - 1 bytes and
// terminated, and the result is the length the whole text would have.

// The pieces are small and many to a line: each is copied in place, so the
// line's position stays in registers instead of going through memory at
// every call.
#define ALWAYS_INLINE inline __attribute__((always_inline))

struct line_out {
    char* at;
    char* end; // the last byte, kept for the terminator
    u32 total;
};

// Most pieces are short and of a length known when the line is built: with
// room for the whole piece it is one copy of a known size, else it is cut.
static inline __attribute__((always_inline)) void out_bytes(line_out* o, const char* text, u32 n)
{
    o->total += n;
    u32 room = (u32)(o->end - o->at);
    if (__builtin_expect(n <= room, 1)) {
        // A literal's length is known here and its copy is a few moves; a
        // name's or a number's is not, and the library call costs more than
        // the copy.
        if (__builtin_constant_p(n))
            memcpy(o->at, text, n);
        else
            mem_copy_small(o->at, text, n);
        o->at += n;
        return;
    }
    memcpy(o->at, text, room);
    o->at += room;
}

// A literal piece of the line, its length counted by the compiler.
template <u32 N> static inline __attribute__((always_inline)) void out_lit(line_out* o, const char (&text)[N])
{
    out_bytes(o, text, N - 1);
}

// Every colour of the mark-up is six hex digits.
#define COLOUR_CHARS 6
// The opening mark-up of a coloured piece: "<c=#colour>".
static ALWAYS_INLINE void out_open(line_out* o, const char* colour)
{
    out_lit(o, "<c=#");
    out_bytes(o, colour, COLOUR_CHARS);
    out_lit(o, ">");
}

// A text of this system's own (an agent's or a skill's name), up to its
// terminator. Read once, byte by byte: a name can be rewritten while it is
// read, and a length measured first could then take in its terminator.
static ALWAYS_INLINE void out_text(line_out* o, const char* text)
{
    if (!text)
        text = "(null)";
    char* at = o->at;
    u32 room = (u32)(o->end - at);
    u32 n = 0;
    for (; text[n]; n++)
        if (n < room)
            at[n] = text[n];
    o->total += n;
    o->at = at + (n < room ? n : room);
}

// Digits by constant divisors and shifts: a division by a run-time base
// costs more than the rest of a line. The count of digits comes first, so
// that with room for them they are written in place, last digit first.
static const u64 decimal_limits[] = {10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                     100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                     1000000000000ull, 10000000000000ull, 100000000000000ull,
                                     1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                     1000000000000000000ull, 10000000000000000000ull};
#define DECIMAL_DIGITS_MAX 20
#define HEX_DIGITS_MAX 16

static ALWAYS_INLINE u32 decimal_digits(u64 v)
{
    u32 n = 1;
    while (n < DECIMAL_DIGITS_MAX && v >= decimal_limits[n - 1])
        n++;
    return n;
}

static ALWAYS_INLINE u32 hex_digits(u64 v)
{
    return v ? (u32)(67 - __builtin_clzll(v)) / 4 : 1;
}

static ALWAYS_INLINE char hex_digit(u32 d)
{
    return (char)(d < 10 ? '0' + d : 'a' + d - 10);
}

static ALWAYS_INLINE void out_decimal(line_out* o, u64 v)
{
    u32 n = decimal_digits(v);
    char digits[DECIMAL_DIGITS_MAX];
    bool whole = n <= (u32)(o->end - o->at);
    char* last = whole ? o->at + n : digits + n;
    char* at = last;
    do {
        *--at = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (whole) {
        o->total += n;
        o->at = last;
        return;
    }
    out_bytes(o, digits, n);
}

static ALWAYS_INLINE void out_hex(line_out* o, u64 v)
{
    u32 n = hex_digits(v);
    char digits[HEX_DIGITS_MAX];
    bool whole = n <= (u32)(o->end - o->at);
    char* last = whole ? o->at + n : digits + n;
    char* at = last;
    do {
        *--at = hex_digit((u32)(v & 15));
        v >>= 4;
    } while (v);
    if (whole) {
        o->total += n;
        o->at = last;
        return;
    }
    out_bytes(o, digits, n);
}

static ALWAYS_INLINE void out_signed(line_out* o, i64 v)
{
    if (v < 0) {
        out_lit(o, "-");
        out_decimal(o, (u64)(-(v + 1)) + 1);
    } else {
        out_decimal(o, (u64)v);
    }
}

// A text already made, of known length.
struct text_piece {
    const char* text;
    u32 length;
};

static ALWAYS_INLINE void out_piece(line_out* o, text_piece piece)
{
    out_bytes(o, piece.text, piece.length);
}

// snprintf's ending: terminated, and the length the whole text would have.
static u32 out_finish(line_out* o)
{
    *o->at = 0;
    return o->total;
}

static u32 line_vformat(char* buffer, u32 size, const char* format, va_list args)
{
    line_out o = {buffer, buffer + size - 1, 0};
    for (const char* f = format; *f;) {
        // Literal text is copied as it is scanned.
        while (*f && *f != '%') {
            o.total++;
            if (o.at < o.end)
                *o.at++ = *f;
            f++;
        }
        if (!*f)
            break;
        f++;
        bool wide = *f == 'l';
        if (wide)
            f++;
        switch (*f) {
        case 's': {
            const char* text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            for (; *text; text++) {
                o.total++;
                if (o.at < o.end)
                    *o.at++ = *text;
            }
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            out_bytes(&o, &c, 1);
            break;
        }
        case 'd': out_signed(&o, wide ? (i64)va_arg(args, long) : (i64)va_arg(args, int)); break;
        case 'u': out_decimal(&o, wide ? (u64)va_arg(args, unsigned long) : va_arg(args, unsigned)); break;
        case 'x': out_hex(&o, wide ? (u64)va_arg(args, unsigned long) : va_arg(args, unsigned)); break;
        case '%': out_bytes(&o, "%", 1); break;
        default: break; // not used by these lines
        }
        if (*f)
            f++;
    }
    *o.at = 0;
    return o.total;
}

static int line_format(char* buffer, u32 size, const char* format, ...) PRINTF_LIKE(3, 4);
static int line_format(char* buffer, u32 size, const char* format, ...)
{
    if (!size)
        return 0;
    va_list args;
    va_start(args, format);
    u32 n = line_vformat(buffer, size, format, args);
    va_end(args);
    return (int)n;
}

const char* event_agent_colour(u32 code)
{
    switch (code) {
    case 0:
    case 3: return "60FF60";
    case 1: return "FF6060";
    case 2:
    case 4: return "FFFF60";
    default: return "FFFFFF";
    }
}

const char* event_value_colour(u32 result, u32 shield)
{
    if (shield)
        return "FFFF60";
    if (result == RESULT_CRIT)
        return "FF6060";
    if (result == RESULT_GLANCE)
        return "8040FF";
    return "F38400";
}

const char* event_skill_colour(u32 buff)
{
    return buff ? C_BUFF_SKILL : C_SKILL;
}

// Writes the text into out (size bytes, at least 1) and gives its piece: the
// text cut to size - 1 bytes, as snprintf would.
static text_piece piece_finish(line_out* o, char* out)
{
    out_finish(o);
    return {out, (u32)(o->at - out)};
}

// "%s:%u", or the master's "%s:%u" followed by "(minion:%u)" in grey.
static text_piece agent_text(combat_context* context, const agent* a, char* out, u32 size)
{
    line_out o = {out, out + size - 1, 0};
    const agent* master = a->master;
    if (master && master != context->null_agent && master != a) {
        out_text(&o, master->name ? master->name : "");
        out_lit(&o, ":");
        out_decimal(&o, master->id);
        out_lit(&o, " <c=#" C_MINION ">(minion:");
        out_decimal(&o, a->id);
        out_lit(&o, ")</c>");
    } else {
        out_text(&o, a->name ? a->name : "");
        out_lit(&o, ":");
        out_decimal(&o, a->id);
    }
    return piece_finish(&o, out);
}

// The window forms name an agent by its species or gadget record, else by
// its id, in at most eight characters.
static text_piece window_agent_text(combat_context* context, const combat_event* e, bool target, char* out,
                                    u32 size)
{
    agent* a = agent_find_serial(context, target ? e->dst : e->src);
    u32 room = size < WINDOW_AGENT_CHARS + 1 ? size : WINDOW_AGENT_CHARS + 1;
    line_out o = {out, out + room - 1, 0};
    if (a != context->null_agent && (a->kind == AGENT_KIND_NPC || a->kind == AGENT_KIND_GADGET) &&
        a->name_record) {
        out_text(&o, a->name_record->name);
        return piece_finish(&o, out);
    }
    out_decimal(&o, a != context->null_agent ? a->id : (target ? e->dst_id : e->src_id));
    return piece_finish(&o, out);
}

static text_piece skill_name(combat_context* context, u32 id, char* out)
{
    skill_row* row = skill_row_get(context, id);
    const char* name = row ? __atomic_load_n(&row->name, __ATOMIC_ACQUIRE) : nullptr;
    line_out o = {out, out + SKILL_TEXT_BYTES - 1, 0};
    if (name)
        out_text(&o, name);
    else
        out_decimal(&o, id);
    return piece_finish(&o, out);
}

// The texts of the state changes that have one, by kind: long and short.
struct state_text {
    u8 kind;
    const char* long_form;
    const char* short_form;
};
static const state_text state_texts[] = {
    {KIND_DEAD, "%s: <c=#%s>%s</c> is dead", "%s <c=#%s>%s=</c> dead"},
    {KIND_DOWN, "%s: <c=#%s>%s</c> is down", "%s <c=#%s>%s=</c> down"},
    {KIND_UP, "%s: <c=#%s>%s</c> is up", "%s <c=#%s>%s=</c> up"},
    {KIND_ENTER_COMBAT, "%s: <c=#%s>%s</c> entered combat", "%s <c=#%s>%s+</c> combat"},
    {KIND_EXIT_COMBAT, "%s: <c=#%s>%s</c> left combat", "%s <c=#%s>%s-</c> combat"},
};

// The texts of the strikes, by category: the verb before the amount.
static void out_strike_verb(line_out* o, u8 category)
{
    switch (category) {
    case CATEGORY_BREAKBAR: out_lit(o, " breakbar "); break;
    case CATEGORY_CROWD_CONTROL: out_lit(o, " crowdcontrol "); break;
    default: out_lit(o, " for "); break;
    }
}

// The pieces every event line shares.
struct line_parts {
    text_piece first;
    const char* ac; // colours of the two agents
    const char* oc;
    text_piece at;  // texts of the two agents
    text_piece ot;
    text_piece skill;
};

// "<c=#colour>text</c>"
static ALWAYS_INLINE void out_marked(line_out* o, const char* colour, text_piece text)
{
    out_open(o, colour);
    out_piece(o, text);
    out_lit(o, "</c>");
}

// "<c=#colour>skill:id</c>"
static ALWAYS_INLINE void out_skill(line_out* o, const char* colour, const line_parts* p, u32 id)
{
    out_open(o, colour);
    out_piece(o, p->skill);
    out_lit(o, ":");
    out_decimal(o, id);
    out_lit(o, "</c>");
}

// "<c=#colour>value</c>": unsigned decimal, hex, signed decimal.
static ALWAYS_INLINE void out_field_u(line_out* o, const char* colour, u64 value)
{
    out_open(o, colour);
    out_decimal(o, value);
    out_lit(o, "</c>");
}

static ALWAYS_INLINE void out_field_x(line_out* o, const char* colour, u64 value)
{
    out_open(o, colour);
    out_hex(o, value);
    out_lit(o, "</c>");
}

static ALWAYS_INLINE void out_field_d(line_out* o, const char* colour, i64 value)
{
    out_open(o, colour);
    out_signed(o, value);
    out_lit(o, "</c>");
}

static u32 format_strike(line_out* o, const combat_event* e, const line_parts* p, u32 long_form)
{
    i32 amount = e->value;
    const char* value_colour = event_value_colour(e->result, e->shield);
    const char* skill_colour = C_SKILL;
    if (e->category == CATEGORY_BUFF_TICK) {
        amount = e->buff_damage;
        value_colour = event_value_colour(0, e->shield);
        skill_colour = C_BUFF_SKILL;
    } else if (e->category == CATEGORY_BREAKBAR || e->category == CATEGORY_CROWD_CONTROL) {
        skill_colour = C_BREAKBAR_SKILL;
    }
    out_piece(o, p->first);
    if (!long_form) {
        // "%s <c=#%s>%s></c> <c=#%s>%s</c>: <c=#%s>%d</c> <c=#%s>%s:%u</c> <c=#%s>(%x)</c>"
        out_lit(o, " ");
        out_open(o, p->ac);
        out_piece(o, p->at);
        out_lit(o, "></c> ");
        out_marked(o, p->oc, p->ot);
        out_lit(o, ": ");
        out_field_d(o, value_colour, amount);
        out_lit(o, " ");
        out_skill(o, skill_colour, p, e->skill_id);
        out_lit(o, " <c=#" C_RESULT ">(");
        out_hex(o, e->result);
        out_lit(o, ")</c>");
        return out_finish(o);
    }
    // "%s: <c=#%s>%s</c> hit <c=#%s>%s</c>%s<c=#%s>%d</c> with <c=#%s>%s:%u</c> result <c=#%s>%x</c>
    // iff <c=#%s>%u</c>"
    out_lit(o, ": ");
    out_marked(o, p->ac, p->at);
    out_lit(o, " hit ");
    out_marked(o, p->oc, p->ot);
    out_strike_verb(o, e->category);
    out_field_d(o, value_colour, amount);
    out_lit(o, " with ");
    out_skill(o, skill_colour, p, e->skill_id);
    out_lit(o, " result ");
    out_field_x(o, C_RESULT, e->result);
    out_lit(o, " iff ");
    out_field_u(o, C_IFF, e->attitude);
    return out_finish(o);
}

static u32 format_buff(line_out* o, const combat_event* e, const line_parts* p, u32 long_form)
{
    bool removal = e->category == CATEGORY_BUFF_REMOVE;
    out_piece(o, p->first);
    if (!long_form) {
        // "%s <c=#%s>%s%c</c><c=#%s>%s:%u</c> > <c=#%s>%s</c> <c=#%s>(%d)</c>"
        out_lit(o, " ");
        out_open(o, p->ac);
        out_piece(o, p->at);
        if (removal)
            out_lit(o, "-</c>");
        else
            out_lit(o, "+</c>");
        out_skill(o, C_SKILL, p, e->skill_id);
        out_lit(o, " > ");
        out_marked(o, p->oc, p->ot);
        out_lit(o, " <c=#" C_DURATION ">(");
        out_signed(o, e->value);
        out_lit(o, ")</c>");
        return out_finish(o);
    }
    // "%s: <c=#%s>%s</c> removed buff <c=#%s>%s:%u</c> from <c=#%s>%s</c> duration remaining
    // <c=#%s>%d</c> type <c=#%s>%x</c> iff <c=#%s>%u</c> active <c=#%s>%u</c>", and "%s: <c=#%s>%s</c>
    // applied buff <c=#%s>%s:%u</c> on <c=#%s>%s</c> duration <c=#%s>%d</c> overstack <c=#%s>%u</c>
    // result <c=#%s>%x</c> iff <c=#%s>%u</c> active <c=#%s>%u</c>"
    out_lit(o, ": ");
    out_marked(o, p->ac, p->at);
    if (removal)
        out_lit(o, " removed buff ");
    else
        out_lit(o, " applied buff ");
    out_skill(o, C_SKILL, p, e->skill_id);
    if (removal)
        out_lit(o, " from ");
    else
        out_lit(o, " on ");
    out_marked(o, p->oc, p->ot);
    if (removal) {
        out_lit(o, " duration remaining ");
        out_field_d(o, C_DURATION, e->value);
        out_lit(o, " type ");
        out_field_x(o, C_RESULT, e->buff_remove);
    } else {
        out_lit(o, " duration ");
        out_field_d(o, C_DURATION, e->value);
        out_lit(o, " overstack ");
        out_field_u(o, C_DURATION, e->overstack);
        out_lit(o, " result ");
        out_field_x(o, C_RESULT, e->buff);
    }
    out_lit(o, " iff ");
    out_field_u(o, C_IFF, e->attitude);
    out_lit(o, " active ");
    out_field_u(o, C_IFF, e->shield);
    return out_finish(o);
}

static int format_activation(char* out, u32 size, const combat_event* e, const line_parts* p, u32 long_form)
{
    const char* first = p->first.text;
    const char* ac = p->ac;
    const char* at = p->at.text;
    const char* skill = p->skill.text;
    unsigned id = e->skill_id;
    switch (e->activation) {
    case ACTIVATION_START:
        if (!long_form)
            return line_format(out, size, "%s <c=#%s>%s+ </c><c=#%s>%s:%u</c> <c=#%s>(%u)</c>", first, ac, at,
                            C_SKILL, skill, id, C_DURATION, (unsigned)e->value);
        return line_format(out, size,
                        "%s: <c=#%s>%s</c> started activating <c=#%s>%s:%u</c> expected <c=#%s>%u</c> "
                        "return <c=#%s>%u</c> result <c=#%s>%x</c>",
                        first, ac, at, C_SKILL, skill, id, C_DURATION, (unsigned)e->value, C_IFF,
                        (unsigned)e->buff_damage, C_RESULT, (unsigned)ACTIVATION_START);
    case ACTIVATION_FINISHED:
    case ACTIVATION_INTERRUPTED:
    case ACTIVATION_RESET: {
        const char* verb = e->activation == ACTIVATION_FINISHED      ? "finished activating"
                           : e->activation == ACTIVATION_INTERRUPTED ? "interrupted activating"
                                                                     : "sequence reset after";
        unsigned result = e->activation == ACTIVATION_RESET ? e->result : e->activation;
        if (!long_form) {
            if (e->activation == ACTIVATION_RESET)
                return line_format(out, size, "%s <c=#%s>%s- </c><c=#%s>%s:%u</c>", first, ac, at, C_SKILL,
                                skill, id);
            return line_format(out, size, "%s <c=#%s>%s- </c><c=#%s>%s:%u</c> <c=#%s>(%u)</c>", first, ac, at,
                            C_SKILL, skill, id, C_DURATION, (unsigned)e->buff_damage);
        }
        return line_format(out, size,
                        "%s: <c=#%s>%s</c> %s <c=#%s>%s:%u</c> scaled <c=#%s>%u</c> elapsed <c=#%s>%u</c> "
                        "result <c=#%s>%x</c>",
                        first, ac, at, verb, C_SKILL, skill, id, C_DURATION, (unsigned)e->buff_damage, C_IFF,
                        (unsigned)e->value, C_RESULT, result);
    }
    default: return 0;
    }
}

static int format_state(char* out, u32 size, const combat_event* e, const line_parts* p, u32 long_form)
{
    for (const state_text& t : state_texts)
        if (t.kind == e->kind)
            return line_format(out, size, long_form ? t.long_form : t.short_form, p->first.text, p->ac,
                               p->at.text);
    return 0;
}

// Categories without a text need no agent texts either.
static bool has_text(const combat_event* e)
{
    u8 category = e->category;
    if (category == CATEGORY_MARKER_HIT || category == CATEGORY_LOCAL_BUFF_HIT || category == CATEGORY_LOCAL_HIT)
        return false;
    return !(category == CATEGORY_BUFF_REMOVE && e->buff_remove == 3);
}

// The line of the parts into buffer (size > 0); its length, 0 for none.
static u32 format_parts(combat_context* context, const combat_event* e, line_parts* p, char* buffer, u32 size,
                        u32 long_form)
{
    char skill[SKILL_TEXT_BYTES];
    p->skill = {"", 0};
    if (e->category != CATEGORY_STATE_CHANGE)
        p->skill = skill_name(context, e->skill_id, skill);

    line_out o = {buffer, buffer + size - 1, 0};
    int n = 0;
    switch (e->category) {
    case CATEGORY_DIRECT_HIT:
    case CATEGORY_BUFF_TICK:
    case CATEGORY_BREAKBAR:
    case CATEGORY_CROWD_CONTROL: n = (int)format_strike(&o, e, p, long_form); break;
    case CATEGORY_BUFF_APPLY:
    case CATEGORY_BUFF_REMOVE: n = (int)format_buff(&o, e, p, long_form); break;
    case CATEGORY_ACTIVATION: n = format_activation(buffer, size, e, p, long_form); break;
    case CATEGORY_STATE_CHANGE: n = format_state(buffer, size, e, p, long_form); break;
    default: break;
    }
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return (u32)n < size ? (u32)n : size - 1;
}

static const char area_first[] = "area";

u32 event_format_area_line(combat_context* context, const combat_event* e, const agent* actor,
                           const agent* other, u32 actor_code, u32 other_code, char* buffer, u32 size,
                           u32 long_form)
{
    if (!size)
        return 0;
    buffer[0] = 0;
    if (!has_text(e))
        return 0;
    char at[AGENT_TEXT_BYTES], ot[AGENT_TEXT_BYTES];
    line_parts p;
    p.first = {area_first, sizeof area_first - 1};
    p.at = agent_text(context, actor, at, sizeof at);
    p.ot = agent_text(context, other, ot, sizeof ot);
    p.ac = event_agent_colour(actor_code);
    p.oc = event_agent_colour(other_code);
    return format_parts(context, e, &p, buffer, size, long_form);
}

u32 event_format_line(combat_context* context, const combat_event* e, const agent* actor,
                      const agent* other, char* buffer, u32 size, u32 mode, u64 now, u32 long_form)
{
    if (size)
        buffer[0] = 0;
    if (!size || !has_text(e))
        return 0;
    if (mode == FORMAT_MODE_AREA)
        return event_format_area_line(context, e, actor, other, agent_attitude_code(actor),
                                      agent_attitude_code(other), buffer, size, long_form);

    char first[32];
    char at[AGENT_TEXT_BYTES] = "", ot[AGENT_TEXT_BYTES] = "";
    line_parts p;
    char age[24];
    i64 age_ms = ms_since(e->time, now);
    f32 seconds = age_ms > 0 ? (f32)age_ms / 1000.0f : 0.0f;
    fmt_duration(seconds, age, sizeof age, 0, 0, 0);
    int first_length = line_format(first, sizeof first, "-%s", age);
    p.first = {first, first_length < (int)sizeof first ? (u32)first_length : (u32)sizeof first - 1};
    p.at = {at, 0};
    p.ot = {ot, 0};
    const char* filled = event_agent_colour(e->attitude);
    const char* empty = event_agent_colour(0);
    bool target_side = mode == FORMAT_MODE_WINDOW_TARGET;
    if (target_side)
        p.ot = window_agent_text(context, e, true, ot, sizeof ot);
    else if (e->category != CATEGORY_STATE_CHANGE)
        p.at = window_agent_text(context, e, false, at, sizeof at);
    p.ac = target_side ? empty : filled;
    p.oc = target_side ? filled : empty;
    return format_parts(context, e, &p, buffer, size, long_form);
}

u32 event_format_local_line(combat_context* context, const combat_event* e, const agent* source,
                            const agent* target, char* buffer, u32 size)
{
    if (!size)
        return 0;
    return event_format_local_line_coded(context, e, source, target, agent_attitude_code(source),
                                         agent_attitude_code(target), buffer, size);
}

u32 event_format_local_line_coded(combat_context* context, const combat_event* e, const agent* source,
                                  const agent* target, u32 source_code, u32 target_code, char* buffer,
                                  u32 size)
{
    if (!size)
        return 0;
    char st[AGENT_TEXT_BYTES], tt[AGENT_TEXT_BYTES], skill[SKILL_TEXT_BYTES];
    agent_text(context, source, st, sizeof st);
    agent_text(context, target, tt, sizeof tt);
    skill_name(context, e->skill_id, skill);
    i32 amount = e->value != 0 ? e->value : e->buff_damage;
    unsigned id = e->skill_id ? e->skill_id : e->activation;
    int n = line_format(buffer, size,
                     "local: <c=#%s>%s</c> hit <c=#%s>%s</c> for <c=#%s>%d</c> with <c=#%s>%s:%u</c> result "
                     "<c=#%s>%lx</c> <c=#%s>iff %u</c>",
                     event_agent_colour(source_code), st, event_agent_colour(target_code), tt,
                     event_value_colour(e->result, e->shield), amount, event_skill_colour(e->buff), skill, id,
                     C_RESULT, (unsigned long)e->result, C_LOCAL_IFF, (unsigned)e->attitude);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return (u32)n < size ? (u32)n : size - 1;
}
