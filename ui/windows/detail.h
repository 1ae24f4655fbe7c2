// The agent details window ("detail", one per agent, never saved): a column
// of summary figures, a graph of the agent's damage rate over its fight
// (with an optional buff, skill or target series) on which a time range can
// be dragged, and below it the agent's skills, buffs, targets or event log.
// panel_open_detail opens it and links it from the agent record; the window
// keeps the agent's serial, and every frame (and its close) first finds the
// record again under the agent-list lock: a record dies 10 s after its
// agent left, so the stored pointer is compared, never trusted.
//
// Locks (render thread): the agent-list lock while the record is looked
// up, then the agent's own lock from the summary to the end of the list.
// detail_relink (a game thread, on a squad member's return) takes the
// registry lock and the detail list's pool lock.
#pragma once

#include "runtime/types.h"

struct agent;
struct detail_state;
struct panel;

// The log tab lists at most this many lines of DETAIL_TEXT_BYTES.
#define DETAIL_LOG_LINES 120
// A details window draws at most this many bytes of the agent's name.
#define DETAIL_NAME_BYTES 64

// The record the window shows, when it still is the agent it was opened for
// and links this window; else null. Under the agent-list lock.
agent* detail_agent(panel* p);

// The summary column of one agent (its lock held).
void detail_draw_summary(agent* a, detail_state* s);
// The range selection of the graph whose item was drawn last: a click sets
// the start (or clears a range), the release the end; a range cleared by the
// release also clears the chosen series. The fraction of the width is
// clamped to [0, 1].
void detail_select_range(panel* p, agent* a, f32 graph_x, f32 graph_width);
// The time at the fraction of the agent's fight window the pointer is at.
u64 detail_range_time(agent* a, f32 mouse_x, f32 graph_x, f32 graph_width);
// The log tab: the agent's events newest first that pass the window's
// filters and contain filter (case-sensitive), formatted into the line
// buffer. Returns the lines drawn.
u32 detail_draw_log(agent* a, panel* p, const char* filter);
// The lines the log collects at most for a "max displayed" value: 0 gives
// DETAIL_LOG_LINES, a negative value none, never more than DETAIL_LOG_LINES.
u32 detail_log_limit(i32 max_displayed);
// The settings popup ("###pconf", right button).
void detail_draw_config(panel* p);

// The summary's time rows: milliseconds as a percentage of the active
// seconds ((ms / 1000) / s x 100), and whether a row has a value at all
// (s not 0).
f32 detail_time_percent(f32 ms, f32 seconds);

// The combat layer's hand-over for a returning squad member (see
// combat_outputs::detail_relink).
u32 detail_relink(void* panel_record, agent* a);
