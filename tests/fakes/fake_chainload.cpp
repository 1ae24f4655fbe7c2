// fake_chainload.dll: what a user may put into the game folder as
// d3d11_chainload.dll or dxgi_chainload.dll (another overlay, a shader
// injector) to sit between the system and the real library. It exports the
// starters and a few plain names, writes each call with all its arguments to
// its call file (fake_call_file.h) and forwards it to the system directory's
// library of its kind.
#include "fakes/fake_call_file.h"

static HMODULE self;
static HMODULE system_d3d11;
static HMODULE system_dxgi;

typedef uint64_t (*fn1)(uint64_t);
typedef uint64_t (*fn2)(uint64_t, uint64_t);
typedef uint64_t (*fn3)(uint64_t, uint64_t, uint64_t);
typedef uint64_t (*fn5)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
typedef uint64_t (*fn6)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
typedef uint64_t (*fn7)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
typedef uint64_t (*fn10)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                         uint64_t);
typedef uint64_t (*fn12)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                         uint64_t, uint64_t, uint64_t);

template <typename F> static F real(const wchar_t* library, HMODULE* cache, const char* name)
{
    HMODULE module = fake_system_library(library, cache);
    return module ? (F)(void*)GetProcAddress(module, name) : nullptr;
}

// Not-found result of a forward, as the system's own starters give it.
#define FAKE_UNSUPPORTED 0x887A0004u

#define FORWARD(library, cache, name, type, ...)                                                                     \
    uint64_t args[] = {__VA_ARGS__};                                                                                 \
    fake_call_write(self, #name, sizeof args / sizeof args[0], args);                                                \
    auto f = real<type>(library, cache, #name);                                                                      \
    return f ? f(__VA_ARGS__) : FAKE_UNSUPPORTED;

extern "C" __declspec(dllexport) uint64_t D3D11CoreCreateDevice(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                                uint64_t a5, uint64_t a6)
{
    FORWARD(L"d3d11", &system_d3d11, D3D11CoreCreateDevice, fn6, a1, a2, a3, a4, a5, a6)
}

extern "C" __declspec(dllexport) uint64_t D3D11CreateDevice(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                            uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8,
                                                            uint64_t a9, uint64_t a10)
{
    FORWARD(L"d3d11", &system_d3d11, D3D11CreateDevice, fn10, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10)
}

extern "C" __declspec(dllexport) uint64_t D3D11CreateDeviceAndSwapChain(uint64_t a1, uint64_t a2, uint64_t a3,
                                                                        uint64_t a4, uint64_t a5, uint64_t a6,
                                                                        uint64_t a7, uint64_t a8, uint64_t a9,
                                                                        uint64_t a10, uint64_t a11, uint64_t a12)
{
    FORWARD(L"d3d11", &system_d3d11, D3D11CreateDeviceAndSwapChain, fn12, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12)
}

// Wine's d3d11 finds these through whichever module is named d3d11.dll (the
// proxy, which forwards them here) when it creates a device.
extern "C" __declspec(dllexport) uint64_t D3D11CoreRegisterLayers(uint64_t a1, uint64_t a2)
{
    FORWARD(L"d3d11", &system_d3d11, D3D11CoreRegisterLayers, fn2, a1, a2)
}

extern "C" __declspec(dllexport) uint64_t D3D11CoreGetLayeredDeviceSize(uint64_t a1, uint64_t a2)
{
    FORWARD(L"d3d11", &system_d3d11, D3D11CoreGetLayeredDeviceSize, fn2, a1, a2)
}

extern "C" __declspec(dllexport) uint64_t D3D11CoreCreateLayeredDevice(uint64_t a1, uint64_t a2, uint64_t a3,
                                                                       uint64_t a4, uint64_t a5)
{
    FORWARD(L"d3d11", &system_d3d11, D3D11CoreCreateLayeredDevice, fn5, a1, a2, a3, a4, a5)
}

extern "C" __declspec(dllexport) uint64_t D3DKMTCloseAdapter(uint64_t a1)
{
    FORWARD(L"d3d11", &system_d3d11, D3DKMTCloseAdapter, fn1, a1)
}

extern "C" __declspec(dllexport) uint64_t CreateDXGIFactory(uint64_t a1, uint64_t a2)
{
    FORWARD(L"dxgi", &system_dxgi, CreateDXGIFactory, fn2, a1, a2)
}

extern "C" __declspec(dllexport) uint64_t CreateDXGIFactory1(uint64_t a1, uint64_t a2)
{
    FORWARD(L"dxgi", &system_dxgi, CreateDXGIFactory1, fn2, a1, a2)
}

extern "C" __declspec(dllexport) uint64_t CreateDXGIFactory2(uint64_t a1, uint64_t a2, uint64_t a3)
{
    FORWARD(L"dxgi", &system_dxgi, CreateDXGIFactory2, fn3, a1, a2, a3)
}

extern "C" __declspec(dllexport) uint64_t DXGID3D10CreateDevice(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                                uint64_t a5, uint64_t a6, uint64_t a7)
{
    FORWARD(L"dxgi", &system_dxgi, DXGID3D10CreateDevice, fn7, a1, a2, a3, a4, a5, a6, a7)
}

// Wine's d3d11 registers its layers with whichever module is named dxgi.dll
// before it creates a device; a DXGI chainload must pass that on.
extern "C" __declspec(dllexport) uint64_t DXGID3D10RegisterLayers(uint64_t a1, uint64_t a2)
{
    FORWARD(L"dxgi", &system_dxgi, DXGID3D10RegisterLayers, fn2, a1, a2)
}

extern "C" __declspec(dllexport) uint64_t DXGIGetDebugInterface1(uint64_t a1, uint64_t a2, uint64_t a3)
{
    FORWARD(L"dxgi", &system_dxgi, DXGIGetDebugInterface1, fn3, a1, a2, a3)
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        self = instance;
    return TRUE;
}
