// Profession names and icons: the abbreviation and icon walks, the 36
// icons from the built-in resources with a file of the icons folder taking
// one's place (read back from the texture), files of other pixel formats,
// too large or broken, and the table made on the first frame that can.
#include "combat/combat_context.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "support/overlay_world.h"
#include "support/test_files.h"
#include "ui/icons.h"

#include <d3d11.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Returns the text table of g_core, allocating it and filling it with the defaults on the first
// call only. The pointer is stored before lang_defaults() runs because that call takes no argument
// and has to find the table through g_core.
const char* const* texts()
{
    if (!g_core.lang_table) {
        g_core.lang_table = (const char**)mem_alloc(LANG_TABLE_SIZE * sizeof(char*));
        lang_defaults();
    }
    return g_core.lang_table;
}

TEST(prof_abbrev, walks_the_professions_in_order_with_lower_professions_elites_first)
{
    struct {
        u32 profession, specialisation;
        const char* text;
    } cases[] = {
        {5, 27, "Dgh"}, // an elite of profession 1 matches before profession 5's own row
        {1, 18, "???"}, // profession 1's row comes before profession 2's elite
        {0, 0, "???"},  {0, 62, "Fbd"}, {1, 0, "Gdn"},  {1, 27, "Dgh"}, {2, 18, "Brs"},
        {9, 0, "Rev"},  {9, 69, "Vin"}, {8, 64, "Har"}, {10, 0, "???"}, {4, 5, "Dru"},
        {4, 99, "???"}, {3, 70, "Mec"},
    };
    for (auto& k : cases)
        EXPECT_STREQ(prof_abbrev(k.profession, k.specialisation, texts()), k.text)
            << k.profession << "/" << k.specialisation;
}

TEST(prof_icon, is_null_while_the_table_is_not_loaded)
{
    // Has to run before the icons tests below, which fill this table in the shared g_core and
    // leave it filled. The assertion ends the test at once if that order is ever changed.
    ASSERT_EQ(g_core.appearance.icon_table, nullptr);
    EXPECT_EQ(prof_icon(1, 0), nullptr);
    EXPECT_EQ(prof_icon(1, 27), nullptr);
}

// ---- PNG files of the tests' own ---------------------------------------------------------

void be32(std::vector<u8>& out, u32 v)
{
    // Most significant byte first, as PNG stores its integers: 12 becomes 00 00 00 0C. The counter
    // is signed so that the step from 0 to -8 ends the loop.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back((u8)(v >> s));
}

void png_chunk(std::vector<u8>& out, const char* kind, const std::vector<u8>& body)
{
    // The length counts the body alone, while the checksum below covers the four kind bytes and
    // the body. That is why the two are joined in one buffer first.
    be32(out, (u32)body.size());
    std::vector<u8> typed(kind, kind + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be32(out, (u32)crc32(0, typed.data(), (uInt)typed.size()));
}

// A w × h PNG of one colour: colour type 2 (RGB), 6 (RGBA) or 3 (palette),
// at depth 8 or (RGB) 16.
std::vector<u8> png_solid(u32 w, u32 h, u8 colour_type, u8 depth, u8 r, u8 g, u8 b)
{
    std::vector<u8> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> header;
    be32(header, w);
    be32(header, h);
    // After depth and colour type come the compression, filter and interlace methods, all 0:
    // deflate, the standard filters and no interlacing.
    header.insert(header.end(), {depth, colour_type, 0, 0, 0});
    png_chunk(out, "IHDR", header);
    // Index 0 is black and index 1 is the wanted colour. The pixels below all use index 1, so a
    // loader that ignored the indices would not produce the expected colour. The palette must
    // precede the image data.
    if (colour_type == 3)
        png_chunk(out, "PLTE", {0, 0, 0, r, g, b});
    std::vector<u8> raw;
    for (u32 y = 0; y < h; y++) {
        // Each row starts with its filter type; 0 means the bytes are stored unfiltered. A 12 × 12
        // RGBA image therefore has 12 × (1 + 48) = 588 raw bytes.
        raw.push_back(0);
        for (u32 x = 0; x < w; x++) {
            if (colour_type == 3) {
                raw.push_back(1);
            } else if (depth == 16) {
                // Repeating the byte gives the exact 16-bit equivalent of the 8-bit value: 10
                // becomes 0x0A0A, or 2570 = 10 × 257, which scales back to 10.
                raw.insert(raw.end(), {r, r, g, g, b, b});
            } else {
                raw.insert(raw.end(), {r, g, b});
                if (colour_type == 6)
                    raw.push_back(255);
            }
        }
    }
    // Starts as the upper limit for the packed data; compress() overwrites it with the real
    // length, and the buffer is then cut to that.
    uLongf packed_size = compressBound((uLong)raw.size());
    std::vector<u8> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), (uLong)raw.size());
    packed.resize(packed_size);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// ---- loading -----------------------------------------------------------------------------------------

