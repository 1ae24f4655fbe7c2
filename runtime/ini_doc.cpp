#include "runtime/ini_doc.h"
#include "runtime/memory.h"

#include <cstring>
#include <cwctype>

#define NO_RECORD 0xFFFFFFFFu
#define FIRST_RECORDS 64
#define FIRST_BUCKETS 64

enum record_kind : u8 {
    RECORD_SECTION,
    RECORD_KEY,
};

enum record_flag : u8 {
    RECORD_ADDED = 1,       // made in memory: its name and value are in the added text
    RECORD_VALUE_ADDED = 2, // read, then given a new value, which is in the added text
    RECORD_REMOVED = 4,     // a section taken out with all its lines
    RECORD_SHADOWED = 8,    // a section or key after an equal one: never found
};

// A section line or a key line. The records read come first in the array,
// in file order; each stands for its own line and the lines of no meaning
// after it, up to the next record's line.
struct ini_record {
    u32 start;     // read: the line's first character in the text
    u32 line_next; // read: where the next line starts
    u32 name, name_length;
    u32 value, value_length; // a key's value, blanks cut, quotes kept
    u32 section;             // a key's section record; a section: itself
    u32 bucket_next;         // the next record of the same hash bucket
    u32 added_first, added_last; // a section: the keys made in memory, in order
    u32 added_next; // a key made in memory: the next of its section; a section made in memory: the next one
    u8 kind;
    u8 flags;
};

struct ini_doc {
    wchar_t* text; // the file's text
    u32 text_length;
    wchar_t* added; // names and values made in memory
    u32 added_length, added_capacity;
    ini_record* records;
    u32 count, capacity;
    u32 read_count; // records of the file's text
    u32* buckets;
    u32 bucket_mask;
    u32 sections_added_first, sections_added_last;
    bool changed;
};

// ---- names ------------------------------------------------------------------------------------

// The profile functions compare names without regard to case.
static inline wchar_t name_fold(wchar_t c)
{
    if (c < 128)
        return c >= L'A' && c <= L'Z' ? (wchar_t)(c + 32) : c;
    return (wchar_t)towlower(c);
}

// The hash is seeded once per process: a file made to put many names in one
// bucket (names that collide under a fixed hash are easy to compute) would
// make every lookup walk them all, and reading such a file quadratic. Made
// from the performance counter, the process and thread ids and where the
// stack lies, none of which a file's author can know; never 0 once made,
// and the same for every document of the process.
static u32 name_seed_made;

