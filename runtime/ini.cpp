#include "runtime/ini.h"
#include "runtime/file_replace.h"
#include "runtime/format.h"
#include "runtime/ini_doc.h"
#include "runtime/memory.h"
#include "runtime/module_path.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

// The temporary file a file is rewritten through, beside it.
#define INI_TEMP_PREFIX L"ini"
// A temporary file this old is no write under way.
#define INI_LEFTOVER_AGE_S 60
// How many files may be held at once: the settings file, and a test's.
#define INI_HELD_FILES 4
// The text ini_read_i64 parses, as the profile functions' 64-character
// buffer holds it.
#define INI_NUMBER_CHARS 64
#define INI_STRING_CHARS 4096

struct ini_held {
    wchar_t* path; // null: a free place
    ini_doc* doc;  // null when the file was not read as text
    u32 status, code, encoding;
    u32 holds;
};

static struct ini_files {
    CRITICAL_SECTION lock;
    ini_held held[INI_HELD_FILES];
    ini_files() { cs_init(&lock, LOCK_INI); }
} ini_files;

static ini_held* held_find(const wchar_t* file)
{
    for (ini_held& h : ini_files.held)
        if (h.path && !_wcsicmp(h.path, file))
            return &h;
    return nullptr;
}

// ---- the file ---------------------------------------------------------------------------------

// The whole file as a document; null (with *status and *code) when it
// exists but is not read as text. A missing file is an empty document.
static u32 file_reads;

u32 ini_file_reads()
{
    return __atomic_load_n(&file_reads, __ATOMIC_RELAXED);
}

static ini_doc* file_read(const wchar_t* file, u32* status, u32* code, u32* encoding)
{
    __atomic_add_fetch(&file_reads, 1, __ATOMIC_RELAXED);
    *status = INI_READ_TEXT;
    *code = 0;
    *encoding = INI_ENCODING_EMPTY;
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == HANDLE_NONE) {
        u32 error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return ini_doc_empty();
        *status = INI_READ_LOCKED;
        *code = error ? error : ERROR_OPEN_FAILED;
        return nullptr;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(h, &size)) {
        *status = INI_READ_LOCKED;
        *code = GetLastError();
        CloseHandle(h);
        return nullptr;
    }
    if (size.QuadPart > INI_DOC_MAX_FILE_BYTES) {
        *status = INI_READ_TOO_LARGE;
        CloseHandle(h);
        return nullptr;
    }
    u32 length = (u32)size.QuadPart, got = 0;
    auto* bytes = (u8*)mem_alloc(length ? length : 1);
    while (got < length) {
        DWORD n = 0;
        if (!ReadFile(h, bytes + got, length - got, &n, nullptr)) {
            *status = INI_READ_LOCKED;
            *code = GetLastError();
            break;
        }
        if (!n)
            break; // cut short since its size was taken: what there is
        got += n;
    }
    CloseHandle(h);
    ini_doc* d = *status == INI_READ_TEXT ? ini_doc_parse(bytes, got, encoding, status) : nullptr;
    mem_free(bytes);
    return d;
}

// The folder of the file (mem_alloc; the caller frees it), "." when the
// path names none.
static wchar_t* folder_of(const wchar_t* file)
{
    size_t folder_chars = (size_t)(path_file_part(file) - file);
    auto* folder = (wchar_t*)mem_alloc((folder_chars + 2) * sizeof(wchar_t));
    if (folder_chars)
        wmemcpy(folder, file, folder_chars);
    else
        wcscpy(folder, L".");
    return folder;
}

