#include "runtime/http.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// The requests go to the loopback server of tests/support/http_server.h.
//
// ctest runs this program with TZ=Asia/Kolkata (tests/CMakeLists.txt), a zone
// without daylight saving 5:30 away from UTC, so a Last-Modified left in UTC
// cannot pass for local time.

namespace {

const u32 CALLBACK_RESULT = 0x5EED;
// What http_test_server.py sends as LAST_MODIFIED, in UTC.
const SYSTEMTIME SERVER_LAST_MODIFIED = {2015, 10, 3, 21, 7, 28, 0, 0};

u8 body_byte(u32 i) { return (u8)(((u64)i * 2654435761u) >> 13); }

std::vector<u8> expected_body(u32 n)
{
    std::vector<u8> out(n);
    for (u32 i = 0; i < n; i++)
        out[i] = body_byte(i);
    return out;
}

std::wstring part(const wchar_t* text, DWORD length)
{
    return text ? std::wstring(text, length) : std::wstring();
}

bool is_zero(const SYSTEMTIME& t)
{
    static const SYSTEMTIME zero = {};
    return memcmp(&t, &zero, sizeof(t)) == 0;
}

// Everything one callback saw, kept past the call.
struct capture {
    u32 calls = 0;
    http_result seen = {};
    std::wstring scheme, host, path, extra, path_to_end;
    bool body_present = false;
    std::vector<u8> body;
};

u32 capture_result(http_result* r)
{
    capture* c = (capture*)r->user;
    c->calls++;
    c->seen = *r;
    const URL_COMPONENTS& u = r->url_parts;
    c->scheme = part(u.lpszScheme, u.dwSchemeLength);
    c->host = part(u.lpszHostName, u.dwHostNameLength);
    c->path = part(u.lpszUrlPath, u.dwUrlPathLength);
    c->extra = part(u.lpszExtraInfo, u.dwExtraInfoLength);
    c->path_to_end = u.lpszUrlPath ? u.lpszUrlPath : L"";
    c->body_present = r->body != nullptr;
    if (r->body) {
        c->body.assign(r->body, r->body + r->body_length);
        mem_free(r->body);
    }
    return CALLBACK_RESULT;
}

class HttpGet : public testing::Test {
protected:
    static test_http_server server;
    static u32 port;
    static u32 closed_port;

    static void SetUpTestSuite()
    {
        test_http_server_start(&server);
        port = server.port;
        closed_port = server.closed_port;
    }

    static void TearDownTestSuite() { test_http_server_stop(&server); }

    void SetUp() override { ASSERT_NE(port, 0u) << "the loopback HTTP server did not start"; }

    static std::wstring url(const std::wstring& path, u32 on_port = 0)
    {
        return test_http_url(&server, path, on_port);
    }

    static capture fetch(const std::wstring& address)
    {
        capture c;
        EXPECT_EQ(http_get(address.c_str(), capture_result, &c), CALLBACK_RESULT);
        EXPECT_EQ(c.calls, 1u);
        return c;
    }

