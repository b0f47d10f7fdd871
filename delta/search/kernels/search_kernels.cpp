#include "delta/search/kernels/search_kernels.h"

#include <atomic>

#include "core/cpu_features.h"

namespace {

constexpr SearchKernel SCALAR_KERNEL{SEARCH_KERNEL_SCALAR, "scalar", scalar_forward_pass,
                                     scalar_backward_pass};
#if QM_X86_64
constexpr SearchKernel AVX2_KERNEL{SEARCH_KERNEL_AVX2, "avx2", avx2_forward_pass,
                                   avx2_backward_pass};
constexpr SearchKernel AVX512_KERNEL{SEARCH_KERNEL_AVX512, "avx512", avx512_forward_pass,
                                     avx512_backward_pass};
#endif

// Chosen by a test; null for the best kernel.
std::atomic<const SearchKernel *> test_choice{nullptr};

} // namespace

const SearchKernel *search_kernel_get(int32_t id) {
    switch (id) {
    case SEARCH_KERNEL_SCALAR:
        return &SCALAR_KERNEL;
#if QM_X86_64
    case SEARCH_KERNEL_AVX2: {
        static const bool runs = cpu_has_avx2();
        return runs ? &AVX2_KERNEL : nullptr;
    }
    case SEARCH_KERNEL_AVX512: {
        static const bool runs = cpu_has_avx512();
        return runs ? &AVX512_KERNEL : nullptr;
    }
#endif
    default:
        return nullptr;
    }
}

const SearchKernel *search_kernel_best() {
    // AVX2 even where AVX-512 runs: the passes wait on the bytes at each
    // diagonal's point, which sixteen lanes load no faster than eight (within
    // a few per cent either way on the pairs measured), and on some CPUs 512-bit
    // instructions lower the clock of everything else.
    static const SearchKernel *const best = [] {
        const SearchKernel *avx2 = search_kernel_get(SEARCH_KERNEL_AVX2);
        return avx2 != nullptr ? avx2 : &SCALAR_KERNEL;
    }();
    return best;
}

const SearchKernel *search_kernel_active() {
    const SearchKernel *chosen = test_choice.load(std::memory_order_relaxed);
    return chosen != nullptr ? chosen : search_kernel_best();
}

void search_kernel_use_for_tests(const SearchKernel *kernel) {
    test_choice.store(kernel, std::memory_order_relaxed);
}
