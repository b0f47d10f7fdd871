// What the CPU (and the operating system) lets this process run. The compiler
// differences live here and nowhere else: GCC and Clang ask through <cpuid.h>
// and an inline xgetbv, MSVC through __cpuidex and _xgetbv. Every other target
// reports no x86 feature.
//
// QM_TARGET_AVX2 marks a function compiled for AVX2 whatever the flags of its
// file, QM_TARGET_AVX512 one compiled for AVX-512 F, CD, BW and VL (with the
// bit instructions that come with them): a target attribute under GCC and
// Clang; MSVC compiles intrinsics without one. QM_TARGET_POPCNT does the same
// for the bit-count instruction (MSVC's std::popcount checks for it at run
// time). QM_X86_64 is 1 where such kernels exist at all.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define QM_X86_64 1
#else
#define QM_X86_64 0
#endif

#if QM_X86_64 && defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define QM_TARGET_AVX2
#define QM_TARGET_AVX512
#define QM_TARGET_POPCNT
#elif QM_X86_64
#include <cpuid.h>
#define QM_TARGET_AVX2 __attribute__((target("avx2")))
#define QM_TARGET_AVX512                                                                          \
    __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt,avx512f,avx512cd,avx512bw,avx512vl")))
#define QM_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define QM_TARGET_POPCNT
#endif

#include <cstdint>

#if QM_X86_64
namespace cpu_features_detail {

struct CpuidRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// Leaf `leaf`, subleaf `subleaf`; all zero when the leaf does not exist
// (basic and extended leaves each have their own highest leaf).
inline CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r{0, 0, 0, 0};
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuid(regs, static_cast<int>(leaf & 0x80000000u));
    if (static_cast<uint32_t>(regs[0]) < leaf) {
        return r;
    }
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = CpuidRegisters{static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]),
                       static_cast<uint32_t>(regs[2]), static_cast<uint32_t>(regs[3])};
#else
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) != 0) {
        r = CpuidRegisters{a, b, c, d};
    }
#endif
    return r;
}

// The state components the operating system saves on a context switch (XCR0).
inline uint64_t saved_state_components() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
#endif
}

} // namespace cpu_features_detail
#endif

// AVX2, and an operating system that saves the YMM registers (without that,
// the instructions would fault or lose state).
inline bool cpu_has_avx2() {
#if QM_X86_64
    using namespace cpu_features_detail;
    const CpuidRegisters basic = cpuid(1, 0);
    const bool osxsave = (basic.ecx >> 27 & 1u) != 0;
    const bool avx = (basic.ecx >> 28 & 1u) != 0;
    if (!osxsave || !avx) {
        return false;
    }
    // XMM (bit 1) and YMM (bit 2) state.
    if ((saved_state_components() & 0x6u) != 0x6u) {
        return false;
    }
    const CpuidRegisters extended = cpuid(7, 0);
    return (extended.ebx >> 5 & 1u) != 0;
#else
    return false;
#endif
}

// AVX-512 F, CD, BW and VL (Intel's server and workstation CPUs since
// Skylake-SP, its client CPUs from Ice Lake to Rocket Lake, AMD's since Zen 4),
// the BMI and LZCNT bit instructions that come with them, and an operating
// system that saves the opmask and all 512 bits of the 32 vector registers.
inline bool cpu_has_avx512() {
#if QM_X86_64
    using namespace cpu_features_detail;
    if (!cpu_has_avx2()) {
        return false;
    }
    // XMM, YMM, opmask, upper halves of ZMM0-15 and ZMM16-31 (bits 1, 2, 5-7).
    if ((saved_state_components() & 0xE6u) != 0xE6u) {
        return false;
    }
    const uint32_t ebx = cpuid(7, 0).ebx;
    const bool bmi = (ebx >> 3 & 1u) != 0 && (ebx >> 8 & 1u) != 0;
    const bool f = (ebx >> 16 & 1u) != 0;
    const bool cd = (ebx >> 28 & 1u) != 0;
    const bool bw = (ebx >> 30 & 1u) != 0;
    const bool vl = (ebx >> 31 & 1u) != 0;
    const bool lzcnt = (cpuid(0x80000001u, 0).ecx >> 5 & 1u) != 0;
    const bool popcnt = (cpuid(1, 0).ecx >> 23 & 1u) != 0;
    return bmi && f && cd && bw && vl && lzcnt && popcnt;
#else
    return false;
#endif
}

// The bit-count instruction (every x86-64 CPU since 2008 has it); true where
// the compiler counts bits natively anyway.
inline bool cpu_has_popcnt() {
#if QM_X86_64
    return (cpu_features_detail::cpuid(1, 0).ecx >> 23 & 1u) != 0;
#else
    return true;
#endif
}
