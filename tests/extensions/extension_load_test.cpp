// Loading extensions: each kind of DLL a game folder may hold and what the
// load makes of it (code, messages, slot, the calls the DLL saw), the
// quiet load of addextension2, the scan of the folders, the slots and the
// lookup by signature.
#include "extension_fixture.h"
#include "support/imgui_harness.h"

#include <cstdlib>
#include <psapi.h>
#include <set>

using namespace ext_test;

namespace {

// The standard CRC-32C of a file, bit by bit, for comparison with the
// loader's line.
u32 crc32c_of(const std::wstring& path)
{
    std::vector<u8> bytes = test_file_read(path.c_str());
    // CRC-32C starts from all ones and is inverted at the end, so an empty file gives 0.
    u32 crc = 0xFFFFFFFFu;
    for (u8 b : bytes) {
        crc ^= b;
        // One bit per round: 0u - (crc & 1) is all ones when the low bit is set and zero
        // otherwise, so the reversed polynomial is mixed in only for a set bit. A crc of 1 becomes
        // 0x82F63B78, a crc of 2 becomes 1.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Replaces the first {P} only; a pattern without one, such as "extensions: recorder 0x", comes
// back unchanged.
std::string with_path(const char* pattern, const std::string& path)
{
    std::string out = pattern;
    size_t at = out.find("{P}");
    if (at != std::string::npos)
        out.replace(at, 3, path);
    return out;
}

// compare clamps to the text's length, so a text shorter than the prefix yields false: "ab" does
// not start with "abc".
bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The code and debug fields are read together: code 0 with a debug line means loaded, while code 0
// without one means the file was passed over in silence as no extension.
struct load_case {
    const wchar_t* dll;    // the built DLL, or null for garbage
    const wchar_t* as;     // its file name in the game folder
    size_t garbage_bytes;  // without a DLL: garbage of this size; 0 with neither: no file at all
    u32 code;
    u32 quiet_code;        // addextension2's, for a DLL that loads by itself; 0xFF otherwise
    const char* debug;     // the start of the one debug line, {P} the path; null for none
    const char* channel;   // the start of the one errors-channel line; null for none
    u32 released;          // the DLL's release function is called on the failure
};

// The tag that opens a warning on the errors channel. The channel patterns below leave it out, and
// the checks put it in front.
const char W[] = "<c=#FFFF60>warning</c>: ";

// The name matters as well as the contents: 257 bytes of garbage called kelvra_junk257.dll are
// reported with code 7, while the same bytes called junk.dll are passed over with code 0. Likewise
// kelvra_identified.dll gives 0 from a file load but 6 from addextension2, which is handed a
// module that is already mapped.
const load_case load_cases[] = {
    {L"recorder.dll", L"kelvra_rec.dll", 0, 0, 0, "extensions: recorder 0x", nullptr, 0},
    {L"outcome_reason.dll", L"outcome_reason.dll", 0, 1, 1,
     "warning: failed to load \"{P}\", extension provided: needs a newer host",
     "failed to load \"{P}\", extension provided reason: needs a newer host", 1},
    {L"outcome_null_reason.dll", L"outcome_null_reason.dll", 0, 1, 1,
     "warning: failed to load \"{P}\", extension provided: unspecified",
     "failed to load \"{P}\", extension provided reason: unspecified", 1},
    {L"outcome_imgui_frame.dll", L"outcome_imgui_frame.dll", 0, 2, 2,
     "warning: failed to load \"{P}\": imgui version mismatch", "failed to load \"{P}\", reason: imgui version mismatch",
     1},
    {L"outcome_imgui_combat.dll", L"outcome_imgui_combat.dll", 0, 0, 0, "extensions: imgui_combat 0x", nullptr, 0},
    {L"outcome_small_table.dll", L"outcome_small_table.dll", 0, 0, 0, "extensions: small_table 0x", nullptr, 0},
    {L"outcome_null_table.dll", L"outcome_null_table.dll", 0, 5, 5,
     "warning: failed to load \"{P}\", found init but extension did not provide function table",
     "failed to load \"{P}\", found init but extension did not provide function table", 1},
    {L"kelvra_noinit.dll", L"kelvra_noinit.dll", 0, 6, 6, "warning: failed to load \"{P}\", no init function found",
     "failed to load \"{P}\", no init function found", 0},
    {L"kelvra_identified.dll", L"kelvra_identified.dll", 0, 0, 6, nullptr, nullptr, 0},
    // Wine answers a LoadLibrary of any "d3d11.dll" with its own: no module
    // of this file for addextension2.
    {L"d3d11.dll", L"d3d11.dll", 0, 0, 0xFF, nullptr, nullptr, 0},
    {L"dllmain_marker.dll", L"dllmain_marker.dll", 0, 0, 6, nullptr, nullptr, 0},
    {L"kelvra_missing_import.dll", L"kelvra_missing_import.dll", 0, 7, 0xFF,
     "warning: failed to load \"{P}\": error 126 (", "failed to load \"{P}\": error 126 (", 0},
    {nullptr, L"kelvra_junk257.dll", 257, 7, 0xFF, "warning: failed to load \"{P}\": error 193 (",
     "failed to load \"{P}\": error 193 (", 0},
    {nullptr, L"kelvra_junk256.dll", 256, 7, 0xFF, "warning: failed to load \"{P}\": error 193 (",
     "failed to load \"{P}\": error 193 (", 0},
    {nullptr, L"junk.dll", 257, 0, 0xFF, nullptr, nullptr, 0},
    {nullptr, L"kelvra_absent.dll", 0, 7, 0xFF, "warning: failed to load \"{P}\": error 2 (",
     "failed to load \"{P}\": error 2 (", 0},
};

// Adds a reset ImGui harness and a recognizable swap chain value to the common fixture, since both
// are handed to an extension when it is loaded.
struct extension_load : extension_test {
    void SetUp() override
    {
        extension_test::SetUp();
        harness_reset();
        // A marker address with no object behind it: it may be passed on and compared, never
        // dereferenced. The recorder is expected to report the same value as its third argument.
        g_core.render.swap_chain = (IDXGISwapChain*)(uintptr_t)0x5A5A5000;
    }
    void TearDown() override
    {
        // Cleared before the base teardown, so the marker does not stay in the global state for
        // later tests.
        g_core.render.swap_chain = nullptr;
        extension_test::TearDown();
    }

    // Puts the case's file in the scratch folder and returns its path. A DLL takes precedence over
    // garbage; with neither, the path is returned without creating anything, which is how the
    // error 2 case arises.
    std::wstring case_file(const load_case& c)
    {
        if (c.dll)
            return place(folder, c.dll, c.as);
        if (c.garbage_bytes)
            return garbage(folder, c.as, c.garbage_bytes);
        return folder + c.as;
    }

    // Checks only what this load wrote: debug lines from index debug_before on, and errors-channel
    // lines since the caller's fake_log_mark. A failed ASSERT here returns from this helper alone;
    // the calling test goes on with its other checks.
    void expect_lines(const load_case& c, const std::string& path8, size_t debug_before)
    {
        std::vector<std::string> lines = debug_lines();
        std::vector<std::string> added(lines.begin() + (long)debug_before, lines.end());
        if (c.debug) {
            // The message guards against an empty vector because this check can fail with no lines
            // at all; the one in the other branch fails only when added[0] exists.
            ASSERT_EQ(added.size(), 1u) << (added.empty() ? "" : added[0]);
            EXPECT_TRUE(starts_with(added[0], with_path(c.debug, path8))) << added[0];
        } else {
            EXPECT_TRUE(added.empty()) << added[0];
        }
        std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
        if (c.channel) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(starts_with(errors[0], W + with_path(c.channel, path8))) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
    }
};

// Looks at raw bytes, so a leftover in any field, including reserved ones, counts as not free.
bool slot_is_zero(const extension_slot* s)
{
    auto* bytes = (const u8*)s;
    for (u32 i = 0; i < sizeof *s; i++)
        if (bytes[i])
            return false;
    return true;
}

TEST_F(extension_load, each_kind_of_dll_gives_its_code_its_lines_and_its_slot)
{
    for (const load_case& c : load_cases) {
        SCOPED_TRACE(utf8(c.as));
        // Unloads the previous case's extension and zeroes the table, so that each case gets slot
        // 0 and no earlier signature can turn it into a twin.
        table_clear();
        std::wstring path = case_file(c);
        std::string path8 = utf8(path);
        size_t before = debug_lines().size();
        fake_log_mark();
        // Taken before the load so that the init and release counts belong to this case and not to
        // those before it.
        u32 mark_before = recorder_mark(ring());

        EXPECT_EQ(load_file(path), c.code);
        expect_lines(c, path8, before);
        std::vector<recorder_record> seen = records(mark_before);
        auto count = [&](u32 kind) {
            u32 n = 0;
            for (auto& r : seen)
                n += r.kind == kind;
            return n;
        };
        extension_slot* s = slot_at(0);
        // The code alone does not tell: junk.dll also returns 0 but must leave no slot taken and
        // no module mapped.
        bool loaded = c.code == 0 && c.debug;
        if (loaded) {
            EXPECT_EQ(s->loaded, 1u);
            EXPECT_TRUE(module_mapped(path));
            EXPECT_EQ(count(REC_INIT), 1u);
        } else {
            EXPECT_TRUE(slot_is_zero(s)) << "a failed load leaves the slot free";
            EXPECT_FALSE(module_mapped(path)) << "and its DLL unloaded";
        }
        // Release is expected once where the DLL's init ran and the load still failed, for example
        // for an init that returned no table, and not at all where no init was found.
        EXPECT_EQ(count(REC_RELEASE), c.released);
    }
    // SetUp deleted the marker file, so one check after the loop covers all the cases.
    EXPECT_EQ(GetFileAttributesW(marker_path().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no DllMain of a DLL that is no extension ran";
}

TEST_F(extension_load, addextension2_gives_the_same_codes_without_a_word)
{
    for (const load_case& c : load_cases) {
        // 0xFF marks rows that give addextension2 nothing to work on, because LoadLibraryW yields
        // no module of that file.
        if (c.quiet_code == 0xFF)
            continue;
        SCOPED_TRACE(utf8(c.as));
        table_clear();
        std::wstring path = case_file(c);
        // addextension2 takes a mapped module and not a path, so the caller loads the DLL first
        // and holds a reference of its own.
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        size_t before = debug_lines().size();
        fake_log_mark();
        EXPECT_EQ(addextension2(module), c.quiet_code);
        std::vector<std::string> lines = debug_lines();
        if (c.quiet_code == 0) {
            // Only the record of what was loaded.
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_TRUE(starts_with(lines.back(), "extensions: ")) << lines.back();
        } else {
            EXPECT_EQ(lines.size(), before) << lines.back();
        }
        EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_ERRORS).empty());
        // Must come before the loop below: the extension has to be released while its code is
        // still mapped, and table_clear waits until no slot is still releasing.
        table_clear();
        // The caller's and the host's own references.
        while (GetModuleHandleW(path.c_str()))
            FreeLibrary(GetModuleHandleW(path.c_str()));
    }
    // Neither null nor an address where no module lies may take a slot; both give the not-loaded
    // code.
    EXPECT_EQ(addextension2(nullptr), (u32)EXTENSION_NOT_LOADED);
    EXPECT_EQ(addextension2((HMODULE)(uintptr_t)0x12340000), (u32)EXTENSION_NOT_LOADED);
    EXPECT_TRUE(slot_is_zero(slot_at(0)));
}

TEST_F(extension_load, a_loaded_extension_saw_the_host_calls_and_fills_its_slot)
{
    std::wstring path = place(folder, L"recorder.dll", L"kelvra_recorder.dll");
    // Written before the load, because the recorder copy's settings come from this file. Each
    // value is looked for again below: signature, name and callbacks in the slot, init_value and
    // init_size in the arrays beside the table.
    side_file(path, {{L"signature", L"0x51A7"}, {L"name", L"Rec Name"}, {L"init_value", L"0x123456789A"},
                     {L"init_size", L"77"}, {L"callbacks", L"0x2300"}});
    ASSERT_EQ(load_file(path), 0u);
    HMODULE module = GetModuleHandleW(path.c_str());
    ASSERT_NE(module, nullptr);

    std::vector<recorder_record> get = recorded(REC_GET_INIT);
    ASSERT_EQ(get.size(), 1u);
    EXPECT_STREQ(get[0].text, "20240627.211006-541-x64");
    // The pointer itself is compared, so the extension sees the host's own build string and not a
    // copy made for the call.
    EXPECT_EQ(get[0].args[0], (u64)g_core.build_string);
    EXPECT_EQ(get[0].args[1], (u64)ImGui::GetCurrentContext());
    EXPECT_EQ(get[0].args[2], (u64)0x5A5A5000);
    EXPECT_EQ(get[0].args[3], (u64)g_dll.module_handle);
    // The allocator pair the extension is given is this program's own malloc and free, checked by
    // address.
    EXPECT_EQ(get[0].args[4], (u64)(void*)malloc);
    EXPECT_EQ(get[0].args[5], (u64)(void*)free);
    EXPECT_EQ(get[0].args[6], 11u);
    std::vector<recorder_record> init = recorded(REC_INIT);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].args[0], (u64)module);
    EXPECT_NE(init[0].args[1], 0u);
    EXPECT_NE(init[0].args[2], 0u);
    // The same number as the middle part of the build string checked above, here passed as an
    // integer.
    EXPECT_EQ(init[0].args[3], 541u);
    EXPECT_EQ(init[0].args[4], 0u) << "the u64 is zeroed before the call";
    EXPECT_EQ(init[0].args[5], 0u) << "and so is the u32";
    EXPECT_EQ(get[0].thread, init[0].thread) << "on the loading thread";
    EXPECT_EQ(get[0].thread, GetCurrentThreadId());

    extension_slot* s = slot_at(0);
    // Despite its name, size holds the module handle of a loaded extension; table_clear casts it
    // back to release the DLL.
    EXPECT_EQ(s->size, (u64)module);
    EXPECT_EQ(s->signature, 0x51A7u);
    EXPECT_EQ(s->imgui_version, (u32)IMGUI_VERSION_NUM);
    EXPECT_STREQ(s->name, "Rec Name");
    EXPECT_STREQ(s->build, "v1");
    MODULEINFO info = {};
    K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info);
    // A half-open range test over the mapped image: the base address is inside, base plus
    // SizeOfImage is not. Strings inside it would vanish when the DLL is unloaded.
    auto inside = [&](const void* p) {
        return (u64)p >= (u64)info.lpBaseOfDll && (u64)p < (u64)info.lpBaseOfDll + info.SizeOfImage;
    };
    EXPECT_FALSE(inside(s->name)) << "the host keeps its own copy of the name";
    EXPECT_FALSE(inside(s->build));
    // callbacks 0x2300: options rows (13), frame (9), combat (8).
    EXPECT_NE(s->combat, nullptr);
    EXPECT_NE(s->per_frame, nullptr);
    EXPECT_NE(s->options_rows, nullptr);
    EXPECT_EQ(s->window_message, nullptr);
    EXPECT_EQ(s->hotkey, nullptr);
    EXPECT_EQ(s->combat_local, nullptr);
    EXPECT_EQ(s->game_frame, nullptr);
    EXPECT_EQ(s->loaded, 1u);
    // The two arrays run parallel to the slot table, so index 0 belongs to slot 0.
    EXPECT_EQ(g_core.extensions.extension_init_values[0], 0x123456789Aull);
    EXPECT_EQ(g_core.extensions.extension_init_sizes[0], 77u);
    // These counters track how many loaded extensions provide a callback of that kind. The mask
    // 0x2300 includes combat and options rows, hence 1 for each, and leaves the tab and window
    // counters at 0.
    EXPECT_EQ(g_core.extensions.ext_combat_callbacks, 1u);
    EXPECT_EQ(g_core.extensions.ext_options_rows, 1u);
    EXPECT_EQ(g_core.extensions.ext_options_tab, 0u);
    EXPECT_EQ(g_core.extensions.ext_wnd_callbacks, 0u);

