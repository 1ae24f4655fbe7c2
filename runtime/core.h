// The one global state object: paths and the debug log file, the UI string
// table, the extension slot table, the Direct3D objects and the game window,
// the hook bookkeeping, the run flags, the game clock and map state, the
// settings values, the colour tables and the worker threads with their pass
// statistics. It lives in static storage and is never destroyed.
//
// Fields are plain words read by all threads without a lock; flags are
// written once or only grow from 0 to 1, except ui_hidden and the thread
// handles, which are single aligned writes.
#pragma once

#include "runtime/types.h"

struct pool;
struct ImFont;
struct ID3D11DeviceContext;
struct ID3D11Device;
struct ID3D11RenderTargetView;
struct IDXGISwapChain;
struct extension_slot;

typedef f32 colour[4];

#define CORE_PATH_CHARS 384
#define LANG_TABLE_SIZE 1142
#define BUILD_STRING_BYTES 4096
#define EXTENSION_SLOTS 129
#define EXTENSION_SLOT_BYTES 192
#define GAME_ADDRESS_COUNT 41
#define KEY_BINDING_COUNT 22
// The six exclude settings (versus player, NPC, gadget; from player, NPC,
// gadget), then their World-versus-World twins.
#define EXCLUDE_SETTING_COUNT 12

// Pass statistics of one tick thread.
struct tick_pass_stats {
    u64 next_second_mark;  // multimedia-timer ms, 0 at start
    u64 last_work_us;      // how long the last pass's work took
    u32 window_passes;     // passes in the current one-second window
    u32 last_window_passes;
    u64 total_passes;
};

// The settings of [session] and [keys] and the saved profession and
// subgroup colours (runtime/settings.cpp holds the keys, defaults and
// reading rules). The [session] integers are consecutive u32 in the order
// they are read; the flags the model reads follow as bytes (0 or 1). Those
// flags and wvwinactive hold their defaults from construction on, since the
// model reads them before (or without) any settings file.
struct core_settings {
    u32 history_length;
    u32 history_length_individual;
    u32 ueh_filter;
    u32 ignore_error_log;
    u32 always_draw_windows;
    u32 hide_in_combat;
    u32 show_in_combat;
    u32 movelock_altui;
    u32 clicklock_altui;
    u32 font_size;
    u32 window_fastclose;
    u32 boss_encounter_saving;
    u32 boss_encounter_npc_dirs;
    u32 boss_encounter_player_dirs;
    u32 boss_encounter_guild_dirs;
    u32 boss_encounter_savewvw;
    u32 boss_encounter_savemap_disableatlaunch;
    u32 boss_encounter_savemap;
    u32 boss_encounter_minsq;
    u32 boss_encounter_maxsq;
    u32 boss_encounter_pctsq;
    u32 boss_encounter_minenemy;
    u32 check_version3;
    u32 check_version3_ext;
    u32 check_version3_lang;
    u32 no_obl_combattext;
    u32 no_obl_alltext;
    u32 slowva;
    u32 target_mb_usage;
    u32 historyselfonly2;
    u32 minimum_log_duration;
    u32 disconnected_history_time;
    u32 no_warn_nonessential_patterns;
    u8 exclude[EXCLUDE_SETTING_COUNT];  // exclude_vsplayer to exclude_fromgadget_wvw
    u8 reset_on_partychange;
    u8 reset_on_profchange;
    u8 reset_on_buildchange;
    u8 combattime_from_dmg;
    u8 combattime_match_squad;
    u8 combattime_immediate_on_enter;
    u8 reset_on_mapchange;
    u32 wvwinactive;                    // seconds without squad damage that end a WvW fight
    wchar_t* boss_encounter_path;       // 384 UTF-16 characters
    char* boss_encounter_path_utf8;     // 384 bytes
    pool* boss_encounter_pool;          // 12-byte boss_encounter_entry slots
    colour prof_t_colours[10];
    colour prof_b_colours[10];
    colour sq_t_colours[16];
    colour sq_b_colours[16];
    u32 key_capture[2];
    u32 key_bindings[KEY_BINDING_COUNT]; // [keys], in file order
    // kelvra.ini existed but was not read as text (another program held
    // it, NUL characters, too large): the session runs on defaults, with
    // the version checks off, and never writes them over the file.
    u32 file_unread;
};

// The extension table and what the loaded extensions offer.
struct core_extensions {
    extension_slot* extension_slots;    // EXTENSION_SLOTS entries of 192 bytes
    u64* extension_init_values;
    u32* extension_init_sizes;
    u32 extension_slot_count;
    u32 ext_combat_callbacks;           // some extension has a combat callback
    u32 ext_options_tab, ext_options_rows, ext_wnd_callbacks;
};

// The version check's results.
struct core_version {
    u32 remote_date;
    char* remote_md5;
    u32 local_version;
    char* local_md5;
};

// What the windows look like: colour tables, font, measured widths, icons.
struct core_appearance {
    colour* kel_colours;                // 10
    colour* chcli_colours;              // 13
    colour* buffs_colours;              // 12
    colour* graphs_colours;             // 3
    colour* lists_colours;              // 21
    ImFont* font;
    f32 text_width_a, text_width_b, text_width_c; // measured on the first frame
    void* icon_table;
};

