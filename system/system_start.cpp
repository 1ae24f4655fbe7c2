/*
 * Sets up the global objects and ties the layers together by storing function pointers in them.
 * Each object is initialised before its own pointers are set, so its initialiser cannot overwrite
 * them. Apart from the one-time guard, the order of the steps carries the logic.
 */
#include "system/system_start.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/named_ids.h"
#include "evtc/evtc_save.h"
#include "extensions/extension_handoff.h"
#include "extensions/extension_load.h"
#include "host/proxy.h"
#include "host/swapchain_hooks.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/settings.h"
#include "runtime/worker_threads.h"
#include "system/core_init.h"
#include "system/game_hooks.h"
#include "system/system_ticks.h"
#include "ui/frame_driver.h"
#include "ui/panel.h"
#include "ui/window_proc.h"
#include "ui/windows/detail.h"
#include "update/version_check.h"

static void version_check_start(core* c)
{
    // Runs when the settings layer calls settings_main_loaded, not during the set-up below,
    // because the answer depends on a setting.
    if (!c->settings.check_version3)
        return;
    HANDLE thread = CreateThread(nullptr, 0, version_check_thread, nullptr, 0, nullptr);
    // Closing the handle does not end the thread; it runs on, and nobody waits for it.
    if (thread)
        CloseHandle(thread);
}

void system_objects_init()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work, so a call made from within the set-up returns at once.
    done = true;
    combat_context_init(&g_combat);
    g_combat.outputs.log_save = evtc_save_log;
    g_combat.outputs.extension_queue_combat = extension_queue_combat;
    g_combat.outputs.extension_queue_combat_local = extension_queue_combat_local;
    g_combat.outputs.extension_queue_agent_news = extension_queue_agent_news;
    g_combat.outputs.detail_relink = detail_relink;
    panel_registry_init(&g_panels);
    message_log_init(&g_message_log);
    g_message_log.on_error_line = panel_error_line;
    text_queue_init(&g_text_queue);
    g_text_queue.receive = text_received;
    g_text_queue.mark_requested = text_target_mark_requested;
    agents_create_permanent(&g_combat);
    settings_main_loaded = version_check_start;
    worker_table_set(&system_workers);
    game_hooks_install();
    swapchain_links.core_on_present = core_on_present;
    swapchain_links.core_on_resize = core_on_resize;
    swapchain_links.scan_extension_folders = extension_scan_folders;
    proxy_links.core_on_resize = core_on_resize;
    window_proc_links.game_exit = core_game_exit;
}
