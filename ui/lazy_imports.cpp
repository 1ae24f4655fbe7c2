/*
 * Forwards calls to system functions through pointers looked up at run time, each kept in a
 * function-local static after its wrapper's first call. A failed lookup is kept as well, so later
 * calls return E_NOTIMPL without trying again.
 */
#include "ui/lazy_imports.h"

#include <d3dcompiler.h>

// The function of a system library, loaded once; null when either is missing.
static void* system_function(const wchar_t* library, const char* name)
{
    // Nothing unloads the module, so the pointers kept by the wrappers stay valid.
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? (void*)GetProcAddress(module, name) : nullptr;
}

// The cast from void* is unchecked: parameters and calling convention must match the library's
// export.
typedef HRESULT(WINAPI* d3d_compile_fn)(const void*, SIZE_T, const char*, const D3D_SHADER_MACRO*, ID3DInclude*,
                                        const char*, const char*, UINT, UINT, ID3DBlob**, ID3DBlob**);

// The renderer's calls of D3DCompile end here instead of in an import.
extern "C" HRESULT WINAPI D3DCompile(const void* data, SIZE_T size, const char* file, const D3D_SHADER_MACRO* defines,
                                     ID3DInclude* include, const char* entry, const char* target, UINT flags,
                                     UINT effect_flags, ID3DBlob** shader, ID3DBlob** errors)
{
    static auto compile = (d3d_compile_fn)system_function(L"d3dcompiler_47.dll", "D3DCompile");
    // Neither shader nor errors is written on this path.
    if (!compile)
        return E_NOTIMPL;
    return compile(data, size, file, defines, include, entry, target, flags, effect_flags, shader, errors);
}

typedef HRESULT(WINAPI* co_create_instance_fn)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
typedef HRESULT(WINAPI* co_initialize_fn)(void*);

HRESULT lazy_co_create_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    static auto create = (co_create_instance_fn)system_function(L"ole32.dll", "CoCreateInstance");
    return create ? create(clsid, outer, context, iid, out) : E_NOTIMPL;
}

HRESULT lazy_co_initialize()
{
    static auto initialize = (co_initialize_fn)system_function(L"ole32.dll", "CoInitialize");
    // COM is set up per thread, so this must precede lazy_co_create_instance on the same thread.
    return initialize ? initialize(nullptr) : E_NOTIMPL;
}
