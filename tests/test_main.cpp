// The test programs' entry: the process-wide bookkeeping the DLL entry does
// in the product, then every test of the program.
#include "runtime/dll_state.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
