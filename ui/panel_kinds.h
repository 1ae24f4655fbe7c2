// The window kinds as rows of one table: id, blob sizes, draw and close
// functions and the flags a new panel of the kind gets. The registry
// creates every panel from its row; a new kind is a new row.
#pragma once

#include "runtime/types.h"
#include "ui/panel.h"

enum panel_kind_index : u32 {
    PANEL_KIND_OPTIONS,
    PANEL_KIND_SELFSTATS,   // "dps"
    PANEL_KIND_SELFSKILLS,  // "skills"
    PANEL_KIND_METRICS,
    PANEL_KIND_GRAPHS,      // "squad"
    PANEL_KIND_LOG,
    PANEL_KIND_ERRORS,      // "hookerr"
    PANEL_KIND_DETAIL,
    PANEL_KIND_CHCLI,       // "chcli" + number
    PANEL_KIND_BUFFTABLE,   // "bufftable" + number
    PANEL_KIND_COUNT,
};
// The fixed panels are the first rows, created in this order.
#define PANEL_FIXED_COUNT 6

// A text field of a settings blob: zero-terminated within its bytes.
struct blob_text {
    u32 offset;
    u32 bytes;
};

struct panel_kind {
    const char* id;           // the id, or the prefix of a numbered id
    u32 params_bytes;         // the settings blob each draw grows to; 0: none
    u32 state_bytes;          // made at creation: other threads read and write it
    panel_fn draw;
    panel_fn close;
    u32 visible;              // the open word of a new panel
    u8 always_draw;
    u8 escape_closes;
    u8 not_saved;
    u8 destroy_when_closed;
    const blob_text* texts;   // the settings blob's text fields
    u32 text_count;
};

extern const panel_kind panel_kinds[PANEL_KIND_COUNT];

// The kind of the panel by its draw function, or null.
const panel_kind* panel_kind_of(const panel* p);

// Ends every text field of the kind's settings blob within its bytes: a
// blob read from the file may hold anything, and the windows' text inputs
// and formatters read up to the terminator. A field that the blob holds
// only in part is ended at the blob's last byte (the growth to the kind's
// size zeroes the rest).
void panel_params_texts_end(panel* p, const panel_kind* kind);

// The Area Stats (PANEL_KIND_CHCLI) or Area Buffs window with index n,
// created with its section read from file when it does not exist; an
// existing one is returned as it is. Null for another kind.
panel* panel_area_window(panel_registry* r, u32 kind_index, u32 n, const wchar_t* file);

// Grows the panel's blobs to the sizes of its kind's row.
void panel_kind_grow(panel* p, const panel_kind* kind);

// The draw and close functions of the kinds. Until a kind's window is drawn
// by its own module, its draw function only grows the panel's blobs, so
// that what was saved is kept and saved again. The windows of ui/windows/
// draw themselves: Area Stats, Area Buffs, Area Graphs, details, Self
// Stats, Self Skills, Metrics, the log and errors windows and Options.
void options_draw(panel* p);
void selfstats_draw(panel* p);
void selfskills_draw(panel* p);
void metrics_draw(panel* p);
void graphs_draw(panel* p);
void log_draw(panel* p);
void errors_draw(panel* p);
void detail_draw(panel* p);
void chcli_draw(panel* p);
void bufftable_draw(panel* p);

// Removes the window's entry from its index list, then deletes its ini
// section when its delete flag is set, else writes it.
void chcli_close(panel* p);
// The same for an Area Buffs window, which also frees its rows and matrices.
void bufftable_close(panel* p);
// Unlinks the details window from its agent (while that agent still lives
// and is the one it was opened for) and from any departed record, removes
// its list entry and frees its texts.
void detail_on_close(panel* p);
