#include "runtime/message_log.h"
#include "host/dll_state.h"
#include "runtime/core.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/slot_ring.h"
#include "runtime/time.h"
#include "ui/panel.h"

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
    cs_init(&log->lock);
    log->start_time = g_dll.start_time ? g_dll.start_time : time_now_ms();
}

message_log* message_log_get()
{
    return &g_message_log;
}

static log_record* log_vadd(message_log* log, u32 channel, const char* format, va_list args)
{
    cs_enter(&log->lock);
    char text[LOG_TEXT_MAX + 1];
    vsnprintf(text, sizeof text, format, args);
    char clock[16];
    time_format(clock, sizeof clock, "%H:%M:%S", 1);

    log_record* result = nullptr;
    if (!g_core.log_suppressed) {
        for (u32 r = 0; r <= LOG_CHANNEL_ERRORS; r++) {
            if (r != channel && !(channel == LOG_CHANNEL_ALL && r <= 8))
                continue;
            auto* record = (log_record*)slot_ring_next(log->channels[r]);
            snprintf(record->time_text, sizeof record->time_text, "%s:", clock);
            snprintf(record->text, sizeof record->text, "%s", text);
            record->time_ms = time_now_ms();
            record->channel = r;
            record->category = LOG_CATEGORY_NONE;
            if (channel != LOG_CHANNEL_ALL)
                result = record;
            slot_ring_release(log->channels[r], record);
        }
    }
    // The mirror is deferred so that log_add never writes the file itself.
    if (log->log_to_file && channel != LOG_CHANNEL_AREA_SELF)
        debug_log_printf_later(LOG_FILE_MIRROR_DELAY_MS, "%s\n", text);
    cs_leave(&log->lock);

    // Outside the log's lock: opening a window takes the panel registry's.
    if (channel == LOG_CHANNEL_ERRORS)
        panel_open_hookerr();
    return result;
}

log_record* log_add(message_log* log, u32 channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_record* record = log_vadd(log, channel, format, args);
    va_end(args);
    return record;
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
