// The recording extension: a real extension DLL, built with the same Dear
// ImGui 1.86 as the host, that records every call the host makes into it
// (thread and copied arguments) in the shared-memory ring of
// recorder_ring.h, and draws a small window with the host's ImGui context
// and allocator.
//
// A side file next to the DLL, its full path + ".ini" (section [recorder]),
// sets what this copy is and does; every key may be left out:
//   signature=N           the table's signature (default 0x5EC0DE01)
//   name=TEXT             the table's name (default "recorder")
//   table_size=N          the table's size field (default 192)
//   callbacks=MASK        which callbacks the table sets, bit (1 << kind) of
//                         recorder_kind (default all)
//   draw=0|1              the per-frame callback draws its window (default 1)
//   window_from, window_to   the window-message callback returns window_to
//                         for message window_from, else the message
//   hotkey_from, hotkey_to   the same for the hotkey callback
//   update_url=TEXT       what get_update_url returns (default null)
//   sleep_in=KIND, sleep_ms=N   the callback of that kind sleeps first
//   block_in=KIND, block_event=NAME   the callback of that kind waits for the
//                         named event (at most 120 s): a call that does not
//                         return until the test lets it
//   remove_in=KIND, remove_signature=N   the callback of that kind calls the
//                         host's removeextension2 (default: its own signature)
//   init_value=N, init_size=N   what init writes through its two pointers
//   wait_event=NAME       init waits (at most 60 s) for this named event
//   summary=1             its release function writes what it received to
//                         the DLL's path + ".calls.txt": a line per kind of
//                         call with its count, then the last skill name and
//                         the last source and target names of a combat call,
//                         and how late the area combat calls with an event
//                         came after it was queued (its time field, a
//                         multimedia-timer stamp): least and most ms
//   text_log=1            the per-frame callback reads back the text the
//                         host's windows drew in that frame; the release
//                         writes the last frame's to the DLL's path +
//                         ".text.txt": per window "# name", then its rows
//                         (the name is the one ImGui stored when it made the
//                         window; a "###" title that changed since, such as
//                         the details window's time, reads right only in the
//                         title bar's row)
// Built twice: the v2 build (RECORDER_BUILD "v2") is the update a v1 copy
// downloads; it never offers an update itself.
#include "extensions/extension_delivery.h"
#include "extensions/extension_table.h"
#include "recorder_ring.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#ifndef RECORDER_BUILD
#define RECORDER_BUILD "v1"
#endif

#define EXPORT extern "C" __declspec(dllexport)