// The Direct3D objects the overlay draws with, the swap chain's patched
// table and the overlay's own state.
struct core_render {
    u32 renderer_ready;
    HWND game_window;
    ID3D11DeviceContext* d3d_context;
    ID3D11Device* d3d_device;
    ID3D11RenderTargetView* render_target_view;
    IDXGISwapChain* swap_chain;
    void** swap_chain_vtable;
    void* saved_present;
    void* saved_resize_buffers;
    u16 swap_chain_hooked;
    u16 present_seen;
    u16 ui_hidden;
    u64 ui_frame_us;                    // how long the last overlay frame took
    u64 ui_render_us;                   // of that, ImGui's render and the renderer's draw
    u32 input_capture;                  // ImGui took a button press: its release goes to ImGui too
    void* game_window_proc;             // the game's procedure, before window_proc
};

// The game's code range, the hook stubs' area, the pattern table's results,
// what the hooks capture and the reports made once about the game's data.
struct core_hooks {
    u64 code_start;                     // game image base + 4096
    u64 code_size;                      // game image size - 4096
    u8* hook_arena;                     // 64 KiB executable area for hook stubs
    u64 game_addresses[GAME_ADDRESS_COUNT];
    u64 frame_hook_site;                // the code site of the frame-end hook
    u64 captured_header_value;
    u64 captured_timing_object;
    u64 current_message_type;
    u64 current_message;
    u64 dispatch2_message;
    u64 dispatch2_rdx;
    u64 dispatch2_rsp;
    u64 game_ui_state;                  // 10: not in the game
    u32 present_row_hooked;
    u32 missing_patterns;
    u32 missing_nonessential_patterns;
    u32 data_mismatch;
    u32 map_data_reported;
    u32 layout_reported_33, layout_reported_35, layout_reported_57;
    u32 layout_reported_62, layout_reported_71, layout_reported_84;
};

// The game clock as the system estimates it (runtime/game_clock.h), the
// frame values the frame hooks write and the map state.
struct core_clock {
    u32 tick_sample;
    u32 tick_sample_prev;
    u64 tick_sample_time;
    u64 tick_sample_prev_time;
    u64 frame_start_us, frame_start_ms, frame_start_us_b;
    u64 frame_us, frame_ms, frame_us_b;
    u64 last_slow_frame;
    u32 frame_counter;
    u32 last_tick;
    u64 last_tick_time;
    u64 tick_origin;
    u16 map_id;
    u16 map_value1;
    u16 map_value2;
    u32 server_seconds;
    u32 server_clock_offset;
    u64 server_time_arrival;
    u32 map_level;
};

// The three worker threads and their pass statistics.
struct core_threads {
    HANDLE apc_thread;                  // HANDLE_NONE when not running
    HANDLE tick100_thread;
    HANDLE tick10_thread;
    tick_pass_stats tick10_stats;
    tick_pass_stats tick100_stats;
};

struct core {
    const char** lang_table;            // LANG_TABLE_SIZE text pointers
    char* build_string;                 // BUILD_STRING_BYTES
    wchar_t* addon_folder;              // game folder + "addons\kelvra", no trailing backslash
    wchar_t* documents_folder;          // documents + "\Guild Wars 2\addons\kelvra"
    wchar_t* module_path;               // the DLL's own full path
    wchar_t* ini_path;                  // addon_folder + "\kelvra.ini"
    wchar_t* log_path;                  // addon_folder + "\kelvra.log"
    HANDLE log_file;                    // HANDLE_NONE when not open
    char* imgui_ini_path;               // UTF-8, 384 bytes
    char* wine_version;                 // null when not running under Wine

    // Run flags: written once or only growing from 0 to 1, but for
    // log_suppressed.
    u32 init_done;
    u32 first_frame_done;
    u32 stop_flag;                      // no log saved, nothing delivered to extensions
    u32 fault_count;
    u32 pool_block_bytes;               // smallest cache size, in [16384, 524288]
    u32 log_all_area_events;
    u32 timegettime_variance;
    u32 qpc_variance;
    u32 exe_mismatch;
    u32 content_mismatch;
    u32 log_suppressed;                 // the log window's suppress switch; not saved

    core_extensions extensions;
    core_version version;
    core_appearance appearance;
    core_render render;
    core_hooks hooks;
    core_clock clock;
    core_settings settings;
    core_threads threads;
};

extern core g_core;

// Least delay of the one-shot timers of the deferred debug lines and the
// local deliveries to extensions: 0, or 200 ms under Wine.
extern u32 min_timer_delay;

// Static constructor: zero-fills the four profession and subgroup colour
// arrays and gives the settings the model reads their defaults
// (settings_model_defaults). Everything else is zero from static storage.
void core_construct(core* c);
core* core_get();
// documents_folder: the user's documents folder followed by
// "\Guild Wars 2\addons\kelvra", the default base of the combat logs. The
// folder is not created here. Allocates the buffer when it is missing.
void core_documents_folder_make(core* c);
// Hides the overlay and ends the worker threads: each ends when it next finds
// its handle invalid (a tick thread after its current pass). Hooks, the logs
// and running save threads carry on.
void core_stop(core* c);
// The pool block size from the smallest cache size: clamped to [16384, 524288].
u32 core_pool_block_bytes(u32 cache_bytes);
