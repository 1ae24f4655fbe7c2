// The in-game message log. An empty object until the message log is built.
#pragma once

#include "runtime/types.h"

struct message_log {
    u64 reserved;
    CRITICAL_SECTION lock;
};

extern message_log g_message_log;