namespace {

struct recorder_settings {
    uint32_t signature = 0x5EC0DE01;
    char name[64] = "recorder";
    uint32_t table_size = EXTENSION_SLOT_BYTES;
    uint32_t callbacks = 0xFFFFFFFF;
    uint32_t draw = 1;
    uint32_t window_from = 0, window_to = 0, hotkey_from = 0, hotkey_to = 0;
    wchar_t update_url[1024] = {};
    uint32_t sleep_in = 0, sleep_ms = 0;
    uint32_t block_in = 0;
    wchar_t block_event[128] = {};
    uint32_t remove_in = 0, remove_signature = 0;
    uint64_t init_value = 0;
    uint32_t init_size = 0;
    wchar_t wait_event[128] = {};
    uint32_t summary = 0;
    uint32_t text_log = 0;
};

HMODULE self;
HANDLE ring_mapping;
recorder_ring* ring;
recorder_settings cfg;
bool cfg_read;
extension_exports table;
HMODULE host;
void* (*host_malloc)(size_t);
void (*host_free)(void*);
volatile LONG calls;
// For the summary: calls by kind, and the last combat call's texts.
volatile LONG kind_counts[REC_DLLMAIN_DETACH + 1];
char last_skill[RECORDER_TEXT_BYTES], last_source[RECORDER_TEXT_BYTES], last_target[RECORDER_TEXT_BYTES];
// Area combat calls with an event: least and most ms since it was queued.
volatile LONG late_count, late_least = 0x7FFFFFFF, late_most;
// The text the host's windows drew in the last frame (text_log=1).
#define FRAME_TEXT_BYTES (256 * 1024)
char frame_text[FRAME_TEXT_BYTES];

void* imgui_allocate(size_t size, void*)
{
    return host_malloc(size);
}

void imgui_release(void* block, void*)
{
    host_free(block);
}

void settings_read()
{
    if (cfg_read)
        return;
    cfg_read = true;
    wchar_t file[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(self, file, MAX_PATH);
    wcscpy(file + n, L".ini");
    const wchar_t* s = L"recorder";
    cfg.signature = GetPrivateProfileIntW(s, L"signature", cfg.signature, file);
    wchar_t wide[256];
    if (GetPrivateProfileStringW(s, L"name", L"", wide, 256, file))
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, cfg.name, sizeof cfg.name, nullptr, nullptr);
    cfg.table_size = GetPrivateProfileIntW(s, L"table_size", cfg.table_size, file);
    if (GetPrivateProfileStringW(s, L"callbacks", L"", wide, 256, file))
        cfg.callbacks = (uint32_t)wcstoul(wide, nullptr, 0);
    cfg.draw = GetPrivateProfileIntW(s, L"draw", cfg.draw, file);
    cfg.window_from = GetPrivateProfileIntW(s, L"window_from", 0, file);
    cfg.window_to = GetPrivateProfileIntW(s, L"window_to", 0, file);
    cfg.hotkey_from = GetPrivateProfileIntW(s, L"hotkey_from", 0, file);
    cfg.hotkey_to = GetPrivateProfileIntW(s, L"hotkey_to", 0, file);
    GetPrivateProfileStringW(s, L"update_url", L"", cfg.update_url, 1024, file);
    cfg.sleep_in = GetPrivateProfileIntW(s, L"sleep_in", 0, file);
    cfg.sleep_ms = GetPrivateProfileIntW(s, L"sleep_ms", 0, file);
    cfg.block_in = GetPrivateProfileIntW(s, L"block_in", 0, file);
    GetPrivateProfileStringW(s, L"block_event", L"", cfg.block_event, 128, file);
    cfg.remove_in = GetPrivateProfileIntW(s, L"remove_in", 0, file);
    cfg.remove_signature = GetPrivateProfileIntW(s, L"remove_signature", cfg.signature, file);
    if (GetPrivateProfileStringW(s, L"init_value", L"", wide, 256, file))
        cfg.init_value = wcstoull(wide, nullptr, 0);
    cfg.init_size = GetPrivateProfileIntW(s, L"init_size", 0, file);
    GetPrivateProfileStringW(s, L"wait_event", L"", cfg.wait_event, 128, file);
    cfg.summary = GetPrivateProfileIntW(s, L"summary", 0, file);
    cfg.text_log = GetPrivateProfileIntW(s, L"text_log", 0, file);
}

recorder_record* record(uint32_t kind, uint32_t* index)
{
    if (!ring)
        ring = recorder_ring_open(GetCurrentProcessId(), &ring_mapping);
    if (!ring)
        return nullptr;
    recorder_record* r = recorder_begin(ring, index);
    r->kind = kind;
    r->thread = GetCurrentThreadId();
    r->signature = cfg.signature;
    r->module = (uint64_t)self;
    strcpy(r->build, RECORDER_BUILD);
    InterlockedIncrement(&calls);
    if (kind <= REC_DLLMAIN_DETACH)
        InterlockedIncrement(&kind_counts[kind]);
    return r;
}

void record_done(recorder_record* r, uint32_t index)
{
    if (r)
        recorder_commit(r, index);
}

// A record without arguments.
void record_call(uint32_t kind)
{
    uint32_t index = 0;
    recorder_record* r = record(kind, &index);
    record_done(r, index);
}

// The side file's behaviour for a callback of this kind; a second record
// (phase 1) tells the test that the callback went on afterwards.
void behave(uint32_t kind)
{
    bool acted = false;
    uint64_t removed = 0;
    if (cfg.sleep_in == kind && cfg.sleep_ms) {
        Sleep(cfg.sleep_ms);
        acted = true;
    }
    if (cfg.block_in == kind && cfg.block_event[0]) {
        HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, cfg.block_event);
        if (gate) {
            WaitForSingleObject(gate, 120000);
            CloseHandle(gate);
        }
        acted = true;
    }
    if (cfg.remove_in == kind) {
        auto remove = (HMODULE(*)(uint32_t))(void*)GetProcAddress(host, "removeextension2");
        if (remove)
            removed = (uint64_t)remove(cfg.remove_signature);
        acted = true;
    }
    if (!acted)
        return;
    uint32_t index = 0;
    recorder_record* r = record(kind, &index);
    if (!r)
        return;
    r->phase = 1;
    r->args[0] = removed;
    record_done(r, index);
}

void agent_copy(recorder_agent* to, const agent_info* from)
{
    memcpy(to->raw, from, sizeof to->raw);
    to->name_pointer = (uint64_t)from->name;
    recorder_text(to->name, from->name);
}