    static void expect_no_body(const capture& c)
    {
        EXPECT_FALSE(c.body_present);
        EXPECT_EQ(c.seen.body_length, 0u);
    }
};

test_http_server HttpGet::server;
u32 HttpGet::port;
u32 HttpGet::closed_port;

// Around the chunk edge the last buffer is empty, full, or one byte into a
// new chunk; only received bytes may count. Nothing stays allocated.
TEST_F(HttpGet, BodyArrivesWholeAtChunkEdges)
{
    for (u32 n : {0u, 16384u, 16385u, 100000u}) {
        SCOPED_TRACE(n);
        u64 blocks = heap_stats.blocks;
        capture c = fetch(url(L"/bytes/" + std::to_wstring(n)));
        EXPECT_EQ(c.seen.status, 200u);
        EXPECT_EQ(c.seen.error, 0u);
        EXPECT_TRUE(c.body_present);
        EXPECT_EQ(c.seen.body_length, n);
        EXPECT_TRUE(c.body == expected_body(n));
        EXPECT_TRUE(is_zero(c.seen.last_modified));
        EXPECT_EQ(heap_stats.blocks, blocks);
    }
}

TEST_F(HttpGet, NotFoundGivesStatusWithoutErrorOrBody)
{
    capture c = fetch(url(L"/missing"));
    EXPECT_EQ(c.seen.status, 404u);
    EXPECT_EQ(c.seen.error, 0u);
    expect_no_body(c);
}

TEST_F(HttpGet, ClosedPortGivesErrorWithoutStatus)
{
    capture c = fetch(url(L"/bytes/10", closed_port));
    EXPECT_EQ(c.seen.status, 0u);
    EXPECT_EQ(c.seen.error, (u32)ERROR_WINHTTP_CANNOT_CONNECT);
    expect_no_body(c);
}

// A connection that ends before the promised length must not pass for a
// short body (WinHTTP under Wine reports a clean end there).
TEST_F(HttpGet, CutTransferIsAnErrorNotAShortBody)
{
    u64 blocks = heap_stats.blocks;
    capture c = fetch(url(L"/cut/100000"));
    EXPECT_EQ(c.seen.status, 200u);
    EXPECT_EQ(c.seen.error, (u32)ERROR_WINHTTP_CONNECTION_ERROR);
    expect_no_body(c);
    EXPECT_EQ(heap_stats.blocks, blocks);
}

// The parsed address as the callback sees it. Nothing listens on the default
// ports of loopback here; only the parse matters.
TEST_F(HttpGet, AddressDefaultsToHttpsAndSchemePorts)
{
    struct row {
        const wchar_t* address;
        INTERNET_SCHEME scheme;
        u32 port;
        const wchar_t* scheme_text;
    } rows[] = {
        {L"127.0.0.1/x?y=1", INTERNET_SCHEME_HTTPS, 443, L"https"},
        {L"http://127.0.0.1/x?y=1", INTERNET_SCHEME_HTTP, 80, L"http"},
    };
    for (const row& r : rows) {
        capture c = fetch(r.address);
        EXPECT_EQ(c.seen.url_parts.nScheme, r.scheme) << r.address;
        EXPECT_EQ(c.seen.url_parts.nPort, r.port) << r.address;
        EXPECT_EQ(c.scheme, r.scheme_text);
        EXPECT_EQ(c.host, L"127.0.0.1");
        EXPECT_EQ(c.path, L"/x");
        EXPECT_EQ(c.extra, L"?y=1");
        EXPECT_EQ(c.path_to_end, L"/x?y=1");
    }
}

// The server echoes the request target and the User-Agent it received.
TEST_F(HttpGet, RequestCarriesQueryAndBuildStringAgent)
{
    char build[BUILD_STRING_BYTES] = {};
    build_string_make(build);
    std::string agent(build, strnlen(build, HTTP_AGENT_CHARS));
    capture c = fetch(url(L"/echo?q=a%20b&r=2"));
    EXPECT_EQ(c.seen.status, 200u);
    EXPECT_EQ(std::string(c.body.begin(), c.body.end()), "/echo?q=a%20b&r=2\n" + agent);
}

TEST_F(HttpGet, LastModifiedInLocalTime)
{
    SYSTEMTIME local = {};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &SERVER_LAST_MODIFIED, &local));
    capture c = fetch(url(L"/bytes/10?last_modified=1"));
    const SYSTEMTIME& got = c.seen.last_modified;
    EXPECT_EQ(c.seen.error, 0u);
    EXPECT_EQ(got.wYear, local.wYear);
    EXPECT_EQ(got.wMonth, local.wMonth);
    EXPECT_EQ(got.wDay, local.wDay);
    EXPECT_EQ(got.wHour, local.wHour);
    EXPECT_EQ(got.wMinute, local.wMinute);
    EXPECT_EQ(got.wSecond, local.wSecond);
    EXPECT_EQ(c.seen.body_length, 10u);
}

// Every later step fails once the address does not parse; the parse error is
// the one kept.
TEST_F(HttpGet, FirstFailureIsKept)
{
    capture c = fetch(L"ftp://127.0.0.1/x");
    EXPECT_EQ(c.seen.error, (u32)ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    EXPECT_EQ(c.seen.status, 0u);
    EXPECT_EQ(c.seen.url_parts.lpszHostName, nullptr);
    expect_no_body(c);
}

// Without a callback nobody could free the body, so http_get does.
TEST_F(HttpGet, WithoutCallbackReturnsZeroAndKeepsNothing)
{
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(http_get(url(L"/bytes/100000").c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(heap_stats.blocks, blocks);
}

TEST_F(HttpGet, ConcurrentTransfersStayApart)
{
    const u32 sizes[] = {70000, 16384, 100000, 1};
    capture seen[4];
    std::vector<std::thread> threads;
    for (u32 i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            std::wstring address = url(L"/bytes/" + std::to_wstring(sizes[i]));
            http_get(address.c_str(), capture_result, &seen[i]);
        });
    for (std::thread& t : threads)
        t.join();
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(seen[i].seen.error, 0u) << sizes[i];
        EXPECT_TRUE(seen[i].body == expected_body(sizes[i])) << sizes[i];
    }
}

} // namespace
