// The Metrics window ("metrics"): a title-less box of a few health figures
// in a line format the user writes (the game's frame rate, its ping, the
// measured game tick rate and the 10 ms thread's pass rate, with colour
// warnings for spikes), and a tooltip of the game clock, the map values,
// the own character's whole-life figures and the memory in use.
#pragma once

#include "runtime/types.h"

struct panel;

#define METRICS_FORMAT_BYTES 32
// The format reads at most this many characters, whatever the blob holds.
#define METRICS_FORMAT_CHARS 31
// In the format "\n" is the two characters backslash and n.
#define METRICS_DEFAULT_FORMAT "F:@1\\nP:@2\\nR:@3"
// One appended piece is at most this long.
#define METRICS_PIECE_BYTES 64
// A line holds the longest expansion of a 31-character format: fifteen
// coloured pings of twenty digits (525 bytes) and a character.
#define METRICS_LINE_BYTES 640
// A tick sample older than this greys the tick rate.
#define METRICS_TICK_SAMPLE_STALE_MS 8000
#define METRICS_TICK_RATE_LOW 20.0f
#define METRICS_TICK_RATE_SLOW 22.0f

#define METRICS_RED "FF6060"
#define METRICS_YELLOW "FFFF60"
#define METRICS_GREY "A0A0A0"

struct metrics_settings {
    f32 padding[2];
    u8 no_background;
    u8 reserved9[5];
    u8 no_ping_highlight;
    u8 no_tick_highlight;
    char format[METRICS_FORMAT_BYTES];
};
static_assert(sizeof(metrics_settings) == 48, "the metrics settings are 48 bytes");
static_assert(offsetof(metrics_settings, no_ping_highlight) == 14);
static_assert(offsetof(metrics_settings, format) == 16);

// What the format's tokens show, read once per frame.
struct metrics_inputs {
    u32 framerate;
    f32 ping;
    f32 ping_average;
    f32 tick_rate;
    u8 tick_sample_stale;     // the last tick sample is older than 8000 ms
    u8 no_ping_highlight;
    u8 no_tick_highlight;
    u32 passes;               // the 10 ms thread's passes in its last full second
};

// Expands the format from *at up to the next "\n" token (or its end) into
// line (METRICS_LINE_BYTES; appends stop at its end) and moves *at past
// that token. format_length is the format's length (at most 31). Returns
// the line's length; *broke says whether a "\n" token ended it.
u32 metrics_next_line(const char* format, u32 format_length, u32* at, const metrics_inputs* in, char* line,
                      bool* broke);
// The format's length in the settings: up to its NUL, at most 31.
u32 metrics_format_length(const metrics_settings* set);

// The tooltip's first line: the UTC time of day of the unix time, then the
// clock offset with its sign ("12:00:00 (-3s)"). The offset's magnitude is
// taken in 64 bits, so -2147483648 shows whole.
u32 metrics_clock_line(u32 unix_time, i32 offset, char* out, u32 size);

// Draws the format's lines at the cursor; returns the last line's length.
u32 metrics_draw_format(panel* p);
void metrics_draw_config(panel* p);
