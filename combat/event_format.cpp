#include "combat/event_format.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"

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

struct line_out {
    char* at;
    char* end; // the last byte, kept for the terminator
    u32 total;
};

static void out_bytes(line_out* o, const char* text, u32 n)
{
    o->total += n;
    u32 room = (u32)(o->end - o->at);
    u32 copy = n < room ? n : room;
    // Most pieces are a few bytes: a loop beats a call.
    char* at = o->at;
    for (u32 i = 0; i < copy; i++)
        at[i] = text[i];
    o->at = at + copy;
}

// Digits by constant divisors and shifts: a division by a run-time base
// costs more than the rest of a line.
static void out_decimal(line_out* o, u64 v)
{
    char digits[24];
    u32 n = 0;
    do {
        digits[sizeof digits - 1 - n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    out_bytes(o, digits + sizeof digits - n, n);
}

static void out_hex(line_out* o, u64 v)
{
    char digits[16];
    u32 n = 0;
    do {
        u32 d = (u32)(v & 15);
        digits[sizeof digits - 1 - n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        v >>= 4;
    } while (v);
    out_bytes(o, digits + sizeof digits - n, n);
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
        case 'd': {
            i64 v = wide ? (i64)va_arg(args, long) : (i64)va_arg(args, int);
            if (v < 0) {
                out_bytes(&o, "-", 1);
                out_decimal(&o, (u64)(-(v + 1)) + 1);
            } else {
                out_decimal(&o, (u64)v);
            }
            break;
        }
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
    if (result == 1)
        return "FF6060";
    if (result == 2)
        return "8040FF";
    return "F38400";
}

const char* event_skill_colour(u32 buff)
{
    return buff ? C_BUFF_SKILL : C_SKILL;
}

// "%s:%u", or the master's "%s:%u" followed by "(minion:%u)" in grey.
static void agent_text(combat_context* context, const agent* a, char* out, u32 size)
{
    const agent* master = a->master;
    const char* name = a->name ? a->name : "";
    if (master && master != context->null_agent && master != a) {
        line_format(out, size, "%s:%u <c=#%s>(minion:%u)</c>", master->name ? master->name : "",
                 (unsigned)master->id, C_MINION, (unsigned)a->id);
        return;
    }
    line_format(out, size, "%s:%u", name, (unsigned)a->id);
}

// The window forms name an agent by its species or gadget record, else by
// its id, in at most eight characters.
static void window_agent_text(combat_context* context, const combat_event* e, bool target, char* out,
                              u32 size)
{
    agent* a = agent_find_serial(context, target ? e->dst : e->src);
    u32 room = size < WINDOW_AGENT_CHARS + 1 ? size : WINDOW_AGENT_CHARS + 1;
    if (a != context->null_agent && (a->kind == AGENT_KIND_NPC || a->kind == AGENT_KIND_GADGET) &&
        a->name_record) {
        line_format(out, room, "%s", a->name_record->name);
        return;
    }
    u32 id = a != context->null_agent ? a->id : (target ? e->dst_id : e->src_id);
    line_format(out, room, "%u", id);
}

static void skill_name(combat_context* context, u32 id, char* out)
{
    skill_row* row = skill_row_get(context, id);
    const char* name = row ? __atomic_load_n(&row->name, __ATOMIC_ACQUIRE) : nullptr;
    if (name)
        line_format(out, SKILL_TEXT_BYTES, "%s", name);
    else
        line_format(out, SKILL_TEXT_BYTES, "%u", id);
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
static const char* strike_verb(u8 category)
{
    switch (category) {
    case CATEGORY_BREAKBAR: return " breakbar ";
    case CATEGORY_CROWD_CONTROL: return " crowdcontrol ";
    default: return " for ";
    }
}

static int format_strike(char* out, u32 size, const combat_event* e, const char* first, const char* ac,
                         const char* at, const char* oc, const char* ot, const char* skill, u32 long_form)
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
    if (!long_form)
        return line_format(out, size,
                        "%s <c=#%s>%s></c> <c=#%s>%s</c>: <c=#%s>%d</c> <c=#%s>%s:%u</c> <c=#%s>(%x)</c>",
                        first, ac, at, oc, ot, value_colour, amount, skill_colour, skill,
                        (unsigned)e->skill_id, C_RESULT, (unsigned)e->result);
    return line_format(out, size,
                    "%s: <c=#%s>%s</c> hit <c=#%s>%s</c>%s<c=#%s>%d</c> with <c=#%s>%s:%u</c> result "
                    "<c=#%s>%x</c> iff <c=#%s>%u</c>",
                    first, ac, at, oc, ot, strike_verb(e->category), value_colour, amount, skill_colour,
                    skill, (unsigned)e->skill_id, C_RESULT, (unsigned)e->result, C_IFF,
                    (unsigned)e->attitude);
}

static int format_buff(char* out, u32 size, const combat_event* e, const char* first, const char* ac,
                       const char* at, const char* oc, const char* ot, const char* skill, u32 long_form)
{
    bool removal = e->category == CATEGORY_BUFF_REMOVE;
    if (!long_form)
        return line_format(out, size, "%s <c=#%s>%s%c</c><c=#%s>%s:%u</c> > <c=#%s>%s</c> <c=#%s>(%d)</c>", first,
                        ac, at, removal ? '-' : '+', C_SKILL, skill, (unsigned)e->skill_id, oc, ot,
                        C_DURATION, e->value);
    if (removal)
        return line_format(out, size,
                        "%s: <c=#%s>%s</c> removed buff <c=#%s>%s:%u</c> from <c=#%s>%s</c> duration "
                        "remaining <c=#%s>%d</c> type <c=#%s>%x</c> iff <c=#%s>%u</c> active <c=#%s>%u</c>",
                        first, ac, at, C_SKILL, skill, (unsigned)e->skill_id, oc, ot, C_DURATION, e->value,
                        C_RESULT, (unsigned)e->buff_remove, C_IFF, (unsigned)e->attitude, C_IFF,
                        (unsigned)e->shield);
    return line_format(out, size,
                    "%s: <c=#%s>%s</c> applied buff <c=#%s>%s:%u</c> on <c=#%s>%s</c> duration <c=#%s>%d</c> "
                    "overstack <c=#%s>%u</c> result <c=#%s>%x</c> iff <c=#%s>%u</c> active <c=#%s>%u</c>",
                    first, ac, at, C_SKILL, skill, (unsigned)e->skill_id, oc, ot, C_DURATION, e->value,
                    C_DURATION, (unsigned)e->overstack, C_RESULT, (unsigned)e->buff, C_IFF,
                    (unsigned)e->attitude, C_IFF, (unsigned)e->shield);
}

static int format_activation(char* out, u32 size, const combat_event* e, const char* first, const char* ac,
                             const char* at, const char* skill, u32 long_form)
{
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

static int format_state(char* out, u32 size, const combat_event* e, const char* first, const char* ac,
                        const char* at, u32 long_form)
{
    for (const state_text& t : state_texts)
        if (t.kind == e->kind)
            return line_format(out, size, long_form ? t.long_form : t.short_form, first, ac, at);
    return 0;
}

u32 event_format_line(combat_context* context, const combat_event* e, const agent* actor,
                      const agent* other, char* buffer, u32 size, u32 mode, u64 now, u32 long_form)
{
    if (size)
        buffer[0] = 0;
    if (!size)
        return 0;
    // Categories without a text need no agent texts either.
    u8 category = e->category;
    if (category == CATEGORY_MARKER_HIT || category == CATEGORY_LOCAL_BUFF_HIT || category == CATEGORY_LOCAL_HIT)
        return 0;
    if (category == CATEGORY_BUFF_REMOVE && e->buff_remove == 3)
        return 0;

    char first[32];
    char at[AGENT_TEXT_BYTES] = "", ot[AGENT_TEXT_BYTES] = "";
    const char *ac, *oc;
    if (mode == FORMAT_MODE_AREA) {
        line_format(first, sizeof first, "area");
        agent_text(context, actor, at, sizeof at);
        agent_text(context, other, ot, sizeof ot);
        ac = event_agent_colour(agent_attitude_code(actor));
        oc = event_agent_colour(agent_attitude_code(other));
    } else {
        char age[24];
        i64 age_ms = ms_since(e->time, now);
        f32 seconds = age_ms > 0 ? (f32)age_ms / 1000.0f : 0.0f;
        fmt_duration(seconds, age, sizeof age, 0, 0, 0);
        line_format(first, sizeof first, "-%s", age);
        const char* filled = event_agent_colour(e->attitude);
        const char* empty = event_agent_colour(0);
        bool target_side = mode == FORMAT_MODE_WINDOW_TARGET;
        if (target_side)
            window_agent_text(context, e, true, ot, sizeof ot);
        else if (category != CATEGORY_STATE_CHANGE)
            window_agent_text(context, e, false, at, sizeof at);
        ac = target_side ? empty : filled;
        oc = target_side ? filled : empty;
    }
    char skill[SKILL_TEXT_BYTES];
    if (category != CATEGORY_STATE_CHANGE)
        skill_name(context, e->skill_id, skill);

    int n = 0;
    switch (category) {
    case CATEGORY_DIRECT_HIT:
    case CATEGORY_BUFF_TICK:
    case CATEGORY_BREAKBAR:
    case CATEGORY_CROWD_CONTROL:
        n = format_strike(buffer, size, e, first, ac, at, oc, ot, skill, long_form);
        break;
    case CATEGORY_BUFF_APPLY:
    case CATEGORY_BUFF_REMOVE: n = format_buff(buffer, size, e, first, ac, at, oc, ot, skill, long_form); break;
    case CATEGORY_ACTIVATION: n = format_activation(buffer, size, e, first, ac, at, skill, long_form); break;
    case CATEGORY_STATE_CHANGE: n = format_state(buffer, size, e, first, ac, at, long_form); break;
    default: break;
    }
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return (u32)n < size ? (u32)n : size - 1;
}

u32 event_format_local_line(combat_context* context, const combat_event* e, const agent* source,
                            const agent* target, char* buffer, u32 size)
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
                     event_agent_colour(agent_attitude_code(source)), st,
                     event_agent_colour(agent_attitude_code(target)), tt,
                     event_value_colour(e->result, e->shield), amount, event_skill_colour(e->buff), skill, id,
                     C_RESULT, (unsigned long)e->result, C_LOCAL_IFF, (unsigned)e->attitude);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return (u32)n < size ? (u32)n : size - 1;
}
