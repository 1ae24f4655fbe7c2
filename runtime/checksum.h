// Checksums and digests of memory and files: the bit-by-bit CRC-32 that
// compares the game's code in memory with the executable on disk, the
// standard CRC-32C of a file, and a file digest as hexadecimal text through
// CryptoAPI (the update check compares MD5 texts).
#pragma once

#include "runtime/types.h"

// The Castagnoli polynomial, reflected; every caller passes it.
#define CRC32C_POLYNOMIAL 0x82F63B78u

// Reflected CRC-32 of length bytes, computed bit by bit from an initial value
// of 0 (not all ones) with a final inversion: an empty range gives
// 0xFFFFFFFF. Not the standard CRC of the same bytes; only consistency
// between two calls matters. Cannot fail.
u32 crc32_bitwise(const void* data, u32 length, u32 polynomial);

// Standard reflected CRC-32 (initial and final value all ones) of exactly the
// bytes of a file; with CRC32C_POLYNOMIAL the CRC-32C. A null path means the
// process's executable. Returns 0 when the file cannot be opened or read.
u32 file_crc32c(const wchar_t* path, u32 polynomial);

// Digest of a file with a CryptoAPI algorithm (CALG_MD5 in practice) as
// lower-case hexadecimal text, two digits per byte. A null path means the
// process's executable. Returns 1 with a new text in *hex (mem_alloc; the
// caller frees it); returns 0 on any failure and leaves *hex unchanged.
u32 file_hash_hex(const wchar_t* path, char** hex, u32 algorithm);