// Writes the document whole over the file. Returns the ini_write_result.
// A document grown past what is read is not written (ERROR_FILE_TOO_LARGE):
// the file keeps what it had, which reads again.
static u32 file_write(const ini_doc* d, const wchar_t* file, u32* code)
{
    u32 length = 0;
    u8* bytes = ini_doc_bytes(d, &length);
    if (!bytes) {
        *code = ERROR_FILE_TOO_LARGE;
        return INI_WRITE_FAILED;
    }
    wchar_t* folder = folder_of(file);
    u32 step = file_replace(file, folder, INI_TEMP_PREFIX, bytes, length, code);
    mem_free(folder);
    mem_free(bytes);
    return step == FILE_REPLACE_DONE ? INI_WRITE_DONE : INI_WRITE_FAILED;
}

u32 ini_leftovers_remove(const wchar_t* file)
{
    if (!file)
        return 0;
    wchar_t* folder = folder_of(file);
    u32 removed = file_replace_leftovers_remove(folder, INI_TEMP_PREFIX, INI_LEFTOVER_AGE_S);
    mem_free(folder);
    return removed;
}

// ---- holding ----------------------------------------------------------------------------------

u32 ini_hold(const wchar_t* file, u32* code, u32* encoding)
{
    u32 ignored = 0;
    if (!encoding)
        encoding = &ignored;
    *code = 0;
    *encoding = INI_ENCODING_EMPTY;
    if (!file)
        return INI_READ_TEXT;
    cs_enter(&ini_files.lock);
    ini_held* h = held_find(file);
    if (!h) {
        for (ini_held& free_place : ini_files.held)
            if (!free_place.path) {
                h = &free_place;
                break;
            }
        if (h) {
            size_t n = wcslen(file) + 1;
            h->path = (wchar_t*)mem_alloc(n * sizeof(wchar_t));
            wmemcpy(h->path, file, n);
            h->doc = file_read(file, &h->status, &h->code, &h->encoding);
        }
    }
    u32 status = INI_READ_TEXT;
    if (h) {
        h->holds++;
        status = h->status;
        *code = h->code;
        *encoding = h->encoding;
    } else {
        // No place left: the calls read the file each time.
        ini_doc_free(file_read(file, &status, code, encoding));
    }
    cs_leave(&ini_files.lock);
    return status;
}

u32 ini_release(const wchar_t* file, u32* code)
{
    *code = 0;
    if (!file)
        return INI_WRITE_DONE;
    u32 result = INI_WRITE_DONE;
    cs_enter(&ini_files.lock);
    ini_held* h = held_find(file);
    if (h) {
        if (!h->doc) {
            result = INI_WRITE_REFUSED;
        } else if (h->holds == 1 && ini_doc_changed(h->doc)) {
            result = file_write(h->doc, file, code);
        }
        if (--h->holds == 0) {
            ini_doc_free(h->doc);
            mem_free(h->path);
            *h = {};
        }
    }
    cs_leave(&ini_files.lock);
    return result;
}

void ini_rewrite(const wchar_t* file)
{
    if (!file)
        return;
    cs_enter(&ini_files.lock);
    ini_held* h = held_find(file);
    if (h && h->doc)
        ini_doc_changed_set(h->doc, true);
    cs_leave(&ini_files.lock);
}

// ---- reading ----------------------------------------------------------------------------------

// Runs read on the file's document (the held one, or one read for this
// call) under the lock; a file not read as text is an empty document.
template <typename Read> static void with_doc(const wchar_t* file, Read read)
{
    cs_enter(&ini_files.lock);
    ini_held* h = file ? held_find(file) : nullptr;
    ini_doc* own = nullptr;
    const ini_doc* d = h ? h->doc : nullptr;
    if (!h && file) {
        u32 status = 0, code = 0, encoding = 0;
        d = own = file_read(file, &status, &code, &encoding);
    }
    read(d);
    ini_doc_free(own);
    cs_leave(&ini_files.lock);
}

u32 ini_read_wide(const wchar_t* section, const wchar_t* key, const wchar_t* fallback, wchar_t* out, u32 chars,
                  const wchar_t* file)
{
    if (!chars)
        return 0;
    u32 n = 0;
    with_doc(file, [&](const ini_doc* d) {
        u32 length = 0;
        const wchar_t* value = d ? ini_doc_get(d, section, key, &length) : nullptr;
        if (!value) {
            value = fallback ? fallback : L"";
            length = (u32)wcslen(value);
        }
        n = length < chars - 1 ? length : chars - 1;
        wmemcpy(out, value, n);
        out[n] = 0;
    });
    return n;
}

