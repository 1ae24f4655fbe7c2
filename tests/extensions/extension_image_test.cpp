// Extensions whose layout, base relocations, import, delay-import or TLS
// tables, load configuration or bound imports lie outside the file or the
// image: refused before the system loader sees them, with a warning line.
// The DLL is linked at the test program's own base (outcome_game_base.dll,
// as the game's executable would hold it), so the loader must relocate it.
// Each load runs in a child process, because the loader under Wine ends or
// hangs the whole process on such a file.
#include "extension_fixture.h"
#include "support/hostile_input.h"
#include "support/pe_damage.h"

#include <algorithm>

using namespace ext_test;

namespace {

// The reason the child is to see, beside its input.
std::wstring reason_path(const std::wstring& dll)
{
    return dll + L".reason";
}

void file_put(const std::wstring& path, const void* bytes, size_t length)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << utf8(path);
    DWORD written = 0;
    WriteFile(f, bytes, (DWORD)length, &written, nullptr);
    CloseHandle(f);
}

// The built DLL linked at the base of the test programs.
std::vector<u8> game_base_image()
{
    return test_file_read(built(L"outcome_game_base.dll").c_str());
}

u64 preferred_base(const std::vector<u8>& image)
{
    auto* dos = (const IMAGE_DOS_HEADER*)image.data();
    return ((const IMAGE_NT_HEADERS64*)(image.data() + dos->e_lfanew))->OptionalHeader.ImageBase;
}

// The child: loads its one DLL as the scan's work item does.
TEST_F(extension_test, damaged_image_child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    std::vector<u8> reason_bytes = test_file_read(reason_path(input).c_str());
    std::string reason(reason_bytes.begin(), reason_bytes.end());
    std::string path8 = utf8(input);
    EXPECT_EQ(load_file(input), (u32)EXTENSION_NOT_LOADED);
    EXPECT_TRUE(recorded(REC_GET_INIT).empty()) << "no code of the DLL ran";
    EXPECT_FALSE(module_mapped(input));
    EXPECT_EQ(slot_at(0)->size, 0u);
    std::vector<std::string> lines = debug_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warning: failed to load \"" + path8 + "\": " + reason),
              lines.end());
    std::vector<std::string> errors = fake_log_lines(LOG_CHANNEL_ERRORS);
    EXPECT_EQ(errors, std::vector<std::string>{"<c=#FFFF60>warning</c>: failed to load \"" + path8 +
                                               "\", reason: " + reason});
}

TEST_F(extension_test, an_extension_whose_loader_tables_lie_outside_the_file_is_refused_and_never_loaded)
{
    std::vector<u8> original = game_base_image();
    ASSERT_FALSE(original.empty());
    std::vector<pe_damage> damages = pe_damages();
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < damages.size(); i++) {
        std::vector<u8> bytes = original;
        pe_damage_layout l = pe_damage_layout_of(bytes);
        ASSERT_NE(l.tls_callbacks, nullptr);
        ASSERT_NE(l.relocations, nullptr);
        ASSERT_NE(l.load_config, nullptr);
        damages[i].apply(l);
        std::wstring path = folder + L"bin64\\damaged_" + std::to_wstring(i) + L".dll";
        file_put(path, bytes.data(), bytes.size());
        file_put(reason_path(path), damages[i].reason, strlen(damages[i].reason));
        paths.push_back(path);
    }
    std::vector<hostile_outcome> r = hostile_run_cases("extension_test.damaged_image_child", paths, 60000);
    for (size_t i = 0; i < r.size(); i++)
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0)
            << damages[i].what << ": " << hostile_describe(r[i]);
}

// The child of the cases below: its DLL either loads (the outcome's init
// runs and returns no table: code 5) or is refused, and either way a line
// names it and the slot is free. The DLL is unloaded, unless one of its
// entry points faulted (an import Wine binds to a stub that raises, say):
// then it stays mapped, since what it started may still run.
TEST_F(extension_test, mutated_image_child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    std::string path8 = utf8(input);
    u32 code = load_file(input);
    EXPECT_TRUE(code == EXTENSION_NO_TABLE || code == EXTENSION_NO_INIT || code == EXTENSION_NOT_LOADED) << code;
    std::vector<std::string> lines = debug_lines();
    EXPECT_TRUE(has_line_starting(lines, "warning: failed to load \"" + path8 + "\""));
    bool faulted = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(path8) != std::string::npos && l.find(" faulted (exception ") != std::string::npos;
    });
    EXPECT_EQ(module_mapped(input), faulted);
    EXPECT_EQ(slot_at(0)->size, 0u);
}

// The undamaged copy really is moved by the loader: its base is taken by
// the child program, and the load goes through (code 5, its init ran).
TEST_F(extension_test, relocated_image_child)
{
    const wchar_t* input = hostile_child_input();
    if (!input)
        GTEST_SKIP() << "run by the hostile-input tests only";
    std::vector<u8> image = test_file_read(input);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(preferred_base(image), (u64)GetModuleHandleW(nullptr)) << "the DLL's base is the program's";
    EXPECT_EQ(load_file(input), (u32)EXTENSION_NO_TABLE);
    std::vector<recorder_record> inits = recorded(REC_INIT);
    ASSERT_EQ(inits.size(), 1u) << "its init ran";
    EXPECT_NE(inits[0].module, preferred_base(image)) << "the loader relocated it";
}

TEST_F(extension_test, an_extension_at_the_games_base_is_relocated_and_loads)
{
    std::vector<u8> original = game_base_image();
    ASSERT_FALSE(original.empty());
    std::wstring path = folder + L"bin64\\kelvra_relocated.dll";
    file_put(path, original.data(), original.size());
    std::vector<hostile_outcome> r = hostile_run_cases("extension_test.relocated_image_child", {path}, 60000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(hostile_survived(r[0]) && r[0].exit_code == 0) << hostile_describe(r[0]);
}

// Seeded mutations of what the loader walks of the relocated DLL: the
// headers, the relocation blocks, the import tables and the TLS directory,
// each copy loaded in a child the way the scan loads it. None may end or
// hang the child; every one that does not load is named in a line.
TEST_F(extension_test, seeded_mutations_of_a_relocated_extension_neither_crash_nor_hang_the_load)
{
    std::vector<u8> original = game_base_image();
    ASSERT_FALSE(original.empty());
    std::vector<u8> probe = original;
    pe_damage_layout l = pe_damage_layout_of(probe);
    ASSERT_NE(l.import, nullptr);
    ASSERT_NE(l.tls, nullptr);
    ASSERT_NE(l.relocations, nullptr);
    const u32 seeds = 120;
    std::vector<std::wstring> paths;
    for (u32 seed = 1; seed <= seeds; seed++) {
        std::vector<u8> bytes = pe_damage_mutated(original, seed);
        paths.push_back(folder + L"bin64\\kelvra_mutated_" + std::to_wstring(seed) + L".dll");
        file_put(paths.back(), bytes.data(), bytes.size());
    }
    std::vector<hostile_outcome> r = hostile_run_cases("extension_test.mutated_image_child", paths, 60000);
    for (size_t i = 0; i < r.size(); i++)
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0)
            << "seed " << i + 1 << " (region " << (i + 1) % PE_DAMAGE_REGIONS << "): " << hostile_describe(r[i]);
}

} // namespace
