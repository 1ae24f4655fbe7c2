// One synchronous HTTP or HTTPS GET through WinHTTP.
//
// Every download of the system (version check, update, translation,
// extension update) is one http_get on a short thread of its own; the call
// blocks that thread for the whole transfer and shares nothing but the heap,
// so several may run at once. There is no retry, no proxy and no time-out
// beyond WinHTTP's own.
#pragma once

#include "runtime/types.h"

#include <winhttp.h>

// Body chunks: the response is collected in pool slots of this size, four to
// a pool block, and copied once into its final block at the end.
#define HTTP_CHUNK_BYTES 16384
#define HTTP_CHUNKS_PER_BLOCK 4
// The user agent is the build string, cut to this many characters.
#define HTTP_AGENT_CHARS 63

// What the callback learns about one GET.
struct http_result {
    URL_COMPONENTS url_parts; // scheme, host, path and extra information point into the address text
    HINTERNET request;        // valid during the callback
    u32 status;               // HTTP status code; 0 when none was received
    u32 error;                // first system or WinHTTP error of the whole sequence; 0 when all went well
    SYSTEMTIME last_modified; // Last-Modified in local time; all zero when absent
    u8* body;                 // status 200 without error only: at least body_length bytes (mem_alloc),
                              // owned by the callback from then on; null otherwise
    u32 body_length;          // bytes received; 0 without a body
    void* user;               // the caller's value
};

typedef u32 (*http_callback)(http_result* result);

// Fetches the address (without "://" it is taken as "https://" + address) and
// hands everything to the callback. Returns the callback's result, or 0 when
// there is none; the body is then freed here. Failures reach the callback as
// `error`, a status other than 200, or no body: a transfer that breaks off in
// mid-body is an error, never a short body.
u32 http_get(const wchar_t* address, http_callback callback, void* user);
