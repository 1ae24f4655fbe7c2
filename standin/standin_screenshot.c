// The screenshot: the back buffer copied into a staging texture, read back
// and written as PNG through the Windows Imaging Component, which COM loads
// (ole32 is looked up at run time, so the executable imports only what the
// game does).
#define COBJMACROS
#include "standin/standin_exe.h"

#include <d3d11.h>
#include <wincodec.h>

// The interface and class ids used here, as the headers name them (their
// definitions live in libraries this executable does not link).
static const GUID id_texture2d = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
static const GUID id_wic_factory_class = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
static const GUID id_wic_factory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
static const GUID id_png_container = {0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
static const GUID id_bgra32 = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};

// These types repeat the signatures of the two ole32 functions, because GetProcAddress returns an
// untyped pointer and a wrong calling convention or parameter list would go unnoticed by the
// compiler.
typedef HRESULT(WINAPI* co_initialize_fn)(void*, DWORD);
typedef HRESULT(WINAPI* co_create_fn)(REFCLSID, IUnknown*, DWORD, REFIID, void**);

// The pixels read back: the window's size, four bytes a pixel.
#define SHOT_WIDTH_MAX 1280
#define SHOT_HEIGHT_MAX 720
static u8 shot_pixels[SHOT_WIDTH_MAX * SHOT_HEIGHT_MAX * 4];

// Returns 0 or the failing HRESULT; width and height are set only on success. The pixels are
// copied without conversion, so the back buffer must hold four bytes a pixel in the blue, green,
// red, alpha order that shot_encode declares.
static u32 shot_read(ID3D11Device* device, ID3D11DeviceContext* context, IDXGISwapChain* chain, u32* width,
                     u32* height)
{
    ID3D11Texture2D* back = 0;
    ID3D11Texture2D* staging = 0;
    HRESULT hr = IDXGISwapChain_GetBuffer(chain, 0, &id_texture2d, (void**)&back);
    if (FAILED(hr))
        return (u32)hr;
    D3D11_TEXTURE2D_DESC desc;
    ID3D11Texture2D_GetDesc(back, &desc);
    // Checked before any copying, since shot_pixels has a fixed size: 1280 * 720 * 4 = 3686400
    // bytes. Either side over its limit is refused, even if the total would fit.
    if (desc.Width > SHOT_WIDTH_MAX || desc.Height > SHOT_HEIGHT_MAX) {
        ID3D11Texture2D_Release(back);
        return (u32)E_OUTOFMEMORY;
    }
    // The CPU cannot map the back buffer itself, so a staging twin is made. Size and format stay
    // as described because CopyResource needs matching textures; bind flags must be 0 for staging
    // usage.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    hr = ID3D11Device_CreateTexture2D(device, &desc, 0, &staging);
    if (SUCCEEDED(hr)) {
        ID3D11DeviceContext_CopyResource(context, (ID3D11Resource*)staging, (ID3D11Resource*)back);
        D3D11_MAPPED_SUBRESOURCE mapped;
        // With no flags given, Map waits until the GPU has finished the copy, so the rows read
        // below are complete.
        hr = ID3D11DeviceContext_Map(context, (ID3D11Resource*)staging, 0, D3D11_MAP_READ, 0, &mapped);
        if (SUCCEEDED(hr)) {
            // The driver may pad rows, so the source advances by RowPitch and the target by the
            // bare width. At width 1000 and a pitch of 4096, row 2 is read from byte 8192 and
            // stored at byte 8000.
            for (u32 y = 0; y < desc.Height; y++)
                memcpy(shot_pixels + (u64)y * desc.Width * 4, (const u8*)mapped.pData + (u64)y * mapped.RowPitch,
                       (u64)desc.Width * 4);
            ID3D11DeviceContext_Unmap(context, (ID3D11Resource*)staging, 0);
            *width = desc.Width;
            *height = desc.Height;
        }
        ID3D11Texture2D_Release(staging);
    }
    // GetBuffer added a reference; keeping it would make a later resize of the swap chain fail.
    ID3D11Texture2D_Release(back);
    return SUCCEEDED(hr) ? 0 : (u32)hr;
}

