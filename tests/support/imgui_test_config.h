// ImGui's configuration in the test programs' build (imgui_test_engine_hooks):
// an assertion inside ImGui is reported to the running test as a failure
// (tests/support/imgui_harness.cpp), instead of ending the program or being
// compiled out.
#pragma once

void imgui_harness_assert_failed(const char* expression, const char* file, int line);

#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : imgui_harness_assert_failed(#_EXPR, __FILE__, __LINE__))
