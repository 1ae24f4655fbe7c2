// A picture of a headless ImGui frame: the last frame's draw data filled
// into pixels on the processor (triangles, the font atlas, the clip
// rectangles, alpha blending) and written as PNG through the Windows
// Imaging Component. Only for showing what a window looks like, as the
// demo does; tests read the frame's text and items instead.
#pragma once

#include <imgui.h>
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace imgui_png_detail {

// A pixel block in ImGui's own coordinates: x0, y0 is the position of its top left pixel and may
// be negative, so position x lands in column x - x0. Rows follow each other without padding, which
// the index 3 * (row * width + column) relies on.
struct canvas {
    int x0, y0, width, height;
    std::vector<float> rgb; // 3 floats a pixel, 0..1
};

// Twice the signed area of the triangle a, b, (x, y): zero on the line through a and b, with
// opposite signs on its two sides.
inline float edge(const ImVec2& a, const ImVec2& b, float x, float y)
{
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// Red sits in the lowest byte, so 0xFF0000FF comes out as 1, 0, 0, 1: opaque red.
inline void channels(ImU32 c, float out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = (float)((c >> (8 * i)) & 0xFF) / 255.0f; // r, g, b, a
}

inline void triangle(canvas* cv, const ImDrawVert* v[3], const ImVec4& clip, const unsigned char* atlas, int aw,
                     int ah)
{
    float area = edge(v[0]->pos, v[1]->pos, v[2]->pos.x, v[2]->pos.y);
    // A triangle without area covers no pixel, and the weights below divide by this area.
    if (std::fabs(area) < 1e-6f)
        return;
    // The triangle's bounding box, cut to the clip rectangle and the canvas. It only narrows the
    // loops; the tests on each pixel decide what is drawn.
    float lo_x = std::max({std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), clip.x, (float)cv->x0});
    float hi_x = std::min({std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), clip.z, (float)(cv->x0 + cv->width)});
    float lo_y = std::max({std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}), clip.y, (float)cv->y0});
    float hi_y = std::min({std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}), clip.w, (float)(cv->y0 + cv->height)});
    float c[3][4];
    for (int i = 0; i < 3; i++)
        channels(v[i]->col, c[i]);
    for (int y = (int)std::floor(lo_y); y < (int)std::ceil(hi_y); y++) {
        for (int x = (int)std::floor(lo_x); x < (int)std::ceil(hi_x); x++) {
            // Pixels are sampled at their centres and the clip's far sides are excluded: a clip
            // from 10 to 20 takes pixels 10 (10.5) to 19 (19.5), so clips that touch share no
            // pixel.
            float px = x + 0.5f, py = y + 0.5f;
            if (px < clip.x || px >= clip.z || py < clip.y || py >= clip.w)
                continue;
            // Each weight is the share of the area opposite its vertex. The area keeps its sign,
            // so inside points get positive weights for either winding.
            float w0 = edge(v[1]->pos, v[2]->pos, px, py) / area;
            float w1 = edge(v[2]->pos, v[0]->pos, px, py) / area;
            float w2 = 1.0f - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0)
                continue;
            float u = w0 * v[0]->uv.x + w1 * v[1]->uv.x + w2 * v[2]->uv.x;
            float t = w0 * v[0]->uv.y + w1 * v[1]->uv.y + w2 * v[2]->uv.y;
            // The nearest texel, without filtering. A coordinate of exactly 1 would give column
            // aw, one past the last, hence the clamp.
            int tx = std::clamp((int)(u * aw), 0, aw - 1), ty = std::clamp((int)(t * ah), 0, ah - 1);
            const unsigned char* texel = atlas + 4 * ((size_t)ty * aw + tx);
            float colour[4];
            for (int i = 0; i < 4; i++)
                colour[i] = (w0 * c[0][i] + w1 * c[1][i] + w2 * c[2][i]) * texel[i] / 255.0f;
            int cx = x - cv->x0, cy = y - cv->y0;
            if (cx < 0 || cy < 0 || cx >= cv->width || cy >= cv->height)
                continue;
            float* out = &cv->rgb[3 * ((size_t)cy * cv->width + cx)];
            // Colours are not premultiplied, so alpha is applied here: white at alpha 0.5 over
            // 0.12 gives 0.5 + 0.06 = 0.56. The result depends on what is already there, so
            // triangles must come in draw order.
            for (int i = 0; i < 3; i++)
                out[i] = colour[i] * colour[3] + out[i] * (1.0f - colour[3]);
        }
    }
}

