#include "ui/panel.h"

// Built by static construction; its destruction does nothing.
panel_registry g_panels;

void panel_open_hookerr()
{
    // The errors window arrives with the panel registry.
}

u32 panel_window_number(u32)
{
    // The panel records arrive with the panel registry.
    return 0;
}
