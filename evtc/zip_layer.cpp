/*
 * Packs files into a new zip archive through minizip, streaming each one from disk in chunks. The
 * order is zip_open, then zip_entry_open, zip_entry_fwrite and zip_entry_close for an entry, then
 * zip_close. The zip_archive carries the state between these calls: entry_open guards the order,
 * and failed keeps an earlier error until zip_close reports it. A caller may therefore learn from
 * zip_close's result alone whether an opened archive is complete.
 */
#include "evtc/zip_layer.h"
#include "runtime/format.h"
#include "runtime/memory.h"

// zip.h brings the ioapi types that iowin32.h needs.
#include <zip.h>
#include <iowin32.h>

#include <cstring>

// Read size of the streaming copy: large enough that deflate, not the file
// reads, sets the pace.
#define ZIP_STREAM_CHUNK (256 * 1024)
// Entries stay plain (not zip64): the readers of combat logs expect it, and a
// raw log never comes near this size.
#define ZIP_ENTRY_LIMIT 0xFFFFFFFFull

// The test seam's countdown: 0 while off, which is all the operations read.
static volatile LONG fail_countdown;

void zip_layer_fail_nth(u32 n)
{
    InterlockedExchange(&fail_countdown, (LONG)n);
}

// True for the operation the test seam makes fail.
static bool injected_failure()
{
    // With the countdown at 3, two operations take it to 2 and 1, the third reaches 0 and fails,
    // and later ones see 0 and run normally.
    return fail_countdown && InterlockedDecrement(&fail_countdown) == 0;
}

struct zip_archive {
    zipFile file;
    int level;
    int entry_open;
    int failed; // an operation failed: the archive is not complete
};

zip_archive* zip_open(const char* path_utf8, int level, char mode)
{
    // The injected failure is tested last, so a call refused for its arguments does not use up a
    // count.
    if (!path_utf8 || mode != 'w' || injected_failure())
        return nullptr;
    wchar_t* path = utf8_to_wide(path_utf8);
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    // APPEND_STATUS_CREATE starts a new archive, replacing a file already at this path.
    zipFile file = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
    mem_free(path);
    if (!file)
        return nullptr;
    auto* zip = (zip_archive*)mem_alloc(sizeof(zip_archive));
    zip->file = file;
    zip->level = level;
    return zip;
}

int zip_entry_open(zip_archive* zip, const char* entry_name)
{
    if (!zip)
        return ZIP_LAYER_NO_ARCHIVE;
    if (zip->entry_open) {
        zip->failed = 1;
        return ZIP_LAYER_STATE_ERROR;
    }
    if (injected_failure()) {
        zip->failed = 1;
        return ZIP_LAYER_ZIP_ERROR;
    }
    zip_fileinfo info = {};
    SYSTEMTIME now;
    GetLocalTime(&now);
    info.tmz_date.tm_sec = now.wSecond;
    info.tmz_date.tm_min = now.wMinute;
    info.tmz_date.tm_hour = now.wHour;
    info.tmz_date.tm_mday = now.wDay;
    // SYSTEMTIME counts months from 1, tm_mon from 0: March is 3 there and 2 here.
    info.tmz_date.tm_mon = now.wMonth - 1;
    info.tmz_date.tm_year = now.wYear;
    int rc = zipOpenNewFileInZip64(zip->file, entry_name, &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, zip->level, 0);
    if (rc != ZIP_OK) {
        zip->failed = 1;
        return ZIP_LAYER_ZIP_ERROR;
    }
    zip->entry_open = 1;
    return ZIP_LAYER_OK;
}

int zip_entry_fwrite(zip_archive* zip, const char* path_utf8)
{
    if (!zip)
        return ZIP_LAYER_NO_ARCHIVE;
    if (!zip->entry_open) {
        zip->failed = 1;
        return ZIP_LAYER_STATE_ERROR;
    }
    if (injected_failure()) {
        zip->failed = 1;
        return ZIP_LAYER_ZIP_ERROR;
    }
    wchar_t* path = utf8_to_wide(path_utf8);
    // Sharing for reading alone makes this open fail while another handle has the file open for
    // writing.
    HANDLE source = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    mem_free(path);
    if (source == INVALID_HANDLE_VALUE) {
        zip->failed = 1;
        return ZIP_LAYER_IO_ERROR;
    }
    int result = ZIP_LAYER_OK;
    LARGE_INTEGER size;
    // The size is checked before the first byte is packed; a size that cannot be read gives the
    // same result as one too large.
    if (!GetFileSizeEx(source, &size) || (u64)size.QuadPart >= ZIP_ENTRY_LIMIT) {
        result = ZIP_LAYER_TOO_LARGE;
    } else {
        u8* chunk = (u8*)mem_alloc(ZIP_STREAM_CHUNK);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(source, chunk, ZIP_STREAM_CHUNK, &got, nullptr)) {
                result = ZIP_LAYER_IO_ERROR;
                break;
            }
            // A successful read of zero bytes is the end of the file, so an empty file gives an
            // empty entry.
            if (got == 0)
                break;
            if (zipWriteInFileInZip(zip->file, chunk, got) != ZIP_OK) {
                result = ZIP_LAYER_ZIP_ERROR;
                break;
            }
        }
        mem_free(chunk);
    }
    CloseHandle(source);
    if (result != ZIP_LAYER_OK)
        zip->failed = 1;
    return result;
}

int zip_entry_close(zip_archive* zip)
{
    if (!zip)
        return ZIP_LAYER_NO_ARCHIVE;
    if (!zip->entry_open) {
        zip->failed = 1;
        return ZIP_LAYER_STATE_ERROR;
    }
    bool injected = injected_failure();
    // Cleared even when the close fails, so that zip_close does not close the same entry again.
    zip->entry_open = 0;
    if (zipCloseFileInZip(zip->file) != ZIP_OK || injected) {
        zip->failed = 1;
        return ZIP_LAYER_ZIP_ERROR;
    }
    return ZIP_LAYER_OK;
}

int zip_close(zip_archive* zip)
{
    if (!zip)
        return ZIP_LAYER_NO_ARCHIVE;
    // Taken up front but applied at the end, so an injected failure still closes the file and
    // frees the memory.
    bool injected = injected_failure();
    if (zip->entry_open && zipCloseFileInZip(zip->file) != ZIP_OK)
        zip->failed = 1;
    int rc = zipClose(zip->file, nullptr);
    int failed = zip->failed || rc != ZIP_OK || injected;
    // The archive is freed on failure too; the caller must not use the pointer after this call.
    mem_free(zip);
    return failed ? ZIP_LAYER_ZIP_ERROR : ZIP_LAYER_OK;
}
