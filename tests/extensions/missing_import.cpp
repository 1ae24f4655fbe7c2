// An extension DLL that imports from absent_dependency.dll, which is never
// beside it: the system loader refuses it (error 126). It exports what an
// extension and an update export, so the host's look at the file accepts it.
#include <windows.h>

#include <cstdint>

extern "C" __declspec(dllimport) uint32_t absent_dependency_value();

extern "C" __declspec(dllexport) void* get_init_addr(const char*, void*, void*, HMODULE, void*, void*, uint32_t)
{
    return (void*)(uintptr_t)absent_dependency_value();
}

extern "C" __declspec(dllexport) const wchar_t* get_update_url(const char*, uint32_t)
{
    return nullptr;
}
