// The native stack stays flat whatever the input: diff and patch of adversarial
// pairs run end to end on a thread with a 512 KiB stack, on every search kernel
// this machine runs (each keeps vectors on the stack). A deep native recursion
// would overflow it and crash the test. The 64 MiB pairs run only when
// QM_SLOW_TESTS is set (`make slow-tests`).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "delta/delta.h"
#include "search_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t SMALL_STACK = 512u << 10;

void *run_function(void *function) {
    (*static_cast<std::function<void()> *>(function))();
    return nullptr;
}

// Runs every one of `works` on a thread of its own whose stack is SMALL_STACK
// bytes, all at once, and waits for them all.
void on_small_stacks(std::vector<std::function<void()>> &works) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, SMALL_STACK), 0);
    std::vector<pthread_t> threads(works.size());
    for (size_t i = 0; i < works.size(); ++i) {
        ASSERT_EQ(pthread_create(&threads[i], &attributes, run_function, &works[i]), 0);
    }
    for (pthread_t thread : threads) {
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
    }
    pthread_attr_destroy(&attributes);
}

void on_small_stack(std::function<void()> work) {
    std::vector<std::function<void()>> works{std::move(work)};
    on_small_stacks(works);
}

ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

struct Pair {
    std::string name;
    Bytes old_value;
    Bytes new_value;
};

Bytes random_bytes(size_t size, uint64_t seed, uint8_t mask = 0xFF) {
    std::mt19937_64 random(seed);
    Bytes out(size);
    for (uint8_t &byte : out) {
        byte = static_cast<uint8_t>(random()) & mask;
    }
    return out;
}

// `value` with the bits of `mask` flipped in every `step`-th byte from `first` on.
Bytes flipped(Bytes value, size_t first, size_t step, uint8_t mask) {
    if (first >= value.size()) {
        return value;
    }
    for (auto at = value.begin() + static_cast<long>(first); at < value.end();) {
        *at ^= mask;
        if (static_cast<size_t>(value.end() - at) <= step) {
            break;
        }
        at += static_cast<long>(step);
    }
    return value;
}

// Pairs that drive the search past its iteration limit into its fallbacks and
// through many splits: edits every `step` bytes, small alphabets, long runs of
// one byte, shuffled blocks and values with nothing in common. The last two take
// the search's slow road (every region runs to the iteration limit), so they get
// `slow_size` bytes.
std::vector<Pair> adversarial_pairs(size_t size, size_t step, size_t slow_size) {
    std::vector<Pair> pairs;
    Bytes base = random_bytes(size, 1);

    pairs.push_back(Pair{"substitutions", base, flipped(base, step / 2, step, 0x55)});

    Pair indels{"insertions and deletions", base, {}};
    for (size_t i = 0; i < size; ++i) {
        if (i % step != 7) {
            indels.new_value.push_back(base[i]);
        }
        if (i % step == step / 2) {
            indels.new_value.push_back(0xAA);
        }
    }
    pairs.push_back(indels);

    const Bytes binary = random_bytes(size, 2, 1);
    pairs.push_back(Pair{"two-letter alphabet", binary, flipped(binary, 0, step, 1)});
    pairs.push_back(Pair{"one long run", Bytes(size, 0), flipped(Bytes(size, 0), 0, step, 1)});

    Pair shuffled{
        "shuffled blocks", Bytes(base.begin(), base.begin() + static_cast<long>(slow_size)), {}};
    const size_t block = 512;
    const size_t blocks = slow_size / block;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t from = (i * 7919 % blocks) * block;
        shuffled.new_value.insert(shuffled.new_value.end(),
                                  shuffled.old_value.begin() + static_cast<long>(from),
                                  shuffled.old_value.begin() + static_cast<long>(from + block));
    }
    pairs.push_back(shuffled);
    pairs.push_back(Pair{"unrelated", random_bytes(slow_size, 3), random_bytes(slow_size, 4)});
    pairs.push_back(Pair{"everything inserted",
                         {},
                         Bytes(base.begin(), base.begin() + static_cast<long>(slow_size))});
    pairs.push_back(Pair{"everything deleted", base, {}});
    return pairs;
}

