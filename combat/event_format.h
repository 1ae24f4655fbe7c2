// The message-log texts of combat events: the area line of each category and
// state-change kind, the window forms the agent details window uses, the
// local line, and the colours they share. All texts carry the colour
// mark-up "<c=#%s>" ... "</c>".
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;

// Modes of event_format_line: the area line ("area" first), and the two
// window forms ("-" and the event's age first, one agent text of at most 8
// characters: the target in mode 1, the source in mode 2).
#define FORMAT_MODE_AREA 0
#define FORMAT_MODE_WINDOW_TARGET 1
#define FORMAT_MODE_WINDOW_SOURCE 2
// The buffer the area line is written into.
#define EVENT_LINE_BYTES 384

// The text of a processed event (serials written, category set) with actor
// and other as the acting agent and the other agent (null agents for none),
// written into buffer (size bytes, always terminated when size > 0); long_form
// 1 for the long texts, 0 for the short ones. Returns the text's length, 0
// when the event has no text (then buffer holds an empty text).
u32 event_format_line(combat_context* context, const combat_event* e, const agent* actor,
                      const agent* other, char* buffer, u32 size, u32 mode, u64 now, u32 long_form);
// The area line (FORMAT_MODE_AREA) with the attitude codes of both agents
// already read: what event_format_line gives in that mode.
u32 event_format_area_line(combat_context* context, const combat_event* e, const agent* actor,
                           const agent* other, u32 actor_code, u32 other_code, char* buffer, u32 size,
                           u32 long_form);
// The local line: "local: ... hit ... for ... with ... result ... iff ...".
u32 event_format_local_line(combat_context* context, const combat_event* e, const agent* source,
                            const agent* target, char* buffer, u32 size);
// The same with the attitude codes of both agents already read.
u32 event_format_local_line_coded(combat_context* context, const combat_event* e, const agent* source,
                                  const agent* target, u32 source_code, u32 target_code, char* buffer,
                                  u32 size);

// Colours: of an agent's attitude code (0 or 3 green, 1 red, 2 or 4 yellow,
// other white), of an amount by result and shield, of a skill by buff flag.
const char* event_agent_colour(u32 code);
const char* event_value_colour(u32 result, u32 shield);
const char* event_skill_colour(u32 buff);