// Written by the COM classes of the Windows Imaging Component. Returns an
// HRESULT.
inline HRESULT png_write(const wchar_t* path, int width, int height, const std::vector<BYTE>& bgra)
{
    static const GUID wic_factory_class = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
    static const GUID wic_factory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
    static const GUID png_container = {0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
    static const GUID bgra32 = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    // From here each step runs only if all before it succeeded; the first failure skips to the
    // releases and is what the caller gets.
    HRESULT hr = CoCreateInstance(wic_factory_class, nullptr, CLSCTX_INPROC_SERVER, wic_factory, (void**)&factory);
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromFilename(path, GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(png_container, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, nullptr);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(width, height);
    // A copy that can be changed, since SetPixelFormat writes back the format the encoder chose.
    GUID format = bgra32;
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(height, width * 4, (UINT)bgra.size(), (BYTE*)bgra.data());
    // The frame has to be committed before its encoder.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    // Reached on failure too, where pointers of steps that never ran are still null.
    if (frame)
        frame->Release();
    if (encoder)
        encoder->Release();
    if (stream)
        stream->Release();
    if (factory)
        factory->Release();
    return hr;
}

} // namespace imgui_png_detail

// Writes the last rendered frame (ImGui::Render done), cut to the windows it
// drew plus a margin, over a dark background, as PNG. The font atlas is the
// RGBA32 one of the current context (GetTexDataAsRGBA32). Returns an HRESULT.
inline HRESULT imgui_frame_png(const wchar_t* path, int margin = 16)
{
    using namespace imgui_png_detail;
    ImDrawData* data = ImGui::GetDrawData();
    unsigned char* atlas = nullptr;
    int aw = 0, ah = 0;
    // The pixels belong to the atlas and are not freed here.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
    if (!data || !data->Valid || !atlas)
        return E_FAIL;
    // The bounds start inside out, so a frame without vertices leaves hi_x below lo_x and fails
    // below.
    float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
    for (int l = 0; l < data->CmdListsCount; l++)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            lo_x = std::min(lo_x, v.pos.x), hi_x = std::max(hi_x, v.pos.x);
            lo_y = std::min(lo_y, v.pos.y), hi_y = std::max(hi_y, v.pos.y);
        }
    if (hi_x < lo_x)
        return E_FAIL;
    canvas cv;
    // With a margin of 16, vertices from 10.4 to 99.2 give x0 = 10 - 16 = -6 and a width of 100 +
    // 16 + 6 = 122.
    cv.x0 = (int)std::floor(lo_x) - margin;
    cv.y0 = (int)std::floor(lo_y) - margin;
    cv.width = (int)std::ceil(hi_x) + margin - cv.x0;
    cv.height = (int)std::ceil(hi_y) + margin - cv.y0;
    cv.rgb.assign((size_t)cv.width * cv.height * 3, 0.12f);
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback)
                continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert* v[3];
                // Indices count from the command's own first vertex: index 5 with a VtxOffset of
                // 100 is vertex 105 of the list.
                for (int k = 0; k < 3; k++)
                    v[k] = &list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i + k]];
                triangle(&cv, v, cmd.ClipRect, atlas, aw, ah);
            }
        }
    }
    std::vector<BYTE> bgra((size_t)cv.width * cv.height * 4);
    for (size_t p = 0; p < (size_t)cv.width * cv.height; p++) {
        // 2 - i swaps red and blue into the BGRA order png_write declares; the background's 0.12
        // becomes 31.
        for (int i = 0; i < 3; i++)
            bgra[4 * p + (2 - i)] = (BYTE)std::clamp((int)std::lround(cv.rgb[3 * p + i] * 255.0f), 0, 255);
        bgra[4 * p + 3] = 255;
    }
    return png_write(path, cv.width, cv.height, bgra);
}
