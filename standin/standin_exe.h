// The stand-in game executable's own C code: freestanding, no runtime
// library; Windows is reached only through the imports of kernel32,
// user32 and d3d11 (and the world DLL).
#pragma once

#include <windows.h>
#include <stdint.h>
#include <string.h>

#include "standin/standin_abi.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t i32;
typedef int64_t i64;

// ---- exports of the stand-in's assembler parts -------------------------------

extern const standin_label standin_labels[STANDIN_ROW_COUNT];
extern const u32 standin_site_entries[STANDIN_HOOK_ROWS];
extern u8 standin_pass_object[STANDIN_PASS_OBJECT_BYTES];
u32 standin_site_pass(u32 row, standin_regs* regs);
void standin_pass_echo(void);
extern u32 standin_local_calls;
// The image of the executable itself, from its first byte.
extern u8 standin_image[] __asm__("__ImageBase");

// ---- text out (standin_text.c) --------------------------------------------------

// Formats into out (room bytes, always terminated): %s (UTF-8), %S (UTF-16),
// %u, %d, %x and %X with an optional 0 flag and width, and the l and ll
// sizes. Returns the length written.
u32 text_format(char* out, u32 room, const char* format, ...);
u32 text_vformat(char* out, u32 room, const char* format, __builtin_va_list args);
// Formats a line, adds a newline and writes it to standard output.
void out_line(const char* format, ...);
u32 text_length(const char* text);
u32 wide_length(const wchar_t* text);
int text_equal(const char* a, const char* b);
int wide_equal(const wchar_t* a, const wchar_t* b);
// A decimal or 0x hexadecimal number; 0 when the text is not one.
int wide_number(const wchar_t* text, u64* out);

// ---- the command line (standin_main.c) ------------------------------------------

struct standin_options {
    const wchar_t* scenario;   // null: the own player alone
    const wchar_t* screenshot; // null: none
    u32 frames;                // 0: until the script ends (or the default)
    u32 marker;                // 1: write marker_byte eight times at the marker
    u8 marker_byte;
    u32 dxgi;                  // create a DXGI factory first
    u32 labels;                // print the labels and stop
    u32 until_saved_s;         // 0: none; else after the script, frames until the log is saved
    const wchar_t* early_shot; // null: none; else a screenshot at script time early_shot_ms
    u32 early_shot_ms;
};

// Hook sites detoured out of the image (exported).
u32 standin_hooked_sites(void);

// ---- the screenshot (standin_screenshot.c) --------------------------------------

struct ID3D11Device;
struct ID3D11DeviceContext;
struct IDXGISwapChain;
// Copies the back buffer into a staging texture and writes it as PNG
// through the Windows Imaging Component. 0 on success, else the failing
// HRESULT.
u32 screenshot_write(struct ID3D11Device* device, struct ID3D11DeviceContext* context,
                     struct IDXGISwapChain* chain, const wchar_t* path);
