/*
 * Computes CRCs of memory or of a file, and CryptoAPI digests of a file. Both file functions share
 * one opener, then read small blocks until a successful read returns no bytes, which tells the end
 * of the file from a read error. Nothing is kept between calls. The memory CRC and the file CRC
 * start from different values, so their results cannot be compared with each other.
 */
#include "runtime/checksum.h"
#include "runtime/memory.h"

#include <wincrypt.h>

// Files are read in blocks of this size.
#define FILE_READ_BLOCK 1024
// Room for the longest path the wide file functions accept.
#define LONG_PATH_CHARS 32768

u32 crc32_bitwise(const void* data, u32 length, u32 polynomial)
{
    const u8* bytes = (const u8*)data;
    u32 crc = 0;
    for (u32 i = 0; i < length; i++) {
        crc ^= bytes[i];
        // Each step drops the lowest bit and folds the polynomial in when that bit was 1.
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
    }
    return ~crc;
}

// Opens a file for reading front to back (others may read it meanwhile); a
// null path opens the process's executable. HANDLE_NONE on failure.
static HANDLE file_open_sequential(const wchar_t* path)
{
    wchar_t* own = nullptr;
    if (!path) {
        own = (wchar_t*)mem_alloc(LONG_PATH_CHARS * sizeof(wchar_t));
        DWORD n = GetModuleFileNameW(nullptr, own, LONG_PATH_CHARS);
        // A result equal to the buffer size means the path was cut short, so it counts as a
        // failure.
        if (n == 0 || n >= LONG_PATH_CHARS) {
            mem_free(own);
            return HANDLE_NONE;
        }
        path = own;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    mem_free(own);
    return file;
}

// The byte-at-a-time table of a reflected polynomial: the game executable is
// tens of megabytes, too many for eight steps per byte at start-up.
static void crc32_table_make(u32* table, u32 polynomial)
{
    // Entry i is what eight single-bit steps make of byte i. Entry 128 shifts down to 1 in seven
    // steps, and the eighth turns it into the polynomial itself.
    for (u32 i = 0; i < 256; i++) {
        u32 crc = i;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
        table[i] = crc;
    }
}

u32 file_crc32c(const wchar_t* path, u32 polynomial)
{
    HANDLE file = file_open_sequential(path);
    if (file == HANDLE_NONE)
        return 0;
    u32 table[256];
    crc32_table_make(table, polynomial);
    u8 block[FILE_READ_BLOCK];
    u32 crc = 0xFFFFFFFF;
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(file, block, sizeof block, &got, nullptr)) && got) {
        for (DWORD i = 0; i < got; i++)
            crc = (crc >> 8) ^ table[(crc ^ block[i]) & 0xFF];
    }
    CloseHandle(file);
    // A read error part way gives 0 instead of the CRC of a partial file. An empty file gives 0
    // too, as ~0xFFFFFFFF is 0.
    return ok ? ~crc : 0;
}

u32 file_hash_hex(const wchar_t* path, char** hex, u32 algorithm)
{
    static const char digits[] = "0123456789abcdef";
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return 0;
    u32 result = 0;
    HCRYPTHASH hash = 0;
    HANDLE file = file_open_sequential(path);
    if (file != HANDLE_NONE && CryptCreateHash(provider, algorithm, 0, 0, &hash)) {
        u8 block[FILE_READ_BLOCK];
        DWORD got = 0;
        BOOL ok;
        while ((ok = ReadFile(file, block, sizeof block, &got, nullptr)) && got) {
            if (!CryptHashData(hash, block, got, 0)) {
                // Reported like a read error, so the digest of incomplete data is never fetched.
                ok = FALSE;
                break;
            }
        }
        DWORD size = 0, size_bytes = sizeof size;
        if (ok && CryptGetHashParam(hash, HP_HASHSIZE, (BYTE*)&size, &size_bytes, 0) && size) {
            u8* value = (u8*)mem_alloc(size);
            DWORD value_bytes = size;
            if (CryptGetHashParam(hash, HP_HASHVAL, value, &value_bytes, 0) && value_bytes == size) {
                // Two digits per byte and one for the NUL: a 16-byte MD5 takes 33.
                char* text = (char*)mem_alloc(2 * (size_t)size + 1);
                for (DWORD i = 0; i < size; i++) {
                    text[2 * i] = digits[value[i] >> 4];
                    text[2 * i + 1] = digits[value[i] & 15];
                }
                *hex = text;
                result = 1;
            }
            mem_free(value);
        }
    }
    // The hash belongs to the provider, so it is destroyed before the provider is released.
    if (hash)
        CryptDestroyHash(hash);
    if (file != HANDLE_NONE)
        CloseHandle(file);
    CryptReleaseContext(provider, 0);
    return result;
}
