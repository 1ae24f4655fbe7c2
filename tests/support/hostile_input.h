// Hostile input for the readers of files a user, a download or another
// program can put in the add-on folder (fonts, ini files, language files,
// DLLs): every case runs in a child process, the test program itself started
// again with one test selected, so that a crash or a hang is counted instead
// of ending the run.
//
// The parent writes each case to a file and runs the child test on it:
//
//   std::vector<std::wstring> inputs = {...};
//   std::vector<hostile_outcome> r = hostile_run_cases("FontHostile.child", inputs, 10000);
//   for (...) EXPECT_TRUE(hostile_survived(r[i])) << hostile_describe(r[i]);
//
// and the child test feeds its one input to the reader under test:
//
//   TEST(FontHostile, child) {
//       const wchar_t* input = hostile_child_input();
//       if (!input) GTEST_SKIP() << "run by the hostile-input tests only";
//       ...read the file as the product does; return normally...
//   }
//
// A child that returns normally exits 0; a failed expectation exits 1; a
// fault exits with its exception code (0xC0000005, ...); a child still
// running at the deadline is killed and counted as timed out. Wine ends a
// child whose stack overflowed at once, with exit code 0: only a child that
// left through exit() also leaves the marker file "<input>.ended", and only
// such a child counts as having survived.
#pragma once

#include "runtime/types.h"
#include "support/test_files.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#define HOSTILE_INPUT_ENV L"KELVRA_HOSTILE_INPUT"
// Children run side by side: a Wine process start costs a good part of a
// second, and most of a case's time is that start.
#define HOSTILE_PARALLEL 4u

struct hostile_outcome {
    std::wstring input;  // the file the child read
    u32 exit_code;       // the child's exit code, or its exception code
    bool started;        // false when the child could not be started at all
    u32 start_error;     // then CreateProcessW's last error
    bool timed_out;      // still running at the deadline, then killed
    bool ended;          // left through exit(): its marker file was there
    u32 elapsed_ms;
};

inline std::wstring hostile_marker_path(const std::wstring& input)
{
    return input + L".ended";
}

// True when the child ran to its end by itself (whatever its test found).
inline bool hostile_survived(const hostile_outcome& r)
{
    return r.started && !r.timed_out && r.ended && (r.exit_code == 0 || r.exit_code == 1);
}

// One line naming the case and what became of it.
inline std::string hostile_describe(const hostile_outcome& r)
{
    char line[600];
    std::string input(r.input.begin(), r.input.end());
    if (!r.started)
        snprintf(line, sizeof line, "%s: the child did not start (error %u)", input.c_str(), r.start_error);
    else if (r.timed_out)
        snprintf(line, sizeof line, "%s: still running after %u ms, killed", input.c_str(), r.elapsed_ms);
    else
        snprintf(line, sizeof line, "%s: exit 0x%08X after %u ms%s", input.c_str(), r.exit_code, r.elapsed_ms,
                 r.ended ? "" : ", without leaving through exit()");
    return line;
}

// In a child: the input file it was started for; null in a normal run. A
// fault in the child ends it at once with the fault's code, without a crash
// dialog or a debugger waiting for someone.
inline const wchar_t* hostile_child_input()
{
    static wchar_t path[32768];
    DWORD n = GetEnvironmentVariableW(HOSTILE_INPUT_ENV, path, 32768);
    if (n == 0 || n >= 32768)
        return nullptr;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* e) -> LONG {
        TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
    static bool marked;
    if (!marked) {
        marked = true;
        atexit([] {
            std::wstring marker = hostile_marker_path(path);
            HANDLE f = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f != HANDLE_NONE)
                CloseHandle(f);
        });
    }
    return path;
}

