// The message log's two windows: "log", one channel at a time with a line
// limit, a text filter, per-event-type filters for the combat channels and
// the switches of logging itself; and "hookerr", the errors channel, which
// opens by itself when an error line arrives.
//
// Both copy the lines they show out of the channel's ring under the
// message log's lock and draw the copies after leaving it, so a log_add on
// any thread waits only for the copy, never for the drawing, and no line is
// read while it is being written. The copies are kept between frames and
// each frame adds only the lines that arrived since, so the lock is held
// for a few lines, not for the whole limit. Neither holds the registry lock then
// (log_add's errors line takes it after the log's lock).
#pragma once

#include "runtime/message_log.h"
#include "runtime/types.h"

struct panel;
struct slot_ring;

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
    char time[16];
    char text[LOG_TEXT_MAX + 1];
    u32 category;
};

// The newest lines of one channel, kept by one window on the render thread
// from frame to frame: lines[] is a circle whose newest line is at newest.
// A frame copies only the lines put since the last one; the whole walk is
// made again when the channel, the ring or the limit grew, or more lines
// arrived than the limit.
struct log_copy {
    log_line_copy* lines;
    u32 capacity;
    u32 count;
    u32 newest;          // slot of line 0
    u32 max;             // the limit the copy was made for
    u32 channel;
    const slot_ring* ring;
    u64 puts_seen;       // the channel's put count when it was copied
    u32 full_walks;      // times the whole walk was made (for the tests)
};

// Under the log's lock: brings the copy up to date with up to max lines of
// the channel's ring, newest first, stopping at the first line never
// written. Returns the lines held.
u32 log_copy_channel(message_log* log, u32 channel, u32 max, log_copy* out);
// Line i of the copy, 0 the newest.
const char* log_copy_time(const log_copy* c, u32 i);
const char* log_copy_text(const log_copy* c, u32 i);
u32 log_copy_category(const log_copy* c, u32 i);
// The copies the two windows draw from.
extern log_copy log_window_lines;
extern log_copy errors_window_lines;

// How long the last frame of each window held the log's lock, in ns (the
// benchmark reads them).
extern u64 log_window_lock_ns;
extern u64 errors_window_lock_ns;
