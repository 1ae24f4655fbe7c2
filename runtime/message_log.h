// The in-game message log: the one way to put a line in front of the player.
// Each channel is a slot ring of log_record lines that keeps the newest 4096.
#pragma once

#include "runtime/debug_log.h"
#include "runtime/types.h"

struct slot_ring;

#define LOG_CHANNELS 11
#define LOG_CHANNEL_LOCAL 0      // combat text of the game's own combat events
#define LOG_CHANNEL_AREA_SELF 1  // area combat text involving the player
#define LOG_CHANNEL_AREA 2       // area combat text
#define LOG_CHANNEL_STATUS 3     // "squad: ", "evtc: ", ignored faults
#define LOG_CHANNEL_EXTENSION 4  // text from extensions
#define LOG_CHANNEL_ERRORS 9     // errors and warnings; opens the errors window
#define LOG_CHANNEL_ALL 10       // fan-out to channels 0 to 8
#define LOG_RING_STEP 2048
#define LOG_TEXT_MAX 383         // longer lines are cut
#define LOG_FILE_MIRROR_DELAY_MS 2776
#define LOG_CATEGORY_NONE 65535

#define COLOUR_ERROR "FF6060"
#define COLOUR_WARNING "FFFF60"
#define COLOUR_SUCCESS "60FF60"

struct log_record {
    char time_text[16]; // "%H:%M:%S.mmm:"
    u64 time_ms;
    u32 channel;
    u32 category;       // LOG_CATEGORY_NONE, or the combat event's category
    char text[512];     // with its colour mark-up
};

struct message_log {
    slot_ring** channels;  // LOG_CHANNELS rings of log_record
    CRITICAL_SECTION lock; // serialises log_add and the log windows' walks
    // Lines put on each channel's ring since it was made, under the lock. A
    // line is never changed after its put, so a window that copied the
    // newest lines before copies only the ones put since.
    u64 puts[LOG_CHANNELS];
    u64 start_time;
    u32 log_to_file;       // the log window's switch; not saved
    // Called after every put that reached the errors channel, outside the
    // log's lock (it opens the errors window, which takes the panel
    // registry's); null: nothing.
    void (*on_error_line)();
};

extern message_log g_message_log;

void message_log_init(message_log* log);
message_log* message_log_get();

// Formats a line (cut at LOG_TEXT_MAX characters), stamps it with the local
// time and appends it to the channel's ring (to every channel 0 to 8 for
// LOG_CHANNEL_ALL). Returns the record, which stays readable until its ring
// comes round to it again; null for LOG_CHANNEL_ALL and while the log is
// suppressed. Text from outside is passed as "%s" and the text, never as a
// format.
log_record* log_add(message_log* log, u32 channel, const char* format, ...) PRINTF_LIKE(3, 4);
// The same for a text that is already made, of known length (taken as it
// stands, never as a format; cut at LOG_TEXT_MAX; it must hold no terminator
// before length), stamped with the category (LOG_CATEGORY_NONE for none):
// what the worker thread uses for its combat lines.
log_record* log_add_text_length(message_log* log, u32 channel, const char* text, u32 length, u32 category);
// Whether a line on the channel would be kept anywhere: in its ring, or in
// the file mirror. False only while logging is suppressed and the line is
// not mirrored (the switch is off, or it is the channel never mirrored), so
// a caller that makes its text first can leave it unmade. Read without the
// lock: a switch turned at that moment may take effect one line later.
bool log_keeps(const message_log* log, u32 channel);
// One made text on each of count channels under one hold of the log's lock,
// as the same number of log_add_text_length calls would put it. Returns the
// record of the first channel.
log_record* log_add_text_channels(message_log* log, const u32* channels, u32 count, const char* text,
                                  u32 length, u32 category);
// One fault told in both places: "error: " (or "warning: ") and the
// formatted text as a debug line, and the same on the errors channel of the
// global log with the level word coloured.
#define LOG_REPORT_ERROR 0
#define LOG_REPORT_WARNING 1
void log_report(u32 level, const char* format, ...) PRINTF_LIKE(2, 3);
// Formats now, adds to the global log after the delay.
void log_add_later(u32 delay_ms, u32 channel, const char* format, ...) PRINTF_LIKE(3, 4);
