/*
 * Checks that module_path_get returns the whole path of a deeply nested DLL and of the running
 * program, in a block the caller releases with mem_free, and that path_file_part finds what
 * follows the last backslash.
 */
#include "runtime/memory.h"
#include "runtime/module_path.h"
#include "support/proxy_world.h"

#include <gtest/gtest.h>

#include <string>

TEST(module_path, a_path_longer_than_the_first_buffer_is_read_whole)
{
    // A DLL below a folder chain far longer than MODULE_PATH_FIRST_CHARS.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The prefix lifts the MAX_PATH limit for the wide file functions, and the process id keeps
    // runs at the same time apart.
    std::wstring folder = std::wstring(L"\\\\?\\") + temp + L"kelvra_long_" + std::to_wstring(GetCurrentProcessId());
    std::wstring top = folder;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    while (folder.size() < 2 * MODULE_PATH_FIRST_CHARS) {
        // CreateDirectoryW makes one level at a time, so each round adds 61 characters and creates
        // that folder before going deeper.
        folder += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    std::wstring dll = folder + L"\\fake_chainload.dll";
    ASSERT_TRUE(CopyFileW(fake_dll_path(L"fake_chainload.dll").c_str(), dll.c_str(), FALSE)) << GetLastError();
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();

    wchar_t* path = module_path_get(module);
    ASSERT_NE(path, nullptr);
    std::wstring got = path;
    mem_free(path);
    EXPECT_GT(got.size(), (size_t)MODULE_PATH_FIRST_CHARS);
    EXPECT_EQ(got, module_file(module));
    EXPECT_EQ(std::wstring(path_file_part(got.c_str())), L"fake_chainload.dll");

    // A DLL cannot be deleted while it is loaded.
    FreeLibrary(module);
    DeleteFileW(dll.c_str());
    // RemoveDirectoryW takes only empty folders, so the chain goes deepest first.
    while (folder.size() > top.size()) {
        RemoveDirectoryW(folder.c_str());
        folder.erase(folder.rfind(L'\\'));
    }
    RemoveDirectoryW(top.c_str());
}

TEST(module_path, the_programs_own_path_and_its_file_part)
{
    wchar_t* path = module_path_get(nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::wstring(path), module_file(nullptr));
    EXPECT_STREQ(path_file_part(path), L"module_path_test.exe");
    mem_free(path);
    EXPECT_STREQ(path_file_part(L"no_folder.dll"), L"no_folder.dll");
    EXPECT_STREQ(path_file_part(L"C:\\folder\\"), L"");
}
