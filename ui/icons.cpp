/*
 * Turns a profession and specialisation into an abbreviation or a Direct3D 11 view, and fills the
 * slot table the views come from. For icons, icons_load_all has to run first: it allocates the
 * table and hands each row of icon_rows to core_load_icon, which gets PNG bytes from a file or the
 * DLL, decodes them to BGRA and stores a texture view in the slot. Both lookups share one walk
 * over profession_rows, so text and icon agree on what matches.
 */
#include "ui/icons.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/memory.h"
#include "ui/lazy_imports.h"

#include <d3d11.h>
#include <wincodec.h>
#include <cwchar>

const profession_row profession_rows[PROFESSION_COUNT] = {
    {1, 101, {{27, 102}, {62, 119}, {65, 979}}}, {2, 103, {{18, 104}, {61, 120}, {68, 980}}},
    {3, 105, {{43, 106}, {57, 121}, {70, 981}}}, {4, 107, {{5, 108}, {55, 122}, {72, 982}}},
    {5, 109, {{7, 110}, {58, 123}, {71, 983}}},  {6, 111, {{48, 112}, {56, 124}, {67, 984}}},
    {7, 113, {{40, 114}, {59, 125}, {66, 985}}}, {8, 115, {{34, 116}, {60, 126}, {64, 986}}},
    {9, 117, {{52, 118}, {63, 127}, {69, 987}}},
};

// The slots must agree with what profession_walk computes from profession_rows: the profession for
// a core icon, 10 plus the specialisation for an elite, so e101 with elite 27 goes to 37. The
// highest slot, 82, needs a bound of at least 72; below that core_load_icon skips the icon.
const icon_row icon_rows[ICON_COUNT] = {
    {"001", 133, 1}, {"e101", 144, 37}, {"e102", 154, 72}, {"e103", 163, 75},
    {"002", 135, 2}, {"e201", 145, 28}, {"e202", 155, 71}, {"e203", 164, 78},
    {"003", 136, 3}, {"e301", 146, 53}, {"e302", 156, 67}, {"e303", 165, 80},
    {"004", 137, 4}, {"e401", 147, 15}, {"e402", 157, 65}, {"e403", 166, 82},
    {"005", 139, 5}, {"e501", 148, 17}, {"e502", 158, 68}, {"e503", 167, 81},
    {"006", 140, 6}, {"e601", 149, 58}, {"e602", 159, 66}, {"e603", 168, 77},
    {"007", 141, 7}, {"e701", 151, 50}, {"e702", 160, 69}, {"e703", 169, 76},
    {"008", 142, 8}, {"e801", 152, 44}, {"e802", 161, 70}, {"e803", 170, 74},
    {"009", 143, 9}, {"e901", 153, 62}, {"e902", 162, 73}, {"e903", 171, 79},
};

// Length of the icon table, which carries no length itself. Zero until icons_load_all sets it, so
// the range checks before that reject every slot.
static u32 icon_slots;

// The walk both lookups share: the text id and slot, or 0 for "???".
static u32 profession_walk(u32 profession, u32 specialisation, u32* slot)
{
    for (const profession_row& row : profession_rows) {
        // Elites match whatever profession was asked for: profession 5 with specialisation 27
        // matches in row 1 and gives text 102, slot 37. The reverse fails: profession 1 with 61
        // stops at row 1, before row 2 that lists 61, and returns 0.
        for (const profession_elite& e : row.elites)
            if (e.specialisation == specialisation) {
                *slot = ICON_ELITE_SLOT_BASE + specialisation;
                return e.text_id;
            }
        if (row.profession == profession) {
            if (specialisation != 0)
                return 0;
            *slot = row.profession;
            return row.text_id;
        }
    }
    return 0;
}

const char* prof_abbrev(u32 profession, u32 specialisation, const char* const* texts)
{
    u32 slot;
    u32 id = profession_walk(profession, specialisation, &slot);
    const char* text = id && texts ? texts[id] : nullptr;
    return text ? text : PROFESSION_UNKNOWN_TEXT;
}

ID3D11ShaderResourceView* prof_icon(u32 profession, u32 specialisation)
{
    auto** table = (ID3D11ShaderResourceView**)__atomic_load_n(&g_core.appearance.icon_table, __ATOMIC_ACQUIRE);
    if (!table || specialisation + ICON_ELITE_SLOT_BASE >= icon_slots)
        return nullptr;
    u32 slot = 0;
    if (!profession_walk(profession, specialisation, &slot) || slot >= icon_slots)
        return nullptr;
    return table[slot];
}

u32 icons_slot_count()
{
    return icon_slots;
}

// ---- reading the bytes ---------------------------------------------------------------------