static u32 name_seed()
{
    u32 seed = __atomic_load_n(&name_seed_made, __ATOMIC_ACQUIRE);
    if (seed)
        return seed;
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    u64 x = (u64)counter.QuadPart ^ ((u64)GetCurrentProcessId() << 32) ^ GetCurrentThreadId() ^
            (u64)(uintptr_t)&counter;
    // splitmix64's finish: every bit of the sources reaches every bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    seed = (u32)(x ^ (x >> 32)) | 1;
    u32 unset = 0;
    if (!__atomic_compare_exchange_n(&name_seed_made, &unset, seed, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        seed = unset; // another thread made it first: its seed holds
    return seed;
}

// FNV-1a from a seeded start, then murmur3's finish, so that the seed and
// every character reach the low bits a bucket is picked by.
static u32 name_hash(const wchar_t* name, u32 length)
{
    u32 h = 2166136261u ^ name_seed();
    for (u32 i = 0; i < length; i++)
        h = (h ^ name_fold(name[i])) * 16777619u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A key's bucket also depends on its section, so that [a] k and [b] k
// spread over the table.
static inline u32 record_hash(u8 kind, u32 section, u32 hash)
{
    return kind == RECORD_SECTION ? hash : hash ^ ((section + 1) * 0x9E3779B1u);
}

static bool names_equal(const wchar_t* a, const wchar_t* b, u32 length)
{
    for (u32 i = 0; i < length; i++)
        if (a[i] != b[i] && name_fold(a[i]) != name_fold(b[i]))
            return false;
    return true;
}

static const wchar_t* record_name(const ini_doc* d, const ini_record* r)
{
    return (r->flags & RECORD_ADDED ? d->added : d->text) + r->name;
}

static const wchar_t* record_value(const ini_doc* d, const ini_record* r)
{
    return (r->flags & (RECORD_ADDED | RECORD_VALUE_ADDED) ? d->added : d->text) + r->value;
}

// Blanks around names and values, as the profile functions cut them (0x1A:
// the end-of-file mark some old editors leave).
static inline bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f' || c == 0x1A;
}

// ---- the hash ---------------------------------------------------------------------------------

static void bucket_insert(ini_doc* d, u32 index)
{
    ini_record* r = &d->records[index];
    u32 h = record_hash(r->kind, r->section, name_hash(record_name(d, r), r->name_length)) & d->bucket_mask;
    r->bucket_next = d->buckets[h];
    d->buckets[h] = index;
}

// Keeps the buckets at least as many as the records, so that chains stay
// short whatever the file holds.
static void buckets_fit(ini_doc* d, u32 records)
{
    u32 want = FIRST_BUCKETS;
    while (want < records)
        want *= 2;
    if (d->buckets && want <= d->bucket_mask + 1)
        return;
    mem_free(d->buckets);
    d->buckets = (u32*)mem_alloc((size_t)want * sizeof(u32));
    memset(d->buckets, 0xFF, (size_t)want * sizeof(u32));
    d->bucket_mask = want - 1;
    for (u32 i = 0; i < d->count; i++)
        if (!(d->records[i].flags & RECORD_SHADOWED))
            bucket_insert(d, i);
}

// The first section of that name that is not removed, or NO_RECORD.
static u32 section_find(const ini_doc* d, const wchar_t* name, u32 length)
{
    u32 h = record_hash(RECORD_SECTION, 0, name_hash(name, length)) & d->bucket_mask;
    for (u32 i = d->buckets[h]; i != NO_RECORD; i = d->records[i].bucket_next) {
        const ini_record* r = &d->records[i];
        if (r->kind == RECORD_SECTION && !(r->flags & RECORD_REMOVED) && r->name_length == length &&
            names_equal(record_name(d, r), name, length))
            return i;
    }
    return NO_RECORD;
}

static u32 key_find(const ini_doc* d, u32 section, const wchar_t* name, u32 length)
{
    u32 h = record_hash(RECORD_KEY, section, name_hash(name, length)) & d->bucket_mask;
    for (u32 i = d->buckets[h]; i != NO_RECORD; i = d->records[i].bucket_next) {
        const ini_record* r = &d->records[i];
        if (r->kind == RECORD_KEY && r->section == section && r->name_length == length &&
            names_equal(record_name(d, r), name, length))
            return i;
    }
    return NO_RECORD;
}

// A new record of a section (section unused) or a key of section, its name
// at name in the text or, with RECORD_ADDED, in the added text. The
// buckets are grown for it; putting it in them is the caller's.
static u32 record_new(ini_doc* d, u8 kind, u32 section, u32 name, u32 name_length, u8 flags)
{
    if (d->count + 1 > d->bucket_mask + 1)
        buckets_fit(d, (d->count + 1) * 2);
    if (d->count == d->capacity)
        mem_array_grow(&d->records, d->count, &d->capacity, FIRST_RECORDS);
    u32 index = d->count++;
    ini_record* r = &d->records[index];
    memset(r, 0, sizeof *r);
    r->kind = kind;
    r->flags = flags;
    r->name = name;
    r->name_length = name_length;
    r->section = kind == RECORD_KEY ? section : index;
    r->bucket_next = r->added_first = r->added_last = r->added_next = NO_RECORD;
    return index;
}

// ---- encodings --------------------------------------------------------------------------------

static bool utf8_valid(const u8* bytes, u32 length)
{
    return length == 0 ||
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)bytes, (int)length, nullptr, 0) > 0;
}

