#include "ui/panel.h"

// Built by static construction; its destruction does nothing.
panel_registry g_panels;
