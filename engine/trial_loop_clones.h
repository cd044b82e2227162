#pragma once

// The hot trial loops are compiled three times on x86-64 Linux with GCC: for processors with
// AVX-512, for those with AVX2 and FMA, where std::fma is one instruction and lanes of trials
// share vector registers (eight or four to a register), and for the baseline, where std::fma is a
// library call. All give the same bits, since every operation in them is correctly rounded (or,
// for integers, exact) either way; the loader picks the clone at start-up.
// Elsewhere (ARM64 has fused multiply-add in its base instruction set), and with C libraries
// whose loader cannot pick a clone (musl), the loops compile once.
#include <cstddef> // defines __GLIBC__ on glibc systems

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&       \
    defined(__GLIBC__)
#define KIVO_TRIAL_LOOP_CLONES                                                                     \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KIVO_TRIAL_LOOP_CLONES
#endif
