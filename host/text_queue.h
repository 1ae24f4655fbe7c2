// The queue of requests for game texts. An empty object until it is built.
#pragma once

#include "runtime/types.h"

struct text_queue {
    u64 reserved;
    CRITICAL_SECTION lock;
};

extern text_queue g_text_queue;