void combat_record(uint32_t kind, combat_event* event, agent_info* source, agent_info* target, const char* skill,
                   uint64_t id, uint64_t revision)
{
    uint32_t index = 0;
    recorder_record* r = record(kind, &index);
    if (r) {
        r->args[0] = (uint64_t)event;
        r->args[1] = (uint64_t)source;
        r->args[2] = (uint64_t)target;
        r->args[3] = (uint64_t)skill;
        r->args[4] = id;
        r->args[5] = revision;
        recorder_text(r->text, skill);
        recorder_text(last_skill, skill);
        recorder_text(last_source, source ? source->name : nullptr);
        recorder_text(last_target, target ? target->name : nullptr);
        if (event && kind == REC_COMBAT) {
            // The event's time is the host's multimedia-timer stamp at queueing.
            LONG late = (LONG)(timeGetTime() - (uint32_t)*(const uint64_t*)event);
            InterlockedIncrement(&late_count);
            for (LONG least = late_least; late < least; least = late_least)
                InterlockedCompareExchange(&late_least, late, least);
            for (LONG most = late_most; late > most; most = late_most)
                InterlockedCompareExchange(&late_most, late, most);
        }
        if (event) {
            r->event_present = 1;
            memcpy(r->event, event, sizeof r->event);
        }
        if (source) {
            r->source_present = 1;
            agent_copy(&r->source, source);
        }
        if (target) {
            r->target_present = 1;
            agent_copy(&r->target, target);
        }
    }
    record_done(r, index);
    behave(kind);
}

uint32_t message_record(uint32_t kind, HWND window, uint32_t message, WPARAM wparam, LPARAM lparam, uint32_t from,
                        uint32_t to)
{
    uint32_t result = from && message == from ? to : message;
    uint32_t index = 0;
    recorder_record* r = record(kind, &index);
    if (r) {
        r->args[0] = (uint64_t)window;
        r->args[1] = message;
        r->args[2] = wparam;
        r->args[3] = (uint64_t)lparam;
        r->args[4] = result;
    }
    record_done(r, index);
    behave(kind);
    return result;
}

uint32_t on_window(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    return message_record(REC_WINDOW, window, message, wparam, lparam, cfg.window_from, cfg.window_to);
}

uint32_t on_hotkey(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    return message_record(REC_HOTKEY, window, message, wparam, lparam, cfg.hotkey_from, cfg.hotkey_to);
}

void on_combat(combat_event* event, agent_info* source, agent_info* target, const char* skill, uint64_t id,
               uint64_t revision)
{
    combat_record(REC_COMBAT, event, source, target, skill, id, revision);
}

void on_combat_local(combat_event* event, agent_info* source, agent_info* target, const char* skill, uint64_t id,
                     uint64_t revision)
{
    combat_record(REC_COMBAT_LOCAL, event, source, target, skill, id, revision);
}

// The text the host's windows drew this frame, read back from their draw
// lists (the host draws them before it calls the extensions' frames): a
// quad of four vertices whose texture corners are a glyph's is that glyph.
// Per window, its name and then its glyphs by rows in x order, a blank
// where a gap of half a line or more lies between two glyphs. A glyph's
// row is the top of the line it was drawn on: its quad's top less the
// glyph's own offset below that line, so that "." and "," (whose quads
// start lower) stay in the row of the digits around them.
struct drawn_glyph {
    float row, x, right;
    unsigned codepoint;
};
struct known_glyph {
    unsigned codepoint;
    float offset; // the glyph's top below its line's top, in pixels
};