    char expected[512];
    // The logged range leaves out 4096 bytes at either end of the image: a base of 0x180000000
    // with a size of 0x20000 is written as 0x180001000-0x18001F000. The signature is printed in
    // hex without padding, the checksum with eight digits.
    snprintf(expected, sizeof expected, "extensions: Rec Name 0x%llX-0x%llX (%s, v1, 0x%08X, 51A7)",
             (unsigned long long)((u64)info.lpBaseOfDll + 4096),
             (unsigned long long)((u64)info.lpBaseOfDll + info.SizeOfImage - 4096), utf8(path).c_str(),
             crc32c_of(path));
    std::vector<std::string> lines = debug_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), expected);
}

TEST_F(extension_load, a_small_table_leaves_the_slot_past_its_size_at_zero)
{
    std::wstring path = place(folder, L"outcome_small_table.dll", L"outcome_small_table.dll");
    ASSERT_EQ(load_file(path), 0u);
    extension_slot* s = slot_at(0);
    EXPECT_NE(s->options_rows, nullptr);
    // The table ends at 128 bytes, so the pointer at offset 112 is copied whole while reserved_136
    // stays null.
    EXPECT_NE(s->game_frame, nullptr) << "offset 112 lies inside the 128 bytes";
    for (void* p : s->reserved_136)
        EXPECT_EQ(p, nullptr) << "nothing from offset 128 on is copied";
    EXPECT_EQ(s->loaded, 1u) << "the host's own mark, not the table's";
    EXPECT_STREQ(s->name, "small_table");
    // A copy limit below the table's size bounds the copy the same way.
    table_clear();
    std::wstring recorder = place(folder, L"recorder.dll", L"rec.dll");
    // The arguments after the path are quiet = 0 and a copy limit of 64, so bytes 0 to 63 are
    // copied. per_frame lies below the limit and survives; a field that starts at 64 is already
    // outside.
    ASSERT_EQ(load_file(recorder, 0, 64), 0u);
    EXPECT_NE(slot_at(0)->per_frame, nullptr);
    EXPECT_EQ(slot_at(0)->combat_local, nullptr) << "offset 64 lies past a 64-byte copy";
    EXPECT_EQ(slot_at(0)->game_frame, nullptr);
}