u32 ini_encoding_of(const u8* bytes, u32 length)
{
    if (length == 0)
        return INI_ENCODING_EMPTY;
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return INI_ENCODING_UTF16LE;
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return INI_ENCODING_UTF16BE;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return utf8_valid(bytes + 3, length - 3) ? INI_ENCODING_UTF8 : INI_ENCODING_NOT_TEXT;
    // 8-bit text has no zero byte. Without a mark, UTF-16 shows in its zero
    // bytes, nearly all on one side and in at least half of the characters:
    // section and key names are ASCII, whose high byte is 0. Other zero
    // bytes, or a NUL character, are no text.
    if (!memchr(bytes, 0, length))
        return utf8_valid(bytes, length) ? INI_ENCODING_UTF8_BARE : INI_ENCODING_ANSI;
    u32 units = length / 2, zero_high_le = 0, zero_high_be = 0;
    bool nul_unit = false;
    for (u32 i = 0; i < units; i++) {
        u8 first = bytes[2 * i], second = bytes[2 * i + 1];
        nul_unit |= !first && !second;
        zero_high_le += !second;
        zero_high_be += !first;
    }
    if (nul_unit)
        return INI_ENCODING_NOT_TEXT;
    if (zero_high_le > 4 * zero_high_be && zero_high_le * 2 >= units)
        return INI_ENCODING_UTF16LE_BARE;
    if (zero_high_be > 4 * zero_high_le && zero_high_be * 2 >= units)
        return INI_ENCODING_UTF16BE_BARE;
    return INI_ENCODING_NOT_TEXT;
}

// The bytes as characters into d->text; false when they hold a NUL
// character (UTF-16) or cannot be converted, and also (with *too_large)
// when they are more than INI_DOC_MAX_CHARS characters.
static bool text_decode(ini_doc* d, const u8* bytes, u32 length, u32 encoding, bool* too_large)
{
    *too_large = false;
    switch (encoding) {
    case INI_ENCODING_UTF16LE:
    case INI_ENCODING_UTF16LE_BARE:
    case INI_ENCODING_UTF16BE:
    case INI_ENCODING_UTF16BE_BARE: {
        u32 skip = encoding == INI_ENCODING_UTF16LE || encoding == INI_ENCODING_UTF16BE ? 2 : 0;
        bool big = encoding == INI_ENCODING_UTF16BE || encoding == INI_ENCODING_UTF16BE_BARE;
        u32 units = (length - skip) / 2; // an odd last byte is no character
        if (units > INI_DOC_MAX_CHARS) {
            *too_large = true;
            return false;
        }
        d->text = (wchar_t*)mem_alloc(((size_t)units + 1) * sizeof(wchar_t));
        const u8* at = bytes + skip;
        for (u32 i = 0; i < units; i++) {
            u8 a = at[2 * i], b = at[2 * i + 1];
            wchar_t c = big ? (wchar_t)(a << 8 | b) : (wchar_t)(b << 8 | a);
            if (!c)
                return false;
            d->text[i] = c;
        }
        d->text_length = units;
        return true;
    }
    case INI_ENCODING_UTF8:
    case INI_ENCODING_UTF8_BARE:
    case INI_ENCODING_ANSI: {
        u32 skip = encoding == INI_ENCODING_UTF8 ? 3 : 0;
        UINT page = encoding == INI_ENCODING_ANSI ? CP_ACP : CP_UTF8;
        const char* from = (const char*)bytes + skip;
        int n = (int)(length - skip);
        int chars = n ? MultiByteToWideChar(page, 0, from, n, nullptr, 0) : 0;
        if (n && chars <= 0)
            return false;
        if ((u32)chars > INI_DOC_MAX_CHARS) {
            *too_large = true;
            return false;
        }
        d->text = (wchar_t*)mem_alloc(((size_t)chars + 1) * sizeof(wchar_t));
        if (chars)
            MultiByteToWideChar(page, 0, from, n, d->text, chars);
        d->text_length = (u32)chars;
        return true;
    }
    case INI_ENCODING_EMPTY:
        d->text = (wchar_t*)mem_alloc(sizeof(wchar_t));
        return true;
    default:
        return false;
    }
}

// ---- reading ----------------------------------------------------------------------------------