i64 ini_read_i64(const wchar_t* section, const wchar_t* key, i64 fallback, const wchar_t* file)
{
    wchar_t fallback_text[INI_NUMBER_CHARS];
    swprintf(fallback_text, INI_NUMBER_CHARS, L"%lld", (long long)fallback);
    wchar_t text[INI_NUMBER_CHARS] = {};
    ini_read_wide(section, key, fallback_text, text, INI_NUMBER_CHARS, file);
    return (i64)wcstoll(text, nullptr, 0);
}

u32 ini_read_int(const wchar_t* section, const wchar_t* key, i64 fallback, const wchar_t* file)
{
    return (u32)(u64)ini_read_i64(section, key, fallback, file);
}

char* ini_read_string(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                      const wchar_t* file)
{
    auto* wide = (wchar_t*)mem_alloc(INI_STRING_CHARS * sizeof(wchar_t));
    ini_read_wide(section, key, fallback, wide, INI_STRING_CHARS, file);
    char* text = wide_to_utf8(wide);
    mem_free(wide);
    if (!text)
        text = (char*)mem_alloc(1);
    return text;
}

wchar_t* ini_read_section_names(const wchar_t* file, u32* length)
{
    wchar_t* names = nullptr;
    *length = 0;
    with_doc(file, [&](const ini_doc* d) {
        u32 n = d ? ini_doc_section_names(d, nullptr) : 0;
        names = (wchar_t*)mem_alloc(((size_t)n + 2) * sizeof(wchar_t));
        if (d)
            ini_doc_section_names(d, names);
        *length = n;
    });
    return names;
}

// ---- writing ----------------------------------------------------------------------------------

// Runs change on the file's document under the lock: the held copy, or the
// file read, changed and written whole for this call. FALSE when the file
// was not read as text or the write failed.
template <typename Change> static BOOL change_doc(const wchar_t* file, Change change)
{
    if (!file)
        return FALSE;
    BOOL done = FALSE;
    cs_enter(&ini_files.lock);
    if (ini_held* h = held_find(file)) {
        if (h->doc) {
            change(h->doc);
            done = TRUE;
        }
    } else {
        u32 status = 0, code = 0, encoding = 0;
        if (ini_doc* d = file_read(file, &status, &code, &encoding)) {
            change(d);
            done = !ini_doc_changed(d) || file_write(d, file, &code) == INI_WRITE_DONE;
            ini_doc_free(d);
        }
    }
    cs_leave(&ini_files.lock);
    return done;
}

BOOL ini_write_wide(const wchar_t* section, const wchar_t* key, const wchar_t* text, const wchar_t* file)
{
    return change_doc(file, [&](ini_doc* d) { ini_doc_set(d, section, key, text ? text : L""); });
}

BOOL ini_write_int(const wchar_t* section, const wchar_t* key, u64 value, const wchar_t* file)
{
    wchar_t text[32];
    swprintf(text, 32, L"%lld", (long long)value);
    return ini_write_wide(section, key, text, file);
}

BOOL ini_write_string(const wchar_t* section, const wchar_t* key, const char* text, const wchar_t* file)
{
    size_t n = strlen(text);
    auto* wide = (wchar_t*)mem_alloc((n + 1) * sizeof(wchar_t));
    for (size_t i = 0; i < n; i++)
        wide[i] = (wchar_t)(u8)text[i];
    BOOL done = ini_write_wide(section, key, wide, file);
    mem_free(wide);
    return done;
}

BOOL ini_delete_section(const wchar_t* section, const wchar_t* file)
{
    return change_doc(file, [&](ini_doc* d) { ini_doc_remove_section(d, section); });
}
