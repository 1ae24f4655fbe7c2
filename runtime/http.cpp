#include "runtime/http.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

#include <cwchar>

static const wchar_t HTTP_DEFAULT_SCHEME[] = L"https://";

// Keeps the first failure of the sequence. A failing call that leaves no
// error code still counts as a failure, so `error` 0 always means success.
static void http_note(http_result* r, BOOL ok)
{
    if (ok || r->error)
        return;
    DWORD code = GetLastError();
    r->error = code ? code : ERROR_WINHTTP_INTERNAL_ERROR;
}

// The address as it is when it names a scheme, else with "https://" before
// it. NUL-terminated, mem_alloc.
static wchar_t* http_address_copy(const wchar_t* address)
{
    size_t length = wcslen(address);
    size_t prefix = wcsstr(address, L"://") ? 0 : wcslen(HTTP_DEFAULT_SCHEME);
    wchar_t* copy = (wchar_t*)mem_alloc((prefix + length + 1) * sizeof(wchar_t));
    memcpy(copy, HTTP_DEFAULT_SCHEME, prefix * sizeof(wchar_t));
    memcpy(copy + prefix, address, length * sizeof(wchar_t));
    return copy;
}

// The build string widened, at most HTTP_AGENT_CHARS characters. It is plain
// ASCII, so each byte becomes one character.
static void http_agent(wchar_t* agent)
{
    char build[BUILD_STRING_BYTES];
    build[0] = 0;
    build_string_make(build);
    u32 i = 0;
    for (; i < HTTP_AGENT_CHARS && build[i]; i++)
        agent[i] = (wchar_t)(u8)build[i];
    agent[i] = 0;
}

// Reads the whole body into one block. On any failure of the transfer the
// error is noted and nothing is kept: body stays null, body_length 0.
static void http_read_body(http_result* r)
{
    pool* chunks = pool_create(HTTP_CHUNKS_PER_BLOCK, HTTP_CHUNK_BYTES, nullptr, nullptr);
    u8* buffer = (u8*)mem_alloc(HTTP_CHUNK_BYTES);
    u32 fill = 0;
    u64 total = 0;
    for (;;) {
        DWORD available = 0;
        BOOL ok = WinHttpQueryDataAvailable(r->request, &available);
        http_note(r, ok);
        if (!ok || !available)
            break;
        DWORD room = HTTP_CHUNK_BYTES - fill;
        DWORD read = 0;
        ok = WinHttpReadData(r->request, buffer + fill, available < room ? available : room, &read);
        http_note(r, ok);
        if (!ok || !read)
            break;
        total += read;
        fill += read;
        // body_length and the pool's copy-out count in 32 bits.
        if (total > 0xFFFFFFFFull - HTTP_CHUNK_BYTES) {
            r->error = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        if (fill == HTTP_CHUNK_BYTES) {
            pool_add(chunks, buffer);
            fill = 0;
        }
    }
    // WinHTTP may end a transfer whose connection was cut with a clean "no
    // more data"; the promised length tells a cut from the end.
    DWORD promised = 0;
    DWORD size = sizeof(promised);
    if (!r->error &&
        WinHttpQueryHeaders(r->request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &promised, &size,
                            WINHTTP_NO_HEADER_INDEX) &&
        promised != total)
        r->error = ERROR_WINHTTP_CONNECTION_ERROR;
    if (!r->error) {
        // The last, partly filled buffer: only its first `fill` bytes count,
        // and body_length says so.
        pool_add(chunks, buffer);
        void* body = nullptr;
        pool_copy_out(chunks, &body);
        r->body = (u8*)body;
        r->body_length = (u32)total;
    }
    mem_free(buffer);
    pool_free(chunks);
}

u32 http_get(const wchar_t* address, http_callback callback, void* user)
{
    http_result r;
    memset(&r, 0, sizeof(r));
    r.user = user;

    wchar_t* url = http_address_copy(address);
    r.url_parts.dwStructSize = sizeof(r.url_parts);
    // All bits set: return pointers into the text with lengths, no copies.
    r.url_parts.dwSchemeLength = (DWORD)-1;
    r.url_parts.dwHostNameLength = (DWORD)-1;
    r.url_parts.dwUrlPathLength = (DWORD)-1;
    r.url_parts.dwExtraInfoLength = (DWORD)-1;
    BOOL cracked = WinHttpCrackUrl(url, 0, 0, &r.url_parts);
    http_note(&r, cracked);
    if (!cracked) {
        // A failed crack leaves the fields undefined; nothing may point
        // anywhere then.
        memset(&r.url_parts, 0, sizeof(r.url_parts));
        r.url_parts.dwStructSize = sizeof(r.url_parts);
    }

    bool secure = r.url_parts.nScheme == INTERNET_SCHEME_HTTPS;
    INTERNET_PORT port = r.url_parts.nPort;
    if (!port)
        port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;

    u32 host_chars = r.url_parts.lpszHostName ? r.url_parts.dwHostNameLength : 0;
    wchar_t* host = (wchar_t*)mem_alloc((host_chars + 1) * sizeof(wchar_t));
    memcpy(host, r.url_parts.lpszHostName, host_chars * sizeof(wchar_t));

    wchar_t agent[HTTP_AGENT_CHARS + 1];
    http_agent(agent);

    // Each step runs even after an earlier one failed (it then fails on the
    // null handle); only the first failure is kept.
    HINTERNET session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    http_note(&r, session != nullptr);
    HINTERNET connection = WinHttpConnect(session, host, port, 0);
    http_note(&r, connection != nullptr);
    // The path runs on to the end of the address, so the query goes along.
    const wchar_t* accept[] = {L"*/*", nullptr};
    r.request = WinHttpOpenRequest(connection, L"GET", r.url_parts.lpszUrlPath, nullptr,
                                   WINHTTP_NO_REFERER, accept, secure ? WINHTTP_FLAG_SECURE : 0);
    http_note(&r, r.request != nullptr);
    http_note(&r, WinHttpSendRequest(r.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                     WINHTTP_NO_REQUEST_DATA, 0, 0, 0));
    http_note(&r, WinHttpReceiveResponse(r.request, nullptr));

    // Neither header query touches `error`: a missing header is no failure.
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (WinHttpQueryHeaders(r.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        r.status = status;
    SYSTEMTIME modified_utc;
    size = sizeof(modified_utc);
    if (WinHttpQueryHeaders(r.request, WINHTTP_QUERY_LAST_MODIFIED | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                            WINHTTP_HEADER_NAME_BY_INDEX, &modified_utc, &size,
                            WINHTTP_NO_HEADER_INDEX) &&
        !SystemTimeToTzSpecificLocalTime(nullptr, &modified_utc, &r.last_modified))
        memset(&r.last_modified, 0, sizeof(r.last_modified));

    if (!r.error && r.status == HTTP_STATUS_OK)
        http_read_body(&r);

    u32 result = 0;
    if (callback)
        result = callback(&r);
    else
        mem_free(r.body); // nobody to take it

    if (r.request)
        WinHttpCloseHandle(r.request);
    if (connection)
        WinHttpCloseHandle(connection);
    if (session)
        WinHttpCloseHandle(session);
    mem_free(url);
    mem_free(host);
    return result;
}
