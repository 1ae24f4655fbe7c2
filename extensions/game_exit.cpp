/*
 * Ends the session once: the interface state is saved under the frame lock, each extension slot is
 * released, and the closing figures are logged before the debug log shuts.
 */
#include "extensions/game_exit.h"
#include "extensions/extension_slots.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/frame_lock.h"
#include "runtime/perf_counters.h"
#include "ui/panel_settings.h"
#include "ui/window_data.h"

#include <imgui.h>

void core_game_exit(core* c)
{
    if (!__atomic_exchange_n(&c->init_done, 0, __ATOMIC_ACQ_REL))
        return;
    if (c->render.present_seen) {
        // Not in the middle of an overlay frame, nor it in the middle of this.
        frame_lock_enter();
        if (ImGui::GetCurrentContext() && c->imgui_ini_path)
            ImGui::SaveIniSettingsToDisk(c->imgui_ini_path);
        settings_save();
        frame_lock_leave();
        // Runs after the frame lock is given up, so extension code is not called while holding it.
        for (u32 i = 0; i < EXTENSION_SLOTS_USED; i++)
            extension_release_at_exit(i);
    }
    perf_summary_log();
    window_data_perf_log();
    debug_log_printf("info: game exit");
    debug_log_close();
}