// Adds a record read from the text; a section or key equal to one before it
// is shadowed. False when the file has more than INI_DOC_MAX_RECORDS.
static bool record_read(ini_doc* d, u8 kind, u32 section, u32 start, u32 line_next, u32 name, u32 name_length,
                        u32 value, u32 value_length)
{
    if (d->count >= INI_DOC_MAX_RECORDS)
        return false;
    u32 index = record_new(d, kind, section, name, name_length, 0);
    ini_record* r = &d->records[index];
    r->start = start;
    r->line_next = line_next;
    r->value = value;
    r->value_length = value_length;
    const wchar_t* n = d->text + name;
    bool shadowed = kind == RECORD_SECTION ? section_find(d, n, name_length) != NO_RECORD
                                           : key_find(d, section, n, name_length) != NO_RECORD;
    if (shadowed)
        r->flags |= RECORD_SHADOWED;
    else
        bucket_insert(d, index);
    return true;
}

// Splits the text into lines and records its sections and keys. False when
// it holds too many.
static bool text_parse(ini_doc* d)
{
    const wchar_t* t = d->text;
    u32 length = d->text_length, at = 0, section = NO_RECORD;
    while (at < length) {
        u32 start = at, end = at;
        while (end < length && t[end] != L'\r' && t[end] != L'\n')
            end++;
        u32 next = end;
        if (next < length && t[next] == L'\r')
            next++;
        if (next < length && t[next] == L'\n' && (next == end || t[end] == L'\r'))
            next++;
        at = next;

        u32 p = start, e = end;
        while (p < e && is_blank(t[p]))
            p++;
        while (e > p && is_blank(t[e - 1]))
            e--;
        if (p == e)
            continue;
        if (t[p] == L'[') {
            u32 close = e;
            while (close > p + 1 && t[close - 1] != L']')
                close--;
            if (close <= p + 1)
                continue; // no ']': a line of no meaning
            if (!record_read(d, RECORD_SECTION, 0, start, next, p + 1, close - 1 - (p + 1), 0, 0))
                return false;
            section = d->count - 1;
            continue;
        }
        if (section == NO_RECORD)
            continue;
        u32 equals = p;
        while (equals < e && t[equals] != L'=')
            equals++;
        if (equals == e)
            continue;
        u32 name_end = equals;
        while (name_end > p && is_blank(t[name_end - 1]))
            name_end--;
        if (name_end == p)
            continue;
        u32 value = equals + 1;
        while (value < e && is_blank(t[value]))
            value++;
        if (!record_read(d, RECORD_KEY, section, start, next, p, name_end - p, value, e - value))
            return false;
    }
    d->read_count = d->count;
    return true;
}

ini_doc* ini_doc_empty()
{
    auto* d = (ini_doc*)mem_alloc(sizeof(ini_doc));
    d->text = (wchar_t*)mem_alloc(sizeof(wchar_t));
    d->sections_added_first = d->sections_added_last = NO_RECORD;
    buckets_fit(d, 0);
    return d;
}

ini_doc* ini_doc_parse(const u8* bytes, u32 length, u32* encoding, u32* status)
{
    *encoding = ini_encoding_of(bytes, length);
    *status = INI_READ_TEXT;
    if (length > INI_DOC_MAX_FILE_BYTES) {
        *status = INI_READ_TOO_LARGE;
        return nullptr;
    }
    if (*encoding == INI_ENCODING_NOT_TEXT) {
        *status = INI_READ_NOT_TEXT;
        return nullptr;
    }
    auto* d = (ini_doc*)mem_alloc(sizeof(ini_doc));
    d->sections_added_first = d->sections_added_last = NO_RECORD;
    buckets_fit(d, 0);
    bool too_large = false;
    if (!text_decode(d, bytes, length, *encoding, &too_large)) {
        *status = too_large ? INI_READ_TOO_LARGE : INI_READ_NOT_TEXT;
        ini_doc_free(d);
        return nullptr;
    }
    if (!text_parse(d)) {
        *status = INI_READ_TOO_LARGE;
        ini_doc_free(d);
        return nullptr;
    }
    return d;
}

