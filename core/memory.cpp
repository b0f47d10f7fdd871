#include "core/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

// Under AddressSanitizer every block goes straight to the C heap, so that each
// allocation is checked and each lost block is reported where it was made.
// Defining QM_SANITIZE does the same for other checkers (valgrind's memcheck).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_PLAIN_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
#define QM_PLAIN_HEAP 1
#endif

namespace {

// The test hook's state. Relaxed loads and stores, never read-modify-write: as
// cheap as plain variables, and threads that allocate at once do not race (their
// counts may then merge, which no single-threaded test sees).
std::atomic<int64_t> fail_countdown{-1};
std::atomic<bool> fail_only_once{false};
std::atomic<uint64_t> allocations{0};

// The hook has counted down to this allocation, or further.
bool countdown_step(int64_t countdown) {
    if (countdown == 0) {
        if (fail_only_once.load(std::memory_order_relaxed)) {
            fail_countdown.store(-1, std::memory_order_relaxed);
        }
        return true;
    }
    fail_countdown.store(countdown - 1, std::memory_order_relaxed);
    return false;
}

// True when the hook says this allocation must fail.
inline bool injected_failure() {
    allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const int64_t countdown = fail_countdown.load(std::memory_order_relaxed);
    return countdown >= 0 && countdown_step(countdown);
}

#ifdef QM_PLAIN_HEAP

void *new_block(size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void *new_zeroed_block(size_t size) {
    return std::calloc(1, size == 0 ? 1 : size);
}

void *resize_block(void *block, size_t size) {
    return std::realloc(block, size == 0 ? 1 : size);
}

void release_block(void *block) {
    std::free(block);
}

#else

#if defined(_MSC_VER)
#define QM_NOINLINE __declspec(noinline)
#else
#define QM_NOINLINE __attribute__((noinline))
#endif

// Writers, readers and items of the CBOR code come and go by the dozen per float,
// each a few bytes long. Small blocks therefore come in a few capacity classes and
// go back to short free lists, where the next request of their class takes them;
// resizing within a class keeps the block where it is.
//
// Every block starts with a header holding its class (LARGE for the blocks of
// the C heap's own sizes); the caller's part follows it, aligned as malloc aligns.
constexpr size_t HEADER = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t)
                                                                     : sizeof(size_t);
// The first class holds a float's three candidates (17 bytes) and every record
// of the CBOR code, so those never change class.
constexpr size_t GRAIN = 32;
constexpr size_t CLASSES = 4; // capacities 32, 64, 96, 128
constexpr size_t LARGE = CLASSES;
// Blocks kept per class; the rest go back to the C heap.
constexpr uint32_t CACHE_DEPTH = 32;

// A cached block's link lives where its header was.
struct FreeBlock {
    FreeBlock *next;
};
static_assert(sizeof(FreeBlock) <= HEADER);

// The free lists belong to one thread at a time: the first that takes or frees a
// small block while they have no owner, until that thread ends. Other threads
// meanwhile use the C heap. Lists per thread would need a thread-local look-up in
// every call, which in a shared library is a call of its own and costs about as
// much as the rest of the cache; the thread's identity is a register read.
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer) && defined(__linux__) &&                              \
    (defined(__x86_64__) || defined(__aarch64__))
#define QM_THREAD_POINTER 1
#endif
#endif
#ifdef QM_THREAD_POINTER
// The thread pointer: distinct for every running thread.
using ThreadKey = const void *;
ThreadKey this_thread_key() {
    return __builtin_thread_pointer();
}
#else
using ThreadKey = std::thread::id;
ThreadKey this_thread_key() {
    return std::this_thread::get_id();
}
#endif

struct BlockCache {
    FreeBlock *heads[CLASSES];
    uint32_t counts[CLASSES];
};
BlockCache cache{};
std::atomic<ThreadKey> cache_owner{};

// Set on the owning thread once it has given the cache up, so that blocks freed
// later in its exit go to the C heap instead of claiming the cache again.
thread_local bool cache_given_up = false;

// Hands the cached blocks back to the C heap and gives the cache up when the
// owning thread ends.
struct CacheRelease {
    bool armed = false;
    CacheRelease() = default;
    CacheRelease(const CacheRelease &) = delete;
    CacheRelease &operator=(const CacheRelease &) = delete;
    ~CacheRelease() {
        for (size_t cls = 0; cls < CLASSES; ++cls) {
            while (FreeBlock *block = cache.heads[cls]) {
                cache.heads[cls] = block->next;
                std::free(block);
            }
            cache.counts[cls] = 0;
        }
        cache_given_up = true;
        cache_owner.store(ThreadKey{}, std::memory_order_release);
    }
};
thread_local CacheRelease cache_release;

QM_NOINLINE bool claim_cache(ThreadKey self) {
    if (cache_given_up) {
        return false;
    }
    ThreadKey none{};
    if (!cache_owner.compare_exchange_strong(none, self, std::memory_order_acquire)) {
        return false;
    }
    // Writing to the releaser constructs it and registers its destructor for the
    // thread's end.
    cache_release.armed = true;
    return true;
}