TEST_F(extension_load, a_table_too_short_for_its_name_loads_with_an_empty_name)
{
    std::wstring path = place(folder, L"outcome_tiny_table.dll", L"outcome_tiny_table.dll");
    ASSERT_EQ(load_file(path), 0u);
    extension_slot* s = slot_at(0);
    EXPECT_EQ(s->loaded, 1u);
    // The signature lies within the short table and is copied, although the table ends before the
    // name.
    EXPECT_EQ(s->signature, 0xA11F0008u);
    ASSERT_NE(s->name, nullptr) << "the host's own empty copy, never the extension's pointer";
    EXPECT_STREQ(s->name, "");
    ASSERT_NE(s->build, nullptr);
    EXPECT_STREQ(s->build, "");
}

TEST_F(extension_load, a_twin_of_a_loaded_signature_is_skipped_with_one_debug_line)
{
    // One DLL under two file names gives two separate modules with one signature. That makes the
    // signature, and not the path, the reason for the refusal.
    std::wstring a = place(folder, L"outcome_twin.dll", L"twin_a.dll");
    std::wstring b = place(folder, L"outcome_twin.dll", L"twin_b.dll");
    ASSERT_EQ(load_file(a), 0u);
    size_t before = debug_lines().size();
    fake_log_mark();
    EXPECT_EQ(load_file(b), (u32)EXTENSION_ALREADY_LOADED);
    std::vector<std::string> lines = debug_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "warning: skipped loading \"" + utf8(b) + "\": extension already loaded");
    EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_ERRORS).empty());
    EXPECT_EQ(loaded_count(), 1u);
    EXPECT_FALSE(module_mapped(b));
    // The second load had reserved slot 1 before its signature was found taken, so the refusal has
    // to hand the slot back.
    EXPECT_TRUE(slot_is_zero(slot_at(1)));
    // Quietly: the same code and nothing written.
    HMODULE module = LoadLibraryW(b.c_str());
    EXPECT_EQ(addextension2(module), (u32)EXTENSION_ALREADY_LOADED);
    EXPECT_EQ(debug_lines().size(), before + 1);
    // Drops each remaining reference, so that no copy of twin_b.dll stays mapped when the scratch
    // folder is removed.
    while (GetModuleHandleW(b.c_str()))
        FreeLibrary(GetModuleHandleW(b.c_str()));
}