void frame_text_capture()
{
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || !g->IO.Fonts)
        return;
    std::map<std::array<float, 4>, known_glyph> glyphs;
    for (ImFont* font : g->IO.Fonts->Fonts) {
        float scale = font->FontSize > 0.0f && g->FontSize > 0.0f ? g->FontSize / font->FontSize : 1.0f;
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible)
                glyphs[{glyph.U0, glyph.V0, glyph.U1, glyph.V1}] = {glyph.Codepoint, glyph.Y0 * scale};
    }
    std::string text;
    for (ImGuiWindow* window : g->Windows) {
        if (!window->WasActive || window->Hidden || !window->DrawList)
            continue;
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        std::vector<drawn_glyph> found;
        for (int i = 0; i + 3 < v.Size; i++) {
            const ImVec2 a = v[i].uv, c = v[i + 2].uv;
            if (v[i + 1].uv.x != c.x || v[i + 1].uv.y != a.y || v[i + 3].uv.x != a.x || v[i + 3].uv.y != c.y)
                continue;
            auto it = glyphs.find({a.x, a.y, c.x, c.y});
            if (it == glyphs.end())
                continue;
            float row = std::round(v[i].pos.y - it->second.offset);
            found.push_back({row, v[i].pos.x, v[i + 2].pos.x, it->second.codepoint});
            i += 3;
        }
        if (found.empty())
            continue;
        float line = g->FontSize > 0.0f ? g->FontSize : 13.0f;
        std::sort(found.begin(), found.end(), [](const drawn_glyph& l, const drawn_glyph& r) {
            return l.row != r.row ? l.row < r.row : l.x < r.x;
        });
        text += "# ";
        text += window->Name;
        for (size_t k = 0; k < found.size(); k++) {
            bool new_row = k == 0 || found[k].row != found[k - 1].row;
            if (new_row)
                text += "\n";
            else if (found[k].x - found[k - 1].right >= line / 2)
                text += " ";
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, found[k].codepoint);
            text += utf8;
        }
        text += "\n";
    }
    size_t n = text.size() < sizeof frame_text - 1 ? text.size() : sizeof frame_text - 1;
    memcpy(frame_text, text.data(), n);
    frame_text[n] = 0;
}

// Writes text to the DLL's path followed by suffix, for a reader outside
// the process.
void beside_write(const wchar_t* suffix, const char* text, size_t bytes)
{
    wchar_t path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    wcscpy(path + n, suffix);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text, (DWORD)bytes, &written, nullptr);
    CloseHandle(file);
}

void on_frame(uint32_t in_game, uint32_t hide_bits)
{
    uint32_t index = 0;
    recorder_record* r = record(REC_FRAME, &index);
    if (r) {
        r->args[0] = in_game;
        r->args[1] = hide_bits;
    }
    record_done(r, index);
    behave(REC_FRAME);
    if (cfg.draw && ImGui::GetCurrentContext()) {
        ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_FirstUseEver);
        ImGui::Begin("Recorder");
        ImGui::Text("%s %s: %ld calls", cfg.name, RECORDER_BUILD, calls);
        ImGui::End();
    }
    if (cfg.text_log)
        frame_text_capture();
}

void on_options_page()
{
    record_call(REC_OPTIONS_PAGE);
    behave(REC_OPTIONS_PAGE);
    if (cfg.draw && ImGui::GetCurrentContext())
        ImGui::Text("%s options", cfg.name);
}

void on_options_rows(const char* window)
{
    uint32_t index = 0;
    recorder_record* r = record(REC_OPTIONS_ROWS, &index);
    if (r) {
        r->args[0] = (uint64_t)window;
        recorder_text(r->text, window);
    }
    record_done(r, index);
    behave(REC_OPTIONS_ROWS);
}

void on_game_frame(void* own_agent, uint64_t character, uint64_t player)
{
    uint32_t index = 0;
    recorder_record* r = record(REC_GAME_FRAME, &index);
    if (r) {
        r->args[0] = (uint64_t)own_agent;
        r->args[1] = character;
        r->args[2] = player;
    }
    record_done(r, index);
    behave(REC_GAME_FRAME);
}

const char* const kind_names[] = {"",          "dllmain_attach", "get_init",   "init",         "get_release",
                                   "release",   "update_url",     "window",     "combat",       "frame",
                                   "options_page", "combat_local", "hotkey",    "options_rows", "game_frame",
                                   "dllmain_detach"};
static_assert(sizeof kind_names / sizeof kind_names[0] == REC_DLLMAIN_DETACH + 1);

// What this copy received, for a reader outside the process (the demo).
void summary_write()
{
    char text[2048];
    int used = 0;
    for (uint32_t kind = 1; kind <= REC_DLLMAIN_DETACH; kind++)
        if (kind_counts[kind])
            used += snprintf(text + used, sizeof text - used, "%s %ld\n", kind_names[kind], kind_counts[kind]);
    if (last_skill[0] || last_source[0] || last_target[0])
        used += snprintf(text + used, sizeof text - used, "last combat: skill \"%s\", source \"%s\", target \"%s\"\n",
                         last_skill, last_source, last_target);
    if (late_count)
        used += snprintf(text + used, sizeof text - used, "combat late: %ld events, least %ld ms, most %ld ms\n",
                         late_count, late_least, late_most);
    beside_write(L".calls.txt", text, (size_t)used);
}

void on_release()
{
    record_call(REC_RELEASE);
    if (cfg.summary)
        summary_write();
    if (cfg.text_log)
        beside_write(L".text.txt", frame_text, strlen(frame_text));
}

