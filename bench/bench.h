// A small timing harness: runs a body in rounds and reports the median
// nanoseconds per call over the rounds.
#pragma once

#include "runtime/dll_state.h"
#include "runtime/time.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// The median ns per call of body over the rounds; after each round, untimed,
// after_round runs (to empty what the round queued, say).
template <typename Body, typename AfterRound>
double bench_ns_per_call_then(int rounds, int calls, Body body, AfterRound after_round)
{
    std::vector<double> per_call;
    for (int r = 0; r < rounds; r++) {
        u64 start = time_qpc(1000000000);
        for (int i = 0; i < calls; i++)
            body(i);
        u64 end = time_qpc(1000000000);
        per_call.push_back((double)(end - start) / calls);
        after_round();
    }
    std::sort(per_call.begin(), per_call.end());
    return per_call[per_call.size() / 2];
}

template <typename Body> double bench_ns_per_call(int rounds, int calls, Body body)
{
    return bench_ns_per_call_then(rounds, calls, body, [] {});
}

inline void bench_report(const char* name, double ns)
{
    printf("%-48s %10.1f ns/call\n", name, ns);
}

// The word printed beside a figure and its target.
inline const char* bench_met(bool met)
{
    return met ? "met" : "not met";
}
