// What the extension host's tests share: the slot table in g_core, the test
// extension DLLs (tests/extensions/CMakeLists.txt) copied into a scratch
// game folder under the names a test gives them, their side files, the
// record ring they write, and the debug log and message log lines.
#pragma once

#include "extensions/extension_exports.h"
#include "extensions/extension_load.h"
#include "extensions/extension_slots.h"
#include "extensions/extension_table.h"
#include "fake_game/fake_game.h"
#include "recorder_ring.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The outcome DLLs' twin gate and signature (outcome_extension.cpp).
#define TWIN_GATE_FORMAT L"Local\\kelvra_twin_gate_%u"
#define TWIN_SIGNATURE 0x7E1A0007u
// The recording extension's default signature.
#define RECORDER_SIGNATURE 0x5EC0DE01u
// The debug log's time prefix: "YYYY-MM-DD HH:MM:SS.mmm: ".
#define DEBUG_PREFIX_BYTES 25

namespace ext_test {

inline recorder_ring*& ring()
{
    static recorder_ring* r = nullptr;
    return r;
}

// The table and the build string, once per process; the ring stays mapped
// for the whole run, so that it outlives every extension copy.
inline void world_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    core_extensions* e = &g_core.extensions;
    e->extension_slots = (extension_slot*)mem_alloc(EXTENSION_SLOTS * sizeof(extension_slot));
    e->extension_init_values = (u64*)mem_alloc(EXTENSION_SLOTS * sizeof(u64));
    e->extension_init_sizes = (u32*)mem_alloc(EXTENSION_SLOTS * sizeof(u32));
    g_core.build_string = (char*)mem_alloc(BUILD_STRING_BYTES);
    build_string_make(g_core.build_string);
    HANDLE mapping = nullptr;
    ring() = recorder_ring_open(GetCurrentProcessId(), &mapping);
}

// Releases and unloads whatever is loaded and leaves the table as at start.
inline void table_clear()
{
    wait_until([] { return extension_loads_pending() == 0; });
    core_extensions* e = &g_core.extensions;
    for (u32 i = 0; i < EXTENSION_SLOTS_USED; i++) {
        extension_slot* s = &e->extension_slots[i];
        if (s->loaded == 1)
            extension_release(s, (HMODULE)s->size, 1);
    }
    wait_until([] {
        for (u32 i = 0; i < EXTENSION_SLOTS; i++)
            if (extension_slot_states[i].releasing)
                return false;
        return true;
    });
    memset(e->extension_slots, 0, EXTENSION_SLOTS * sizeof(extension_slot));
    memset(e->extension_init_values, 0, EXTENSION_SLOTS * sizeof(u64));
    memset(e->extension_init_sizes, 0, EXTENSION_SLOTS * sizeof(u32));
    for (u32 i = 0; i < EXTENSION_SLOTS; i++) {
        mem_free(extension_slot_states[i].path);
        extension_slot_states[i] = extension_slot_state{};
    }
    e->extension_slot_count = 0;
    exported_slot_count = 0;
    e->ext_combat_callbacks = e->ext_options_tab = e->ext_options_rows = e->ext_wnd_callbacks = 0;
}

// The folder the test programs' DLLs are built in.
inline std::wstring dll_folder()
{
    std::wstring own = test_own_executable();
    return own.substr(0, own.find_last_of(L'\\') + 1) + L"extensions\\";
}

inline std::wstring built(const wchar_t* name)
{
    return dll_folder() + name;
}

inline std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// A fresh scratch game folder (ending in a backslash) with an empty bin64\.
inline std::wstring game_folder_make()
{
    static u32 counter = 0;
    std::wstring folder = test_file_path((L"game" + std::to_wstring(++counter)).c_str()) + L"\\";
    test_folder_remove(folder.substr(0, folder.size() - 1));
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"bin64").c_str(), nullptr);
    return folder;
}

// Copies a built DLL into the folder as the given name; returns the path.
inline std::wstring place(const std::wstring& folder, const wchar_t* dll, const std::wstring& as)
{
    std::wstring to = folder + as;
    EXPECT_TRUE(CopyFileW(built(dll).c_str(), to.c_str(), FALSE)) << utf8(to) << " " << GetLastError();
    return to;
}

