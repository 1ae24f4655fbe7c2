#include "runtime/message_log.h"
#include "runtime/dll_state.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/slot_ring.h"
#include "runtime/time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Built by static construction; its destruction does nothing.
message_log g_message_log;

void message_log_init(message_log* log)
{
    memset(log, 0, sizeof *log);
    log->channels = (slot_ring**)mem_alloc(LOG_CHANNELS * sizeof(slot_ring*));
    for (u32 r = 0; r < LOG_CHANNELS; r++)
        log->channels[r] = slot_ring_create(sizeof(log_record), LOG_RING_STEP);
    cs_init(&log->lock, LOCK_MESSAGE_LOG);
    log->start_time = g_dll.start_time ? g_dll.start_time : time_now_ms();
}

message_log* message_log_get()
{
    return &g_message_log;
}

// The "%H:%M:%S.mmm:" text of a line. The local time is read at most once a
// second of the multimedia timer and counted on from there: reading and
// formatting it costs more than the rest of a combat line. Called under the
// log's lock.
#define MS_PER_DAY 86400000u
static u64 clock_anchor_ms;      // time_now_ms when the local time was read
static u32 clock_anchor_day_ms;  // the local time of day then, in ms
static bool clock_anchored;

static void two_digits(char* out, u32 v)
{
    out[0] = (char)('0' + v / 10 % 10);
    out[1] = (char)('0' + v % 10);
}

static void clock_text(u64 now, char* out)
{
    i64 since = (i64)(i32)(u32)(now - clock_anchor_ms);
    if (!clock_anchored || since < 0 || since >= 1000) {
        SYSTEMTIME local;
        GetLocalTime(&local);
        clock_anchor_day_ms = ((local.wHour * 60u + local.wMinute) * 60u + local.wSecond) * 1000u + local.wMilliseconds;
        clock_anchor_ms = now;
        clock_anchored = true;
        since = 0;
    }
    u32 day_ms = (u32)((clock_anchor_day_ms + (u64)since) % MS_PER_DAY);
    u32 seconds = day_ms / 1000;
    two_digits(out, seconds / 3600);
    out[2] = ':';
    two_digits(out + 3, seconds / 60 % 60);
    out[5] = ':';
    two_digits(out + 6, seconds % 60);
    out[8] = '.';
    out[9] = (char)('0' + day_ms % 1000 / 100);
    two_digits(out + 10, day_ms % 100);
    out[12] = ':';
    out[13] = 0;
}

// Puts one finished text (length bytes, at most LOG_TEXT_MAX) on the channel
// with the clock text already made. Called under the log's lock.
static log_record* put_locked(message_log* log, u32 channel, const char* text, u32 length, u64 now,
                              const char* clock, u32 category)
{
    log_record* result = nullptr;
    // LOG_CHANNEL_ALL fans out to channels 0 to 8; any other channel past
    // the errors channel has no ring and takes nothing.
    bool all = channel == LOG_CHANNEL_ALL;
    u32 first = all ? 0 : channel;
    u32 last = all ? LOG_CHANNEL_ERRORS - 1 : channel;
    if (!g_core.log_suppressed && (all || channel <= LOG_CHANNEL_ERRORS)) {
        for (u32 r = first; r <= last; r++) {
            // Every taker and walker of the rings holds the log's lock.
            auto* record = (log_record*)slot_ring_next_held(log->channels[r]);
            memcpy(record->time_text, clock, sizeof record->time_text);
            mem_copy_small(record->text, text, length);
            record->text[length] = 0;
            record->time_ms = now;
            record->channel = r;
            record->category = category;
            log->puts[r]++;
            if (!all)
                result = record;
            slot_ring_release(log->channels[r], record);
        }
    }
    // The mirror is deferred so that log_add never writes the file itself.
    // It takes the same length bytes as the rings: a text of known length
    // need not end there.
    if (log->log_to_file && channel != LOG_CHANNEL_AREA_SELF)
        debug_log_printf_later(LOG_FILE_MIRROR_DELAY_MS, "%.*s\n", (int)length, text);
    return result;
}

bool log_keeps(const message_log* log, u32 channel)
{
    return !g_core.log_suppressed || (log->log_to_file && channel != LOG_CHANNEL_AREA_SELF);
}

// Every way in ends here: the text on count channels under one hold of the
// log's lock.
log_record* log_add_text_channels(message_log* log, const u32* channels, u32 count, const char* text,
                                  u32 length, u32 category)
{
    if (length > LOG_TEXT_MAX)
        length = LOG_TEXT_MAX;
    cs_enter(&log->lock);
    u64 now = time_now_ms();
    char clock[16];
    clock_text(now, clock);
    log_record* result = nullptr;
    bool errors = false;
    for (u32 i = 0; i < count; i++) {
        log_record* record = put_locked(log, channels[i], text, length, now, clock, category);
        if (i == 0)
            result = record;
        errors = errors || channels[i] == LOG_CHANNEL_ERRORS;
    }
    cs_leave(&log->lock);

    // Outside the log's lock: opening a window takes the panel registry's.
    void (*on_error_line)() = __atomic_load_n(&log->on_error_line, __ATOMIC_ACQUIRE);
    if (errors && on_error_line)
        on_error_line();
    return result;
}

static log_record* log_vadd(message_log* log, u32 channel, const char* format, va_list args)
{
    char text[LOG_TEXT_MAX + 1];
    int n = vsnprintf(text, sizeof text, format, args);
    u32 length = n < 0 ? 0 : (u32)n > LOG_TEXT_MAX ? LOG_TEXT_MAX : (u32)n;
    text[length] = 0;
    return log_add_text_channels(log, &channel, 1, text, length, LOG_CATEGORY_NONE);
}

log_record* log_add_text_length(message_log* log, u32 channel, const char* text, u32 length, u32 category)
{
    return log_add_text_channels(log, &channel, 1, text, length, category);
}

log_record* log_add(message_log* log, u32 channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_record* record = log_vadd(log, channel, format, args);
    va_end(args);
    return record;
}

void log_report(u32 level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = text_vformat(format, args, nullptr);
    va_end(args);
    bool warning = level == LOG_REPORT_WARNING;
    const char* word = warning ? "warning" : "error";
    debug_log_printf("%s: %s", word, text);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>%s</c>: %s", warning ? COLOUR_WARNING : COLOUR_ERROR, word,
            text);
    mem_free(text);
}

static void log_add_deliver(char* text, u32 channel)
{
    log_add(&g_message_log, channel, "%s", text);
}

void log_add_later(u32 delay_ms, u32 channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = text_vformat(format, args, nullptr);
    va_end(args);
    text_deliver_later(delay_ms, text, log_add_deliver, channel);
}
