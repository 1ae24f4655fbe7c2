// The save thread of one combat log: names the log file, writes it, packs it
// and reports, then frees everything it was handed.
#pragma once

#include "runtime/types.h"

struct id_name_record;
struct pool;

#define LOG_PATH_BYTES 520

// One log's save job, allocated by the deciding code and owned by the save
// thread from the moment the thread is created.
struct log_save_context {
    i64 save_time;               // unix seconds of the system clock; names the file
    pool* events;                // the log's events, header first; owned
    pool* rows;                  // the log's 96-byte agent rows; owned
    u32 target_state;            // 2 for a whole-map recording
    u32 target_species;          // 2 for a whole-map recording
    u32 runon_species;
    id_name_record* target_record; // names the target folder; not owned
    wchar_t* self_name;          // 768 bytes; owned
    wchar_t* guild_name;         // 768 bytes; owned
    wchar_t* path;               // LOG_PATH_BYTES; owned
    u64 game_context;            // the game's context object
};

// The thread routine, with a log_save_context. Writing and packing arrive
// with the combat log writer; until then the thread only frees what it was
// handed (the two lists go to pool_release) and writes no file.
DWORD WINAPI evtc_save_thread(void* save_context);
