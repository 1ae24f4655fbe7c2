#include "ui/panel.h"
#include "stats/stat_compare.h"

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

static int window_number_cmp(const void* pa, const void* pb)
{
    u32 a = **(const u32* const*)pa, b = **(const u32* const*)pb;
    int c = cmp_asc_u64(panel_window_number(a), panel_window_number(b));
    return c ? c : cmp_asc_u64(a, b);
}

int bufftable_list_cmp(const void* a, const void* b)
{
    return window_number_cmp(a, b);
}

int chcli_list_cmp(const void* a, const void* b)
{
    return window_number_cmp(a, b);
}