TEST_F(extension_load, without_update_checks_the_update_address_is_not_asked_for)
{
    std::wstring path = place(folder, L"recorder.dll", L"kelvra_recorder.dll");
    side_file(path, {{L"update_url", L"localhost:1/never"}});
    // The setting is global and table_clear does not restore it, so it is put back by hand. The
    // load in between is checked with EXPECT, which lets a failure still reach the restoring line.
    u32 saved = g_core.settings.check_version3_ext;
    g_core.settings.check_version3_ext = 0;
    EXPECT_EQ(load_file(path), 0u);
    g_core.settings.check_version3_ext = saved;
    // The side file does offer an address, so an empty list shows that the setting kept the
    // question from being asked.
    EXPECT_TRUE(recorded(REC_UPDATE_URL).empty());
    EXPECT_EQ(recorded(REC_INIT).size(), 1u);
}

// ---- the scan --------------------------------------------------------------------------------

struct extension_scan : extension_test {
    // A second scratch folder that stands for the one the host's own DLL lies in, apart from the
    // game folder.
    std::wstring own;
    void SetUp() override
    {
        extension_test::SetUp();
        own = game_folder_make();
    }
    void TearDown() override
    {
        // The base teardown unloads the extensions first; Windows does not delete a DLL file that
        // is still mapped, so own is removed only afterwards.
        extension_test::TearDown();
        test_folder_remove(own.substr(0, own.size() - 1));
    }
    // Gives each copy a signature of its own, since a repeated one would be refused as already
    // loaded, and uses the file name as the extension's name so that a slot can be traced to its
    // file.
    std::wstring recorder_as(const std::wstring& where, const wchar_t* name, u32 signature)
    {
        std::wstring path = place(where, L"recorder.dll", name);
        side_file(path, {{L"signature", std::to_wstring(signature)}, {L"name", name}});
        return path;
    }
};

