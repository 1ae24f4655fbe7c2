// The five exports that start the system before they forward: the first
// graphics call of the game, whichever it is, runs the whole start-up
// (core_init with its pattern scan) on its own thread before it reaches the
// real library. host/exports.def exports each proxy_<name> as <name>.
//
// Every argument is passed on as the 64-bit word the caller put in its
// register or stack slot, so nothing is narrowed or reinterpreted; none of
// these functions takes a floating-point argument.
#include "host/proxy.h"

// Entry ids, as the options window shows them.
#define ENTRY_D3D11_CORE_CREATE_DEVICE 3
#define ENTRY_D3D11_CREATE_DEVICE 4
#define ENTRY_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN 5
#define ENTRY_CREATE_DXGI_FACTORY 6
#define ENTRY_CREATE_DXGI_FACTORY1 7

static const proxy_entry entry_core_create_device = {ENTRY_D3D11_CORE_CREATE_DEVICE, PROXY_MODE_D3D11, 0};
static const proxy_entry entry_create_device = {ENTRY_D3D11_CREATE_DEVICE, PROXY_MODE_D3D11, 0};
static const proxy_entry entry_create_device_and_swap_chain = {ENTRY_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN,
                                                               PROXY_MODE_D3D11, 0};
static const proxy_entry entry_create_factory = {ENTRY_CREATE_DXGI_FACTORY, 0, PROXY_DXGI_FACTORY};
static const proxy_entry entry_create_factory1 = {ENTRY_CREATE_DXGI_FACTORY1, 0, PROXY_DXGI_FACTORY1};

typedef HRESULT(WINAPI* args2_fn)(u64, u64);
typedef HRESULT(WINAPI* args6_fn)(u64, u64, u64, u64, u64, u64);
typedef HRESULT(WINAPI* args10_fn)(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64);
typedef HRESULT(WINAPI* args12_fn)(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64);

template <typename F> static F slot_function(proxy_slot slot)
{
    return (F)__atomic_load_n(&proxy_forward_slots[slot], __ATOMIC_ACQUIRE);
}

// (factory, adapter, flags, feature levels, level count, device): six
// arguments, although the function is often described with five.
extern "C" HRESULT WINAPI proxy_D3D11CoreCreateDevice(u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6)
{
    proxy_start_once(&entry_core_create_device);
    auto real = slot_function<args6_fn>(PROXY_SLOT_D3D11CoreCreateDevice);
    return real ? real(a1, a2, a3, a4, a5, a6) : DXGI_ERROR_UNSUPPORTED;
}

extern "C" HRESULT WINAPI proxy_D3D11CreateDevice(u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6, u64 a7,
                                                  u64 a8, u64 a9, u64 a10)
{
    proxy_start_once(&entry_create_device);
    auto real = slot_function<args10_fn>(PROXY_SLOT_D3D11CreateDevice);
    return real ? real(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10) : DXGI_ERROR_UNSUPPORTED;
}

extern "C" HRESULT WINAPI proxy_D3D11CreateDeviceAndSwapChain(u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6,
                                                              u64 a7, u64 a8, u64 a9, u64 a10, u64 a11,
                                                              u64 a12)
{
    proxy_start_once(&entry_create_device_and_swap_chain);
    auto real = slot_function<args12_fn>(PROXY_SLOT_D3D11CreateDeviceAndSwapChain);
    return real ? real(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12) : DXGI_ERROR_UNSUPPORTED;
}

// (interface id, factory out-pointer).
extern "C" HRESULT WINAPI proxy_CreateDXGIFactory(u64 riid, u64 factory)
{
    proxy_start_once(&entry_create_factory);
    auto real = slot_function<args2_fn>(PROXY_SLOT_CreateDXGIFactory);
    return real ? real(riid, factory) : DXGI_ERROR_UNSUPPORTED;
}

extern "C" HRESULT WINAPI proxy_CreateDXGIFactory1(u64 riid, u64 factory)
{
    proxy_start_once(&entry_create_factory1);
    auto real = slot_function<args2_fn>(PROXY_SLOT_CreateDXGIFactory1);
    return real ? real(riid, factory) : DXGI_ERROR_UNSUPPORTED;
}
