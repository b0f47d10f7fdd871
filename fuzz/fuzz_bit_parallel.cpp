// Differential target of the bit-parallel region engine: one region from the
// input (its first byte picks the limits and the engine's settings), searched
// by the visits and by the engine on one store each. The engine must decide
// what the visits decide: the result, every event, the steps scheduled and
// the whole record (outcome, iteration, pass, diagonal, snake ends, checks,
// final limit, the fallback's best points).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "delta/search/bit_parallel/bit_parallel_engine.h"
#include "delta/search/diff_search.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_steps.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Trace {
    bool result;
    std::vector<int32_t> events;
    std::vector<SearchTask> tasks;
    SnakeRecord record;
};

bool any_report(void *, int32_t, int32_t) {
    return true;
}
bool any_delete(void *) {
    return true;
}
void keep_event(void *context, int32_t kind, int32_t first, int32_t second) {
    auto *events = static_cast<std::vector<int32_t> *>(context);
    events->insert(events->end(), {kind, first, second});
}

Trace search_once(const ByteBuffer &a, const ByteBuffer &b, int32_t limit, int32_t store_limit,
                  const BitParallelSettings *settings) {
    Trace trace{};
    const SearchSink sink{any_report, any_report, any_delete, keep_event, &trace.events, nullptr};
    const RegionEngine engine = visits_engine();
    DiffSearch *search = diff_search_new(&a, &b, &sink, &engine, store_limit, 10000);
    FUZZ_CHECK(search != nullptr);
    const auto n = static_cast<int32_t>(a.length);
    const auto m = static_cast<int32_t>(b.length);
    trace.result = settings == nullptr
                       ? snake_by_visits(search, SearchRegion{0, n, 0, m}, limit, &trace.record)
                       : bit_parallel_snake(settings, search, SearchRegion{0, n, 0, m}, limit, &trace.record);
    trace.tasks.assign(search->tasks.items, search->tasks.items + search->tasks.count);
    diff_search_free(search);
    return trace;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !cpu_has_popcnt()) {
        return 0;
    }
    const FuzzPair pair = fuzz_split(data + 1, size - 1);
    if (pair.first.length == 0 || pair.second.length == 0 || pair.first.length > 20000 ||
        pair.second.length > 20000) {
        return 0;
    }
    // Bits 0-1: the limit; bit 2: a small store; bits 3-4: the engine's settings.
    static const int32_t limits[4] = {10000, 64, 5, 130};
    const int32_t limit = limits[data[0] & 3];
    const int32_t store_limit = (data[0] & 4) != 0 ? 43 + 8 * (data[0] >> 3) : 2147483647;
    const BitParallelSettings settings[4] = {
        {1, 0, 0, int64_t{1} << 30},
        {1, 64, 1000, int64_t{1} << 30},
        bit_parallel_settings_default(int64_t{1} << 30),
        {1, 0, 0, 4096},
    };
    search_kernel_use_for_tests(search_kernel_get(SEARCH_KERNEL_SCALAR));
    const Trace visits = search_once(pair.first, pair.second, limit, store_limit, nullptr);
    const Trace engine =
        search_once(pair.first, pair.second, limit, store_limit, &settings[(data[0] >> 3) & 3]);
    FUZZ_CHECK(engine.result == visits.result);
    FUZZ_CHECK(engine.events == visits.events);
    FUZZ_CHECK(engine.tasks.size() == visits.tasks.size());
    FUZZ_CHECK(engine.tasks.empty() ||
               std::memcmp(engine.tasks.data(), visits.tasks.data(),
                           engine.tasks.size() * sizeof(SearchTask)) == 0);
    FUZZ_CHECK(std::memcmp(&engine.record, &visits.record, sizeof(SnakeRecord)) == 0);
    return 0;
}
