// Benchmark of the delta engine's diff on fixed synthetic datasets.
//
//   bench_delta                      time every dataset in-process (median of runs)
//   bench_delta --only NAME...       time only the datasets whose names contain a NAME
//   bench_delta --write DIR          write each dataset as DIR/<name>.old and .new
//   bench_delta --diff OLD NEW OUT   diff two files into OUT (whole-process timing)
//
//   bench_delta --kernel NAME ...    the same with the searches on kernel NAME
//                                    (scalar, avx2) instead of the best one
//
// Reports the median time, the delta size, for equal or almost equal values
// the ratio to a memcmp over the same bytes, and the diagonal visits of the
// search's passes with the time per visit (the whole diff's time divided by
// them, so an upper bound for the passes). bench_effort covers the effort modes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/search_kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Dataset {
    std::string name;
    Bytes old_value;
    Bytes new_value;
    bool memcmp_baseline; // equal or almost equal: compare with memcmp
    size_t difference_at; // the one differing byte, or SIZE_MAX when equal
};

ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

// The delta for a pair through the diff driver; returns its size, -1 on failure.
int64_t diff_size(const Bytes &old_value, const Bytes &new_value) {
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    ByteBuffer *delta = delta_diff(&old_view, &new_view);
    int64_t size = delta != nullptr ? static_cast<int64_t>(delta->length) : -1;
    byte_buffer_free(delta);
    return size;
}

double median_ms(int runs, const std::function<void()> &body) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Bytes random_bytes(std::mt19937_64 &rng, size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; i += 8) {
        uint64_t word = rng();
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, length - i));
    }
    return bytes;
}

Bytes with_substitutions(std::mt19937_64 &rng, Bytes bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        size_t at = rng() % bytes.size();
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1 + rng() % 255));
    }
    return bytes;
}

// 10 blocks of 100 random bytes inserted and 10 blocks of 100 removed.
Bytes with_blocks(std::mt19937_64 &rng, Bytes bytes) {
    for (int i = 0; i < 10; ++i) {
        size_t at = rng() % (bytes.size() - 100);
        bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                    bytes.begin() + static_cast<ptrdiff_t>(at + 100));
        Bytes block = random_bytes(rng, 100);
        at = rng() % bytes.size();
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), block.begin(), block.end());
    }
    return bytes;
}

// About `length` bytes of words from a vocabulary of 2000, and the same text
// with 1 % of its words replaced.
void text_pair(std::mt19937_64 &rng, size_t length, Bytes &old_text, Bytes &new_text) {
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 2000; ++i) {
        std::string word;
        size_t letters = 2 + rng() % 9;
        for (size_t j = 0; j < letters; ++j) {
            word.push_back(static_cast<char>('a' + rng() % 26));
        }
        vocabulary.push_back(word);
    }
    while (old_text.size() < length) {
        const std::string &word = vocabulary[rng() % vocabulary.size()];
        const std::string &replacement =
            rng() % 100 == 0 ? vocabulary[rng() % vocabulary.size()] : word;
        old_text.insert(old_text.end(), word.begin(), word.end());
        new_text.insert(new_text.end(), replacement.begin(), replacement.end());
        char separator = rng() % 12 == 0 ? '\n' : ' ';
        old_text.push_back(static_cast<uint8_t>(separator));
        new_text.push_back(static_cast<uint8_t>(separator));
    }
}

