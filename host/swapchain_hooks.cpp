#include "host/swapchain_hooks.h"

DWORD WINAPI swapchain_hook_thread(void*)
{
    return 0;
}
