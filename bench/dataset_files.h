// The benchmark tool's datasets as the C++ programs read them: pairs of files
// DIR/<name>.old and DIR/<name>.new, written by `quillmere-core bench --write-datasets DIR`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "delta/byte_buffer.h"

// The whole content of a file into `bytes`; false when it cannot be read.
inline bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes.clear();
    uint8_t chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// DIR/<name>.old and DIR/<name>.new; says on standard error what it could not read.
inline bool read_pair(const std::string &directory, const std::string &name,
                      std::vector<uint8_t> &old_value, std::vector<uint8_t> &new_value) {
    const std::string stem = directory + "/" + name;
    if (read_file(stem + ".old", old_value) && read_file(stem + ".new", new_value)) {
        return true;
    }
    std::fprintf(stderr,
                 "cannot read %s.old and %s.new (quillmere-core bench --write-datasets %s)\n",
                 stem.c_str(), stem.c_str(), directory.c_str());
    return false;
}

// A read-only view of bytes the benchmark holds, as the engine takes its inputs.
inline ByteBuffer view_of(const std::vector<uint8_t> &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}
