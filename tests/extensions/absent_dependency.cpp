// A DLL that the missing-import extension links against and that is never
// put beside it: loading that extension fails for want of this one.
#include <cstdint>

extern "C" __declspec(dllexport) uint32_t absent_dependency_value()
{
    return 3;
}
