#include "ui/font_charstrings.h"

#include <freetype/internal/cfftypes.h>
#include <freetype/internal/services/svcfftl.h>
#include <freetype/internal/tttypes.h>

// The interpreter's limits (FreeType's CF2_OPERAND_STACK_SIZE, CF2_MAX_SUBR,
// CF2_MAX_HINTS, CF2_STORAGE_SIZE): operands on the stack, subroutine
// levels below the glyph's own program, stem hints a mask may name, and the
// cells of the transient array.
#define CS_STACK_MAX 48u
#define CS_CALLS_MAX 16u
#define CS_HINTS_MAX 96u
#define CS_STORAGE_CELLS 32

// Type 2 operators, one byte, and those after the escape byte 12.
enum : u8 {
    CS_HSTEM = 1,
    CS_VSTEM = 3,
    CS_VMOVETO = 4,
    CS_CALLSUBR = 10,
    CS_RETURN = 11,
    CS_ESCAPE = 12,
    CS_ENDCHAR = 14,
    CS_HSTEMHM = 18,
    CS_HINTMASK = 19,
    CS_CNTRMASK = 20,
    CS_RMOVETO = 21,
    CS_HMOVETO = 22,
    CS_VSTEMHM = 23,
    CS_SHORTINT = 28,
    CS_CALLGSUBR = 29,
    CS_FIXED = 255,
};
enum : u8 {
    CS_AND = 3,
    CS_OR = 4,
    CS_NOT = 5,
    CS_ABS = 9,
    CS_ADD = 10,
    CS_SUB = 11,
    CS_DIV = 12,
    CS_NEG = 14,
    CS_EQ = 15,
    CS_DROP = 18,
    CS_PUT = 20,
    CS_GET = 21,
    CS_IFELSE = 22,
    CS_RANDOM = 23,
    CS_MUL = 24,
    CS_SQRT = 26,
    CS_DUP = 27,
    CS_EXCH = 28,
    CS_INDEX = 29,
    CS_ROLL = 30,
};

// One operand as the interpreter keeps it: an integer (only an integer can
// name a subroutine) or a 16.16 number, its value known when it came from
// the program's bytes.
struct cs_operand {
    bool is_int;
    bool known;
    i32 value;
};

struct cs_region {
    const u8* p;
    const u8* end;
};

struct cs_walk {
    cs_operand stack[CS_STACK_MAX];
    u32 depth;
    u32 stems;
    bool mask_set; // a hint mask is in force: no stem may be added
    u64 steps;
    u64 limit;
    FT_Byte** globals;
    u32 global_count;
    i32 global_bias;
    FT_Byte** locals;
    u32 local_count;
    i32 local_bias;
};

// How the walk of one step ends: on to the next, the program done, or a
// failure at which FreeType's interpreter stops too.
enum cs_step { CS_NEXT, CS_DONE, CS_FAILED, CS_UNKNOWN };

