#include "host/text_queue.h"

// Built by static construction; its destruction does nothing.
text_queue g_text_queue;
