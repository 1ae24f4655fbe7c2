// Put into a game folder as rundll32.exe: a helper started by a bare name
// instead of by the system directory's path would find this one first. It
// leaves a marker beside itself and does nothing else.
#include <windows.h>

#include <string>

int wmain()
{
    wchar_t self[MAX_PATH * 2];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring marker = self;
    marker = marker.substr(0, marker.rfind(L'\\') + 1) + L"decoy_ran.txt";
    HANDLE f = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(f);
    return 0;
}