TEST_F(extension_scan, three_folders_load_each_extension_on_the_thread_pool)
{
    std::wstring a = recorder_as(folder + L"bin64\\", L"a.dll", 101);
    std::wstring b = recorder_as(folder, L"b.dll", 102);
    std::wstring c = recorder_as(own, L"c.dll", 103);
    place(folder, L"d3d11.dll", L"d3d11.dll");
    place(folder, L"dllmain_marker.dll", L"dllmain_marker.dll");
    place(folder + L"bin64\\", L"kelvra_identified.dll", L"kelvra_identified.dll");
    // A directory whose name matches *.dll: it must not be taken for a file, so it is not among
    // the six counted below.
    CreateDirectoryW((folder + L"folder.dll").c_str(), nullptr);
    std::wstring exe = folder + L"game.exe";
    // Both arguments are full file paths from which the folders are derived; neither game.exe nor
    // kelvra.dll is created here.
    extension_scan_folders_of(exe.c_str(), (own + L"kelvra.dll").c_str());
    // The scan only hands the loads to the pool, so the table and the logs can be read once none
    // is pending.
    ASSERT_TRUE(wait_loads());
    EXPECT_EQ(loaded_count(), 3u);
    ASSERT_NE(slot_of(101), nullptr);
    ASSERT_NE(slot_of(102), nullptr);
    ASSERT_NE(slot_of(103), nullptr);
    EXPECT_STREQ(slot_of(101)->name, "a.dll");
    EXPECT_STREQ(slot_of(103)->name, "c.dll");
    // Six files, a slot each, the non-extensions freed again. A slot freed
    // on the pool before the scan reserves its next one is taken again, so
    // the count lies between the three kept and the six files.
    EXPECT_GE(g_core.extensions.extension_slot_count, 3u);
    EXPECT_LE(g_core.extensions.extension_slot_count, 6u);
    EXPECT_EQ(exported_slot_count, g_core.extensions.extension_slot_count);
    std::vector<recorder_record> init = recorded(REC_INIT);
    ASSERT_EQ(init.size(), 3u);
    for (auto& r : init)
        EXPECT_NE(r.thread, GetCurrentThreadId()) << "loads run on the thread pool";
    EXPECT_EQ(GetFileAttributesW(marker_path().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no DllMain of the DLLs that are no extensions ran";
    EXPECT_TRUE(fake_log_lines(LOG_CHANNEL_ERRORS).empty());
    u32 lines = 0;
    // One record for each loaded extension; the three files that are passed over must not add a
    // fourth.
    for (auto& line : debug_lines())
        lines += starts_with(line, "extensions: ");
    EXPECT_EQ(lines, 3u);
}

TEST_F(extension_scan, the_own_folder_is_scanned_only_when_it_is_another)
{
    recorder_as(folder, L"b.dll", 102);
    std::wstring exe = folder + L"game.exe";
    // The own DLL's path lies in the game folder itself, so the game folder and the own folder are
    // one and the same.
    extension_scan_folders_of(exe.c_str(), (folder + L"d3d11.dll").c_str());
    ASSERT_TRUE(wait_loads());
    EXPECT_EQ(loaded_count(), 1u);
    EXPECT_EQ(g_core.extensions.extension_slot_count, 1u) << "a second scan of the folder would reserve again";
    // A repeated scan would also show here, because b.dll's second load would meet its own
    // signature and log a twin.
    for (auto& line : debug_lines())
        EXPECT_EQ(line.find("already loaded"), std::string::npos) << line;
    // bin64\ as the own folder is not scanned twice either.
    table_clear();
    // b.dll is still on disk from the first half, so two slots are expected: one for it and one
    // for a.dll.
    recorder_as(folder + L"bin64\\", L"a.dll", 101);
    extension_scan_folders_of(exe.c_str(), (folder + L"bin64\\kelvra.dll").c_str());
    ASSERT_TRUE(wait_loads());
    EXPECT_EQ(g_core.extensions.extension_slot_count, 2u);
    EXPECT_EQ(loaded_count(), 2u);
}

TEST_F(extension_scan, a_path_that_does_not_fit_is_skipped_never_cut)
{
    // A folder whose "%s*.dll" fits but whose "%s%s" with a long file name
    // does not.
    std::wstring deep = folder;
    // Each round adds 19 characters and creates that level. Starting below 200, the path ends
    // between 200 and 218 characters long.
    while (deep.size() < 200)
        deep += L"deeper_folder_name\\", CreateDirectoryW(deep.c_str(), nullptr);
    std::wstring long_name(70, L'x');
    // 7 + 70 + 4 = 81 characters, which takes the full path to 281 or more.
    long_name = L"kelvra_" + long_name + L".dll";
    std::wstring short_name = L"kelvra_" + long_name.substr(0, 20) + L".dll";
    std::wstring cut = deep + long_name;
    cut.resize(EXTENSION_PATH_CHARS - 1);
    ASSERT_TRUE(CopyFileW(built(L"recorder.dll").c_str(), (L"\\\\?\\" + deep + long_name).c_str(), FALSE))
        << GetLastError();
    fake_log_mark();
    extension_scan_folder(deep.c_str());
    ASSERT_TRUE(wait_loads());
    EXPECT_EQ(loaded_count(), 0u);
    EXPECT_EQ(g_core.extensions.extension_slot_count, 0u) << "no slot for a name that does not fit";
    std::vector<std::string> lines = debug_lines();
    ASSERT_FALSE(lines.empty());
    // The line carries the whole path, although that path is too long for the scan to load.
    EXPECT_EQ(lines.back(), "warning: skipped \"" + utf8(deep + long_name) + "\": path too long");
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string(W) + "skipped \"" + utf8(deep + long_name) + "\": path too long");
    // Removed so that the next scan of this folder meets only the next file; otherwise this one
    // would be reported again.
    DeleteFileW((L"\\\\?\\" + deep + long_name).c_str());
    // A path of exactly EXTENSION_PATH_CHARS characters leaves no room for
    // its terminator: skipped too. One character less fits and is loaded.
    std::wstring exact_name = L"kelvra_" + std::wstring(EXTENSION_PATH_CHARS - deep.size() - 11, L'e') + L".dll";
    ASSERT_EQ(deep.size() + exact_name.size(), (size_t)EXTENSION_PATH_CHARS);
    ASSERT_TRUE(CopyFileW(built(L"recorder.dll").c_str(), (L"\\\\?\\" + deep + exact_name).c_str(), FALSE))
        << GetLastError();
    extension_scan_folder(deep.c_str());
    ASSERT_TRUE(wait_loads());
    EXPECT_EQ(g_core.extensions.extension_slot_count, 0u) << "a path with no room for its terminator";
    EXPECT_EQ(debug_lines().back(), "warning: skipped \"" + utf8(deep + exact_name) + "\": path too long");
    DeleteFileW((L"\\\\?\\" + deep + exact_name).c_str());
    // Dropping the first letter makes the path one character shorter, which leaves just enough
    // room for the terminator.
    std::wstring fitting_name = exact_name.substr(1);
    ASSERT_TRUE(CopyFileW(built(L"recorder.dll").c_str(), (L"\\\\?\\" + deep + fitting_name).c_str(), FALSE))
        << GetLastError();
    extension_scan_folder(deep.c_str());
    ASSERT_TRUE(wait_loads());
    EXPECT_EQ(g_core.extensions.extension_slot_count, 1u) << "the longest path that fits";
    EXPECT_EQ(loaded_count(), 1u);
    // A folder whose pattern alone does not fit.
    std::wstring huge(EXTENSION_PATH_CHARS - 3, L'y');
    extension_scan_folder((huge + L"\\").c_str());
    EXPECT_EQ(debug_lines().back(), "warning: skipped \"" + utf8(huge + L"\\*.dll") + "\": path too long");
}

// ---- slots and the lookup --------------------------------------------------------------------

TEST_F(extension_test, a_reserved_slot_holds_all_ones_and_its_index_and_a_freed_one_is_taken_first)
{
    extension_slot* s0 = core_reserve_extension_slot(&g_core);
    extension_slot* s1 = core_reserve_extension_slot(&g_core);
    extension_slot* s2 = core_reserve_extension_slot(&g_core);
    ASSERT_EQ(s0, slot_at(0));
    ASSERT_EQ(s1, slot_at(1));
    ASSERT_EQ(s2, slot_at(2));
    EXPECT_EQ(g_core.extensions.extension_slot_count, 3u);
    EXPECT_EQ(exported_slot_count, 3u);
    // Builds the expected bytes of a reserved slot: until a load fills it, size holds the reserved
    // mark and imgui_version holds the slot's index, 2 for the third one.
    extension_slot reserved = {};
    reserved.size = EXTENSION_SLOT_RESERVED;
    reserved.imgui_version = 2;
    EXPECT_EQ(memcmp(s2, &reserved, sizeof reserved), 0) << "all ones and the index, nothing else";
    // Nothing was loaded into this slot, so it is given back with a null module.
    extension_release(s0, nullptr, 0);
    EXPECT_TRUE(slot_is_zero(s0));
    // The gap at index 0 is filled before the table grows to index 3.
    EXPECT_EQ(core_reserve_extension_slot(&g_core), s0);
    EXPECT_EQ(g_core.extensions.extension_slot_count, 3u) << "the count never shrinks";
    // The rest, then none.
    for (u32 i = 3; i < EXTENSION_SLOTS_USED; i++)
        ASSERT_EQ(core_reserve_extension_slot(&g_core), slot_at(i));
    EXPECT_EQ(core_reserve_extension_slot(&g_core), nullptr);
    EXPECT_EQ(g_core.extensions.extension_slot_count, (u32)EXTENSION_SLOTS_USED);
    EXPECT_TRUE(slot_is_zero(slot_at(EXTENSION_SLOTS_USED))) << "the last entry stays zero";
    // A full table: the scan skips the file and says so, addextension2 says
    // 7 and writes the debug line only; a DLL that is no extension is
    // skipped without a word.
    std::wstring path = place(folder, L"recorder.dll", L"kelvra_full.dll");
    place(folder, L"d3d11.dll", L"d3d11.dll");
    extension_scan_folder(folder.c_str());
    ASSERT_TRUE(wait_loads());
    EXPECT_TRUE(recorded(REC_INIT).empty());
    // The line is shared by both logs: substr(9) cuts off "warning: ", nine characters, and W puts
    // the coloured tag in its place.
    std::string skipped = "warning: skipped loading \"" + utf8(path) + "\": no free slot";
    EXPECT_EQ(debug_lines(), std::vector<std::string>{skipped});
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS), std::vector<std::string>{W + skipped.substr(9)});
    HMODULE module = LoadLibraryW(path.c_str());
    EXPECT_EQ(addextension2(module), (u32)EXTENSION_NOT_LOADED);
    // One FreeLibrary is enough to unmap the DLL, which shows that the refused addextension2 kept
    // no reference to it.
    FreeLibrary(module);
    EXPECT_FALSE(module_mapped(path));
    EXPECT_EQ(debug_lines(), (std::vector<std::string>{skipped, skipped}));
    EXPECT_EQ(fake_log_lines(LOG_CHANNEL_ERRORS).size(), 1u) << "addextension2 is quiet";
}