std::vector<Dataset> make_datasets() {
    std::mt19937_64 rng(20261214);
    std::vector<Dataset> sets;
    const size_t mib = size_t{1} << 20;
    Bytes base = random_bytes(rng, mib);
    sets.push_back({"random-1M-100-substitutions", base, with_substitutions(rng, base, 100), false,
                    SIZE_MAX});
    sets.push_back(
        {"random-1M-10-ins-10-del-blocks", base, with_blocks(rng, base), false, SIZE_MAX});
    Bytes big = random_bytes(rng, 16 * mib);
    sets.push_back({"random-16M-1000-substitutions", big, with_substitutions(rng, big, 1000),
                    false, SIZE_MAX});
    sets.push_back({"unrelated-64K", random_bytes(rng, size_t{64} * 1024),
                    random_bytes(rng, size_t{64} * 1024), false, SIZE_MAX});
    Bytes old_text;
    Bytes new_text;
    text_pair(rng, mib, old_text, new_text);
    sets.push_back({"text-1M-1pct-words", old_text, new_text, false, SIZE_MAX});
    Bytes huge = random_bytes(rng, 64 * mib);
    sets.push_back({"equal-64M", huge, huge, true, SIZE_MAX});
    Bytes huge_edit = huge;
    huge_edit[huge_edit.size() / 2] ^= 0x5A;
    sets.push_back({"one-byte-64M", huge, huge_edit, true, huge_edit.size() / 2});
    return sets;
}

volatile int memcmp_sink;

const SearchKernel *kernel_named(const char *name) {
    for (int32_t id = 0; id < SEARCH_KERNEL_COUNT; ++id) {
        const SearchKernel *kernel = search_kernel_get(id);
        if (kernel != nullptr && std::strcmp(kernel->name, name) == 0) {
            return kernel;
        }
    }
    return nullptr;
}

// Visits of the passes: the kernel in use, wrapped to count the diagonals
// each pass is given (a pass that meets stops early; the count ignores that).
const SearchKernel *counted_kernel = nullptr;
uint64_t visit_count = 0;

uint64_t diagonals(int32_t lo, int32_t hi) {
    return hi >= lo ? static_cast<uint64_t>(int64_t{hi} - lo) / 2 + 1 : 0;
}

Meeting counting_forward(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                         int32_t hi, bool test_overlap) {
    visit_count += diagonals(lo, hi);
    return counted_kernel->forward(region, store, i, lo, hi, test_overlap);
}

Meeting counting_backward(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                          int32_t hi, bool test_overlap) {
    visit_count += diagonals(lo, hi);
    return counted_kernel->backward(region, store, i, lo, hi, test_overlap);
}

// Visits of one diff of the pair, in an untimed run with the kernel in use.
uint64_t count_visits(const Dataset &set) {
    const SearchKernel *in_use = search_kernel_active();
    static SearchKernel counting{};
    counting = SearchKernel{in_use->id, "counting", counting_forward, counting_backward};
    counted_kernel = in_use;
    visit_count = 0;
    search_kernel_use_for_tests(&counting);
    diff_size(set.old_value, set.new_value);
    search_kernel_use_for_tests(in_use);
    return visit_count;
}

// True when no filter is given or the name contains one of the filters.
bool selected(const std::string &name, const std::vector<std::string> &filters) {
    return filters.empty() || std::any_of(filters.begin(), filters.end(), [&](const auto &f) {
               return name.find(f) != std::string::npos;
           });
}

void run_benchmarks(const std::vector<std::string> &filters) {
    std::vector<Dataset> sets = make_datasets();
    std::printf("%-32s %12s %12s %12s %10s %14s %9s\n", "dataset", "new bytes", "delta bytes",
                "median ms", "x memcmp", "visits", "ns/visit");
    for (const Dataset &set : sets) {
        if (!selected(set.name, filters)) {
            continue;
        }
        int runs = set.new_value.size() > (size_t{8} << 20) ? 5 : 9;
        int64_t size = 0;
        double ms = median_ms(runs, [&] { size = diff_size(set.old_value, set.new_value); });
        char ratio[32] = "-";
        if (set.memcmp_baseline) {
            // memcmp over the same bytes: both sides of the differing byte.
            size_t split = std::min(set.difference_at, set.new_value.size());
            size_t rest = split < set.new_value.size() ? split + 1 : split;
            double base = median_ms(runs, [&] {
                int first = std::memcmp(set.old_value.data(), set.new_value.data(), split);
                int second = std::memcmp(set.old_value.data() + rest, set.new_value.data() + rest,
                                         set.new_value.size() - rest);
                memcmp_sink = first + second;
            });
            std::snprintf(ratio, sizeof(ratio), "%.2f", ms / base);
        }
        const uint64_t visits = count_visits(set);
        char per_visit[32] = "-";
        if (visits > 0) {
            std::snprintf(per_visit, sizeof(per_visit), "%.3f",
                          ms * 1e6 / static_cast<double>(visits));
        }
        std::printf("%-32s %12zu %12lld %12.3f %10s %14llu %9s\n", set.name.c_str(),
                    set.new_value.size(), static_cast<long long>(size), ms, ratio,
                    static_cast<unsigned long long>(visits), per_visit);
        std::fflush(stdout);
    }
}

