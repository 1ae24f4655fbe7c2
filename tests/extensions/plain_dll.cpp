// A DLL that is no extension: it has no get_init_addr, and its DllMain
// appends its file name to the marker file of the process
// (%TEMP%\kelvra_dllmain_PID.txt), so that a test sees whether it was ever
// loaded. With PLAIN_IDENTIFIED it also exports kelvra_identifier_export,
// as the system itself does.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#ifdef PLAIN_IDENTIFIED
extern "C" __declspec(dllexport) uint32_t kelvra_identifier_export()
{
    return 541;
}
#endif

extern "C" __declspec(dllexport) uint32_t plain_dll_value()
{
    return 7;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH + 64];
    DWORD n = GetTempPathW(MAX_PATH, marker);
    _snwprintf(marker + n, 64, L"kelvra_dllmain_%u.txt", (unsigned)GetCurrentProcessId());
    wchar_t own[MAX_PATH];
    DWORD length = GetModuleFileNameW(instance, own, MAX_PATH);
    HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        own[length++] = L'\n';
        WriteFile(file, own, length * sizeof(wchar_t), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
