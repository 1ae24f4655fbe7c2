// The log file's agent table, made from the model's rows of a log
// (log_row, combat/fight.h): the file's packing of names, accounts and
// subgroups, its 16-bit columns and sizes, and its player bytes.
#pragma once

#include "runtime/types.h"

struct evtc_agent;
struct log_row;
struct pool;

// The file row of one log row.
void evtc_row_make(const log_row* from, evtc_agent* row);
// A new list of the file rows (evtc_agent) of a list of log rows, in its
// order; the log rows are left as they are.
pool* evtc_rows_make(pool* log_rows);