// Writes the packed rows left in shot_pixels by shot_read. Each step runs only while hr is a
// success, so the first failure skips the rest and reaches the releases with its code intact.
static u32 shot_encode(const wchar_t* path, u32 width, u32 height)
{
    HMODULE ole = LoadLibraryW(L"ole32.dll");
    co_initialize_fn initialize = ole ? (co_initialize_fn)(void*)GetProcAddress(ole, "CoInitializeEx") : 0;
    co_create_fn create = ole ? (co_create_fn)(void*)GetProcAddress(ole, "CoCreateInstance") : 0;
    if (!initialize || !create)
        return (u32)E_NOINTERFACE;
    // The result is not checked: a thread that already has COM, even in another mode, can go on,
    // and a real failure shows up when the factory is created.
    initialize(0, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = 0;
    IWICStream* stream = 0;
    IWICBitmapEncoder* encoder = 0;
    IWICBitmapFrameEncode* frame = 0;
    IPropertyBag2* options = 0;
    HRESULT hr = create(&id_wic_factory_class, 0, CLSCTX_INPROC_SERVER, &id_wic_factory, (void**)&factory);
    if (SUCCEEDED(hr))
        hr = IWICImagingFactory_CreateStream(factory, &stream);
    if (SUCCEEDED(hr))
        hr = IWICStream_InitializeFromFilename(stream, path, GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = IWICImagingFactory_CreateEncoder(factory, &id_png_container, 0, &encoder);
    if (SUCCEEDED(hr))
        hr = IWICBitmapEncoder_Initialize(encoder, (IStream*)stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = IWICBitmapEncoder_CreateNewFrame(encoder, &frame, &options);
    if (SUCCEEDED(hr))
        hr = IWICBitmapFrameEncode_Initialize(frame, options);
    if (SUCCEEDED(hr))
        hr = IWICBitmapFrameEncode_SetSize(frame, width, height);
    // SetPixelFormat writes back the format the encoder will really use, so it gets a local copy,
    // which is then compared with the request. Without the comparison the pixels could be stored
    // under another layout.
    GUID format = id_bgra32;
    if (SUCCEEDED(hr))
        hr = IWICBitmapFrameEncode_SetPixelFormat(frame, &format);
    if (SUCCEEDED(hr) && memcmp(&format, &id_bgra32, sizeof format) != 0)
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr))
        hr = IWICBitmapFrameEncode_WritePixels(frame, height, width * 4, width * height * 4, shot_pixels);
    // The frame has to be committed before the encoder, whose commit finishes the file.
    if (SUCCEEDED(hr))
        hr = IWICBitmapFrameEncode_Commit(frame);
    if (SUCCEEDED(hr))
        hr = IWICBitmapEncoder_Commit(encoder);
    // The pointers start as null, so only objects that were really created are released, users
    // before the stream and factory they came from.
    if (options)
        IPropertyBag2_Release(options);
    if (frame)
        IWICBitmapFrameEncode_Release(frame);
    if (encoder)
        IWICBitmapEncoder_Release(encoder);
    if (stream)
        IWICStream_Release(stream);
    if (factory)
        IWICImagingFactory_Release(factory);
    return SUCCEEDED(hr) ? 0 : (u32)hr;
}

// Returns 0 on success, otherwise the HRESULT of the step that failed. The two halves pass the
// pixels through the static shot_pixels, so calls must not overlap.
u32 screenshot_write(ID3D11Device* device, ID3D11DeviceContext* context, IDXGISwapChain* chain,
                     const wchar_t* path)
{
    u32 width = 0, height = 0;
    u32 result = shot_read(device, context, chain, &width, &height);
    return result ? result : shot_encode(path, width, height);
}
