#include "runtime/export_block.h"

export_block g_export_block;
