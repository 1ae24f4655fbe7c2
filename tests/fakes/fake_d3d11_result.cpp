// A d3d11.dll whose device creation only answers: built as
// fake_d3d11_sfalse.dll, whose D3D11CreateDeviceAndSwapChain returns
// S_FALSE and hands out nothing, and as fake_d3d11_bare.dll
// (FAKE_D3D11_NO_EXPORT), which has no such export at all.
#include <windows.h>

#include <cstdint>

#ifndef FAKE_D3D11_NO_EXPORT
extern "C" __declspec(dllexport) HRESULT WINAPI D3D11CreateDeviceAndSwapChain(void*, int, HMODULE, UINT, const void*,
                                                                              UINT, UINT, const void*, void** chain,
                                                                              void** device, void*, void** context)
{
    if (chain)
        *chain = nullptr;
    if (device)
        *device = nullptr;
    if (context)
        *context = nullptr;
    return S_FALSE;
}
#else
extern "C" __declspec(dllexport) int fake_d3d11_bare_marker()
{
    return 1;
}
#endif
