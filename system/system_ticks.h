// What the worker threads run: the game's set-up of each thread, the 10 ms
// steps and the 100 ms steps, over the combat context.
#pragma once

#include "runtime/worker_threads.h"

extern const worker_table system_workers;
