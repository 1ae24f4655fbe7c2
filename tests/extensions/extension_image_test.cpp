// Extensions whose import, delay-import or TLS tables lie outside the file:
// refused before the system loader sees them, with a warning line. Each
// load runs in a child process, because the loader under Wine ends the
// whole process on such a file.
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
    std::vector<u8> original = test_file_read(built(L"outcome_null_table.dll").c_str());
    ASSERT_FALSE(original.empty());
    std::vector<pe_damage> damages = pe_damages();
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < damages.size(); i++) {
        std::vector<u8> bytes = original;
        pe_damage_layout l = pe_damage_layout_of(bytes);
        ASSERT_NE(l.tls_callbacks, nullptr);
        damages[i].apply(l);
        std::wstring path = folder + L"bin64\\damaged_" + std::to_wstring(i) + L".dll";
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(f);
        std::wstring reason = reason_path(path);
        f = CreateFileW(reason.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        WriteFile(f, damages[i].reason, (DWORD)strlen(damages[i].reason), &written, nullptr);
        CloseHandle(f);
        paths.push_back(path);
    }
    std::vector<hostile_outcome> r = hostile_run_cases("extension_test.damaged_image_child", paths, 60000);
    for (size_t i = 0; i < r.size(); i++)
        EXPECT_TRUE(hostile_survived(r[i]) && r[i].exit_code == 0)
            << damages[i].what << ": " << hostile_describe(r[i]);
}

} // namespace