static i32 cs_bias(u32 count)
{
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

static bool cs_push(cs_walk* w, bool is_int, bool known, i32 value)
{
    if (w->depth == CS_STACK_MAX)
        return false;
    w->stack[w->depth++] = {is_int, known, value};
    return true;
}

// Pops n operands of any kind; false on an empty stack.
static bool cs_pop(cs_walk* w, u32 n, cs_operand* out = nullptr)
{
    for (u32 i = 0; i < n; i++) {
        if (w->depth == 0)
            return false;
        w->depth--;
        if (out)
            out[i] = w->stack[w->depth];
    }
    return true;
}

// Pops the integer on top; CS_FAILED where the interpreter fails (nothing
// there, or no integer), CS_UNKNOWN where its value is not known.
static cs_step cs_pop_int(cs_walk* w, i32* value)
{
    if (w->depth == 0 || !w->stack[w->depth - 1].is_int)
        return CS_FAILED;
    cs_operand o = w->stack[--w->depth];
    if (!o.known)
        return CS_UNKNOWN;
    *value = o.value;
    return CS_NEXT;
}

// The interpreter's roll: the top count operands turn by shift places.
static void cs_roll(cs_walk* w, i32 count, i32 shift)
{
    shift = shift < 0 ? -((-shift) % count) : shift % count;
    if (shift < 0)
        shift += count;
    cs_operand turned[CS_STACK_MAX];
    cs_operand* base = w->stack + w->depth - count;
    for (i32 i = 0; i < count; i++)
        turned[(i + shift) % count] = base[i];
    for (i32 i = 0; i < count; i++)
        base[i] = turned[i];
}

// The operators after the escape byte: the arithmetic and stack operators
// keep the stack, every other one clears it.
static cs_step cs_escape(cs_walk* w, u8 op)
{
    cs_operand a[4];
    switch (op) {
    case CS_AND:
    case CS_OR:
    case CS_EQ:
        if (!cs_pop(w, 2, a))
            return CS_FAILED;
        // An integer: it may name a subroutine. Known when both are.
        {
            i32 v = op == CS_AND ? (a[0].value && a[1].value) : op == CS_OR ? (a[0].value || a[1].value) : 0;
            if (op == CS_EQ) {
                i64 x = a[0].is_int ? (i64)a[0].value * 65536 : a[0].value;
                i64 y = a[1].is_int ? (i64)a[1].value * 65536 : a[1].value;
                v = x == y;
            }
            return cs_push(w, true, a[0].known && a[1].known, v) ? CS_NEXT : CS_FAILED;
        }
    case CS_NOT:
        if (!cs_pop(w, 1, a))
            return CS_FAILED;
        return cs_push(w, true, a[0].known, !a[0].value) ? CS_NEXT : CS_FAILED;
    case CS_ABS:
    case CS_NEG:
    case CS_SQRT:
        if (!cs_pop(w, 1))
            return CS_FAILED;
        return cs_push(w, false, false, 0) ? CS_NEXT : CS_FAILED;
    case CS_ADD:
    case CS_SUB:
    case CS_DIV:
    case CS_MUL:
        if (!cs_pop(w, 2))
            return CS_FAILED;
        return cs_push(w, false, false, 0) ? CS_NEXT : CS_FAILED;
    case CS_DROP:
        return cs_pop(w, 1) ? CS_NEXT : CS_FAILED;
    case CS_PUT: {
        i32 cell = 0;
        cs_step s = cs_pop_int(w, &cell);
        if (s == CS_FAILED)
            return s;
        return cs_pop(w, 1) ? CS_NEXT : CS_FAILED;
    }
    case CS_GET: {
        // Pushes only for a cell of the array: the depth follows the value.
        i32 cell = 0;
        cs_step s = cs_pop_int(w, &cell);
        if (s != CS_NEXT)
            return s;
        if ((u32)cell < CS_STORAGE_CELLS && !cs_push(w, false, false, 0))
            return CS_FAILED;
        return CS_NEXT;
    }
    case CS_IFELSE:
        if (!cs_pop(w, 4))
            return CS_FAILED;
        return cs_push(w, false, false, 0) ? CS_NEXT : CS_FAILED;
    case CS_RANDOM:
        return cs_push(w, false, false, 0) ? CS_NEXT : CS_FAILED;
    case CS_DUP:
        if (!cs_pop(w, 1, a))
            return CS_FAILED;
        // Copies are 16.16 numbers, whatever they were.
        return cs_push(w, false, a[0].known, a[0].is_int ? a[0].value * 65536 : a[0].value) &&
                       cs_push(w, false, a[0].known, a[0].is_int ? a[0].value * 65536 : a[0].value)
                   ? CS_NEXT
                   : CS_FAILED;
    case CS_EXCH:
        if (!cs_pop(w, 2))
            return CS_FAILED;
        return cs_push(w, false, false, 0) && cs_push(w, false, false, 0) ? CS_NEXT : CS_FAILED;
    case CS_INDEX: {
        i32 i = 0;
        cs_step s = cs_pop_int(w, &i);
        if (s == CS_FAILED)
            return s;
        if (w->depth > 0 && !cs_push(w, false, false, 0))
            return CS_FAILED;
        return CS_NEXT;
    }
    case CS_ROLL: {
        i32 shift = 0, count = 0;
        cs_step s = cs_pop_int(w, &shift);
        if (s != CS_NEXT)
            return s;
        if ((s = cs_pop_int(w, &count)) != CS_NEXT)
            return s;
        if (count < 2)
            return CS_NEXT;
        if ((u32)count > w->depth)
            return CS_FAILED;
        cs_roll(w, count, shift);
        return CS_NEXT;
    }
    default:
        // The flex operators, the dot section, and the reserved ones.
        w->depth = 0;
        return CS_NEXT;
    }
}

// Runs the program from the region, as the interpreter runs it.
static font_charstring_verdict cs_run(cs_walk* w, cs_region top)
{
    cs_region calls[CS_CALLS_MAX + 1];
    u32 level = 0;
    calls[0] = top;
    for (;;) {
        cs_region* r = &calls[level];
        u8 op;
        if (r->p >= r->end)
            op = level ? CS_RETURN : CS_ENDCHAR;
        else
            op = *r->p++;
        if (++w->steps >= w->limit)
            return CHARSTRING_COUNTED;
        cs_step s = CS_NEXT;
        if (op >= 32 || op == CS_SHORTINT) {
            // Numbers: one to five bytes.
            u32 more = op == CS_SHORTINT ? 2 : op <= 246 ? 0 : op == CS_FIXED ? 4 : 1;
            if ((u64)(r->end - r->p) < more)
                return CHARSTRING_COUNTED;
            i32 v = op <= 246 && op >= 32 ? op - 139
                    : op == CS_SHORTINT   ? (i16)(r->p[0] << 8 | r->p[1])
                    : op == CS_FIXED      ? (i32)((u32)r->p[0] << 24 | (u32)r->p[1] << 16 | r->p[2] << 8 | r->p[3])
                    : op <= 250           ? (op - 247) * 256 + r->p[0] + 108
                                          : -(op - 251) * 256 - r->p[0] - 108;
            r->p += more;
            if (!cs_push(w, op != CS_FIXED, true, v))
                return CHARSTRING_COUNTED;
            continue;
        }
        switch (op) {
        case CS_HSTEM:
        case CS_VSTEM:
        case CS_HSTEMHM:
        case CS_VSTEMHM:
            // Stems after a mask are left out.
            if (!w->mask_set)
                w->stems += w->depth / 2;
            w->depth = 0;
            break;
        case CS_HINTMASK:
        case CS_CNTRMASK: {
            if (w->depth > 1 && w->mask_set) {
                w->depth = 0;
                break;
            }
            // Operands before the mask declare vertical stems.
            w->stems += w->depth / 2;
            w->depth = 0;
            if (w->stems > CS_HINTS_MAX)
                return CHARSTRING_COUNTED;
            u32 bytes = (w->stems + 7) / 8;
            if ((u64)(r->end - r->p) < bytes)
                return CHARSTRING_COUNTED;
            r->p += bytes;
            // A counter mask is the interpreter's own, for the moment.
            if (op == CS_HINTMASK)
                w->mask_set = true;
            break;
        }
        case CS_VMOVETO:
        case CS_RMOVETO:
        case CS_HMOVETO:
            // The first move puts every stem's hint in force.
            if (!w->mask_set) {
                if (w->stems > CS_HINTS_MAX)
                    return CHARSTRING_COUNTED;
                w->mask_set = true;
            }
            w->depth = 0;
            break;
        case CS_CALLSUBR:
        case CS_CALLGSUBR: {
            if (level >= CS_CALLS_MAX)
                return CHARSTRING_COUNTED;
            i32 n = 0;
            s = cs_pop_int(w, &n);
            if (s == CS_FAILED)
                return CHARSTRING_COUNTED;
            if (s == CS_UNKNOWN)
                return CHARSTRING_UNCOUNTABLE;
            bool global = op == CS_CALLGSUBR;
            u32 i = (u32)(n + (global ? w->global_bias : w->local_bias));
            FT_Byte** subrs = global ? w->globals : w->locals;
            if (i >= (global ? w->global_count : w->local_count))
                return CHARSTRING_COUNTED;
            calls[++level] = {subrs[i], subrs[i + 1]};
            continue;
        }
        case CS_RETURN:
            if (level == 0)
                return CHARSTRING_COUNTED;
            level--;
            continue;
        case CS_ENDCHAR:
            // With operands left: an accent placed over a base glyph, each
            // a program of its own.
            return w->depth > 1 ? CHARSTRING_UNCOUNTABLE : CHARSTRING_COUNTED;
        case CS_ESCAPE:
            if (r->p >= r->end)
                return CHARSTRING_COUNTED;
            s = cs_escape(w, *r->p++);
            if (s == CS_FAILED)
                return CHARSTRING_COUNTED;
            if (s == CS_UNKNOWN)
                return CHARSTRING_UNCOUNTABLE;
            continue;
        default:
            // Drawing and reserved operators clear the stack.
            w->depth = 0;
            break;
        }
    }
}

// Entry i of a CFF INDEX FreeType left in the file, found as FreeType finds
// it (cff_index_access_element): an offset of 0 is skipped, and an entry
// that runs past the file ends with it. Empty when there is none.
static cs_region cs_index_entry(const CFF_IndexRec* idx, u32 i)
{
    const u8* base = idx->stream->base;
    u64 size = idx->stream->size;
    auto offset = [&](u32 k, u64* off) {
        u64 at = idx->start + idx->hdr_size + (u64)k * idx->off_size;
        if (at + idx->off_size > size)
            return false;
        *off = 0;
        for (u32 b = 0; b < idx->off_size; b++)
            *off = *off << 8 | base[at + b];
        return true;
    };
    u64 off1 = 0, off2 = 0;
    if (i >= idx->count || !offset(i, &off1))
        return {nullptr, nullptr};
    if (off1 != 0) {
        do {
            i++;
            if (!offset(i, &off2))
                return {nullptr, nullptr};
        } while (off2 == 0 && i < idx->count);
    }
    if (off2 > size + 1 || idx->data_offset > size - off2 + 1)
        off2 = size - idx->data_offset + 1;
    if (!off1 || off2 <= off1)
        return {nullptr, nullptr};
    const u8* p = base + idx->data_offset + off1 - 1;
    return {p, p + (off2 - off1)};
}

font_charstring_verdict font_charstring_steps(FT_Face face, FT_UInt g, u64 limit, u64* steps)
{
    CFF_Font cff = (CFF_Font)((TT_Face)face)->extra.data;
    *steps = 0;
    // A variable font's blend and a charstring type other than Type 2 are
    // not followed; neither can the count read from a stream not in memory.
    if (!cff || cff->cff2 || cff->top_font.font_dict.charstring_type != 2 || !cff->charstrings_index.stream ||
        !cff->charstrings_index.stream->base)
        return CHARSTRING_UNCOUNTABLE;
    // A CID font's glyph index is a CID, mapped through its charset.
    if (cff->top_font.font_dict.cid_registry != 0xFFFFU && cff->charset.cids && g != 0) {
        g = g <= cff->charset.max_cid ? cff->charset.cids[g] : 0;
        if (g == 0)
            return CHARSTRING_COUNTED;
    }
    CFF_SubFont sub = &cff->top_font;
    if (cff->num_subfonts) {
        FT_Byte fd = ((FT_Service_CFFLoad)cff->cffload)->fd_select_get(&cff->fd_select, g);
        if (fd >= cff->num_subfonts)
            return CHARSTRING_COUNTED;
        sub = cff->subfonts[fd];
    }
    cs_walk w = {};
    w.limit = limit < 1 ? 1 : limit > FONT_CHARSTRING_STEPS_MAX ? FONT_CHARSTRING_STEPS_MAX : limit;
    w.globals = cff->global_subrs;
    w.global_count = cff->global_subrs_index.count;
    w.global_bias = cs_bias(w.global_count);
    w.locals = sub->local_subrs;
    w.local_count = sub->local_subrs_index.count;
    w.local_bias = cs_bias(w.local_count);
    cs_region program = cs_index_entry(&cff->charstrings_index, g);
    font_charstring_verdict v = cs_run(&w, program);
    *steps = w.steps;
    return v;
}