// Writes the side file of a recording-extension copy.
inline void side_file(const std::wstring& dll_path, const std::map<std::wstring, std::wstring>& keys)
{
    std::wstring file = dll_path + L".ini";
    DeleteFileW(file.c_str());
    for (auto& k : keys)
        WritePrivateProfileStringW(L"recorder", k.first.c_str(), k.second.c_str(), file.c_str());
}

// Garbage of exactly n bytes under the name.
inline std::wstring garbage(const std::wstring& folder, const std::wstring& as, size_t n)
{
    std::vector<u8> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (u8)(i * 37 + 11);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    std::wstring path = folder + as;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, bytes.data(), (DWORD)n, &written, nullptr);
    CloseHandle(f);
    return path;
}

// The records since the mark, of one kind (0: all), in ring order.
inline std::vector<recorder_record> records(u32 mark, u32 kind = 0)
{
    std::vector<recorder_record> out;
    recorder_ring* r = ring();
    u32 end = recorder_mark(r);
    for (u32 i = mark; i < end; i++) {
        const recorder_record* rec = &r->records[i % RECORDER_RING_RECORDS];
        if (rec->sequence != i + 1)
            continue;
        if (!kind || rec->kind == kind)
            out.push_back(*rec);
    }
    return out;
}

// A synchronous load of the file into a freshly reserved slot, as the scan's
// work item runs it; the load result code, or 0xFF when no slot was free.
inline u32 load_file(const std::wstring& path, u32 quiet = 0, u32 copy_limit = EXTENSION_COPY_LIMIT)
{
    extension_slot* slot = core_reserve_extension_slot(&g_core);
    if (!slot)
        return 0xFF;
    extension_slot_state* s = &extension_slot_states[extension_slot_index(&g_core, slot)];
    s->path = (wchar_t*)mem_alloc((path.size() + 1) * sizeof(wchar_t));
    memcpy(s->path, path.c_str(), path.size() * sizeof(wchar_t));
    s->copy_limit = copy_limit;
    s->quiet = quiet;
    return extension_load(slot);
}

inline extension_slot* slot_at(u32 i)
{
    return &g_core.extensions.extension_slots[i];
}

// The loaded slot with the signature, or null.
inline extension_slot* slot_of(u32 signature)
{
    for (u32 i = 0; i < g_core.extensions.extension_slot_count; i++)
        if (slot_at(i)->loaded == 1 && slot_at(i)->signature == signature)
            return slot_at(i);
    return nullptr;
}

inline u32 loaded_count()
{
    u32 n = 0;
    for (u32 i = 0; i < g_core.extensions.extension_slot_count; i++)
        n += slot_at(i)->loaded == 1;
    return n;
}

inline bool wait_loads()
{
    return wait_until([] { return extension_loads_pending() == 0; });
}

// Whether a module with this full path is mapped in the process.
inline bool module_mapped(const std::wstring& path)
{
    HMODULE m = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &m) && m;
}

// The DllMain marker file of the process (plain_dll.cpp).
inline std::wstring marker_path()
{
    wchar_t dir[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir, n) + L"kelvra_dllmain_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

// Whether one of the lines starts with start.
inline bool has_line_starting(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

} // namespace ext_test

// A test with the fake world, an empty slot table, a scratch game folder,
// the debug log captured and the ring marked.
struct extension_test : fake_game_test {
    log_capture* log = nullptr;
    std::wstring folder;
    u32 mark = 0;

    void SetUp() override
    {
        fake_game_test::SetUp();
        ext_test::world_once();
        ext_test::table_clear();
        extension_export_block_fill(&g_core);
        log = new log_capture;
        folder = ext_test::game_folder_make();
        mark = recorder_mark(ext_test::ring());
        DeleteFileW(ext_test::marker_path().c_str());
    }
    void TearDown() override
    {
        ext_test::table_clear();
        delete log;
        test_folder_remove(folder.substr(0, folder.size() - 1));
        fake_game_test::TearDown();
    }

    // The debug log's lines without their time prefix.
    std::vector<std::string> debug_lines() const
    {
        std::vector<std::string> out;
        for (const std::string& line : log->lines())
            out.push_back(line.size() >= DEBUG_PREFIX_BYTES ? line.substr(DEBUG_PREFIX_BYTES) : line);
        return out;
    }
    std::vector<recorder_record> recorded(u32 kind = 0) const { return ext_test::records(mark, kind); }
};