struct icons : ::testing::Test {
    // Static, so that one device and one folder serve the whole suite: the second test goes on
    // using the table and the views the first one loaded.
    static ID3D11Device* device;
    static ID3D11DeviceContext* context;
    static std::wstring game, folder;

    static void SetUpTestSuite()
    {
        D3D_FEATURE_LEVEL level;
        HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       &device, &level, &context);
        ASSERT_EQ(hr, S_OK) << std::hex << hr;
        // The add-on folder of a game folder of the test's own.
        game = test_file_path(L"game");
        // Clears what an earlier run may have left, since a stale file in the icons folder could
        // take the place of a built-in icon.
        test_folder_remove(game);
        folder = game + L"\\addons\\kelvra";
        // Parents come before children because CreateDirectoryW makes only the last level of a
        // path.
        for (const std::wstring& f : {game, game + L"\\addons", folder, folder + L"\\icons"})
            CreateDirectoryW(f.c_str(), nullptr);
        // The loaders are handed only g_core, so the folder and the device must both be in it
        // before the first load.
        g_core.addon_folder = (wchar_t*)mem_alloc(CORE_PATH_CHARS * sizeof(wchar_t));
        wcscpy(g_core.addon_folder, folder.c_str());
        g_core.render.d3d_device = device;
    }
    static void TearDownTestSuite() { test_folder_remove(game); }

    static void icon_file(const char* name, const std::vector<u8>& bytes)
    {
        std::wstring path = folder + L"\\icons\\" + std::wstring(name, name + strlen(name)) + L".png";
        // Replaces a file of the same name. It is opened without sharing, so it must be closed
        // again before a loader can read it. Empty bytes leave a file of length zero.
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(f);
    }
    static ID3D11ShaderResourceView** table() { return (ID3D11ShaderResourceView**)g_core.appearance.icon_table; }
    // The texel at (x, y) of the view's texture, and its size.
    static overlay_pixel texel(ID3D11ShaderResourceView* view, u32 x, u32 y, u32* w = nullptr, u32* h = nullptr)
    {
        ID3D11Resource* resource = nullptr;
        // GetResource adds a reference, which is released below once the pixel has been read.
        view->GetResource(&resource);
        auto* texture = (ID3D11Texture2D*)resource;
        D3D11_TEXTURE2D_DESC d;
        texture->GetDesc(&d);
        if (w)
            *w = d.Width;
        if (h)
            *h = d.Height;
        overlay_pixel p = overlay_world::texture_pixel(device, context, texture, x, y);
        resource->Release();
        return p;
    }
};
ID3D11Device* icons::device;
ID3D11DeviceContext* icons::context;
std::wstring icons::game;
std::wstring icons::folder;

// Core icons sit at the profession's number and elites at specialisation + 10, as the lookups
// below show: 27 is in slot 37 and 69 in slot 79. Specialisation 105 would thus use slot 115, the
// last of the 105 + 11 = 116 slots.
#define SPECIALISATION_BOUND 105
// Profession 1's built-in disc and the test file's colour.
#define GUARDIAN_R 114
#define GUARDIAN_G 193
#define GUARDIAN_B 217

