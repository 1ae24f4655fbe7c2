#include "runtime/format.h"
#include "runtime/memory.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

static u32 put(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
static u32 put(char* buffer, u32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n < 0 ? 0 : (u32)n;
}

static i32 at_least(i32 p, i32 minimum) { return p > minimum ? p : minimum; }

u32 fmt_number(f32 v, char* buffer, u32 size, u32 dash, i32 p)
{
    if (v == 0.0f)
        return put(buffer, size, "%s", dash ? "-" : "0");
    f32 a = fabsf(v);
    f32 s = v < 0.0f ? -1.0f : 1.0f;
    bool significant = p < 0;
    if (significant) {
        i32 d = -p;
        p = 0;
        if (a > 1.0f - 1.0f / (10.0f * (f32)d) && a < 1.0f)
            a = 1.0f;
    }
    if (a < 1.0f) {
        if (!significant)
            return put(buffer, size, "0");
        f32 q = 0.9999f;
        i32 k = 0;
        while (q >= a) {
            q /= 10.0f;
            k++;
        }
        a = truncf(a / q) * q;
        return put(buffer, size, "%.*f", k, (f64)(s * a));
    }
    if (a < 10000.0f)
        return put(buffer, size, "%.*f", p, (f64)(s * a));
    if (a < 1000000.0f)
        return put(buffer, size, "%.*fk", at_least(p, 1), (f64)(s * a / 1000.0f));
    if (a < 1000000000.0f) {
        i32 decimals = a < 10000000.0f ? 3 : a < 100000000.0f ? 2 : 1;
        return put(buffer, size, "%.*fM", at_least(p, decimals), (f64)(s * a / 1000000.0f));
    }
    return put(buffer, size, "%.*fB", at_least(p, 2), (f64)(s * a / 1000000000.0f));
}

u32 fmt_bytes(f32 bytes, char* buffer, u32 size, u32 dash)
{
    i64 n = (i64)bytes;
    if (n < 1)
        return put(buffer, size, "%s", dash ? "-" : "0B");
    if (n >= 1048576)
        return put(buffer, size, "%dMB", (int)(n / 1048576));
    if (n >= 1024)
        return put(buffer, size, "%dkB", (int)(n / 1024));
    return put(buffer, size, "%dB", (int)n);
}

u32 fmt_duration(f32 t, char* buffer, u32 size, u32 dash, u32 short_form, u32 no_hundredths)
{
    // Whole hundredths, truncated, with a small tolerance: a float such as
    // 4.05 or 0.29 lies a hair below its decimal value, and plain truncation
    // would print it one hundredth short.
    i64 total = (i64)floor((f64)t * 100.0 + 1e-3);
    if (total < 0)
        total = 0;
    i64 s = total / 100;
    i64 c = total % 100;
    if (short_form && s == 0 && c == 0)
        return put(buffer, size, "%s", dash ? "-" : "0s");

    char text[96];
    u32 n = 0;
    bool wrote = false;
    auto field = [&](i64 value, const char* unit) {
        n += put(text + n, sizeof text - n, "%0*lld%s", wrote ? 2 : 0, (long long)value, unit);
        wrote = true;
    };
    bool days = s >= 86400;
    if (days) {
        field(s / 86400, "d");
        s %= 86400;
    }
    if ((s >= 3600 || days) && !(short_form && days)) {
        field(s / 3600, "h");
        s %= 3600;
    }
    if (!(short_form && wrote)) {
        if (s >= 60 || wrote) {
            field(s / 60, "m");
            s %= 60;
        }
        if (!(short_form && wrote)) {
            if (short_form || no_hundredths)
                field(s, "s");
            else
                n += put(text + n, sizeof text - n, "%0*lld.%02llds", wrote ? 2 : 0, (long long)s,
                         (long long)c);
        }
    }
    return put(buffer, size, "%s", text);
}

u32 time_format(char* buffer, u32 size, const char* format, u32 milliseconds)
{
    if (size == 0)
        return 0;
    SYSTEMTIME now;
    FILETIME file_time;
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, &file_time);
    u64 units = ((u64)file_time.dwHighDateTime << 32) | file_time.dwLowDateTime;
    // 64-bit seconds: a 32-bit count ends in 2038.
    __time64_t seconds = (__time64_t)((units - 116444736000000000ULL) / 10000000ULL);
    struct tm local = {};
    _localtime64_s(&local, &seconds);
    buffer[0] = 0;
    u32 n = (u32)strftime(buffer, size, format, &local);
    if (milliseconds && n + 4 < size)
        n += put(buffer + n, size - n, ".%03d", (int)now.wMilliseconds);
    return n;
}

