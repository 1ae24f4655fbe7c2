// The test programs' entry: the process-wide bookkeeping the DLL entry does
// in the product, then every test of the program. A lock taken out of the
// written order (runtime/lock_order.h) fails the test that took it, on
// whichever thread it was taken; each test sees the faults of its own run
// (a place reported in an earlier test is reported again).
#include "runtime/dll_state.h"
#include "runtime/lock_order.h"

#include <gtest/gtest.h>

namespace {

void lock_order_fault_fails_the_test(const char* message)
{
    ADD_FAILURE() << message;
}

struct lock_order_per_test : testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { lock_order_on_fault(lock_order_fault_fails_the_test); }
};

} // namespace

int main(int argc, char** argv)
{
    lock_order_on_fault(lock_order_fault_fails_the_test);
    dll_entry_attach(GetModuleHandleW(nullptr));
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new lock_order_per_test);
    return RUN_ALL_TESTS();
}
