// The frame-end hook (pattern row 27), on the game thread once per game
// frame. It connects what runs there: the model's per-frame agent pass, the
// game text queue, the frame limiter of an inactive window, the extensions'
// game-frame callbacks, and, until it has run once, the first frame's
// start-up.
#pragma once

#include "host/hook_stub.h"

// Every frame: the three frame durations from the frame-start readings.
// Until the first frame's start-up has run, at each frame end:
//   1. the statistics column table and the game message handlers;
//   2. the game context: without it nothing more, and all of this again at
//      the next frame end;
//   3. the content check (u16 +168 of content entry 9 of type 304 is 4;
//      else "error: content mismatch", content_mismatch and stop_flag, and
//      no content table is built), then the content tables in order;
//   4. the three worker threads, with the game context as argument;
//   5. the names of the buffs every Area Buffs window lists;
//   6. first_frame_done.
// Every later frame: squad_frame_update, the text queue when it holds
// requests, the frame limiter (with slowva and the window inactive: sleep
// 66 - d ms when the last limited frame was d <= 66 ms ago, else 1 ms),
// the extensions' game-frame callbacks.
void hook_frame_end(hook_context* context);

// The limiter's pace: a frame of an inactive window takes at least this.
#define SLOW_FRAME_MS 66
#define SLOW_FRAME_MIN_SLEEP_MS 1
// The content entry whose value says the game's content is the one known.
#define CONTENT_CHECK_ID 9
#define CONTENT_CHECK_TYPE 304
#define CONTENT_CHECK_VALUE 4

// Test seams: the limiter's sleep (null restores sleep_ms) and the first
// frame's start of the worker threads (null restores worker_threads_start).
typedef void (*frame_sleep_fn)(u32 ms);
void game_frame_set_sleep(frame_sleep_fn sleep);
typedef u32 (*frame_threads_fn)(void* game_context);
void game_frame_set_threads_start(frame_threads_fn start);
