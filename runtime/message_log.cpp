#include "runtime/message_log.h"

// Built by static construction; its destruction does nothing.
message_log g_message_log;