// Diff, then patch, on the small stack; the patched value must be the new value.
void expect_round_trip(const Pair &pair) {
    SCOPED_TRACE(pair.name + ", " + std::to_string(pair.new_value.size()) + " bytes");
    const ByteBuffer old_view = view_of(pair.old_value);
    const ByteBuffer new_view = view_of(pair.new_value);
    ByteBuffer *delta = nullptr;
    ByteBuffer *patched = nullptr;
    on_small_stack([&] {
        delta = delta_diff(&old_view, &new_view);
        if (delta != nullptr) {
            patched = delta_patch(&old_view, delta);
        }
    });
    ASSERT_NE(delta, nullptr);
    ASSERT_NE(patched, nullptr);
    EXPECT_LE(delta->length, new_view.length + 5); // at worst the replacement delta
    ASSERT_EQ(patched->length, new_view.length);
    EXPECT_TRUE(new_view.length == 0 ||
                std::memcmp(patched->data, new_view.data, new_view.length) == 0);
    byte_buffer_free(patched);
    byte_buffer_free(delta);
}

class SmallStackKernels : public search_test::EachKernel {};

TEST_P(SmallStackKernels, DiffAndPatchOfAdversarialPairs) {
    for (const Pair &pair : adversarial_pairs(128u << 10, 64, 16u << 10)) {
        expect_round_trip(pair);
    }
}

TEST(SmallStack, DiffAndPatchOf64MiBPairs) {
    if (std::getenv("QM_SLOW_TESTS") == nullptr) {
        GTEST_SKIP() << "64 MiB pairs run with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    for (const Pair &pair : adversarial_pairs(64u << 20, 64, 2u << 20)) {
        expect_round_trip(pair);
    }
}

TEST(SmallStack, ConcurrentDiffsAndPatches) {
    // Four threads at once, each on a small stack, each freeing blocks that
    // another one allocated: the engine keeps no state between calls that the
    // threads could mix up.
    const std::vector<Pair> pairs = adversarial_pairs(16u << 10, 16, 2u << 10);
    std::vector<ByteBuffer *> handed(pairs.size(), nullptr);
    std::vector<int> wrong(4, 0);
    std::vector<std::function<void()>> works;
    for (size_t t = 0; t < 4; ++t) {
        works.emplace_back([&, t] {
            for (size_t round = 0; round < 3 * pairs.size(); ++round) {
                const Pair &pair = pairs[(round + t) % pairs.size()];
                const ByteBuffer old_view = view_of(pair.old_value);
                const ByteBuffer new_view = view_of(pair.new_value);
                ByteBuffer *delta = delta_diff(&old_view, &new_view);
                ByteBuffer *patched = delta != nullptr ? delta_patch(&old_view, delta) : nullptr;
                const bool right =
                    patched != nullptr && patched->length == new_view.length &&
                    (new_view.length == 0 ||
                     std::memcmp(patched->data, new_view.data, new_view.length) == 0);
                wrong[t] += right ? 0 : 1;
                byte_buffer_free(__atomic_exchange_n(&handed[round % handed.size()], patched,
                                                     __ATOMIC_ACQ_REL));
                byte_buffer_free(delta);
            }
        });
    }
    on_small_stacks(works);
    for (ByteBuffer *buffer : handed) {
        byte_buffer_free(buffer);
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(SmallStack, PatchOfAMillionItems) {
    // A flat delta of a million items: array heads, tags and one-byte copies.
    const Bytes old_value = random_bytes(256, 5);
    Bytes delta;
    Bytes expected;
    for (uint32_t i = 0; i < 250000; ++i) {
        const uint8_t at = static_cast<uint8_t>(i);
        const uint8_t items[] = {0x9F, 0xC6, 0x18, at, 0x01};
        delta.insert(delta.end(), items, items + sizeof items);
        expected.push_back(old_value[at]);
    }
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer delta_view = view_of(delta);
    ByteBuffer *patched = nullptr;
    on_small_stack([&] { patched = delta_patch(&old_view, &delta_view); });
    ASSERT_NE(patched, nullptr);
    ASSERT_EQ(patched->length, expected.size());
    EXPECT_EQ(std::memcmp(patched->data, expected.data(), expected.size()), 0);
    byte_buffer_free(patched);
}

INSTANTIATE_FOR_EACH_KERNEL(SmallStackKernels);

} // namespace
