// System libraries the overlay needs only once it draws: the shader
// compiler (for the renderer's two shaders) and COM (for decoding the
// icons). They are looked up on first use rather than imported, so that
// loading the DLL into the game loads neither them nor what they pull in
// (the compiler brings Wine's whole Direct3D stack) before the game's own
// graphics start.
#pragma once

#include "runtime/types.h"

#include <objbase.h>

// CoCreateInstance and CoInitialize of ole32.dll; E_NOTIMPL (and nothing
// created) when the library or the function cannot be found.
HRESULT lazy_co_create_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
HRESULT lazy_co_initialize();
