/*
 * Converts between bytes and single-line base64 through CryptoAPI, into the caller's buffer or,
 * when none is given, into a mem_alloc block that the caller then owns.
 */
#include "runtime/base64.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <wincrypt.h>

// CryptoAPI breaks its base64 text into lines of this many characters.
#define BASE64_LINE_CHARS 64

u32 base64_encode_capacity(u32 length)
{
    // Computed in 64 bits because large lengths overflow 32; the result is capped instead of
    // wrapping. For 49 bytes: 68 characters on 2 lines, so 68 + 4 + 3 = 75.
    u64 chars = ((u64)length + 2) / 3 * 4;
    u64 lines = (chars + BASE64_LINE_CHARS - 1) / BASE64_LINE_CHARS;
    u64 room = chars + 2 * lines + 1 + 2;
    return room > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)room;
}

char* base64_encode(char* out, const void* data, u32 length)
{
    // Not every CryptoAPI accepts an empty input; its text is the empty text.
    if (length == 0) {
        char* text = out ? out : (char*)mem_alloc(1);
        text[0] = 0;
        return text;
    }
    const DWORD flags = CRYPT_STRING_BASE64;
    DWORD chars = 0;
    if (!CryptBinaryToStringA((const BYTE*)data, length, flags, nullptr, &chars))
        return nullptr;
    // A caller's buffer needs base64_encode_capacity(length) bytes, since its size is not passed
    // in and the line breaks are written before they are removed.
    char* text = out ? out : (char*)mem_alloc((size_t)chars + 2);
    if (!CryptBinaryToStringA((const BYTE*)data, length, flags, text, &chars)) {
        if (!out)
            mem_free(text);
        return nullptr;
    }
    text_remove_char(text, '\r');
    text_remove_char(text, '\n');
    return text;
}

u32 base64_decode(u8** out, const char* text, u32 capacity)
{
    const DWORD flags = CRYPT_STRING_BASE64;
    // A non-null *out is filled in place up to capacity; a null one receives a new block, and
    // stays null on failure.
    if (*out) {
        DWORD bytes = capacity;
        if (!CryptStringToBinaryA(text, 0, flags, *out, &bytes, nullptr, nullptr))
            return 0;
        return bytes;
    }
    DWORD bytes = 0;
    if (!CryptStringToBinaryA(text, 0, flags, nullptr, &bytes, nullptr, nullptr) || !bytes)
        return 0;
    u8* block = (u8*)mem_alloc(bytes);
    if (!CryptStringToBinaryA(text, 0, flags, block, &bytes, nullptr, nullptr)) {
        mem_free(block);
        return 0;
    }
    *out = block;
    return bytes;
}