// True when the calling thread may use the free lists. Only the owner itself
// stores its own key, so a relaxed load that finds it is exact.
inline bool owns_cache() {
    const ThreadKey self = this_thread_key();
    const ThreadKey owner = cache_owner.load(std::memory_order_relaxed);
    if (owner == self) {
        return true;
    }
    return owner == ThreadKey{} && claim_cache(self);
}

size_t class_of(size_t size) {
    if (size > GRAIN * CLASSES) {
        return LARGE;
    }
    return size == 0 ? 0 : (size - 1) / GRAIN;
}

size_t capacity_of(size_t cls) {
    return (cls + 1) * GRAIN;
}

void *tag(void *base, size_t cls) {
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &cls, sizeof cls);
    return static_cast<unsigned char *>(base) + HEADER;
}

void *base_of(void *block) {
    return static_cast<unsigned char *>(block) - HEADER;
}

size_t class_of_block(void *block) {
    size_t cls = 0;
    std::memcpy(&cls, base_of(block), sizeof cls);
    return cls;
}

// A block of the class from the free list, or from the C heap.
void *take_small(size_t cls) {
    if (owns_cache()) {
        FreeBlock *block = cache.heads[cls];
        if (block != nullptr) {
            cache.heads[cls] = block->next;
            --cache.counts[cls];
            return tag(block, cls);
        }
    }
    return tag(std::malloc(HEADER + capacity_of(cls)), cls);
}

void give_back_small(void *base, size_t cls) {
    if (!owns_cache() || cache.counts[cls] >= CACHE_DEPTH) {
        std::free(base);
        return;
    }
    auto *block = static_cast<FreeBlock *>(base);
    block->next = cache.heads[cls];
    cache.heads[cls] = block;
    ++cache.counts[cls];
}

void *new_block(size_t size) {
    const size_t cls = class_of(size);
    if (cls != LARGE) {
        return take_small(cls);
    }
    if (size > SIZE_MAX - HEADER) {
        return nullptr;
    }
    return tag(std::malloc(HEADER + size), LARGE);
}

void *new_zeroed_block(size_t size) {
    const size_t cls = class_of(size);
    if (cls != LARGE) {
        auto *block = static_cast<unsigned char *>(take_small(cls));
        if (block != nullptr) {
            // Whole grains: fixed-size stores instead of a call.
            size_t offset = 0;
            do {
                std::memset(block + offset, 0, GRAIN);
                offset += GRAIN;
            } while (offset < size);
        }
        return block;
    }
    if (size > SIZE_MAX - HEADER) {
        return nullptr;
    }
    return tag(std::calloc(1, HEADER + size), LARGE);
}

void release_block(void *block) {
    const size_t cls = class_of_block(block);
    if (cls == LARGE) {
        std::free(base_of(block));
        return;
    }
    give_back_small(base_of(block), cls);
}

// Into another class: the content is at most the smaller of the two capacities
// (a large block holds more than any small class). Kept out of resize_block so
// that resizing within a class stays a short call.
QM_NOINLINE void *move_block(void *block, size_t old_class, size_t size) {
    void *moved = new_block(size);
    if (moved == nullptr) {
        return nullptr;
    }
    const size_t kept =
        old_class == LARGE || size < capacity_of(old_class) ? size : capacity_of(old_class);
    std::memcpy(moved, block, kept);
    release_block(block);
    return moved;
}

void *resize_block(void *block, size_t size) {
    const size_t old_class = class_of_block(block);
    const size_t new_class = class_of(size);
    if (old_class == new_class && new_class != LARGE) {
        return block;
    }
    if (old_class == LARGE && new_class == LARGE) {
        if (size > SIZE_MAX - HEADER) {
            return nullptr;
        }
        return tag(std::realloc(base_of(block), HEADER + size), LARGE);
    }
    return move_block(block, old_class, size);
}

#endif

} // namespace

void *core_alloc(size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    return new_block(size);
}

void *core_alloc_zeroed(size_t count, size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    if (count == 0 || size == 0) {
        return new_zeroed_block(0);
    }
    if (count > SIZE_MAX / size) {
        return nullptr;
    }
    return new_zeroed_block(count * size);
}

void *core_realloc(void *block, size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    if (block == nullptr) {
        return new_block(size);
    }
    return resize_block(block, size);
}

void core_free(void *block) {
    if (block != nullptr) {
        release_block(block);
    }
}

void core_alloc_fail_after(int64_t successes) {
    fail_countdown.store(successes, std::memory_order_relaxed);
    fail_only_once.store(false, std::memory_order_relaxed);
}

void core_alloc_fail_once(int64_t successes) {
    fail_countdown.store(successes, std::memory_order_relaxed);
    fail_only_once.store(true, std::memory_order_relaxed);
}

uint64_t core_alloc_count() {
    return allocations.load(std::memory_order_relaxed);
}