// More extensions than slots in the game's folders: the first 128 the scan
// finds load, and every one after them is named in a line, with its reason.
TEST_F(extension_scan, extensions_beyond_the_last_slot_are_each_named_as_skipped)
{
    // Twelve more than the table can hold, so exactly that many names must turn up as skipped.
    const u32 extensions = EXTENSION_SLOTS_USED + 12;
    std::set<std::string> all;
    for (u32 i = 0; i < extensions; i++) {
        wchar_t name[64];
        swprintf(name, 64, L"bin64\\ext_%03u.dll", i);
        std::wstring path = place(folder, L"misbehaving.dll", name);
        // Each copy gets its own signature through its .plan file; with a shared one, the surplus
        // would be refused as twins and not for want of a slot.
        WritePrivateProfileStringW(L"plan", L"signature", std::to_wstring(0x51000000u + i).c_str(),
                                   (path + L".plan").c_str());
        all.insert(utf8(path));
    }
    std::wstring exe = folder + L"Gw2-64.exe";
    extension_scan_folders_of(exe.c_str(), (folder + L"d3d11.dll").c_str());
    ASSERT_TRUE(wait_loads());
    std::set<std::string> loaded;
    for (u32 i = 0; i < EXTENSION_SLOTS_USED; i++) {
        ASSERT_EQ(slot_at(i)->loaded, 1u) << "slot " << i;
        wchar_t path[MAX_PATH];
        // Asks the system for the path behind the handle kept in size, which ties the slot to a
        // file without relying on what the extension says of itself.
        DWORD n = GetModuleFileNameW((HMODULE)slot_at(i)->size, path, MAX_PATH);
        loaded.insert(utf8(std::wstring(path, n)));
    }
    EXPECT_EQ(loaded.size(), (size_t)EXTENSION_SLOTS_USED);
    std::set<std::string> skipped;
    for (const std::string& line : debug_lines()) {
        // The path is what remains between these two fixed parts. The length check makes sure they
        // do not overlap in a short line, so the substr below cannot run backwards.
        const std::string start = "warning: skipped loading \"", end = "\": no free slot";
        if (line.compare(0, start.size(), start) == 0 && line.size() > start.size() + end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            // insert reports false for a path already in the set, which catches a file that is
            // named twice.
            EXPECT_TRUE(skipped.insert(line.substr(start.size(), line.size() - start.size() - end.size())).second)
                << "named once: " << line;
        }
    }
    EXPECT_EQ(skipped.size(), 12u);
    for (const std::string& s : skipped) {
        EXPECT_TRUE(all.count(s)) << s;
        EXPECT_FALSE(loaded.count(s)) << s << " was loaded";
    }
    // The loop above showed the two sets to be disjoint, so equal totals mean that no file was
    // lost: 128 loaded and 12 skipped make 140.
    EXPECT_EQ(loaded.size() + skipped.size(), all.size()) << "every extension loaded or named";
}

