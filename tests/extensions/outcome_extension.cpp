// One small extension DLL per load outcome, chosen by OUTCOME at build time
// (tests/extensions/CMakeLists.txt builds each). Each records its host
// calls in the ring of recorder_ring.h, with its table's signature and the
// outcome's name as build.
#include "extensions/extension_table.h"
#include "recorder_ring.h"

#include <cstddef>
#include <cstdlib>

#define OUTCOME_REASON 1       // declines with a reason text
#define OUTCOME_NULL_REASON 2  // declines without one
#define OUTCOME_IMGUI_FRAME 3  // ImGui 18000 and a per-frame callback: refused
#define OUTCOME_IMGUI_COMBAT 4 // ImGui 18000 and only a combat callback: loads
#define OUTCOME_TWIN 5         // one signature for every copy; init waits on the twin gate
#define OUTCOME_NULL_TABLE 6   // init returns no table
#define OUTCOME_SMALL_TABLE 7  // size 128: nothing from offset 128 on is copied
#define OUTCOME_TINY_TABLE 8   // a size that ends before the name: no name or build is copied

#define EXPORT extern "C" __declspec(dllexport)

// The twins' init waits for this event of the process (when it exists), so
// that a test can let two copies return their tables at one moment.
#define TWIN_GATE_FORMAT L"Local\\kelvra_twin_gate_%u"
#define TWIN_SIGNATURE 0x7E1A0007u
#define OUTCOME_REASON_TEXT "needs a newer host"

static const char* const names[] = {"", "reason", "null_reason", "imgui_frame", "imgui_combat", "twin",
                                    "null_table", "small_table", "tiny_table"};

// A load configuration that the linker does not point the directory at:
// the tests of damaged images point it there (support/pe_damage.h finds it
// by its first 8 bytes: the size 0x80, then "KLVR"). Its cookie field holds
// an address inside the image, as a real one does.
static uint64_t load_config_cookie = 0x2B992DDFA232ull;
extern "C" __attribute__((used)) const uint64_t outcome_load_config[0x80 / 8] = {
    0x52564C4B00000080ull, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (uint64_t)&load_config_cookie,
};

static HMODULE self;
static HANDLE ring_mapping;
static recorder_ring* ring;
static extension_exports table;

static void frame(uint32_t, uint32_t) {}
static void combat(combat_event*, agent_info*, agent_info*, const char*, uint64_t, uint64_t) {}
static void game_frame(void*, uint64_t, uint64_t) {}
static void options_rows(const char*) {}

static recorder_record* record(uint32_t kind, uint32_t* index)
{
    if (!ring)
        ring = recorder_ring_open(GetCurrentProcessId(), &ring_mapping);
    if (!ring)
        return nullptr;
    recorder_record* r = recorder_begin(ring, index);
    r->kind = kind;
    r->thread = GetCurrentThreadId();
    r->signature = table.signature;
    r->module = (uint64_t)self;
    strcpy(r->build, names[OUTCOME]);
    return r;
}

static extension_exports* init(HMODULE module, uint64_t* value, uint32_t* size, uint32_t build_number)
{
    memset(&table, 0, sizeof table);
    table.size = EXTENSION_SLOT_BYTES;
    table.imgui_version = 18000;
    table.name = names[OUTCOME];
    table.build = "outcome";
    switch (OUTCOME) {
    case OUTCOME_REASON:
        table.size = (uint64_t)OUTCOME_REASON_TEXT;
        break;
    case OUTCOME_NULL_REASON:
        table.size = 0;
        break;
    case OUTCOME_IMGUI_FRAME:
        table.signature = 0xA11F0003;
        table.per_frame = frame;
        break;
    case OUTCOME_IMGUI_COMBAT:
        table.signature = 0xA11F0004;
        table.combat = combat;
        break;
    case OUTCOME_TWIN:
        table.signature = TWIN_SIGNATURE;
        break;
    case OUTCOME_SMALL_TABLE:
        table.signature = 0xA11F0007;
        table.size = 128;
        table.imgui_version = 18600;
        table.options_rows = options_rows;
        table.game_frame = game_frame;
        for (void*& p : table.reserved_136)
            p = (void*)0x1234;
        table.loaded = 7;
        break;
    case OUTCOME_TINY_TABLE:
        table.signature = 0xA11F0008;
        table.size = offsetof(extension_exports, name);
        table.imgui_version = 18600;
        break;
    }
    uint32_t index;
    recorder_record* r = record(REC_INIT, &index);
    if (r) {
        r->args[0] = (uint64_t)module;
        r->args[1] = (uint64_t)value;
        r->args[2] = (uint64_t)size;
        r->args[3] = build_number;
        recorder_commit(r, index);
    }
    if (OUTCOME == OUTCOME_TWIN) {
        wchar_t name[64];
        _snwprintf(name, 64, TWIN_GATE_FORMAT, (unsigned)GetCurrentProcessId());
        HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, name);
        if (gate) {
            WaitForSingleObject(gate, 60000);
            CloseHandle(gate);
        }
    }
    *value = 0x1000 + OUTCOME;
    *size = OUTCOME;
    return OUTCOME == OUTCOME_NULL_TABLE ? nullptr : &table;
}

static void release()
{
    uint32_t index;
    recorder_record* r = record(REC_RELEASE, &index);
    if (r)
        recorder_commit(r, index);
}

EXPORT void* get_init_addr(const char* build, void* context, void* swap_chain, HMODULE host, void* allocate,
                           void* free_fn, uint32_t d3d)
{
    uint32_t index;
    recorder_record* r = record(REC_GET_INIT, &index);
    if (r) {
        r->args[0] = (uint64_t)build;
        r->args[1] = (uint64_t)context;
        r->args[2] = (uint64_t)swap_chain;
        r->args[3] = (uint64_t)host;
        r->args[4] = (uint64_t)allocate;
        r->args[5] = (uint64_t)free_fn;
        r->args[6] = d3d;
        recorder_text(r->text, build);
        recorder_commit(r, index);
    }
    return (void*)init;
}

EXPORT void* get_release_addr(const char*, void*, void*, HMODULE, void*, void*, uint32_t)
{
    return (void*)release;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    if (reason == DLL_PROCESS_DETACH && ring) {
        UnmapViewOfFile(ring);
        CloseHandle(ring_mapping);
        ring = nullptr;
    }
    return TRUE;
}
