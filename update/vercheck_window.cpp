// The update window "vercheck": both versions, the notes, and the button
// that hands the replacement to the updater process. It takes the shared
// begin flags, so the move lock and a placement hold for it as for every
// window.
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "runtime/checksum.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/dll_state.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pe_file.h"
#include "runtime/process_info.h"
#include "ui/appearance.h"
#include "ui/panel.h"
#include "ui/panel_states.h"
#include "ui/widgets.h"
#include "update/version_check.h"

#include <imgui.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#define TEXT_AVAILABLE 708
#define TEXT_CURRENT 709
#define TEXT_CLEAR_CACHE 1052
#define TEXT_UPDATE_BUTTON 1054
#define TEXT_ERROR 1055
#define TEXT_CHAINLOAD_NOTE 1064
// The updater's argument, and its whole command line.
#define UPDATE_ARGUMENT_CHARS 4096
#define UPDATE_COMMAND_CHARS 4096

// Looks up a text of the language table. A missing table or an empty entry gives "", so callers
// can hand the result straight to a %s or to CalcTextSize without a null check.
static const char* text_of(u32 id)
{
    const char** table = lang_table_ensure();
    const char* text = table ? table[id] : nullptr;
    return text ? text : "";
}

// The tables are made sure of before the row is read; each row holds four floats in the order red,
// green, blue, alpha.
static ImVec4 colour_of(u32 index)
{
    appearance_tables_ensure();
    const f32* c = g_core.appearance.kel_colours[index];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// The error text of the window's state, made on first use.
static void vercheck_error_set(u8* state, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
// The buffer is allocated once and used again by later errors, so a state owns at most one. The
// pointer is stored with release order after the text is formatted, and the draw function loads it
// with acquire, so a first error is not seen half written.
static void vercheck_error_set(u8* state, const char* format, ...)
{
    char** slot = (char**)(state + VERCHECK_STATE_ERROR);
    char* text = *slot ? *slot : (char*)mem_alloc(UPDATE_TEXT_BYTES);
    va_list args;
    va_start(args, format);
    vsnprintf(text, UPDATE_TEXT_BYTES, format, args);
    va_end(args);
    __atomic_store_n(slot, text, __ATOMIC_RELEASE);
}

// Splits a yyyymmdd number: 20240315 / 10000 is 2024, 20240315 / 100 % 100 is 3 and 20240315 % 100
// is 15, shown as 2024-03-15. The leading space is the gap after the label.
static void date_text(u32 date)
{
    ImGui::Text(" %04u-%02u-%02u", date / 10000, date / 100 % 100, date % 100);
}

// Both version lines get the same x, so their dates start in one column. A checksum that is not
// known yet is drawn as empty text.
static void version_line(u32 label_id, u32 colour, f32 x, u32 date, const char* md5)
{
    ImGui::TextColored(colour_of(colour), "%s", text_of(label_id));
    ImGui::SameLine(x);
    date_text(date);
    ImGui::SameLine();
    ImGui::TextColored(colour_of(CCOL_DGREY), "  %s", md5 ? md5 : "");
}

// Runs once a frame and moves the update forward through the panel's state: the first open frame
// starts the download, later ones show the button, greyed until the file is verified, and a stored
// error takes the button's place.
void vercheck_draw(panel* p)
{
    u8* state = panel_state_get(p, VERCHECK_STATE_BYTES);
    // ImGui takes the window's identity from the part after "###", so the title shown before it
    // can change without the window losing its place.
    snprintf(p->title, PANEL_TEXT_BYTES, "%s###%s", "kelvra", VERCHECK_PANEL_ID);
    // Closed by its button: ImGui shows a window whatever its open flag
    // says, as long as Begin is called.
    if (!(p->visible & 1))
        return;
    bool open = true;
    ImGuiWindowFlags flags = wnd_begin_flags(p) | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize;
    // Begin returns false for a collapsed window, and End is still due then. The open flag is
    // stored on this path too, or a click on the close button would be lost; position and size are
    // not.
    if (!ImGui::Begin(p->title, &open, flags)) {
        p->visible = open;
        ImGui::End();
        return;
    }
    p->visible = open;
    wnd_store_pos_size(p);

    const core_version* v = &g_core.version;
    f32 a = ImGui::CalcTextSize(text_of(TEXT_AVAILABLE)).x, b = ImGui::CalcTextSize(text_of(TEXT_CURRENT)).x;
    // Cursor position plus the wider label: at 8 with labels 60 and 75 wide, both dates start at
    // 83.
    f32 x = ImGui::GetCursorPosX() + (a > b ? a : b);
    version_line(TEXT_AVAILABLE, CCOL_LGREEN, x, v->remote_date, v->remote_md5);
    version_line(TEXT_CURRENT, CCOL_LYELLOW, x, v->local_version, v->local_md5);

    ImGui::Spacing();
    if (g_dll.proxy_entry_id == 0)
        ImGui::TextColored(colour_of(CCOL_LRED), "%s", text_of(TEXT_CHAINLOAD_NOTE));
    ImGui::TextColored(colour_of(CCOL_MGREY), "%s", text_of(TEXT_CLEAR_CACHE));
    ImGui::Spacing();
    ImGui::Spacing();

    // Only a starter that put this DLL in the game folder itself can have it
    // replaced there.
    if (g_dll.proxy_mode == 11 || g_dll.proxy_mode == 1) {
        const char* error = __atomic_load_n((char**)(state + VERCHECK_STATE_ERROR), __ATOMIC_ACQUIRE);
        if (!state[VERCHECK_STATE_STARTED]) {
            // Set before the thread starts, so the next frames do not start a second download. The
            // button first appears on the following frame.
            state[VERCHECK_STATE_STARTED] = 1;
            HANDLE thread = CreateThread(nullptr, 0, update_download_thread, nullptr, 0, nullptr);
            if (thread)
                CloseHandle(thread);
        } else if (error) {
            ImGui::TextColored(colour_of(CCOL_LRED), "%s: %s", text_of(TEXT_ERROR), error);
        } else {
            // Pairs with the release store in core_on_update_download: once the flag reads as set,
            // the file was written, closed and its checksum matched.
            bool verified = __atomic_load_n(&state[VERCHECK_STATE_VERIFIED], __ATOMIC_ACQUIRE) != 0;
            // Without an own agent the player counts as not fighting. In combat the button is
            // disabled, since pressing it ends the game.
            agent* self = g_combat.self;
            bool fighting = self && self->in_combat;
            // Worked out once and kept in a variable, because the calls before and after the
            // button must match: BeginDisabled with EndDisabled, PushStyleColor with
            // PopStyleColor.
            bool enabled = verified && !fighting;
            if (!enabled)
                ImGui::BeginDisabled();
            else
                ImGui::PushStyleColor(ImGuiCol_Text, colour_of(CCOL_LGREEN));
            bool pressed = ImGui::Button(text_of(TEXT_UPDATE_BUTTON));
            if (!enabled)
                ImGui::EndDisabled();
            else
                ImGui::PopStyleColor();
            if (pressed && enabled)
                vercheck_update_press(p);
        }
    }
    ImGui::End();
}

// Checks first and starts last: path, export, checksum, command line, then the process. Each
// failure stores an error text and returns before anything was started, so the game keeps running.
bool vercheck_update_press(panel* p)
{
    u8* state = panel_state_get(p, VERCHECK_STATE_BYTES);
    wchar_t update[CORE_PATH_CHARS + MAX_PATH];
    if (!update_file_path(update, CORE_PATH_CHARS + MAX_PATH)) {
        vercheck_error_set(state, "failed to load update: error %d (%s)", (int)ERROR_INVALID_NAME,
                           error_text(ERROR_INVALID_NAME));
        return false;
    }
    // Looked at on disk, never loaded: nothing of the file runs before the
    // updater process the user asked for.
    if (!pe_file_find_export(update, UPDATE_EXPORT)) {
        // Read at once, before another call can change it. ERROR_PROC_NOT_FOUND is reported as a
        // file without the export, every other code as a file that could not be loaded.
        u32 e = GetLastError();
        if (e == ERROR_PROC_NOT_FOUND) {
            vercheck_error_set(state, "failed to get export from update");
            log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to get export from update",
                    COLOUR_WARNING);
        } else {
            const char* text = error_text(e);
            vercheck_error_set(state, "failed to load update: error %d (%s)", (int)e, text);
            log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to load update: error %d (%s)",
                    COLOUR_WARNING, (int)e, text);
        }
        return false;
    }
    // The file the updater copies is the one verified, as it is now.
    char* md5 = nullptr;
    const char* remote = g_core.version.remote_md5;
    // Hashes the file again, since it may have changed on disk after the download was verified.
    // The comparison ignores case and covers 32 digits. A file that cannot be hashed or a missing
    // remote checksum fails in the same way as a mismatch.
    if (!file_hash_hex(update, &md5, CALG_MD5) || !remote || _strnicmp(md5, remote, UPDATE_MD5_CHARS) != 0) {
        vercheck_error_set(state, "failed to verify kelvra update, hash mismatch: %s", md5 ? md5 : "unreadable");
        log_add(&g_message_log, LOG_CHANNEL_ERRORS,
                "<c=#%s>warning</c>: failed to verify kelvra update, hash mismatch: %s", COLOUR_WARNING,
                md5 ? md5 : "unreadable");
        if (md5)
            mem_free(md5);
        return false;
    }
    mem_free(md5);

    // Static because the three buffers take about 25 KB, much for a stack. They are shared by all
    // calls, so this function must stay on one thread, the render thread that draws the button.
    static wchar_t argument[UPDATE_ARGUMENT_CHARS];
    static wchar_t parameters[UPDATE_COMMAND_CHARS];
    static wchar_t command[UPDATE_COMMAND_CHARS + MAX_PATH];
    wchar_t runner[MAX_PATH + 16];
    // For process 1234 started as game.exe -windowed the argument is 1234,game.exe -windowed. The
    // next call puts it in quotes after the update file and the export's name, the form
    // rundll32.exe expects. swprintf returns a negative number when the text does not fit, which
    // ends in the error below instead of a cut command line.
    int n = swprintf(argument, UPDATE_ARGUMENT_CHARS, L"%u,%ls", (u32)GetCurrentProcessId(), GetCommandLineW());
    int m = n > 0 ? swprintf(parameters, UPDATE_COMMAND_CHARS, L"\"%ls\",c_closeandupdate \"%ls\"", update, argument)
                  : -1;
    if (m <= 0 || !system_rundll32_path(runner, MAX_PATH + 16)) {
        vercheck_error_set(state, "failed to start update: error %d (%s)", (int)ERROR_BUFFER_OVERFLOW,
                           error_text(ERROR_BUFFER_OVERFLOW));
        return false;
    }
    bool started = false;
    u32 error = 0;
    if (process_is_elevated()) {
        // ShellExecuteW reports success as a value above 32; smaller ones are error codes. The
        // "runas" verb asks for an elevated process, so the updater has the rights of the elevated
        // game it must end.
        started = (INT_PTR)ShellExecuteW(nullptr, L"runas", runner, parameters, nullptr, SW_SHOWNORMAL) > 32;
        error = started ? 0 : GetLastError();
    } else {
        // The command line repeats the program's path in quotes, because its first word is by
        // convention the program itself. It has to be a writable buffer: CreateProcessW may change
        // it in place.
        swprintf(command, UPDATE_COMMAND_CHARS + MAX_PATH, L"\"%ls\" %ls", runner, parameters);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        started = CreateProcessW(runner, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        error = started ? 0 : GetLastError();
        if (started) {
            // Closing the handles only gives up this process's hold on them; the updater runs on.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    if (!started) {
        vercheck_error_set(state, "failed to start update: error %d (%s)", (int)error, error_text(error));
        log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>warning</c>: failed to start update: error %d (%s)",
                COLOUR_WARNING, (int)error, error_text(error));
        return false;
    }
    debug_log_printf("info: starting kelvra update");
    // The updater ends the game; until then the overlay stays as it is.
    Sleep(update_press_sleep_ms);
    return true;
}
