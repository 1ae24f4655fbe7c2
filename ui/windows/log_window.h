// The message log's two windows: "log", one channel at a time with a line
// limit, a text filter, per-event-type filters for the combat channels and
// the switches of logging itself; and "hookerr", the errors channel, which
// opens by itself when an error line arrives.
//
// Both copy the lines they show out of the channel's ring under the
// message log's lock and draw the copies after leaving it, so a log_add on
// any thread waits only for the copy, never for the drawing, and no line is
// read while it is being written. Neither holds the registry lock then
// (log_add's errors line takes it after the log's lock).
#pragma once

#include "runtime/message_log.h"
#include "runtime/types.h"

struct panel;

#define LOG_LINES_DEFAULT 100
#define LOG_LINES_LIMIT 2048   // above this the limit is cut back
#define LOG_LINES_CUT 2040
#define ERRORS_LINES_MAX 100

// The log window's settings blob ("params" of "log").
struct log_settings {
    i32 max_lines;       // 0 or less: 100; above 2048: 2040
    u8 channel;          // 0 to 10; an unnamed channel selects 0
    u8 reserved5[3];
    u8 hide[12];         // by event type: see log_hide_byte
};
static_assert(sizeof(log_settings) == 20, "the log settings are 20 bytes");
static_assert(offsetof(log_settings, hide) == 8);

// The settings byte (offset into the blob) that hides lines of an event
// type, or -1 for a type no byte hides.
i32 log_hide_byte(u32 category);
// The line-limit and channel rules applied at every frame.
void log_settings_normalise(log_settings* set, const char* const* channel_names);

// One line as the windows copy it out of a ring.
struct log_line_copy {
    u32 time_at;         // offsets into the copy's text buffer
    u32 text_at;
    u32 category;
};

// The lines of a walk, newest first: count lines, their texts in one
// buffer. Owned by one window on the render thread.
struct log_copy {
    log_line_copy* lines;
    u32 count;
    u32 capacity;
    char* text;
    u32 text_used;
    u32 text_capacity;
};

// Under the log's lock: copies up to max lines of the channel's ring,
// newest first, stopping at the first line never written. Returns the
// lines copied.
u32 log_copy_channel(message_log* log, u32 channel, u32 max, log_copy* out);
const char* log_copy_time(const log_copy* c, u32 i);
const char* log_copy_text(const log_copy* c, u32 i);

// How long the last frame of each window held the log's lock, in ns (the
// benchmark reads them).
extern u64 log_window_lock_ns;
extern u64 errors_window_lock_ns;
