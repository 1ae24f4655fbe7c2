// fake_loader.dll: an outside add-on loader, placed in the game folder as the
// game's d3d11.dll. It forwards the device creation to the system
// directory's d3d11.dll; before its first one it loads
// "<game folder>addons\kelvra\kelvra.dll" and plays the loader protocols
// the environment variable KELVRA_FAKE_LOADER names (words, in any order):
//   "addondef" (or none named): GetAddonDef, record the descriptor, call its
//              load callback;
//   "gw2addon": gw2addon_get_description, gw2addon_load with a recording API
//              table (addon_api_recorder.h); the Present event before the
//              device creation, CreateSwapChain and ResizeBuffers after it;
//              gw2addon_unload when the process ends;
//   "nullN":   entry N of that table left null;
//   "file=F":  the system is addons\kelvra\F instead.
// With both, GetAddonDef comes first, so the system has started before any
// event. Everything goes to its call file (fake_call_file.h): the forwarded
// calls with their arguments, "load <0|1>", the records' fields, every call
// the system made through the API table, the game's double-load marker after
// each event ("game_marker <8 bytes>": whether the system has started by
// then) and, in the stand-in game, its hooked sites after the unload.
#include "fakes/addon_api_recorder.h"
#include "fakes/fake_call_file.h"

#include <cstdlib>
#include <cstring>

static HMODULE self;
static HMODULE system_d3d11;
static HMODULE addon;
static bool gw2addon_mode;
static int null_entry = -1;
static bool played;
static uint32_t recorder_written;

typedef uint64_t (*fn0)();
typedef uint64_t (*fn1)(uint64_t);

static void line(const char* name, unsigned n, const uint64_t* args)
{
    fake_call_write(self, name, n, args);
}

// The API calls made since the last flush, one line each; id_of's name
// follows as the line's name ("id_of:D3D9_PRE_SWC_Present").
static void recorder_flush()
{
    static const char* const entries[] = {"id_of", "function_of", "register", "unregister", "event_number",
                                          "enable"};
    for (; recorder_written < g_recorder.count; recorder_written++) {
        const recorder_call& call = g_recorder.calls[recorder_written];
        char name[96];
        int at = snprintf(name, sizeof name, "api_%s", entries[call.entry]);
        if (call.entry == REC_ID_OF)
            snprintf(name + at, sizeof name - at, ":%ls", call.name);
        line(name, 4, call.args);
    }
}

// The eight bytes 17 before the end of the game's image, where the system
// marks itself started.
static void game_marker_line()
{
    auto* base = (const uint8_t*)GetModuleHandleW(nullptr);
    auto* nt = (const IMAGE_NT_HEADERS64*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    uint64_t marker;
    memcpy(&marker, base + nt->OptionalHeader.SizeOfImage - 17, sizeof marker);
    line("game_marker", 1, &marker);
}

static bool fire(const wchar_t* event)
{
    bool fired = recorder_fire(event);
    recorder_flush();
    game_marker_line();
    return fired;
}

static void play_addondef()
{
    struct def_view {
        int32_t signature, version;
        const char* name;
        uint16_t build[4];
        const char* author;
        const char* description;
        fn0 load;
        void* unload;
        uint32_t flags, provider;
        const char* link;
    };
    auto get = (def_view * (*)())(void*)GetProcAddress(addon, "GetAddonDef");
    def_view* def = get ? get() : nullptr;
    if (!def) {
        line("GetAddonDef_missing", 0, nullptr);
        return;
    }
    uint64_t fields[] = {(uint64_t)(uint32_t)def->signature, (uint64_t)def->version, def->build[0], def->flags,
                         def->provider, strcmp(def->name, "kelvra") == 0,
                         strstr(def->link, "/kelvra/x64/d3d11.dll") != nullptr};
    line("GetAddonDef", 7, fields);
    def->load();
    line("load_callback_returned", 0, nullptr);
}

static void play_gw2addon_load()
{
    struct description_view {
        const wchar_t* name;
        const wchar_t* description;
        uint16_t major, reserved;
        uint32_t build;
    };
    auto describe = (description_view * (*)())(void*)GetProcAddress(addon, "gw2addon_get_description");
    auto load = (uint64_t(*)(void*))(void*)GetProcAddress(addon, "gw2addon_load");
    if (!describe || !load) {
        line("gw2addon_missing", 0, nullptr);
        return;
    }
    description_view* d = describe();
    uint64_t fields[] = {d->major, d->build, wcscmp(d->name, L"kelvra") == 0};
    line("gw2addon_get_description", 3, fields);
    void** table = (void**)recorder_reset();
    if (null_entry >= 0 && null_entry < RECORDER_TABLE_ENTRIES)
        table[null_entry] = nullptr;
    uint64_t result = load(table);
    line("gw2addon_load", 1, &result);
    recorder_flush();
}

// Before the first device creation.
static void play_before()
{
    if (played)
        return;
    played = true;
    char mode[128] = {};
    GetEnvironmentVariableA("KELVRA_FAKE_LOADER", mode, sizeof mode);
    wchar_t file[64] = L"kelvra.dll";
    if (const char* word = strstr(mode, "file=")) {
        unsigned i = 0;
        for (word += 5; *word && *word != ' ' && i + 1 < 64; word++)
            file[i++] = (wchar_t)*word;
        file[i] = 0;
    }
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!n || !slash)
        return;
    swprintf(slash + 1, MAX_PATH, L"addons\\kelvra\\%ls", file);
    addon = LoadLibraryW(path);
    uint64_t loaded = addon != nullptr;
    line("load", 1, &loaded);
    if (!addon)
        return;
    gw2addon_mode = strstr(mode, "gw2addon") != nullptr;
    if (const char* null_word = strstr(mode, "null"))
        null_entry = atoi(null_word + 4);
    if (strstr(mode, "addondef") || !gw2addon_mode)
        play_addondef();
    if (gw2addon_mode) {
        play_gw2addon_load();
        fire(L"D3D9_PRE_SWC_Present");
    }
}

