// What the stand-in game's executable, its world DLL and the programs that
// look at it (tests, the scanner's tests) share: the register record of a
// site pass, the label of each pattern row, the world's entry points and
// the game messages the world sends. C, C++ and preprocessed assembler
// include it; the C part is hidden from the assembler.
#pragma once

#include "tests/fake_game/fake_layout.h"

#define STANDIN_ROW_COUNT 70
#define STANDIN_HOOK_ROWS 37

// Register indices in standin_regs (and bits of the label masks): the order
// of the system's hook context.
#define STANDIN_RAX 0
#define STANDIN_RBX 1
#define STANDIN_RCX 2
#define STANDIN_RDX 3
#define STANDIN_RBP 4
#define STANDIN_RSP 5
#define STANDIN_RSI 6
#define STANDIN_RDI 7
#define STANDIN_R8 8
#define STANDIN_R9 9
#define STANDIN_R10 10
#define STANDIN_R11 11
#define STANDIN_R12 12
#define STANDIN_R13 13
#define STANDIN_R14 14
#define STANDIN_R15 15
#define STANDIN_REG(r) (1u << STANDIN_##r)
#define STANDIN_GPR_MASK 0xFFDFu // every general-purpose register but rsp
#define STANDIN_VOLATILE_MASK                                                                          \
    (STANDIN_REG(RAX) | STANDIN_REG(RCX) | STANDIN_REG(RDX) | STANDIN_REG(R8) | STANDIN_REG(R9) |       \
     STANDIN_REG(R10) | STANDIN_REG(R11))
#define STANDIN_REGS_XMM 128   // byte offset of xmm0 in standin_regs
#define STANDIN_REGS_BYTES 224

// A pass runs the site with rsp 16-byte aligned; the 256 bytes above it are
// zeroed scratch that the site code and a handler's callees may use.
#define STANDIN_SCRATCH_BYTES 256

// The pass object: 512 writable bytes; +0x40 holds standin_pass_ret (a
// table whose slot 8 is callable) and +0x48 the object's own address (an
// object whose +0x48 leads to readable memory).
#define STANDIN_PASS_OBJECT_BYTES 512
#define STANDIN_PASS_OBJECT_CALL 0x40
#define STANDIN_PASS_OBJECT_SELF 0x48

// Kinds of label, in the pattern table's order of kinds.
#define STANDIN_KIND_HOOK 0
#define STANDIN_KIND_FUNCTION_START 1
#define STANDIN_KIND_REL32 2
#define STANDIN_KIND_COPY 3
#define STANDIN_KIND_PATCH 4
#define STANDIN_KIND_WALK_FORWARD 5
#define STANDIN_KIND_WALK_BACK 6

#define STANDIN_LABEL_BYTES 88

// What the stand-in reads of the system through the shared pointer block
// (100 bytes before the end of its image): the message log, its lock, its
// status channel's ring and the text of each line, to know when the
// system has saved a fight's log. The offsets are those of the system's
// message_log, slot_ring and log_record (tests check them against the
// system's own layouts).
#define STANDIN_POINTER_MESSAGE_LOG 4   // index of the message log among the six pointers
#define STANDIN_LOG_LOCK 8              // message_log: CRITICAL_SECTION after the channel array
#define STANDIN_LOG_STATUS_CHANNEL 3
#define STANDIN_RING_INDEX 8            // slot_ring: the slot addresses
#define STANDIN_RING_TOTAL 128          // slot_ring: u32 count of slots
#define STANDIN_RECORD_TEXT 32          // log_record: the line's text
#define STANDIN_RECORD_TEXT_BYTES 512
// The part of the save thread's line that says a log was saved.
#define STANDIN_SAVED_TEXT ".zevtc saved</c>"

// The game messages of the world. Ids with a handler in the system (84, 57)
// and ids the system never handles; each message's payload starts with its
// id as a u16.
#define STANDIN_MSG_COMBAT 84        // hits, downs, deaths, breakbar (the sub-record's first byte)
#define STANDIN_MSG_CONTROL 57       // crowd control
#define STANDIN_MSG_BUFF_APPLY 0x201 // then row 5 (and row 6 for the new stack)
#define STANDIN_MSG_BUFF_REMOVE 0x202 // then row 9, then row 10 per stack
#define STANDIN_MSG_MAP_DATA 0x203   // then row 31
#define STANDIN_MSG_SERVER_TIME 0x204 // then row 25
#define STANDIN_MSG_MAP_LEVEL 0x205  // then row 20
// Field counts the system checks.
#define STANDIN_FIELDS_COMBAT 22
#define STANDIN_FIELDS_CONTROL 62
#define STANDIN_FIELDS_MAP_DATA 20
#define STANDIN_FIELDS_OTHER 12
// Sub-types of message 84 and 57 the world sends.
#define STANDIN_SUB_BREAKBAR 48
#define STANDIN_SUB_HIT 50
#define STANDIN_SUB_KILL 51
#define STANDIN_SUB_DOWN 52
#define STANDIN_SUB_UP 73
#define STANDIN_SUB_KNOCKBACK 12

#ifndef __ASSEMBLER__

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The registers of one site pass, in the layout of the system's hook context:
// standin_site_pass loads them all, passes the site and stores them back;
// rsp is not loaded, and holds the site's rsp afterwards.
typedef struct standin_regs {
    uint64_t gpr[16]; // STANDIN_RAX ... STANDIN_R15
    uint8_t xmm[6][16] __attribute__((aligned(16)));
} standin_regs;

