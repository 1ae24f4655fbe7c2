#include "runtime/ini.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

i64 ini_read_i64(const wchar_t* section, const wchar_t* key, i64 fallback, const wchar_t* file)
{
    wchar_t fallback_text[64];
    swprintf(fallback_text, 64, L"%lld", (long long)fallback);
    wchar_t text[64] = {};
    GetPrivateProfileStringW(section, key, fallback_text, text, 64, file);
    return (i64)wcstoll(text, nullptr, 0);
}

u32 ini_read_int(const wchar_t* section, const wchar_t* key, i64 fallback, const wchar_t* file)
{
    return (u32)(u64)ini_read_i64(section, key, fallback, file);
}

char* ini_read_string(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                      const wchar_t* file)
{
    const u32 chars = 4096;
    auto* wide = (wchar_t*)mem_alloc(chars * sizeof(wchar_t));
    GetPrivateProfileStringW(section, key, fallback, wide, chars, file);
    char* text = wide_to_utf8(wide);
    mem_free(wide);
    return text;
}

BOOL ini_write_int(const wchar_t* section, const wchar_t* key, u64 value, const wchar_t* file)
{
    wchar_t text[32];
    swprintf(text, 32, L"%lld", (long long)value);
    return WritePrivateProfileStringW(section, key, text, file);
}

void ini_write_string(const wchar_t* section, const wchar_t* key, const char* text,
                      const wchar_t* file)
{
    size_t n = strlen(text);
    auto* wide = (wchar_t*)mem_alloc((n + 1) * sizeof(wchar_t));
    for (size_t i = 0; i < n; i++)
        wide[i] = (wchar_t)(u8)text[i];
    WritePrivateProfileStringW(section, key, wide, file);
    mem_free(wide);
}

BOOL ini_delete_section(const wchar_t* section, const wchar_t* file)
{
    return WritePrivateProfileStringW(section, nullptr, nullptr, file);
}
