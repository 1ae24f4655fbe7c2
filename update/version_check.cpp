#include "update/version_check.h"

DWORD WINAPI version_check_thread(void*)
{
    // The version check arrives with the self-update.
    return 0;
}