bool wanted(uint32_t kind)
{
    return cfg.callbacks & (1u << kind);
}

extension_exports* on_init(HMODULE module, uint64_t* value, uint32_t* size, uint32_t build_number)
{
    uint32_t index = 0;
    recorder_record* r = record(REC_INIT, &index);
    if (r) {
        r->args[0] = (uint64_t)module;
        r->args[1] = (uint64_t)value;
        r->args[2] = (uint64_t)size;
        r->args[3] = build_number;
        r->args[4] = value ? *value : ~0ull;
        r->args[5] = size ? *size : ~0u;
    }
    record_done(r, index);
    if (cfg.wait_event[0]) {
        HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, cfg.wait_event);
        if (gate) {
            WaitForSingleObject(gate, 60000);
            CloseHandle(gate);
        }
    }
    *value = cfg.init_value;
    *size = cfg.init_size;
    memset(&table, 0, sizeof table);
    table.size = cfg.table_size;
    table.signature = cfg.signature;
    table.imgui_version = IMGUI_VERSION_NUM;
    table.name = cfg.name;
    table.build = RECORDER_BUILD;
    if (wanted(REC_WINDOW))
        table.window_message = on_window;
    if (wanted(REC_COMBAT))
        table.combat = on_combat;
    if (wanted(REC_FRAME))
        table.per_frame = on_frame;
    if (wanted(REC_OPTIONS_PAGE))
        table.options_page = on_options_page;
    if (wanted(REC_COMBAT_LOCAL))
        table.combat_local = on_combat_local;
    if (wanted(REC_HOTKEY))
        table.hotkey = on_hotkey;
    if (wanted(REC_OPTIONS_ROWS))
        table.options_rows = on_options_rows;
    if (wanted(REC_GAME_FRAME))
        table.game_frame = on_game_frame;
    return &table;
}

// get_init_addr and get_release_addr take the same seven arguments.
void record_host_call(uint32_t kind, const char* build, void* context, void* swap_chain, HMODULE host_module,
                      void* allocate, void* release, uint32_t d3d)
{
    uint32_t index = 0;
    recorder_record* r = record(kind, &index);
    if (r) {
        r->args[0] = (uint64_t)build;
        r->args[1] = (uint64_t)context;
        r->args[2] = (uint64_t)swap_chain;
        r->args[3] = (uint64_t)host_module;
        r->args[4] = (uint64_t)allocate;
        r->args[5] = (uint64_t)release;
        r->args[6] = d3d;
        recorder_text(r->text, build);
    }
    record_done(r, index);
}

} // namespace

EXPORT void* get_init_addr(const char* build, ImGuiContext* context, void* swap_chain, HMODULE host_module,
                           void* (*allocate)(size_t), void (*release)(void*), uint32_t d3d)
{
    settings_read();
    record_host_call(REC_GET_INIT, build, context, swap_chain, host_module, (void*)allocate, (void*)release, d3d);
    host = host_module;
    host_malloc = allocate;
    host_free = release;
    if (context) {
        ImGui::SetCurrentContext(context);
        ImGui::SetAllocatorFunctions(imgui_allocate, imgui_release, nullptr);
    }
    return (void*)on_init;
}

EXPORT void* get_release_addr(const char* build, ImGuiContext* context, void* swap_chain, HMODULE host_module,
                              void* (*allocate)(size_t), void (*release)(void*), uint32_t d3d)
{
    settings_read();
    record_host_call(REC_GET_RELEASE, build, context, swap_chain, host_module, (void*)allocate, (void*)release, d3d);
    return (void*)on_release;
}

EXPORT const wchar_t* get_update_url(const char* build, uint32_t d3d)
{
    settings_read();
    uint32_t index = 0;
    recorder_record* r = record(REC_UPDATE_URL, &index);
    if (r) {
        r->args[0] = (uint64_t)build;
        r->args[1] = d3d;
        recorder_text(r->text, build);
    }
    record_done(r, index);
#ifdef RECORDER_NO_UPDATE
    return nullptr;
#else
    return cfg.update_url[0] ? cfg.update_url : nullptr;
#endif
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        record_call(REC_DLLMAIN_ATTACH);
    } else if (reason == DLL_PROCESS_DETACH) {
        record_call(REC_DLLMAIN_DETACH);
        if (ring)
            UnmapViewOfFile(ring);
        if (ring_mapping)
            CloseHandle(ring_mapping);
        ring = nullptr;
    }
    return TRUE;
}
