#include "runtime/lang.h"
#include "runtime/debug_log.h"
#include "runtime/file_replace.h"
#include "runtime/format.h"
#include "runtime/http.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"

#include <cstdio>
#include <cstring>
#include <climits>
#include <cwchar>

// Room for a warning with a full path in UTF-8 and an error text; the
// message log cuts its copy at LOG_TEXT_MAX, the debug log keeps it whole.
#define LANG_MESSAGE_BYTES 1536

static u32 download_starts;

void (*lang_applied)(core* c);

const char** lang_table_ensure()
{
    if (!g_core.lang_table) {
        auto* table = (const char**)mem_alloc(LANG_TABLE_SIZE * sizeof(const char*));
        const char** expected = nullptr;
        // Two first callers must not each install a table.
        if (!__atomic_compare_exchange_n(&g_core.lang_table, &expected, table, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            mem_free(table);
    }
    return g_core.lang_table;
}

static void lang_store(const char** table, u32 id, const char* text)
{
    __atomic_store_n(&table[id], text, __ATOMIC_RELEASE);
}

u32 lang_text_unescape(char* text)
{
    char* out = text;
    for (const char* in = text; *in; in++) {
        *out++ = *in;
        if (in[0] == '%' && in[1] == '%')
            in++;
    }
    *out = 0;
    return (u32)(out - text);
}

// A built-in text as the table holds it: the constant itself, or, for one
// written as a format ("90%%"), a copy made once with each "%%" as "%".
static const char* builtin_stored(u32 i)
{
    static const char* unescaped[LANG_TABLE_SIZE];
    const lang_builtin& row = lang_builtin_texts[i];
    if (!strstr(row.text, "%%"))
        return row.text;
    const char* made = __atomic_load_n(&unescaped[row.id], __ATOMIC_ACQUIRE);
    if (made)
        return made;
    size_t n = strlen(row.text);
    auto* copy = (char*)mem_alloc(n + 1);
    memcpy(copy, row.text, n + 1);
    lang_text_unescape(copy);
    const char* expected = nullptr;
    if (!__atomic_compare_exchange_n(&unescaped[row.id], &expected, copy, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        mem_free(copy);
        return expected;
    }
    return copy;
}

void lang_defaults()
{
    const char** table = lang_table_ensure();
    for (u32 i = 0; i < lang_builtin_count; i++)
        lang_store(table, lang_builtin_texts[i].id, builtin_stored(i));
}

// "%s\kelvra_lang.ini" of the add-on folder. Returns false when there is no
// folder or the path does not fit: a cut path would name another file.
static bool lang_path(wchar_t* path)
{
    if (!g_core.addon_folder)
        return false;
    int n = _snwprintf(path, LANG_PATH_CHARS, L"%s\\%s", g_core.addon_folder, LANG_FILE_NAME);
    return n > 0 && n < LANG_PATH_CHARS;
}

static void lang_start_download(const wchar_t* path)
{
    auto* url = (wchar_t*)mem_alloc(LANG_URL_CHARS * sizeof(wchar_t));
    GetPrivateProfileStringW(LANG_SECTION, L"url", L"", url, LANG_URL_CHARS, path);
    HANDLE thread = url[0] ? CreateThread(nullptr, 0, lang_download_thread, url, 0, nullptr) : nullptr;
    if (!thread) {
        mem_free(url);
        return;
    }
    __atomic_add_fetch(&download_starts, 1, __ATOMIC_RELAXED);
    CloseHandle(thread);
}

bool lang_key_id(const wchar_t* key, u32* id)
{
    if (!key[0])
        return false;
    u64 value = 0;
    for (const wchar_t* c = key; *c; c++) {
        if (*c < L'0' || *c > L'9')
            return false;
        // Any larger number is out of range as well; it is reported as this.
        if (value < 0xFFFFFFFFull)
            value = value * 10 + (u64)(*c - L'0');
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull;
    }
    *id = (u32)value;
    return value != 0;
}

u32 lang_load(u32 no_download)
{
    wchar_t path[LANG_PATH_CHARS];
    if (!lang_path(path))
        return 0;
    const char** table = lang_table_ensure();

    auto* keys = (wchar_t*)mem_alloc(LANG_KEYS_CHARS * sizeof(wchar_t));
    DWORD length = GetPrivateProfileStringW(LANG_SECTION, nullptr, L"", keys, LANG_KEYS_CHARS, path);
    // A full buffer ends in a key that may have been cut ("1" of "1001"),
    // which would set the wrong entry: drop it.
    if (length == LANG_KEYS_CHARS - 2) {
        while (length && keys[length - 1])
            length--;
        keys[length] = 0;
    }

    u32 count = 0;
    wchar_t value[LANG_VALUE_CHARS];
    // The list ends at its length, not at the first empty name: a line
    // "=text" gives an empty name, and every key after it still counts.
    for (const wchar_t* key = keys; key < keys + length; key += wcslen(key) + 1) {
        u32 id = 0;
        if (!lang_key_id(key, &id))
            continue;
        GetPrivateProfileStringW(LANG_SECTION, key, L"", value, LANG_VALUE_CHARS, path);
        char* text = wide_to_utf8(value);
        if (id >= LANG_TABLE_SIZE) {
            debug_log_printf("warning: out-of-range string id: %u (%s)", id, text);
            mem_free(text);
            continue;
        }
        // The text is finished before it is published.
        for (char* c = text; *c; c++)
            if (*c == LANG_LINE_BREAK_MARK)
                *c = '\n';
        lang_text_unescape(text);
        lang_store(table, id, text);
        count++;
    }
    mem_free(keys);
    if (count && lang_applied)
        lang_applied(&g_core);

    if (g_core.settings.check_version3_lang && !no_download)
        lang_start_download(path);
    return count;
}

DWORD WINAPI lang_download_thread(void* address)
{
    u32 count = http_get((const wchar_t*)address, lang_on_download, nullptr);
    mem_free(address);
    return count;
}

// One warning, as a debug line and on the errors channel, where it is
// coloured.
static void lang_warn(const char* text)
{
    log_report(LOG_REPORT_WARNING, "%s", text);
}

// "failed to <action> translation file \"<path>\": error <code> (<text>)"
// with the path as UTF-8.
static void lang_warn_file(const char* action, const wchar_t* path, u32 code)
{
    char* name = wide_to_utf8(path);
    char text[LANG_MESSAGE_BYTES];
    snprintf(text, sizeof text, "failed to %s translation file \"%s\": error %d (%s)", action, name,
             (int)code, error_text(code));
    lang_warn(text);
    mem_free(name);
}

// Whether the received file is a language file: a line "[lang]" (case
// does not matter, blanks around it do not count) in its own encoding,
// ANSI or UTF-8, or UTF-16LE after its byte order mark. Anything else (an
// error page served with 200, a cut transfer) would wipe the translation.
bool lang_file_valid(const u8* body, u32 length)
{
    static const char header[] = "[lang]";
    const u32 header_chars = sizeof header - 1;
    bool wide = length >= 2 && body[0] == 0xFF && body[1] == 0xFE;
    u32 unit = wide ? 2 : 1;
    u32 at = wide ? 2 : 0;
    if (!wide && length >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF)
        at = 3;
    auto char_at = [&](u32 i) -> u32 { return wide ? (u32)body[i] | ((u32)body[i + 1] << 8) : body[i]; };
    while (at + unit <= length) {
        // One line: blanks, the header, blanks, then its end.
        u32 i = at;
        while (i + unit <= length && (char_at(i) == ' ' || char_at(i) == '\t'))
            i += unit;
        u32 k = 0;
        while (k < header_chars && i + unit <= length) {
            u32 c = char_at(i);
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
            if (c != (u8)header[k])
                break;
            k++;
            i += unit;
        }
        if (k == header_chars) {
            while (i + unit <= length && (char_at(i) == ' ' || char_at(i) == '\t'))
                i += unit;
            if (i + unit > length || char_at(i) == '\r' || char_at(i) == '\n')
                return true;
        }
        while (at + unit <= length && char_at(at) != '\n')
            at += unit;
        at += unit;
    }
    return false;
}

// A UTF-8 download the profile functions can read: without a byte order
// mark they take a file for the ANSI code page (and garble every character
// beyond ASCII), so UTF-8 is stored as UTF-16LE after its mark. Returns a
// new block (mem_alloc) with its size in *size, or null when the body is
// stored as it came: UTF-16LE already, plain ASCII, or no valid UTF-8
// (then it is ANSI, which is how the profile functions read it).
static u8* lang_utf16_copy(const u8* body, u32 length, u32* size)
{
    if (length >= 2 && body[0] == 0xFF && body[1] == 0xFE)
        return nullptr;
    u32 skip = length >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF ? 3 : 0;
    bool ascii = true;
    for (u32 i = skip; i < length && ascii; i++)
        ascii = body[i] < 0x80;
    // Twice the bytes at most, and the mark, must still be counted in a u32.
    if ((ascii && !skip) || length - skip > (u32)INT_MAX / 2 - 1)
        return nullptr;
    const char* text = (const char*)body + skip;
    int n = (int)(length - skip);
    int units = n ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, n, nullptr, 0) : 0;
    if (n && units <= 0)
        return nullptr;
    *size = 2 + (u32)units * (u32)sizeof(wchar_t);
    auto* out = (u8*)mem_alloc(*size);
    out[0] = 0xFF;
    out[1] = 0xFE;
    if (units)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, n, (wchar_t*)(out + 2), units);
    return out;
}

// Writes the received file over the language file (through a temporary
// file beside it, so that a failure at any step leaves the old file whole).
// Returns false (and reports) on failure.
static bool lang_write_file(const wchar_t* path, const u8* body, u32 length)
{
    u32 size = 0;
    u8* wide = lang_utf16_copy(body, length, &size);
    u32 code = 0;
    u32 step = file_replace(path, g_core.addon_folder, LANG_TEMP_PREFIX, wide ? wide : body, wide ? size : length,
                            &code);
    mem_free(wide);
    if (step != FILE_REPLACE_DONE)
        lang_warn_file(step == FILE_REPLACE_WRITE ? "write" : "create", path, code);
    return step == FILE_REPLACE_DONE;
}

u32 lang_on_download(http_result* result)
{
    char text[LANG_MESSAGE_BYTES];
    if (result->error) {
        snprintf(text, sizeof text, "failed to get translation update from server: error %d (%s)",
                 (int)result->error, module_error_text(result->error, "winhttp.dll"));
        lang_warn(text);
    } else if (result->status && result->status != 200) {
        snprintf(text, sizeof text, "failed to get translation update from server: HTTP response %d",
                 (int)result->status);
        lang_warn(text);
    } else if (result->status == 200 && result->body && lang_file_valid(result->body, result->body_length)) {
        // The address came from the language file, the content from the
        // server; the file written is always the add-on folder's own.
        wchar_t path[LANG_PATH_CHARS];
        if (lang_path(path))
            lang_write_file(path, result->body, result->body_length);
    } else {
        // No status, an empty body or no language file: it would wipe the
        // translation in use, so the existing file stays.
        lang_warn("failed to get translation update from server: invalid data or response");
    }
    mem_free(result->body);
    result->body = nullptr;
    return lang_load(1);
}

u32 lang_download_starts()
{
    return __atomic_load_n(&download_starts, __ATOMIC_RELAXED);
}