// A whole file mapped read-only (page tables filled up front), as a view.
struct MappedFile {
    uint8_t *data = nullptr;
    size_t length = 0;
    bool ok = false;

    explicit MappedFile(const char *path) {
        int fd = open(path, O_RDONLY);
        if (fd < 0) {
            return;
        }
        struct stat status;
        if (fstat(fd, &status) == 0) {
            length = static_cast<size_t>(status.st_size);
            if (length == 0) {
                ok = true;
            } else {
                void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
                if (mapped != MAP_FAILED) {
                    data = static_cast<uint8_t *>(mapped);
                    ok = true;
                }
            }
        }
        close(fd);
    }
    ~MappedFile() {
        if (data != nullptr) {
            munmap(data, length);
        }
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
};

bool write_file(const std::string &path, const uint8_t *data, size_t length) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(data, 1, length, file) == length;
    return std::fclose(file) == 0 && ok;
}

// Whole-process diff of two files: the delta bytes go to `out`.
int diff_files(const char *old_path, const char *new_path, const char *out_path) {
    MappedFile old_file(old_path);
    MappedFile new_file(new_path);
    if (!old_file.ok || !new_file.ok) {
        std::fprintf(stderr, "cannot read input\n");
        return 1;
    }
    ByteBuffer old_view{old_file.data, old_file.length, old_file.length};
    ByteBuffer new_view{new_file.data, new_file.length, new_file.length};
    ByteBuffer *delta = delta_diff(&old_view, &new_view);
    bool ok = delta != nullptr && write_file(out_path, delta->data, delta->length);
    byte_buffer_free(delta);
    return ok ? 0 : 1;
}

int write_datasets(const std::string &directory) {
    for (const Dataset &set : make_datasets()) {
        std::string stem = directory + "/" + set.name;
        if (!write_file(stem + ".old", set.old_value.data(), set.old_value.size()) ||
            !write_file(stem + ".new", set.new_value.data(), set.new_value.size())) {
            std::fprintf(stderr, "cannot write %s\n", stem.c_str());
            return 1;
        }
        std::printf("%s\n", set.name.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        return write_datasets(argv[2]);
    }
    if (argc == 5 && std::strcmp(argv[1], "--diff") == 0) {
        return diff_files(argv[2], argv[3], argv[4]);
    }
    // --kernel NAME first: run the searches with that kernel instead of the best one.
    if (argc >= 3 && std::strcmp(argv[1], "--kernel") == 0) {
        const SearchKernel *kernel = kernel_named(argv[2]);
        if (kernel == nullptr) {
            std::fprintf(stderr, "kernel %s does not run here\n", argv[2]);
            return 2;
        }
        search_kernel_use_for_tests(kernel);
        argv += 2;
        argc -= 2;
        argv[0] = argv[-2];
    }
    std::printf("kernel: %s\n", search_kernel_active()->name);
    std::vector<std::string> filters;
    if (argc >= 3 && std::strcmp(argv[1], "--only") == 0) {
        filters.assign(argv + 2, argv + argc);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--only NAME... | --write DIR | --diff OLD NEW OUT]\n",
                     argv[0]);
        return 2;
    }
    run_benchmarks(filters);
    return 0;
}
