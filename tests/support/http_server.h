// The loopback HTTP server of the tests, tests/runtime/http_test_server.py
// (its routes are listed there), on 127.0.0.1; in its TLS mode an HTTPS
// server for "localhost" with a certificate of the https_ca fixture
// (tests/support/README.md).
//
// A test suite starts it itself, not ctest, so the program also runs alone
// through scripts/wine-run: Wine runs a native Linux program when
// CreateProcess is given one (its path translated with
// wine_get_dos_file_name), but hands back no process handle for it. The
// server therefore reports its port through a file and ends itself, on /quit
// from the suite's teardown or when idle.
#pragma once

#include "runtime/http.h"
#include "runtime/memory.h"

#include <cstdio>
#include <string>
#include <vector>

struct test_http_server {
    u32 port = 0;        // 0 while the server is not up
    u32 closed_port = 0; // a loopback port with nothing listening
    wchar_t port_file[MAX_PATH] = {};
    bool tls = false;    // HTTPS for localhost
};

// The certificates of the https_ca fixture: the leaf its test authority
// signed (trusted in the run's prefix), or one signed by an authority
// nobody trusts.
enum test_tls_leaf {
    TLS_NONE,
    TLS_TRUSTED,
    TLS_UNTRUSTED,
};

namespace test_http_detail {

typedef char*(CDECL* wine_unix_name_fn)(const wchar_t* dos_name);
typedef wchar_t*(CDECL* wine_dos_name_fn)(const char* unix_name);

const char PYTHON[] = "/usr/bin/python3";
const u32 SERVER_START_MS = 20000;

inline std::wstring widen(const char* text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

// The fixture's folder (a Linux path), empty without the fixture.
inline std::string https_dir()
{
    char dir[MAX_PATH];
    return GetEnvironmentVariableA("KELVRA_HTTPS_DIR", dir, sizeof(dir)) ? std::string(dir) : std::string();
}

inline std::string script_path()
{
    char dir[MAX_PATH];
    if (GetEnvironmentVariableA("KELVRA_SOURCE_DIR", dir, sizeof(dir)))
        return std::string(dir) + "/tests/runtime/http_test_server.py";
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of("/\\") + 1) + "../runtime/http_test_server.py";
}

inline void wait_for_port(test_http_server* s)
{
    for (u32 waited = 0; waited < SERVER_START_MS && !s->port; waited += 20) {
        Sleep(20);
        FILE* f = _wfopen(s->port_file, L"r");
        if (!f)
            continue;
        unsigned a = 0, b = 0;
        if (fscanf(f, "%u %u", &a, &b) == 2) {
            s->port = a;
            s->closed_port = b;
        }
        fclose(f);
    }
}

} // namespace test_http_detail

// The address of a path on the server (or on another loopback port).
inline std::wstring test_http_url(const test_http_server* s, const std::wstring& path, u32 port = 0)
{
    if (s->tls)
        return L"https://localhost:" + std::to_wstring(port ? port : s->port) + path;
    return L"http://127.0.0.1:" + std::to_wstring(port ? port : s->port) + path;
}

// The address of a path on a TLS server as a user would write it, without a
// scheme ("localhost:PORT/path"), which the HTTP client takes as HTTPS.
inline std::wstring test_https_address(const test_http_server* s, const std::wstring& path)
{
    return L"localhost:" + std::to_wstring(s->port) + path;
}

// Starts the server (with TLS and the fixture's leaf when asked) and waits
// for its port. Returns false when it did not come up (s->port stays 0),
// also when TLS is asked for without the fixture.
inline bool test_http_server_start(test_http_server* s, test_tls_leaf leaf = TLS_NONE)
{
    using namespace test_http_detail;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto to_unix = (wine_unix_name_fn)(void*)GetProcAddress(kernel, "wine_get_unix_file_name");
    auto to_dos = (wine_dos_name_fn)(void*)GetProcAddress(kernel, "wine_get_dos_file_name");
    wchar_t dir[MAX_PATH];
    if (!to_unix || !to_dos || !GetTempPathW(MAX_PATH, dir) ||
        !GetTempFileNameW(dir, L"kht", 0, s->port_file))
        return false;
    std::wstring tls;
    if (leaf != TLS_NONE) {
        std::string dir = https_dir();
        if (dir.empty()) {
            DeleteFileW(s->port_file);
            s->port_file[0] = 0;
            return false;
        }
        std::string name = dir + (leaf == TLS_TRUSTED ? "/localhost" : "/untrusted");
        tls = L" --tls \"" + widen((name + ".crt").c_str()) + L"\" \"" + widen((name + ".key").c_str()) + L"\"";
        s->tls = true;
    }
    char* unix_port_file = to_unix(s->port_file);
    wchar_t* python = to_dos(PYTHON);
    if (unix_port_file && python) {
        std::wstring command = L"\"" + std::wstring(python) + L"\" \"" +
                               widen(script_path().c_str()) + L"\" \"" + widen(unix_port_file) + L"\"" + tls;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &si, &pi)) {
            if (pi.hThread)
                CloseHandle(pi.hThread);
            if (pi.hProcess)
                CloseHandle(pi.hProcess);
            wait_for_port(s);
        }
    }
    HeapFree(GetProcessHeap(), 0, unix_port_file);
    HeapFree(GetProcessHeap(), 0, python);
    return s->port != 0;
}

// The path of the /file route that serves a local file (given by its
// Windows path) through the server. Empty when the file has no Linux path.
inline std::wstring test_http_file_path(const wchar_t* windows_path)
{
    using namespace test_http_detail;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto to_unix = (wine_unix_name_fn)(void*)GetProcAddress(kernel, "wine_get_unix_file_name");
    char* unix_path = to_unix ? to_unix(windows_path) : nullptr;
    if (!unix_path)
        return std::wstring();
    std::wstring path = L"/file?";
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char* c = (const unsigned char*)unix_path; *c; c++) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                     *c == '/' || *c == '.' || *c == '_' || *c == '-';
        if (plain) {
            path += (wchar_t)*c;
        } else {
            path += L'%';
            path += (wchar_t)hex[*c >> 4];
            path += (wchar_t)hex[*c & 15];
        }
    }
    HeapFree(GetProcessHeap(), 0, unix_path);
    return path;
}

namespace test_http_detail {
inline u32 keep_body(http_result* r)
{
    auto* out = (std::string*)r->user;
    if (r->body)
        out->assign((const char*)r->body, r->body_length);
    mem_free(r->body);
    return 1;
}
} // namespace test_http_detail

// The requests the server has had so far, one "PATH<TAB>USER-AGENT" line
// each, oldest first.
inline std::vector<std::string> test_http_requests(const test_http_server* s)
{
    std::string text;
    http_get(test_http_url(s, L"/log").c_str(), test_http_detail::keep_body, &text);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Asks the server to end and removes the port file. An untrusted TLS server
// refuses the request and ends itself when idle.
inline void test_http_server_stop(test_http_server* s)
{
    if (s->port)
        http_get(test_http_url(s, L"/quit").c_str(), nullptr, nullptr);
    if (s->port_file[0])
        DeleteFileW(s->port_file);
    s->port = 0;
    s->port_file[0] = 0;
}
