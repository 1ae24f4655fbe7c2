// Text for the stand-in's output lines, without a runtime library.
#include "standin/standin_exe.h"

#include <stdarg.h>

// Counts bytes before the terminator; a null pointer counts as empty and gives 0.
u32 text_length(const char* text)
{
    u32 n = 0;
    while (text && text[n])
        n++;
    return n;
}

// Counts UTF-16 units, so a surrogate pair counts as two.
u32 wide_length(const wchar_t* text)
{
    u32 n = 0;
    while (text && text[n])
        n++;
    return n;
}

// Unlike text_length, this needs two non-null strings. The loop stops at the first difference or
// at the end of a, so the last comparison is true only when both strings end together.
int text_equal(const char* a, const char* b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

int wide_equal(const wchar_t* a, const wchar_t* b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// Accepts decimal, or hexadecimal after 0x, and the whole text must be digits: no sign, spaces or
// suffix. Returns 0 for anything else, including a bare "0x", and then leaves out untouched.
int wide_number(const wchar_t* text, u64* out)
{
    u64 v = 0;
    u32 base = 10;
    if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text += 2;
    }
    if (!*text)
        return 0;
    for (; *text; text++) {
        u32 digit;
        wchar_t c = *text;
        if (c >= L'0' && c <= L'9')
            digit = (u32)(c - L'0');
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = (u32)(c - L'a' + 10);
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = (u32)(c - L'A' + 10);
        else
            return 0;
        // Tests for overflow before multiplying. With v = 1844674407370955161 in base 10, a next
        // digit of 5 gives exactly the largest u64 and passes; a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (0xFFFFFFFFFFFFFFFFull - digit) / base)
            return 0;
        v = v * base + digit;
    }
    *out = v;
    return 1;
}

struct text_sink {
    char* out;
    u32 room;
    u32 at;
};

// Keeps one byte free for the terminator and silently drops what does not fit. Writing at + 1
// rather than room - 1 also makes a room of 0 store nothing.
static void sink_char(struct text_sink* s, char c)
{
    if (s->at + 1 < s->room)
        s->out[s->at++] = c;
}

static void sink_number(struct text_sink* s, u64 v, u32 base, int upper, u32 width, char pad, int negative)
{
    // Enough for the longest case, the 20 decimal digits of a u64 and a minus sign.
    char digits[24];
    u32 n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first and are emitted backwards below. The do loop makes zero print
    // as "0" instead of nothing.
    do {
        digits[n++] = set[v % base];
        v /= base;
    } while (v);
    if (negative)
        digits[n++] = '-';
    while (width > n) {
        sink_char(s, pad);
        width--;
    }
    while (n)
        sink_char(s, digits[--n]);
}

// UTF-16 to UTF-8, character by character (surrogate pairs joined).
static void sink_wide(struct text_sink* s, const wchar_t* w)
{
    for (; w && *w; w++) {
        u32 c = *w;
        // Looking at w[1] stays within the string, since w[0] is not the terminator. The pair D83D
        // DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u32)(w[1] - 0xDC00);
            w++;
        }
        if (c < 0x80) {
            sink_char(s, (char)c);
        } else if (c < 0x800) {
            sink_char(s, (char)(0xC0 | (c >> 6)));
            sink_char(s, (char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            sink_char(s, (char)(0xE0 | (c >> 12)));
            sink_char(s, (char)(0x80 | ((c >> 6) & 0x3F)));
            sink_char(s, (char)(0x80 | (c & 0x3F)));
        } else {
            sink_char(s, (char)(0xF0 | (c >> 18)));
            sink_char(s, (char)(0x80 | ((c >> 12) & 0x3F)));
            sink_char(s, (char)(0x80 | ((c >> 6) & 0x3F)));
            sink_char(s, (char)(0x80 | (c & 0x3F)));
        }
    }
}

// Returns the number of bytes stored, not the length the full text would have had, so truncated
// output cannot be told from the result alone.
u32 text_vformat(char* out, u32 room, const char* format, va_list args)
{
    struct text_sink s = {out, room, 0};
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            sink_char(&s, *f);
            continue;
        }
        f++;
        char pad = ' ';
        u32 width = 0, longs = 0;
        // "%08x" with 0x1f gives "0000001f". Only the number conversions use width and pad;
        // strings ignore both.
        if (*f == '0') {
            pad = '0';
            f++;
        }
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (u32)(*f++ - '0');
        while (*f == 'l') {
            longs++;
            f++;
        }
        switch (*f) {
        case 's': {
            const char* t = va_arg(args, const char*);
            for (; t && *t; t++)
                sink_char(&s, *t);
            break;
        }
        case 'S': sink_wide(&s, va_arg(args, const wchar_t*)); break;
        case 'u':
        case 'x':
        case 'X': {
            // The l count must match the argument's type: long has 32 bits on Windows, so a u64
            // needs "ll".
            u64 v = longs >= 2 ? va_arg(args, u64) : longs ? va_arg(args, unsigned long) : va_arg(args, u32);
            sink_number(&s, v, *f == 'u' ? 10 : 16, *f == 'X', width, pad, 0);
            break;
        }
        case 'd': {
            i64 v = longs >= 2 ? va_arg(args, i64) : longs ? va_arg(args, long) : va_arg(args, i32);
            sink_number(&s, v < 0 ? (u64)-v : (u64)v, 10, 0, width, pad, v < 0);
            break;
        }
        case '%': sink_char(&s, '%'); break;
        default: sink_char(&s, '?'); break;
        }
        // A format ending in a lone % prints "?" and stops here; otherwise the loop's increment
        // would step past the terminator.
        if (!*f)
            break;
    }
    if (s.room)
        s.out[s.at] = 0;
    return s.at;
}

u32 text_format(char* out, u32 room, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    u32 n = text_vformat(out, room, format, args);
    va_end(args);
    return n;
}

void out_line(const char* format, ...)
{
    static char line[2048];
    va_list args;
    va_start(args, format);
    // Passing one byte less than the buffer leaves room for the newline: at most 2046 characters
    // are stored, and the newline replaces the terminator. The line buffer is shared, so calls
    // must not overlap.
    u32 n = text_vformat(line, sizeof line - 1, format, args);
    va_end(args);
    line[n++] = '\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, n, &written, 0);
}
