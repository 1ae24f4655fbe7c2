#include "ui/window_data.h"

void panels_data_step(combat_context*)
{
    // The window data arrives with the statistics windows.
}