void ini_doc_free(ini_doc* d)
{
    if (!d)
        return;
    mem_free(d->text);
    mem_free(d->added);
    mem_free(d->records);
    mem_free(d->buckets);
    mem_free(d);
}

// ---- looking up and changing ------------------------------------------------------------------

const wchar_t* ini_doc_get(const ini_doc* d, const wchar_t* section, const wchar_t* key, u32* length)
{
    u32 s = section_find(d, section, (u32)wcslen(section));
    u32 k = s == NO_RECORD ? NO_RECORD : key_find(d, s, key, (u32)wcslen(key));
    if (k == NO_RECORD)
        return nullptr;
    const ini_record* r = &d->records[k];
    const wchar_t* v = record_value(d, r);
    u32 n = r->value_length;
    // The profile functions drop one pair of enclosing quotes.
    if (n >= 2 && (v[0] == L'"' || v[0] == L'\'') && v[n - 1] == v[0]) {
        v++;
        n -= 2;
    }
    *length = n;
    return v;
}

// Copies n characters into the added text; returns where they start.
static u32 added_put(ini_doc* d, const wchar_t* text, u32 n)
{
    while (d->added_length + n > d->added_capacity)
        mem_array_grow(&d->added, d->added_length, &d->added_capacity, 1024);
    u32 at = d->added_length;
    memcpy(d->added + at, text, (size_t)n * sizeof(wchar_t));
    d->added_length += n;
    return at;
}

static u32 record_add(ini_doc* d, u8 kind, u32 section, const wchar_t* name, u32 name_length)
{
    u32 name_at = added_put(d, name, name_length);
    u32 index = record_new(d, kind, section, name_at, name_length, RECORD_ADDED);
    bucket_insert(d, index);
    return index;
}

void ini_doc_set(ini_doc* d, const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    u32 section_length = (u32)wcslen(section), key_length = (u32)wcslen(key);
    u32 value_length = (u32)wcscspn(value, L"\r\n");
    u32 s = section_find(d, section, section_length);
    if (s == NO_RECORD) {
        s = record_add(d, RECORD_SECTION, 0, section, section_length);
        if (d->sections_added_last == NO_RECORD)
            d->sections_added_first = s;
        else
            d->records[d->sections_added_last].added_next = s;
        d->sections_added_last = s;
        d->changed = true;
    }
    u32 k = key_find(d, s, key, key_length);
    if (k == NO_RECORD) {
        k = record_add(d, RECORD_KEY, s, key, key_length);
        ini_record* owner = &d->records[s];
        if (owner->added_last == NO_RECORD)
            owner->added_first = k;
        else
            d->records[owner->added_last].added_next = k;
        owner->added_last = k;
    } else {
        const ini_record* r = &d->records[k];
        if (r->value_length == value_length &&
            !memcmp(record_value(d, r), value, (size_t)value_length * sizeof(wchar_t)))
            return;
    }
    u32 value_at = added_put(d, value, value_length);
    ini_record* r = &d->records[k];
    if (!(r->flags & RECORD_ADDED))
        r->flags |= RECORD_VALUE_ADDED;
    r->value = value_at;
    r->value_length = value_length;
    d->changed = true;
}

u32 ini_doc_remove_section(ini_doc* d, const wchar_t* section)
{
    u32 length = (u32)wcslen(section), removed = 0;
    // Equal sections after the first are not in the hash: every record is
    // looked at. Rare (a window removed for good), and linear.
    for (u32 i = 0; i < d->count; i++) {
        ini_record* r = &d->records[i];
        if (r->kind == RECORD_SECTION && !(r->flags & RECORD_REMOVED) && r->name_length == length &&
            names_equal(record_name(d, r), section, length)) {
            r->flags |= RECORD_REMOVED;
            removed++;
        }
    }
    if (removed)
        d->changed = true;
    return removed;
}