// The icon's PNG bytes: the file whole (*owned set, mem_free them), else the
// resource's (the module's memory). Null when neither exists.
static const u8* icon_bytes(core* c, u32 resource_id, const char* name, u32* size, bool* owned)
{
    *owned = false;
    wchar_t path[MAX_PATH] = {};
    if (c->addon_folder)
        swprintf(path, MAX_PATH, L"%ls\\icons\\%hs.png", c->addon_folder, name);
    HANDLE file = path[0] ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                          : INVALID_HANDLE_VALUE;
    // Once the file opens, it decides the result: an empty, oversized or partly read file gives
    // null, and the built-in resource is not tried.
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER length = {};
        u8* bytes = nullptr;
        DWORD read = 0;
        if (GetFileSizeEx(file, &length) && length.QuadPart > 0 && length.QuadPart < 0x7FFFFFFF) {
            bytes = (u8*)mem_alloc((size_t)length.QuadPart);
            if (!ReadFile(file, bytes, (DWORD)length.QuadPart, &read, nullptr) || read != (DWORD)length.QuadPart) {
                mem_free(bytes);
                bytes = nullptr;
            }
        }
        CloseHandle(file);
        *size = read;
        *owned = bytes != nullptr;
        return bytes;
    }
    if (!resource_id)
        return nullptr;
    HMODULE module = g_dll.module_handle;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resource_id), "PNG");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    // This memory belongs to the loaded module and is not freed, which is why owned stays false on
    // this path.
    const void* data = loaded ? LockResource(loaded) : nullptr;
    *size = found ? SizeofResource(module, found) : 0;
    return data && *size ? (const u8*)data : nullptr;
}

// ---- decoding ------------------------------------------------------------------------------------

template <typename T> static void release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// The imaging factory: the second version, else the first where that is
// not registered, with COM started on this thread when it was not.
static IWICImagingFactory* wic_factory()
{
    IWICImagingFactory* factory = nullptr;
    // The second round serves a thread without COM: the first reports that, COM is started, and
    // creation is tried again. If the second reports it too, the result is null.
    for (u32 attempt = 0; attempt < 2; attempt++) {
        HRESULT hr = lazy_co_create_instance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IWICImagingFactory, (void**)&factory);
        if (hr == REGDB_E_CLASSNOTREG)
            hr = lazy_co_create_instance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, (void**)&factory);
        if (hr != CO_E_NOTINITIALIZED)
            return SUCCEEDED(hr) ? factory : nullptr;
        lazy_co_initialize();
    }
    return nullptr;
}

// The image as BGRA rows of width × 4 bytes (mem_free it), or null.
static u8* icon_decode(const u8* bytes, u32 size, u32* width, u32* height)
{
    IWICImagingFactory* factory = wic_factory();
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    u8* pixels = nullptr;
    UINT w = 0, h = 0;
    // Each step needs the objects made before it, and the chain stops at the first failure; the
    // pointers start null, so the releases below suit any stopping point. The side limit also
    // bounds the allocation: 512 × 512 × 4 is 1048576 bytes, far from overflowing 32 bits.
    if (factory && SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory((BYTE*)bytes, size)) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) && w && h &&
        w <= ICON_MAX_SIDE && h <= ICON_MAX_SIDE && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom))) {
        u32 bytes_needed = w * h * 4;
        pixels = (u8*)mem_alloc(bytes_needed);
        if (FAILED(converter->CopyPixels(nullptr, w * 4, bytes_needed, pixels))) {
            mem_free(pixels);
            pixels = nullptr;
        }
    }
    // The stream reads the caller's buffer in place, so everything that uses it is released here,
    // before core_load_icon frees the bytes.
    release(converter);
    release(frame);
    release(decoder);
    release(stream);
    release(factory);
    *width = w;
    *height = h;
    return pixels;
}

void core_load_icon(core* c, u32 resource_id, u32 slot, const char* name)
{
    auto** table = (ID3D11ShaderResourceView**)c->appearance.icon_table;
    ID3D11Device* device = c->render.d3d_device;
    if (!table || slot >= icon_slots || !device)
        return;
    u32 size = 0;
    bool owned = false;
    const u8* bytes = icon_bytes(c, resource_id, name, &size, &owned);
    u32 w = 0, h = 0;
    u8* pixels = bytes ? icon_decode(bytes, size, &w, &h) : nullptr;
    if (owned)
        mem_free((void*)bytes);
    if (!pixels)
        return;
    D3D11_TEXTURE2D_DESC d = {};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DYNAMIC;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    // Rows are packed without padding, as icon_decode wrote them: an icon 32 pixels wide has a
    // pitch of 128 bytes.
    D3D11_SUBRESOURCE_DATA initial = {pixels, w * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    if (SUCCEEDED(device->CreateTexture2D(&d, &initial, &texture)) && texture) {
        D3D11_SHADER_RESOURCE_VIEW_DESC v = {};
        v.Format = d.Format;
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        v.Texture2D.MostDetailedMip = 0;
        v.Texture2D.MipLevels = 1;
        ID3D11ShaderResourceView* view = nullptr;
        if (SUCCEEDED(device->CreateShaderResourceView(texture, &v, &view)))
            table[slot] = view;
        // The view holds its own reference to the texture, so this drops just the local one; when
        // no view was made, it frees the texture.
        texture->Release();
    }
    mem_free(pixels);
}

void icons_load_all(core* c, u32 bound)
{
    // Once a table exists, another call changes nothing, whatever its bound. With a bound of 0 no
    // table is made.
    if (c->appearance.icon_table || !bound)
        return;
    // The highest index is 10 + bound, hence 11 more than the bound: 82 gives 93 slots, 0 to 92.
    icon_slots = bound + ICON_TABLE_EXTRA_SLOTS;
    void* table = mem_alloc(icon_slots * sizeof(ID3D11ShaderResourceView*));
    // core_load_icon takes the table from the core and checks slots against icon_slots, so both
    // must be set before the loop.
    c->appearance.icon_table = table;
    for (const icon_row& icon : icon_rows)
        core_load_icon(c, icon.resource_id, icon.slot, icon.name);
    __atomic_store_n(&c->appearance.icon_table, table, __ATOMIC_RELEASE);
}
