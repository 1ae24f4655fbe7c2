/*
 * Packs files into one-entry archives through the zip layer and reads them back with a separate
 * reader, comparing content, method and size. The calls follow a fixed order: open the archive,
 * open an entry, write a file into it, close the entry, close the archive. The last test breaks
 * that order, or takes away the archive or the source file, and checks which error each step
 * returns.
 */
#include "evtc/zip_layer.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "support/test_files.h"
#include "support/zip_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The zip layer takes its paths as UTF-8. The converted block is freed here and the caller gets a
// string of its own.
std::string utf8(const std::wstring& wide)
{
    char* text = wide_to_utf8(wide.c_str());
    std::string out = text;
    mem_free(text);
    return out;
}

// Of every 64 bytes the first 40 follow a short pattern and the other 24 are noise. The fixed seed
// gives the same bytes on each run.
std::vector<u8> log_like_bytes(size_t n)
{
    // Repetitive records with some noise, like an event stream.
    std::vector<u8> bytes(n);
    std::mt19937 random(7);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (u8)(i % 64 < 40 ? i % 7 : random() & 0xFF);
    return bytes;
}

} // namespace

TEST(zip_layer, one_entry_archive_round_trip_in_a_non_ascii_folder)
{
    std::wstring folder = test_file_path(L"Gu\u00efld \u30ae\u30eb\u30c9");
    CreateDirectoryW(folder.c_str(), nullptr);
    // 1000003 is 64 * 15625 + 3, so the data ends in the middle of a record.
    std::vector<u8> raw = log_like_bytes(1000003);
    std::wstring raw_path = folder + L"\\20261219-031500";
    HANDLE f = CreateFileW(raw_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(f, raw.data(), (DWORD)raw.size(), &written, nullptr);
    CloseHandle(f);
    std::wstring archive = raw_path + L".tmp.zip";

    // Taken before the archive is opened, so a block still held after zip_close shows up as a
    // difference.
    heap_stats_t before = heap_stats;
    zip_archive* zip = zip_open(utf8(archive).c_str(), 6, 'w');
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_entry_open(zip, "20261219-031500"), ZIP_LAYER_OK);
    EXPECT_EQ(zip_entry_fwrite(zip, utf8(raw_path).c_str()), ZIP_LAYER_OK);
    EXPECT_EQ(zip_entry_close(zip), ZIP_LAYER_OK);
    EXPECT_EQ(zip_close(zip), ZIP_LAYER_OK);
    EXPECT_EQ(heap_stats.blocks, before.blocks) << "nothing kept";

    bool ok = false;
    auto entries = zip_read_all(archive, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "20261219-031500");
    EXPECT_EQ(entries[0].method, 8) << "deflate";
    EXPECT_EQ(entries[0].bytes, raw);
    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExW(archive.c_str(), GetFileExInfoStandard, &data);
    // The noise makes up 24 * 15625 = 375000 bytes that hardly shrink, against a limit of 500001,
    // so the test passes only if the pattern is really compressed.
    EXPECT_LT(data.nFileSizeLow, raw.size() / 2) << "compressed";

    DeleteFileW(archive.c_str());
    DeleteFileW(raw_path.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(zip_layer, an_empty_file_makes_an_empty_entry)
{
    std::wstring raw_path = test_file_write(L"empty_raw", "", 0);
    std::wstring archive = raw_path + L".zip";
    zip_archive* zip = zip_open(utf8(archive).c_str(), 6, 'w');
    zip_entry_open(zip, "empty_raw");
    // Reading no bytes at all must count as success and not as a failed read.
    EXPECT_EQ(zip_entry_fwrite(zip, utf8(raw_path).c_str()), ZIP_LAYER_OK);
    zip_entry_close(zip);
    EXPECT_EQ(zip_close(zip), ZIP_LAYER_OK);
    bool ok = false;
    auto entries = zip_read_all(archive, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].bytes.empty());
    DeleteFileW(archive.c_str());
    DeleteFileW(raw_path.c_str());
}

TEST(zip_layer, failures_are_reported_and_a_missing_archive_does_nothing)
{
    EXPECT_EQ(zip_entry_open(nullptr, "x"), ZIP_LAYER_NO_ARCHIVE);
    EXPECT_EQ(zip_entry_fwrite(nullptr, "x"), ZIP_LAYER_NO_ARCHIVE);
    EXPECT_EQ(zip_entry_close(nullptr), ZIP_LAYER_NO_ARCHIVE);
    EXPECT_EQ(zip_close(nullptr), ZIP_LAYER_NO_ARCHIVE);
    EXPECT_EQ(zip_open("Z:\\no\\such\\folder\\a.zip", 6, 'w'), nullptr);

    std::wstring archive = test_file_path(L"missing_source.zip");
    zip_archive* zip = zip_open(utf8(archive).c_str(), 6, 'w');
    ASSERT_NE(zip, nullptr);
    // The refused write leaves the archive usable: an entry can still be opened after it.
    EXPECT_EQ(zip_entry_fwrite(zip, "x"), ZIP_LAYER_STATE_ERROR) << "no entry open";
    zip_entry_open(zip, "raw");
    std::wstring missing = test_file_path(L"not_there");
    EXPECT_EQ(zip_entry_fwrite(zip, utf8(missing).c_str()), ZIP_LAYER_IO_ERROR);
    zip_entry_close(zip);
    // The failed write is remembered until the end, so a caller that checks only zip_close still
    // learns of it.
    EXPECT_EQ(zip_close(zip), ZIP_LAYER_ZIP_ERROR) << "an archive missing its content is not complete";
    // The result is ignored, so it does not matter whether the failed close left a file behind.
    DeleteFileW(archive.c_str());
}
