#include "stats/buff_estimates.h"

f32 buff_apx_value(u32, u32, agent*, agent*, u32, u32)
{
    // The estimates arrive with the attribute model.
    return BUFF_ESTIMATE_NONE;
}
