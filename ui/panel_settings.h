// The settings file as a whole: the windows' "panel_%S" sections, and the
// loading and saving that spans the core settings (runtime/settings.h), the
// appearance (ui/appearance.h), the language file and every window.
#pragma once

#include "runtime/types.h"

struct panel;
struct panel_registry;

// A window's section name, "panel_" and the id (at most 64 characters of
// it, widened from UTF-8).
#define PANEL_SECTION_CHARS 72

// settings_load_main on ini_path unless reload is set, then the appearance
// (settings_load_appearance, no reset) and the language file (lang_load).
// Called once by start-up with 0.
void settings_load(u32 reload);
// Writes [keys], [session] (with the boss list and path), the appearance
// blobs while the options window's "use advanced style options" is on, and
// every saved panel's section, oldest first, to ini_path.
void settings_save();
// Reads every "panel_%S" section of the file: known windows read theirs, an
// Area Stats or Area Buffs section creates its window (at most 1024 of a
// kind; the sections past them are left in the file); then the index lists
// are sorted, the default windows are made when the file has none of a
// kind, and every panel's settings blob is grown to its kind's size (the
// data pass reads them from its own thread from then on).
void settings_load_panels(panel_registry* r, const wchar_t* file);
// The panel's section into the panel: visible, page, subpage, x, y, a and,
// while it has none, its params blob, whose text fields are then ended
// within their bytes (panel_params_texts_end with the panel's kind).
void panel_settings_read(panel* p, const wchar_t* file);
// The panel's section from the panel; nothing for a panel not saved.
void panel_settings_write(panel* p, const wchar_t* file);
// "panel_" and the id into section; false when the id does not convert.
bool panel_section_name(const panel* p, wchar_t* section);

// The window number of an Area window's section id ("chcli7" with prefix
// "chcli" gives 7): plain decimal digits after the prefix, no leading zero
// but in "0", no sign, and the number + 1 must fit 32 bits. Returns false
// for anything else.
bool panel_id_number(const char* id, const char* prefix, u32* number);