// Two copies of one extension loading at once: the second one's test for
// its signature must wait for the first one's claim, not run beside it.
// This thread holds the loader's lock while the other thread asks, claims
// the signature itself once that thread waits on the lock, then lets it go.
TEST_F(extension_test, a_signature_claimed_while_another_claim_waits_is_claimed_once)
{
    for (u32 i = 0; i < 2; i++)
        core_reserve_extension_slot(&g_core);
    CRITICAL_SECTION* lock = &g_dll.loader_lock;
    cs_enter(lock);
    // -1 stands for no answer yet; the thread replaces it with the claim's result, 0 or 1.
    volatile LONG second = -1;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* result) -> DWORD {
            InterlockedExchange((volatile LONG*)result,
                                (LONG)extension_signature_claim(&g_core, slot_at(1), 0x51, 2, 8));
            return 0;
        },
        (void*)&second, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // A count above zero is the sign that the other thread is queued on the lock. Without this
    // wait the claim below could finish before the other one had even started, and nothing would
    // be contested.
    bool waiting = wait_until([&] { return __atomic_load_n(&lock->LockCount, __ATOMIC_ACQUIRE) > 0; });
    // This thread already owns the critical section, and an owner may enter it again, so its own
    // claim does not block.
    EXPECT_EQ(extension_signature_claim(&g_core, slot_at(0), 0x51, 1, 8), 1u);
    // Only now can the waiting claim go on, and by then slot 0 carries the signature.
    cs_leave(lock);
    ASSERT_TRUE(waiting) << "the other claim never reached the lock";
    WaitForSingleObject(thread, WAIT_DEADLINE_MS);
    CloseHandle(thread);
    EXPECT_EQ(second, 0) << "the second copy must see the first one's signature";
    EXPECT_EQ(slot_at(1)->signature, 0u);
    // The values tell the claims apart: the first stored 1 and the second offered 2, both with
    // size 8, so a minimum of 8 is met and 1 must come back.
    EXPECT_EQ(core_find_extension(&g_core, 0x51, 8), 1u);
}

