// What the workers hold, on a pair large enough to show it: 64 MiB of unrelated
// values diffed on four threads, in a child process whose peak resident size
// must stay within a limit that one thread passes with a margin. Slow (minutes
// of CPU): it runs when QM_SLOW_TESTS is set (`make slow-tests`), on Linux,
// where the child's peak is read from /proc.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "search_test_support.h"

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>

#include "bench/process_usage.h"
#endif

namespace {

#if defined(__linux__)
using namespace search_test;

constexpr int64_t MIB = 1024; // in KiB
constexpr int64_t VALUE_KIB = 64 * MIB;
// Measured: the one-thread diff of such a pair (bench_delta --threads 1 --diff)
// peaked at 199480 KiB, of which 2 x 64 MiB are the values.
constexpr int64_t ONE_THREAD_EXTRA_KIB = 199480 - 2 * VALUE_KIB;
constexpr int32_t WORKERS = 4;
// The values, a quarter more than the one-thread extra, and 32 MiB for each
// worker beside the caller's thread.
constexpr int64_t LIMIT_KIB =
    2 * VALUE_KIB + ONE_THREAD_EXTRA_KIB * 5 / 4 + (WORKERS - 1) * 32 * MIB;
#endif

TEST(ParallelSearchMemorySlow, Unrelated64MibValuesOnFourThreadsStayWithinTheLimit) {
#if !defined(__linux__)
    GTEST_SKIP() << "the child's peak resident size is read on Linux";
#else
    if (std::getenv("QM_SLOW_TESTS") == nullptr) {
        GTEST_SKIP() << "64 MiB values run with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peak starts at what the child took over from the test process.
        const int64_t peak[2] = {reset_peak_resident() ? process_status_kib("VmRSS") : -1, 0};
        std::mt19937 rng(64);
        const Bytes old_value = random_bytes(rng, size_t{64} << 20, 256);
        const Bytes new_value = random_bytes(rng, size_t{64} << 20, 256);
        const ByteBuffer old_view = view_of(old_value);
        const ByteBuffer new_view = view_of(new_value);
        DiffSettings settings = diff_settings_default();
        settings.worker_count = WORKERS;
        ByteBuffer *delta = delta_diff_with_settings(nullptr, &old_view, &new_view, &settings);
        const bool diffed = delta != nullptr;
        byte_buffer_free(delta);
        const int64_t measured[2] = {peak[0], process_status_kib("VmHWM")};
        const bool written = write(report[1], measured, sizeof(measured)) == sizeof(measured);
        _exit(diffed && written ? 0 : 1);
    }
    close(report[1]);
    int64_t measured[2] = {-1, 0};
    const bool read_all = read(report[0], measured, sizeof(measured)) == sizeof(measured);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's diff failed";
    ASSERT_TRUE(read_all);
    ASSERT_GE(measured[0], 0) << "the peak resident size cannot be reset here";
    EXPECT_LE(measured[1] - measured[0], LIMIT_KIB)
        << "peak " << measured[1] << " KiB, from " << measured[0] << " KiB";
#endif
}

} // namespace