// Starts the child for one input; returns its process handle, or null with
// *error set. A start refused now and then on a loaded machine is tried
// again for a few seconds before the case counts as not started.
inline HANDLE hostile_child_start(const char* test_name, const std::wstring& input, u32* error)
{
    std::wstring exe = test_own_executable();
    std::wstring filter(test_name, test_name + strlen(test_name));
    std::wstring command = L"\"" + exe + L"\" --gtest_filter=" + filter + L" --gtest_brief=1";
    // The child inherits this environment with the input added; the parent's
    // own value is put back at once, so parallel starts each see their own.
    DeleteFileW(hostile_marker_path(input).c_str());
    SetEnvironmentVariableW(HOSTILE_INPUT_ENV, input.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    BOOL ok = FALSE;
    for (u32 attempt = 0; attempt < 30 && !ok; attempt++) {
        if (attempt)
            Sleep(100);
        ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        *error = ok ? 0 : (u32)GetLastError();
    }
    SetEnvironmentVariableW(HOSTILE_INPUT_ENV, nullptr);
    if (!ok)
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Runs test_name once per input, HOSTILE_PARALLEL at a time, each with
// timeout_ms to end; the outcomes come back in the order of the inputs.
inline std::vector<hostile_outcome> hostile_run_cases(const char* test_name, const std::vector<std::wstring>& inputs,
                                                      u32 timeout_ms)
{
    std::vector<hostile_outcome> out(inputs.size());
    struct running {
        HANDLE process;
        size_t index;
        ULONGLONG start;
    };
    std::vector<running> live;
    size_t next = 0;
    while (next < inputs.size() || !live.empty()) {
        while (next < inputs.size() && live.size() < HOSTILE_PARALLEL) {
            hostile_outcome& r = out[next];
            r.input = inputs[next];
            HANDLE h = hostile_child_start(test_name, inputs[next], &r.start_error);
            r.started = h != nullptr;
            if (h)
                live.push_back({h, next, GetTickCount64()});
            next++;
        }
        if (live.empty())
            continue;
        std::vector<HANDLE> handles;
        for (const running& l : live)
            handles.push_back(l.process);
        WaitForMultipleObjects((DWORD)handles.size(), handles.data(), FALSE, 50);
        for (size_t i = 0; i < live.size();) {
            running& l = live[i];
            hostile_outcome& r = out[l.index];
            ULONGLONG now = GetTickCount64();
            bool ended = WaitForSingleObject(l.process, 0) == WAIT_OBJECT_0;
            if (!ended && now - l.start > timeout_ms) {
                TerminateProcess(l.process, 0xDEAD);
                WaitForSingleObject(l.process, 5000);
                r.timed_out = true;
                ended = true;
            }
            if (!ended) {
                i++;
                continue;
            }
            DWORD code = 0;
            GetExitCodeProcess(l.process, &code);
            r.exit_code = code;
            r.elapsed_ms = (u32)(now - l.start);
            std::wstring marker = hostile_marker_path(r.input);
            r.ended = !r.timed_out && GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
            DeleteFileW(marker.c_str());
            CloseHandle(l.process);
            live.erase(live.begin() + (ptrdiff_t)i);
        }
    }
    return out;
}

// The seeded generator of the mutations below (xorshift32), for a test that
// draws cases of its own from a seed.
struct hostile_random {
    u32 s;
    explicit hostile_random(u32 seed) : s(seed * 2654435761u + 0x9E3779B9u) {}
    u32 next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// A seeded mutation of base: a few byte flips, random bytes, runs of 0x00 or
// 0xFF, a copied block or a cut end, chosen and placed by the seed alone, so
// that a failing seed can be replayed.
inline std::vector<u8> hostile_mutate(const std::vector<u8>& base, u32 seed)
{
    hostile_random random(seed);
    auto next = [&random]() { return random.next(); };
    std::vector<u8> b = base;
    if (b.empty())
        return b;
    u32 edits = 1 + next() % 8;
    for (u32 e = 0; e < edits && !b.empty(); e++) {
        size_t at = next() % b.size();
        switch (next() % 6) {
        case 0:
            b[at] ^= (u8)(1u << (next() % 8));
            break;
        case 1:
            b[at] = (u8)next();
            break;
        case 2:
        case 3: {
            u8 fill = (next() & 1) ? 0xFF : 0x00;
            size_t n = 1 + next() % 8;
            for (size_t i = at; i < b.size() && i < at + n; i++)
                b[i] = fill;
            break;
        }
        case 4: {
            size_t from = next() % b.size();
            size_t n = 1 + next() % 64;
            for (size_t i = 0; i < n && at + i < b.size() && from + i < b.size(); i++)
                b[at + i] = b[from + i];
            break;
        }
        default:
            if (next() % 4 == 0)
                b.resize(at);
            else
                b[at] = 0x80 | (u8)(next() & 0x7F);
            break;
        }
    }
    return b;
}
