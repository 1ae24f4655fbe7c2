// The block the extension exports read: start-up fills it once the paths,
// colour tables and slot table exist; the exports hand its entries out.
#pragma once

#include "runtime/core.h"

struct export_block {
    const wchar_t* settings_path;     // kelvra.ini
    colour* kel_colours;              // the general colours (e4)
    // e5's five tables, in the order it fills its caller's pointers.
    colour* kel_colours_e5;
    colour* prof_b_colours;
    colour* prof_t_colours;
    colour* sq_b_colours;
    colour* sq_t_colours;
    extension_slot* extension_slots;
};

// Null entries until core_init fills it.
extern export_block g_export_block;