static void play_after()
{
    static bool done;
    if (done || !gw2addon_mode)
        return;
    done = true;
    fire(L"D3D9_POST_DXGI_CreateSwapChain");
    fire(L"D3D9_PRE_SWC_ResizeBuffers");
}

typedef uint64_t (*fn10)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                         uint64_t);
typedef uint64_t (*fn12)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                         uint64_t, uint64_t, uint64_t);

template <typename F> static F system_function(const char* name)
{
    HMODULE module = fake_system_library(L"d3d11", &system_d3d11);
    return module ? (F)(void*)GetProcAddress(module, name) : nullptr;
}

extern "C" __declspec(dllexport) uint64_t D3D11CreateDevice(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                            uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8,
                                                            uint64_t a9, uint64_t a10)
{
    play_before();
    uint64_t args[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    line("D3D11CreateDevice", 10, args);
    auto f = system_function<fn10>("D3D11CreateDevice");
    uint64_t result = f ? f(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10) : 0x887A0004u;
    play_after();
    return result;
}

extern "C" __declspec(dllexport) uint64_t D3D11CreateDeviceAndSwapChain(uint64_t a1, uint64_t a2, uint64_t a3,
                                                                        uint64_t a4, uint64_t a5, uint64_t a6,
                                                                        uint64_t a7, uint64_t a8, uint64_t a9,
                                                                        uint64_t a10, uint64_t a11, uint64_t a12)
{
    play_before();
    uint64_t args[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    line("D3D11CreateDeviceAndSwapChain", 12, args);
    auto f = system_function<fn12>("D3D11CreateDeviceAndSwapChain");
    uint64_t result = f ? f(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12) : 0x887A0004u;
    play_after();
    return result;
}

// Wine's d3d11 finds these through whichever module is named d3d11.dll when
// it creates a device, and calls them unchecked: a d3d11.dll must have them.
typedef uint64_t (*fn2)(uint64_t, uint64_t);
typedef uint64_t (*fn5)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

extern "C" __declspec(dllexport) uint64_t D3D11CoreRegisterLayers(uint64_t a1, uint64_t a2)
{
    auto f = system_function<fn2>("D3D11CoreRegisterLayers");
    return f ? f(a1, a2) : 0x887A0004u;
}

extern "C" __declspec(dllexport) uint64_t D3D11CoreGetLayeredDeviceSize(uint64_t a1, uint64_t a2)
{
    auto f = system_function<fn2>("D3D11CoreGetLayeredDeviceSize");
    return f ? f(a1, a2) : 0;
}

extern "C" __declspec(dllexport) uint64_t D3D11CoreCreateLayeredDevice(uint64_t a1, uint64_t a2, uint64_t a3,
                                                                       uint64_t a4, uint64_t a5)
{
    auto f = system_function<fn5>("D3D11CoreCreateLayeredDevice");
    return f ? f(a1, a2, a3, a4, a5) : 0x887A0004u;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    // At process exit (reserved set) the system's DLL is still mapped: it is
    // never unloaded.
    if (reason == DLL_PROCESS_DETACH && reserved && gw2addon_mode && addon) {
        auto unload = (fn0)(void*)GetProcAddress(addon, "gw2addon_unload");
        uint64_t result = unload ? unload() : ~0ull;
        line("gw2addon_unload", 1, &result);
        recorder_flush();
        // The system's hooks stay after the unload: the stand-in game counts
        // its detoured sites.
        auto hooked = (uint32_t(*)())(void*)GetProcAddress(GetModuleHandleW(nullptr), "standin_hooked_sites");
        if (hooked) {
            uint64_t n = hooked();
            line("hooked_after_unload", 1, &n);
        }
    }
    return TRUE;
}
