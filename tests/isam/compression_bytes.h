// Byte strings for the compression tests: heap buffers of exactly their length (so the
// sanitizer sees one byte of over-read or over-write), hex for failure messages, and
// the calls with a given capacity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "isam/compression/record_compression.h"

namespace qx::test {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly bytes.size() bytes.
struct Exact {
    explicit Exact(const Bytes& bytes) : size(bytes.size()), data(new uint8_t[bytes.size()]) {
        if (size != 0) std::memcpy(data.get(), bytes.data(), size);
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

inline std::string hex(const Bytes& bytes, size_t limit = 48) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(part, sizeof part, "%02x ", bytes[i]);
        text += part;
    }
    if (bytes.size() > limit) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

struct Outcome {
    ResultCode code;
    Bytes bytes;  // the bytes written, as *size says
};

// DScomp into a buffer of exactly the capacity.
inline Outcome compress(const Bytes& input, uint16_t capacity) {
    const Exact in(input);
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    uint16_t size = capacity;
    const ResultCode code = DScomp(in.data.get(), static_cast<uint16_t>(input.size()), out.get(), &size);
    return {code, Bytes(out.get(), out.get() + size)};
}

inline Outcome compress(const Bytes& input) {
    return compress(input, DSmaxlen(input.size()));
}

// DSdecomp of data held in a buffer of exactly its length into one of the capacity.
inline Outcome expand(const Bytes& data, uint16_t capacity) {
    const Exact in(data);
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    uint16_t size = capacity;
    const ResultCode code = DSdecomp(in.data.get(), data.size(), out.get(), &size);
    return {code, Bytes(out.get(), out.get() + size)};
}

inline uint16_t expanded_length(const Bytes& data) {
    const Exact in(data);
    return DSlen(in.data.get(), data.size());
}

inline Bytes repeat(size_t count, uint8_t value) { return Bytes(count, value); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline bool is_prefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

inline Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace qx::test
