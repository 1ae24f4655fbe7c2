// An extension whose load-time entry points misbehave as a side file tells
// it: they fault, return addresses that are no code or cannot be read, or
// hand back a table, name, build text or decline reason that points
// nowhere or runs into memory that cannot be read. The tests of a hostile
// extension load copies of it (extension_entry_test.cpp, the stand-in's
// extension test).
//
// The side file is the DLL's full path + ".plan", section [plan]; each key
// names what one thing does, "ok" (the default) being what a sound
// extension does:
//   update=     what get_update_url does: ok (returns null), fault, or
//               returns a pointer of a kind below
//   get_init=   what get_init_addr does: ok (returns init), fault, null,
//               or returns a pointer of a kind below
//   init=       what init does: ok (returns the table), fault, null, or
//               returns a pointer of a kind below
//   signature=N the table's signature (default 0x0BADE100; 0 declines)
//   size=N      the table's size (default 192)
//   reason=, name=, build=   the decline reason, the name, the build
//               text: ok, null, long (100,000 letters, then the end), or
//               a pointer of a kind below
//   callback=   the combat callback (offset 40): none, ok, or a pointer of
//               a kind below
//   release=    ok, fault (get_release_addr faults), fault_later (the
//               release function faults), or a pointer of a kind below
//               that get_release_addr returns
// Pointer kinds: unmapped (reserved, never committed), noaccess (a committed
// page that cannot be read), kernel, noncanonical, small (0x10), data (a
// readable array: no code), pageend (readable bytes that run, without an
// end, into a page that cannot be read; for the table: its first 16 bytes
// there). Unknown values count as "ok".
#include "extensions/extension_table.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define EXPORT extern "C" __declspec(dllexport)
#define PLAN_VALUE_CHARS 64
#define LONG_TEXT_BYTES 100000

static HMODULE self;
static wchar_t plan_path[MAX_PATH + 8];
static extension_exports table;
static uint8_t data_block[64] = {1, 2, 3};
static char long_text[LONG_TEXT_BYTES + 1];

static bool plan_is(const wchar_t* key, const wchar_t* value)
{
    wchar_t got[PLAN_VALUE_CHARS];
    GetPrivateProfileStringW(L"plan", key, L"ok", got, PLAN_VALUE_CHARS, plan_path);
    return !wcscmp(got, value);
}

static uint32_t plan_number(const wchar_t* key, uint32_t fallback)
{
    wchar_t got[PLAN_VALUE_CHARS];
    GetPrivateProfileStringW(L"plan", key, L"", got, PLAN_VALUE_CHARS, plan_path);
    return got[0] ? (uint32_t)wcstoul(got, nullptr, 0) : fallback;
}

// Two pages, the second one unreadable: the end of the first is where a
// "pageend" pointer points.
static uint8_t* page_end()
{
    static uint8_t* pages;
    if (!pages) {
        pages = (uint8_t*)VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old);
        memset(pages, 'p', 4096);
    }
    return pages + 4096;
}

// The pointer of a kind named by the key's value, or null when the value
// names none (and *named is then false).
static void* plan_pointer(const wchar_t* key, bool* named)
{
    *named = true;
    if (plan_is(key, L"unmapped")) {
        // Reserved and never committed: no page is mapped there, and the
        // reservation keeps it so. A freed address would not stay free while
        // other extensions load beside this one and map pages of their own.
        return VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    }
    if (plan_is(key, L"noaccess"))
        return VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (plan_is(key, L"kernel"))
        return (void*)0xFFFF800000001000ull;
    if (plan_is(key, L"noncanonical"))
        return (void*)0x0000900000000000ull;
    if (plan_is(key, L"small"))
        return (void*)0x10;
    if (plan_is(key, L"data"))
        return data_block;
    if (plan_is(key, L"pageend"))
        return page_end() - 16;
    *named = false;
    return nullptr;
}

// A write to the first page, which is never mapped. Through a volatile
// pointer the compiler cannot see where it goes.
static volatile uintptr_t first_page = 0x8;

static void fault()
{
    *(volatile uint32_t*)first_page = 1;
}

// A text of the plan: its own value, a long one, null, or a bad pointer.
static const char* plan_text(const wchar_t* key, const char* own)
{
    bool named;
    void* p = plan_pointer(key, &named);
    if (named)
        return (const char*)p;
    if (plan_is(key, L"null"))
        return nullptr;
    if (plan_is(key, L"long")) {
        memset(long_text, 'x', LONG_TEXT_BYTES);
        return long_text;
    }
    return own;
}

static void combat(combat_event*, agent_info*, agent_info*, const char*, uint64_t, uint64_t) {}

static void release()
{
    if (plan_is(L"release", L"fault_later"))
        fault();
}

static extension_exports* init(HMODULE, uint64_t* value, uint32_t* size, uint32_t)
{
    *value = 0x1234;
    *size = 4;
    if (plan_is(L"init", L"fault"))
        fault();
    if (plan_is(L"init", L"null"))
        return nullptr;
    bool named;
    void* p = plan_pointer(L"init", &named);
    if (named)
        return (extension_exports*)p;
    memset(&table, 0, sizeof table);
    table.size = plan_number(L"size", EXTENSION_SLOT_BYTES);
    table.signature = plan_number(L"signature", 0x0BADE100);
    table.imgui_version = 18600;
    table.name = plan_text(L"name", "misbehaving");
    table.build = plan_text(L"build", "plan");
    if (!table.signature)
        table.size = (uint64_t)plan_text(L"reason", "as planned");
    if (!plan_is(L"callback", L"none")) {
        void* c = plan_pointer(L"callback", &named);
        table.combat = named ? (extension_combat_fn)c : combat;
    }
    return &table;
}

EXPORT void* get_init_addr(const char*, void*, void*, HMODULE, void*, void*, uint32_t)
{
    if (plan_is(L"get_init", L"fault"))
        fault();
    if (plan_is(L"get_init", L"null"))
        return nullptr;
    bool named;
    void* p = plan_pointer(L"get_init", &named);
    return named ? p : (void*)init;
}

EXPORT void* get_release_addr(const char*, void*, void*, HMODULE, void*, void*, uint32_t)
{
    if (plan_is(L"release", L"fault"))
        fault();
    bool named;
    void* p = plan_pointer(L"release", &named);
    return named ? p : (void*)release;
}

EXPORT const wchar_t* get_update_url(const char*, uint32_t)
{
    if (plan_is(L"update", L"fault"))
        fault();
    bool named;
    void* p = plan_pointer(L"update", &named);
    return named ? (const wchar_t*)p : nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        DWORD n = GetModuleFileNameW(instance, plan_path, MAX_PATH);
        wcscpy(plan_path + (n < MAX_PATH ? n : 0), L".plan");
    }
    return TRUE;
}
