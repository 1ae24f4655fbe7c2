// Points the debug log at a fresh temporary file for the life of the object
// and reads back what was written.
#pragma once

#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "support/wait_until.h"

#include <string>
#include <vector>

struct log_capture {
    wchar_t path[MAX_PATH] = {};
    HANDLE saved = nullptr;

    log_capture()
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"klg", 0, path);
        saved = g_core.log_file;
        g_core.log_file = debug_log_open(path, false);
    }
    ~log_capture()
    {
        CloseHandle(g_core.log_file);
        g_core.log_file = saved;
        DeleteFileW(path);
    }
    std::string text() const
    {
        HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        std::string out;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n)
            out.append(buffer, n);
        CloseHandle(f);
        return out;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::string all = text();
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    // Waits until the log holds at least n lines (false after the deadline).
    bool wait_lines(size_t n, DWORD timeout_ms = WAIT_DEADLINE_MS) const
    {
        return wait_until([&] { return lines().size() >= n; }, timeout_ms);
    }
};