TEST_F(extension_test, find_extension_by_signature_with_and_without_a_minimum)
{
    EXPECT_EQ(core_find_extension(&g_core, 0x44, 0), 0u) << "an empty table";
    for (u32 i = 0; i < 3; i++)
        core_reserve_extension_slot(&g_core);
    // The claim stores the value and its size at the slot's index: slot 1 gets 0xABCDEF with size
    // 20, slot 2 gets 0x777 with size 5.
    ASSERT_EQ(extension_signature_claim(&g_core, slot_at(1), 0x44, 0xABCDEF, 20), 1u);
    ASSERT_EQ(extension_signature_claim(&g_core, slot_at(2), 0x45, 0x777, 5), 1u);
    EXPECT_EQ(extension_signature_claim(&g_core, slot_at(0), 0x44, 1, 1), 0u) << "a signature is claimed once";
    // A minimum of 0 yields the address of the stored value. Any other minimum yields the value
    // itself if the stored size reaches it, and 0 if not: for 0x44 with size 20, a minimum of 20
    // gives 0xABCDEF and 21 gives 0. Signature 0 finds nothing, although slot 0 is reserved and
    // unclaimed.
    struct row {
        u32 signature, minimum;
        u64 result;
    } rows[] = {
        {0x44, 0, (u64)&g_core.extensions.extension_init_values[1]},
        {0x44, 20, 0xABCDEF},
        {0x44, 21, 0},
        {0x44, 1, 0xABCDEF},
        {0x45, 5, 0x777},
        {0x45, 6, 0},
        {0x46, 0, 0},
        {0x46, 1, 0},
        {0, 0, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(core_find_extension(&g_core, r.signature, r.minimum), r.result)
            << std::hex << r.signature << " " << r.minimum;
    EXPECT_EQ(core_find_extension(&g_core, EXTENSION_COPY_LIMIT, 0), 0u) << "a reserved slot carries no signature";
}

} // namespace