// What the pattern table must find for one row. Addresses are RVAs of the
// stand-in's image.
typedef struct standin_label {
    uint32_t row;
    uint32_t kind;          // STANDIN_KIND_*
    uint32_t target;        // the row's target: match + offset
    uint32_t count;         // entries of result used
    uint64_t result[7];     // what the row's applier or walker yields, below
    uint32_t rva_mask;      // bit i: result[i] is an RVA
    uint32_t pass_pointers; // hook rows: registers that must hold the pass object
    uint32_t pass_calls;    // hook rows: registers that must hold standin_pass_echo
    uint32_t preserved;     // hook rows: registers the site leaves as they were
} standin_label;
// result by kind: hook: the site's end (target + size); function start: the
// function's entry; rel32: the address the displacement refers to; copy:
// the copied value; patch: the eight bytes written, as a little-endian u64;
// walker 60: the four level functions; walker 63: the seven values.

// What the executable lends the world.
typedef struct standin_host {
    // Passes the site of a hook row with the registers (checked, counted).
    uint32_t (*pass)(uint32_t row, standin_regs* regs);
    // Sends a window message to the game's window and records what reached
    // the window procedure; STANDIN_WINDOW_KEYSTATE sets the keyboard state
    // and STANDIN_WINDOW_CURSOR moves the display's pointer instead.
    void (*window_message)(uint32_t message, uint64_t wparam, uint64_t lparam);
    // Frames presented so far with another window procedure than the
    // stand-in's own in place: the system subclasses the window in its
    // first Present, and from then on draws in each Present while its UI
    // is shown.
    uint32_t (*overlay_frames)(void);
} standin_host;

// The script's "window keystate <mask>": above every message number, its
// wparam the keys held from then on (SetKeyboardState on the window thread).
#define STANDIN_WINDOW_KEYSTATE 0x10000u
// The script's "window frames <n>": the script's clock stops at this step
// until n more frames have been presented through the system's window
// procedure (overlay_frames), so that what follows meets an overlay that
// has drawn; it gives up after STANDIN_FRAMES_WAIT_MS.
#define STANDIN_WINDOW_FRAMES 0x10001u
#define STANDIN_FRAMES_WAIT_MS 60000u
// The script's "window cursor <x> <y>": the display's pointer moves to that
// point of the window's client area (SetCursorPos), as a player's mouse
// would. A scripted game passes none of the display's input on to the
// window, so what the system sees must not change.
#define STANDIN_WINDOW_CURSOR 0x10002u
#define STANDIN_KEY_SHIFT 1u
#define STANDIN_KEY_CONTROL 2u
#define STANDIN_KEY_ALT 4u

// ---- the world DLL's entry points --------------------------------------------

// Reads and parses the script at path. 0 on success; otherwise the
// reason ("line N: ..." or "cannot open ...") in error.
uint32_t standin_world_load(const wchar_t* path, char* error, uint32_t error_bytes);
// Builds the world (objects, content, squad, the script's agents) and plays
// what the game does when a map is entered: the agents appear, map data,
// server time and map level arrive. Without a loaded script, the own player
// alone.
void standin_world_start(const standin_host* host, uint32_t now_ms);
// Plays one frame: answers the text requests, and plays every script step
// whose time has come (now_ms counted from standin_world_start, less the
// time the script waited for frames). Returns 1 while the script has steps
// or time left, else 0.
uint32_t standin_world_frame(uint32_t now_ms);
// The game tick at now_ms (25 per second).
uint32_t standin_world_tick(uint32_t now_ms);

// The game's functions, reached through the stand-in's code (thunks behind
// the function-start and rel32 rows); the platform's calling convention.
uint64_t standin_game_agent_by_id(uint64_t id);
uint64_t standin_game_context(void);
uint64_t standin_game_thread_init(uint64_t a, uint64_t b, uint64_t c, uint64_t d);
uint64_t standin_game_player_group(uint64_t player);
uint64_t standin_game_member_in_squad(uint64_t member);
uint64_t standin_game_squad(void);
uint64_t standin_game_guild_name(uint64_t guild);
uint64_t standin_game_row45(uint64_t a);
uint64_t standin_game_content_entry(uint64_t root, uint64_t type, uint64_t id);
uint64_t standin_game_content_def(uint64_t root, uint64_t type, uint64_t id);
uint64_t standin_game_row48(uint64_t a);
float standin_game_item_factor(uint64_t definition, uint64_t a, uint64_t b);
uint64_t standin_game_skill_timing(uint64_t record, uint64_t definition_holder, uint64_t phase);
uint64_t standin_game_text_handle(uint64_t code, uint64_t zero);
uint64_t standin_game_text_request(uint64_t handle, uint64_t callback, uint64_t user);
uint32_t standin_game_build_id(void);
uint64_t standin_game_ping(uint64_t* current, uint64_t* average);
uint32_t standin_game_framerate(uint64_t a, uint64_t b);
uint64_t standin_game_text_compose(uint64_t id, uint64_t object);
uint64_t standin_game_level_0(uint64_t level);
uint64_t standin_game_level_1(uint64_t level);
uint64_t standin_game_level_2(uint64_t level);
uint64_t standin_game_level_3(uint64_t level);

#ifdef __cplusplus
}
#endif

#endif
