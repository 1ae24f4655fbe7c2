// fake_d3d11_caller.exe: the smallest program that reaches Direct3D 11 the
// way a game does, for tests that run the whole DLL in a process of its own.
// It loads its graphics library by name (the game folder is searched first,
// so a d3d11.dll there is taken) and creates a device twice, printing each
// result. No window, no swap chain.
//
//   fake_d3d11_caller [--load NAME] [--dxgi] [--marker XX]
//     --load NAME  the library to load (default d3d11.dll)
//     --dxgi       first load dxgi.dll and create a DXGI factory through
//                  CreateDXGIFactory1
//     --marker XX  before anything, put eight bytes XX (hex) 17 bytes
//                  before the end of this program's image
//
// Prints "loaded <path>", "factory 0x<hr>", "device 0x<hr>" (twice) and
// "marker <16 hex digits>"; exits 0, or 2 for a bad option.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

typedef HRESULT(WINAPI* create_device_fn)(void*, UINT, HMODULE, UINT, const void*, UINT, UINT, void**, UINT*,
                                          void**);
typedef HRESULT(WINAPI* create_factory_fn)(const GUID*, void**);
typedef ULONG(WINAPI* release_fn)(void*);

// {770AAE78-F26F-4DBA-A829-253C83D1B387}
static const GUID factory1_id = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};

static void release(void* object)
{
    if (object)
        (*(release_fn**)object)[2](object);
}

static unsigned char* marker_address()
{
    auto* base = (unsigned char*)GetModuleHandleW(nullptr);
    auto* nt = (IMAGE_NT_HEADERS64*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    return base + nt->OptionalHeader.SizeOfImage - 17;
}

static void print_loaded(HMODULE module)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(module, path, MAX_PATH);
    printf("loaded %ls\n", path);
}

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* load = L"d3d11.dll";
    bool dxgi = false;
    for (int i = 1; i < argc; i++) {
        if (wcscmp(argv[i], L"--load") == 0 && i + 1 < argc) {
            load = argv[++i];
        } else if (wcscmp(argv[i], L"--dxgi") == 0) {
            dxgi = true;
        } else if (wcscmp(argv[i], L"--marker") == 0 && i + 1 < argc) {
            unsigned value = (unsigned)wcstoul(argv[++i], nullptr, 16);
            unsigned char* at = marker_address();
            DWORD old;
            VirtualProtect(at, 8, PAGE_READWRITE, &old);
            memset(at, (int)value, 8);
        } else {
            printf("fake_d3d11_caller: bad option %ls\n", argv[i]);
            return 2;
        }
    }
    if (dxgi) {
        HMODULE module = LoadLibraryW(L"dxgi.dll");
        print_loaded(module);
        auto create = module ? (create_factory_fn)(void*)GetProcAddress(module, "CreateDXGIFactory1") : nullptr;
        void* factory = nullptr;
        HRESULT hr = create ? create(&factory1_id, &factory) : E_NOTIMPL;
        printf("factory 0x%08lx\n", (unsigned long)hr);
        release(factory);
    }
    HMODULE module = LoadLibraryW(load);
    print_loaded(module);
    auto create = module ? (create_device_fn)(void*)GetProcAddress(module, "D3D11CreateDevice") : nullptr;
    for (int i = 0; i < 2; i++) {
        void* device = nullptr;
        void* context = nullptr;
        UINT level = 0;
        HRESULT hr = create ? create(nullptr, 1, nullptr, 0, nullptr, 0, 7, &device, &level, &context) : E_NOTIMPL;
        printf("device 0x%08lx\n", (unsigned long)hr);
        release(context);
        release(device);
    }
    unsigned long long marker;
    memcpy(&marker, marker_address(), 8);
    printf("marker %016llx\n", marker);
    fflush(stdout);
    return 0;
}