u32 ini_doc_section_names(const ini_doc* d, wchar_t* out)
{
    u32 n = 0;
    auto put = [&](const ini_record* r) {
        if (r->flags & (RECORD_REMOVED | RECORD_SHADOWED) || !r->name_length)
            return;
        if (out) {
            memcpy(out + n, record_name(d, r), (size_t)r->name_length * sizeof(wchar_t));
            out[n + r->name_length] = 0;
        }
        n += r->name_length + 1;
    };
    for (u32 i = 0; i < d->read_count; i++)
        if (d->records[i].kind == RECORD_SECTION)
            put(&d->records[i]);
    for (u32 i = d->sections_added_first; i != NO_RECORD; i = d->records[i].added_next)
        put(&d->records[i]);
    return n;
}

bool ini_doc_changed(const ini_doc* d)
{
    return d->changed;
}

void ini_doc_changed_set(ini_doc* d, bool changed)
{
    d->changed = changed;
}

// ---- writing ----------------------------------------------------------------------------------

struct text_out {
    wchar_t* at;
    u32 n;
};

static void out_put(text_out* o, const wchar_t* text, u32 n)
{
    memcpy(o->at + o->n, text, (size_t)n * sizeof(wchar_t));
    o->n += n;
}

// A line made here starts on a line of its own.
static void out_line_start(text_out* o)
{
    if (o->n && o->at[o->n - 1] != L'\n' && o->at[o->n - 1] != L'\r')
        out_put(o, L"\r\n", 2);
}

static void out_key(text_out* o, const ini_doc* d, const ini_record* k)
{
    out_line_start(o);
    out_put(o, record_name(d, k), k->name_length);
    out_put(o, L"=", 1);
    out_put(o, record_value(d, k), k->value_length);
    out_put(o, L"\r\n", 2);
}

static void out_added_keys(text_out* o, const ini_doc* d, u32 section)
{
    if (section == NO_RECORD || d->records[section].flags & RECORD_REMOVED)
        return;
    for (u32 k = d->records[section].added_first; k != NO_RECORD; k = d->records[k].added_next)
        out_key(o, d, &d->records[k]);
}

u8* ini_doc_bytes(const ini_doc* d, u32* length)
{
    *length = 0;
    // Each record of the document gives at most one when read again.
    if (d->count > INI_DOC_MAX_RECORDS)
        return nullptr;
    // Every character of the text and of the added text at most once, and
    // per record its brackets or '=' and two line breaks.
    size_t bound = (size_t)d->text_length + d->added_length + (size_t)d->count * 6 + 2;
    auto* bytes = (u8*)mem_alloc(2 + bound * sizeof(wchar_t));
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    text_out o = {(wchar_t*)(bytes + 2), 0};
    const wchar_t* t = d->text;

    u32 head = d->read_count ? d->records[0].start : d->text_length;
    out_put(&o, t, head);
    u32 section = NO_RECORD;
    for (u32 i = 0; i < d->read_count; i++) {
        const ini_record* r = &d->records[i];
        if (r->kind == RECORD_SECTION) {
            out_added_keys(&o, d, section);
            section = i;
        }
        u32 span_end = i + 1 < d->read_count ? d->records[i + 1].start : d->text_length;
        if (d->records[r->section].flags & RECORD_REMOVED)
            continue;
        if (r->flags & RECORD_VALUE_ADDED) {
            out_key(&o, d, r);
            out_put(&o, t + r->line_next, span_end - r->line_next);
        } else {
            out_put(&o, t + r->start, span_end - r->start);
        }
    }
    out_added_keys(&o, d, section);
    for (u32 s = d->sections_added_first; s != NO_RECORD; s = d->records[s].added_next) {
        const ini_record* r = &d->records[s];
        if (r->flags & RECORD_REMOVED)
            continue;
        out_line_start(&o);
        out_put(&o, L"[", 1);
        out_put(&o, record_name(d, r), r->name_length);
        out_put(&o, L"]\r\n", 3);
        out_added_keys(&o, d, s);
    }
    if (o.n > INI_DOC_MAX_CHARS) {
        mem_free(bytes);
        return nullptr;
    }
    *length = 2 + o.n * (u32)sizeof(wchar_t);
    return bytes;
}
