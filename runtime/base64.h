// Base64 text of binary blobs (window settings are saved this way) through
// CryptoAPI: standard alphabet, "=" padding, no line breaks.
#pragma once

#include "runtime/types.h"

// Room base64_encode needs in a caller's buffer for length bytes: what
// CryptoAPI asks for, line breaks included (they are removed afterwards),
// plus the two bytes the allocating path adds.
u32 base64_encode_capacity(u32 length);

// Encodes length bytes as one line of base64 text, NUL-terminated. With a
// null out a new text is allocated (mem_alloc; the caller frees it);
// otherwise out must hold base64_encode_capacity(length) bytes. Returns the
// text, or null when CryptoAPI fails (an allocated text is then freed).
char* base64_encode(char* out, const void* data, u32 length);

// Decodes NUL-terminated base64 text (whitespace and line breaks accepted).
// When *out is null, a block of the needed size is allocated (mem_alloc) and
// stored in *out; otherwise at most capacity bytes are written to *out.
// Returns the number of bytes decoded; 0 when the text is not base64 or does
// not fit, with *out left as it was.
u32 base64_decode(u8** out, const char* text, u32 capacity);