TEST_F(icons, a_file_of_the_icons_folder_replaces_its_built_in_icon_and_the_others_come_from_resources)
{
    // Written before the load, which is when the folder is consulted.
    icon_file("e101", png_solid(12, 12, 6, 8, 200, 30, 90));
    icons_load_all(&g_core, SPECIALISATION_BOUND);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(icons_slot_count(), SPECIALISATION_BOUND + 11u);
    u32 loaded = 0;
    for (const icon_row& icon : icon_rows) {
        ID3D11ShaderResourceView* view = table()[icon.slot];
        EXPECT_NE(view, nullptr) << icon.name;
        loaded += view != nullptr;
        if (!view)
            continue;
        u32 w = 0, h = 0;
        overlay_pixel centre = texel(view, 6, 6, &w, &h);
        EXPECT_EQ(w, 12u);
        EXPECT_EQ(h, 12u);
        if (icon.slot == 37) {
            EXPECT_TRUE(pixel_near(centre, 200, 30, 90, 1)) << "slot 37 is the file's";
        }
        EXPECT_EQ(centre.a, 255u);
    }
    // Together with the count of filled slots below, this shows that the rows use distinct slots:
    // two rows sharing one would be counted twice here but once there.
    EXPECT_EQ(loaded, ICON_COUNT);
    // The core icon of profession 1 is the built-in disc (its edge pixel is outside it).
    overlay_pixel disc = texel(table()[1], 3, 6);
    EXPECT_TRUE(pixel_near(disc, GUARDIAN_R, GUARDIAN_G, GUARDIAN_B, 1))
        << (int)disc.r << "," << (int)disc.g << "," << (int)disc.b;
    EXPECT_EQ(texel(table()[1], 0, 0).a, 0u) << "the corner is transparent";
    // Every other slot stays empty.
    u32 filled = 0;
    for (u32 i = 0; i < icons_slot_count(); i++)
        filled += table()[i] != nullptr;
    EXPECT_EQ(filled, ICON_COUNT);
    // The lookups now reach the table.
    EXPECT_EQ(prof_icon(1, 27), table()[37]);
    EXPECT_EQ(prof_icon(5, 27), table()[37]) << "the same walk as the abbreviation";
    EXPECT_EQ(prof_icon(1, 0), table()[1]);
    EXPECT_EQ(prof_icon(9, 69), table()[79]);
    EXPECT_EQ(prof_icon(1, 18), nullptr);
    EXPECT_EQ(prof_icon(0, 0), nullptr);
    EXPECT_EQ(prof_icon(1, SPECIALISATION_BOUND + 1), nullptr) << "past the bound";
}

TEST_F(icons, other_pixel_formats_convert_and_oversize_empty_or_broken_files_leave_the_slot_null)
{
    // Needs the table from the previous test, so this test stops here when run on its own.
    ASSERT_NE(table(), nullptr) << "loaded by the test before";
    std::vector<u8> broken = png_solid(12, 12, 6, 8, 1, 2, 3);
    // Half the file keeps a valid signature but loses the end of the image, so decoding must fail
    // partway; the garbage bytes below lack even the signature.
    broken.resize(broken.size() / 2);
    std::vector<u8> garbage(300, 0x5A);
    struct {
        const char* name;
        std::vector<u8> bytes;
        bool loads;
        u32 side;
    } cases[] = {
        {"rgb24", png_solid(12, 12, 2, 8, 10, 200, 40), true, 12},
        {"rgb48", png_solid(12, 12, 2, 16, 10, 200, 40), true, 12},
        {"palette", png_solid(12, 12, 3, 8, 10, 200, 40), true, 12},
        {"largest", png_solid(512, 512, 2, 8, 10, 200, 40), true, 512},
        {"wide", png_solid(600, 600, 6, 8, 10, 200, 40), false, 0},
        {"tall", png_solid(16, 513, 6, 8, 10, 200, 40), false, 0},
        {"broken", broken, false, 0},
        {"garbage", garbage, false, 0},
        {"empty", {}, false, 0},
    };
    const u32 slot = 2; // reloaded in turn; resource id 0: only the file
    for (auto& k : cases) {
        // The previous case's view is released and the slot cleared first; otherwise a failed load
        // could leave the old view there and look like a success.
        if (table()[slot])
            table()[slot]->Release();
        table()[slot] = nullptr;
        icon_file(k.name, k.bytes);
        core_load_icon(&g_core, 0, slot, k.name);
        ID3D11ShaderResourceView* view = table()[slot];
        EXPECT_EQ(view != nullptr, k.loads) << k.name;
        if (!view)
            continue;
        u32 w = 0, h = 0;
        overlay_pixel p = texel(view, 5, 5, &w, &h);
        // Comparing the width is enough, as the images expected to load are square.
        EXPECT_EQ(w, k.side) << k.name;
        EXPECT_TRUE(pixel_near(p, 10, 200, 40, 1)) << k.name << ": " << (int)p.r << "," << (int)p.g << "," << (int)p.b;
    }
    // No file and no resource: nothing.
    if (table()[slot])
        table()[slot]->Release();
    table()[slot] = nullptr;
    core_load_icon(&g_core, 0, slot, "absent");
    EXPECT_EQ(table()[slot], nullptr);
    // Same absent name, but now with a resource id, so the only change from the call above is the
    // fallback.
    core_load_icon(&g_core, 135, slot, "absent");
    EXPECT_NE(table()[slot], nullptr) << "the resource when the file is absent";
}

} // namespace