f32 vec3_distance(const f32* a, const f32* b)
{
    f32 dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return sqrtf(dy * dy + dx * dx + dz * dz);
}

static u32 char_width(u32 bytes) { return bytes == 1 ? 1 : 2; }

void text_abbreviate(char* out, u32 out_size, const char* name, u32 id, i32 width)
{
    if (out_size == 0)
        return;
    out[0] = 0;
    if (!name) {
        char digits[16];
        snprintf(digits, sizeof digits, "%u", id);
        u32 keep = width < 0 ? 0 : (u32)width;
        if (keep > strlen(digits))
            keep = (u32)strlen(digits);
        if (keep >= out_size)
            keep = out_size - 1;
        memcpy(out, digits, keep);
        out[keep] = 0;
        return;
    }
    u32 n = 0;
    i32 used = 0;
    auto take = [&](const char* at) {
        u32 bytes = utf8_seq_len(at);
        if (n + bytes >= out_size)
            return false;
        memcpy(out + n, at, bytes);
        n += bytes;
        used += (i32)char_width(bytes);
        return true;
    };
    if (strchr(name, ' ')) {
        const char* at = name;
        while (*at && used < width) {
            while (*at == ' ')
                at++;
            if (!*at || !take(at))
                break;
            while (*at && *at != ' ')
                at++;
        }
    } else {
        for (const char* at = name; *at && used < width; at += utf8_seq_len(at))
            if (!take(at))
                break;
    }
    out[n] = 0;
}

bool text_len_at_least(const char* text, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (text[i] == 0)
            return false;
    return true;
}

// A colour tag is "<c=#" and six digits closed by ">" as its eleventh
// character; each byte is tested in turn, so a short text is never read
// past its end.
static bool starts_colour_tag(const char* at)
{
    if (strncmp(at, "<c=#", 4) != 0)
        return false;
    for (int i = 4; i < 10; i++)
        if (at[i] == 0)
            return false;
    return at[10] == '>';
}

u32 markup_word_len(const char* text)
{
    if (text[0] == ' ')
        return 1;
    u32 n = 0;
    while (text[n] && text[n] != '\n') {
        if (starts_colour_tag(text + n) || strncmp(text + n, "</c>", 4) == 0)
            break;
        if (text[n] == ' ')
            return n + 1;
        n++;
    }
    return n;
}

void text_replace_char(char* text, char from, char to)
{
    for (; *text; text++)
        if (*text == from)
            *text = to;
}

void text_remove_char(char* text, char c)
{
    char* out = text;
    for (; *text; text++)
        if (*text != c)
            *out++ = *text;
    *out = 0;
}

static const char path_chars[] = "<>:\"/\\|?*";

void text_strip_path_chars(char* text)
{
    for (const char* c = path_chars; *c; c++)
        text_remove_char(text, *c);
}

void text_strip_path_chars_w(wchar_t* text)
{
    for (const char* c = path_chars; *c; c++) {
        wchar_t* out = text;
        for (wchar_t* at = text; *at; at++)
            if (*at != (wchar_t)*c)
                *out++ = *at;
        *out = 0;
    }
}

u32 utf8_seq_len(const char* at)
{
    auto b = (const u8*)at;
    auto continuation = [&](int count) {
        for (int i = 1; i <= count; i++)
            if ((b[i] & 0xC0) != 0x80)
                return false;
        return true;
    };
    if (b[0] < 0x80)
        return 1;
    if ((b[0] & 0xE0) == 0xC0 && continuation(1))
        return 2;
    if ((b[0] & 0xF0) == 0xE0 && continuation(2))
        return 3;
    if ((b[0] & 0xF8) == 0xF0 && continuation(3))
        return 4;
    return 1;
}

u32 utf8_prefix_bytes(const char* text, u32 n)
{
    u32 bytes = 0;
    for (u32 i = 0; i < n && text[bytes]; i++)
        bytes += utf8_seq_len(text + bytes);
    return bytes;
}

u32 text_lower_utf8(char* text)
{
    u32 at = 0;
    while (text[at]) {
        u32 bytes = utf8_seq_len(text + at);
        if (bytes == 1)
            text[at] = (char)tolower((u8)text[at]);
        at += bytes;
    }
    return at;
}

wchar_t* utf8_to_wide(const char* text)
{
    if (!text)
        return nullptr;
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    auto* wide = (wchar_t*)mem_alloc((size_t)(n > 0 ? n : 1) * sizeof(wchar_t));
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, n);
    return wide;
}

char* wide_to_utf8(const wchar_t* text)
{
    if (!text)
        return nullptr;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    auto* utf8 = (char*)mem_alloc((size_t)(n > 0 ? n : 1));
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, n, nullptr, nullptr);
    return utf8;
}
