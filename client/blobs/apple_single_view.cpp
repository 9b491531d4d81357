// The AppleSingle view of mapped host files.
//
// Stream layout of the view (big-endian): @0 magic 00 05 16 00, @4 version 00 02 00 00,
// @8 16 zero bytes, @24 u16 entry count, @26 descriptors {u32 id, u32 offset, u32
// length}; entry 3 (real name) at 122, 8 (dates) at 226, 9 (Finder information) at
// 242, 12 (attribute word) at 274, then the resource fork at 278 and the data fork.
//
// Rules:
// 1. A written stream is AppleSingle only when its descriptors lie inside the bytes
//    written and before the first fork, its offsets and lengths add up in 64 bits
//    below 4 GiB, its memory regions are at most 65536 bytes each and at most six
//    regions result; any other stream is written unchanged as plain data.
// 2. Nothing of a written stream names a path, owner or mode: entry 3 is ignored.
// 3. Reading never creates a side file (blob_files.cpp, rule 3).
// 4. Whatever flags opened the view, a stream written from its start replaces the
//    file: a stream without the AppleSingle magic is written as the file's data (the
//    file ending where the data ends), an AppleSingle one gives the file its forks
//    (the data file emptied first). A first write elsewhere changes the view in place.
#include "client/blobs/apple_single_view.h"

#include <algorithm>
#include <cstring>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/files/apple_double.h"
#include "common/files/file_switch.h"
#include "common/memory/server_memory.h"

namespace qx::client {

namespace {

constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kAppleVersion = 0x00020000;
constexpr uint32_t kEntryData = 1;
constexpr uint32_t kEntryResource = 2;
constexpr uint32_t kEntryName = 3;
constexpr uint32_t kEntryDates = 8;
constexpr uint32_t kEntryFinder = 9;
constexpr uint32_t kEntryAttributes = 12;
constexpr uint32_t kEntryOpaque = 13;
constexpr uint32_t kNameAt = 122;
constexpr uint32_t kMostName = 63;
constexpr uint32_t kDatesAt = 226;
constexpr uint32_t kFinderAt = 242;
constexpr uint32_t kDescriptorsAt = 26;
constexpr uint32_t kDescriptorSize = 12;
constexpr uint16_t kFinderFlagsMask = 0xFD60;
constexpr uint16_t kAttributeBits = 0x0001 | 0x0002 | 0x0004 | 0x0020 | 0x0100;

// Property request bits of FileProperties word 0 (common/files/apple_double.h).
constexpr uint32_t kPropDates = 2 | 4 | 8 | 16;
constexpr uint32_t kPropResource = 256;
constexpr uint32_t kPropFinder = 1024 | 2048;

void put_descriptor(uint8_t* header, int index, uint32_t id, uint32_t offset, uint32_t length) {
    uint8_t* d = header + kDescriptorsAt + index * kDescriptorSize;
    store_be32(d, id);
    store_be32(d + 4, offset);
    store_be32(d + 8, length);
}

void put_dates(uint8_t* out, const FileProperties& props) {
    for (int i = 0; i < 4; ++i) {
        const bool known = (props.word[0] & (2u << i)) != 0;
        store_be32(out + 4 * i, known ? static_cast<uint32_t>(to_as_time(props.word[1 + i]))
                                      : static_cast<uint32_t>(kAppleDoubleDateUnset));
    }
}

void put_finder(uint8_t* out, const FileProperties& props) {
    for (int w = 0; w < 8; ++w) store_be32(out + 4 * w, props.word[10 + w]);
}

// The 278-byte header of the view; `magic` AppleSingle, or AppleDouble for a side
// file (no data fork entry, no name).
void new_apple_header(uint8_t* header, const char* path, const FileProperties& props,
                      uint32_t resource_length, uint32_t data_length, bool side_file) {
    std::memset(header, 0, kAppleHeaderSize);
    store_be32(header, side_file ? kAppleDoubleMagic : kAppleSingleMagic);
    store_be32(header + 4, kAppleVersion);
    int n = 0;
    if (path != nullptr && !side_file) {
        const char* slash = std::strrchr(path, '/');
        const char* name = slash != nullptr ? slash + 1 : path;
        const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(std::strlen(name)), kMostName);
        std::memcpy(header + kNameAt, name, length);
        put_descriptor(header, n++, kEntryName, kNameAt, length);
    }
    put_dates(header + kDatesAt, props);
    put_descriptor(header, n++, kEntryDates, kDatesAt, 16);
    if ((props.word[0] & kPropFinder) != 0) {
        put_finder(header + kFinderAt, props);
        put_descriptor(header, n++, kEntryFinder, kFinderAt, 32);
    }
    put_descriptor(header, n++, kEntryResource, kAppleHeaderSize, resource_length);
    if (!side_file) {
        put_descriptor(header, n++, kEntryData, kAppleHeaderSize + resource_length, data_length);
    }
    store_be16(header + 24, static_cast<uint16_t>(n));
}

int32_t copy_regions(ClientBlob* b, uint32_t offset, uint32_t length, uint8_t* out,
                     const uint8_t* in) {
    const int64_t end = static_cast<int64_t>(offset) + length;
    for (int i = 0; i < b->map.count; ++i) {
        StreamRegion& r = b->map.regions[i];
        const int64_t from = std::max<int64_t>(offset, r.offset);
        const int64_t to = std::min<int64_t>(end, r.offset + r.length);
        if (from >= to) continue;
        const auto n = static_cast<uint32_t>(to - from);
        const int64_t inside = from - r.offset;
        const int64_t at = from - offset;
        int32_t result = 0;
        if (r.source == kRegionMemory) {
            if (out != nullptr) std::memcpy(out + at, r.memory + inside, n);
            if (in != nullptr) std::memcpy(r.memory + inside, in + at, n);
        } else {
            const int which = r.source == kRegionData ? kBlobFileData : kBlobFileResource;
            result = out != nullptr
                         ? read_blob_file(b, which, r.source_offset + inside, n, out + at)
                         : write_blob_file(b, which, r.source_offset + inside, n, in + at);
        }
        if (result != 0) return result;
    }
    return 0;
}

bool add_region(StreamMap& map, uint8_t source, int64_t offset, int64_t length,
                int64_t source_offset) {
    if (length <= 0) return true;
    if (map.count == kMostRegions) return false;
    if (source == kRegionMemory && length > kMostMemoryRegion) return false;
    StreamRegion& r = map.regions[map.count++];
    r = StreamRegion{source, offset, length, source_offset, nullptr};
    if (source != kRegionMemory) return true;
    r.memory = static_cast<uint8_t*>(sql_calloc(1, static_cast<size_t>(length)));
    return r.memory != nullptr;
}

void drop_regions(StreamMap& map) {
    for (int i = 0; i < map.count; ++i) sql_free(map.regions[i].memory);
    map = StreamMap{};
}

struct Fork {
    int64_t offset = 0;
    int64_t length = 0;
    uint8_t source = kRegionData;
};

// Parses the start of a written stream into the blob's map (rule 1); false when the
// stream is not AppleSingle (the map is left empty).
bool read_as_map(ClientBlob* b, uint32_t offset, uint32_t length, const uint8_t* bytes) {
    if (offset != 0 || length < kDescriptorsAt || load_be32(bytes) != kAppleSingleMagic) {
        return false;
    }
    const uint32_t count = load_be16(bytes + 24);
    const int64_t descriptors_end = kDescriptorsAt + int64_t{count} * kDescriptorSize;
    if (descriptors_end > length) return false;
    Fork forks[2];
    forks[1].source = kRegionResource;
    int64_t stream_length = descriptors_end;
    bool side_file = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = bytes + kDescriptorsAt + i * kDescriptorSize;
        const uint32_t id = load_be32(d);
        const int64_t at = load_be32(d + 4);
        const int64_t n = load_be32(d + 8);
        stream_length = std::max(stream_length, at + n);
        if (id == kEntryData) forks[0] = Fork{at, n, kRegionData};
        if (id == kEntryResource) forks[1] = Fork{at, n, kRegionResource};
        if ((id == kEntryResource && n > 0) || (id >= 4 && id <= 6) || (id >= 9 && id <= 15)) {
            side_file = true;
        }
    }
    if (stream_length > UINT32_MAX) return false;
    if (forks[1].length > 0 && (forks[0].length == 0 || forks[1].offset < forks[0].offset)) {
        std::swap(forks[0], forks[1]);
    }
    StreamMap map;
    map.length = stream_length;
    map.side_file_needed = side_file;
    int64_t at = 0;
    bool ok = true;
    for (const Fork& f : forks) {
        if (f.length == 0) continue;
        if (f.offset < at || f.offset < descriptors_end) ok = false;
        if (!ok) break;
        ok = add_region(map, kRegionMemory, at, f.offset - at, 0) &&
             add_region(map, f.source, f.offset, f.length,
                        f.source == kRegionResource ? kAppleHeaderSize : 0);
        at = f.offset + f.length;
    }
    ok = ok && add_region(map, kRegionMemory, at, stream_length - at, 0);
    if (!ok) {
        drop_regions(map);
        return false;
    }
    b->map = map;
    b->resource_offset = kAppleHeaderSize;
    return true;
}

// The bytes of the stream's entry that lie in memory regions; false when it does not.
bool entry_bytes(const ClientBlob* b, uint32_t id, uint8_t* out, uint32_t want,
                 uint32_t* length) {
    if (b->map.count == 0 || b->map.regions[0].source != kRegionMemory) return false;
    const StreamRegion& header = b->map.regions[0];
    if (header.length < kDescriptorsAt) return false;
    const uint32_t count = load_be16(header.memory + 24);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t d = kDescriptorsAt + int64_t{i} * kDescriptorSize;
        if (d + kDescriptorSize > header.length) return false;
        if (load_be32(header.memory + d) != id) continue;
        const int64_t at = load_be32(header.memory + d + 4);
        *length = load_be32(header.memory + d + 8);
        if (out == nullptr) return true;
        for (int r = 0; r < b->map.count; ++r) {
            const StreamRegion& m = b->map.regions[r];
            if (m.source == kRegionMemory && at >= m.offset && at + want <= m.offset + m.length) {
                std::memcpy(out, m.memory + (at - m.offset), want);
                return *length >= want;
            }
        }
        return false;
    }
    return false;
}

// Properties of a written stream (entries 1, 2, 8, 9, 12, 13).
void read_as_prop(const ClientBlob* b, FileProperties* props, uint32_t* resource_length) {
    std::memset(props, 0, sizeof *props);
    uint32_t length = 0;
    *resource_length = entry_bytes(b, kEntryResource, nullptr, 0, &length) ? length : 0;
    if (entry_bytes(b, kEntryData, nullptr, 0, &length)) props->word[6] = length;
    props->word[7] = *resource_length;
    uint8_t dates[16];
    if (entry_bytes(b, kEntryDates, dates, sizeof dates, &length)) {
        get_as_dates(kPropDates, props, dates);
    }
    uint8_t finder[32];
    if (entry_bytes(b, kEntryFinder, finder, sizeof finder, &length)) {
        for (int w = 0; w < 8; ++w) props->word[10 + w] = load_be32(finder + 4 * w);
        props->word[0] |= kPropFinder;
        props->word[18] |= load_be16(finder + 8) & kFinderFlagsMask;
    }
    uint8_t attributes[2];
    if (entry_bytes(b, kEntryAttributes, attributes, sizeof attributes, &length)) {
        props->word[18] |= load_be16(attributes) & kAttributeBits;
    }
    uint8_t opaque[12];
    if (entry_bytes(b, kEntryOpaque, opaque, sizeof opaque, &length)) {
        for (int w = 0; w < 3; ++w) props->word[19 + w] = load_be32(opaque + 4 * w);
    }
}

}  // namespace

int32_t create_as_map(ClientBlob* b) {
    FileProperties props{};
    props.word[0] = kPropDates | kPropResource | kPropFinder;
    stdfs_get_appledouble_prop(b->path, &props);
    const uint32_t resource_length = props.word[7];
    b->resource_offset = props.word[8];
    int64_t data_length = 0;
    const int32_t sized = blob_file_size(b, kBlobFileData, &data_length);
    if (sized != 0) return sized;
    if (kAppleHeaderSize + int64_t{resource_length} + data_length > UINT32_MAX) {
        return make_result(kOutOfMemory);
    }
    drop_regions(b->map);
    StreamMap map;
    map.length = kAppleHeaderSize + int64_t{resource_length} + data_length;
    if (!add_region(map, kRegionMemory, 0, kAppleHeaderSize, 0)) {
        drop_regions(map);
        return make_result(kOutOfMemory);
    }
    new_apple_header(map.regions[0].memory, b->path, props, resource_length,
                     static_cast<uint32_t>(data_length), false);
    add_region(map, kRegionResource, kAppleHeaderSize, resource_length, b->resource_offset);
    add_region(map, kRegionData, kAppleHeaderSize + int64_t{resource_length}, data_length, 0);
    b->map = map;
    b->mode = kBlobViewBuilt;
    b->size = data_length;  // a write into the data fork cuts the file only past its end
    return 0;
}

void restart_as_stream(ClientBlob* b) {
    CLDropBlobPages(b->id);
    drop_regions(b->map);
    b->mode = kBlobViewPending;
    b->view_rewritten = true;
    b->size = 0;
}

bool stream_written_anew(const ClientBlob* b) {
    return b->mode == kBlobViewPending && (b->view_rewritten || (b->flags & kBlobEmpty) != 0);
}

int32_t read_as_stream(ClientBlob* b, uint32_t offset, uint32_t length, void* buffer) {
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, length);
    if (b->mode == kBlobViewPending) {
        if (stream_written_anew(b)) return 0;  // a file being rewritten
        const int32_t built = create_as_map(b);
        if (built != 0) return built;
    }
    return copy_regions(b, offset, length, out, nullptr);
}

int32_t write_as_stream(ClientBlob* b, uint32_t offset, uint32_t length, const void* bytes) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    if (b->mode == kBlobViewPending) {
        const bool anew = b->view_rewritten;
        b->view_rewritten = false;
        if (!read_as_map(b, offset, length, in)) {
            // The file's data from here on; it ends where the written data ends.
            b->mode = kBlobPlain;
            b->size = 0;
            return write_blob_file(b, kBlobFileData, offset, length, in);
        }
        b->properties_pending = true;
        b->mode = kBlobViewBuilt;
        if (anew && (b->flags & kBlobEmpty) == 0) {
            const int32_t emptied = truncate_blob_file(b, kBlobFileData);
            if (emptied != 0) return emptied;
        }
    }
    return copy_regions(b, offset, length, nullptr, in);
}

int32_t flush_as_properties(ClientBlob* b) {
    FileProperties props{};
    uint32_t resource_length = 0;
    read_as_prop(b, &props, &resource_length);
    if (b->map.side_file_needed) {
        uint8_t header[kAppleHeaderSize];
        new_apple_header(header, nullptr, props, resource_length, 0, true);
        const int32_t written = write_blob_file(b, kBlobFileResource, 0, kAppleHeaderSize, header);
        if (written != 0) return written;
    }
    close_blob_files(b);
    const int code = quib_set_prop(b->path, &props);
    // The host driver keeps no properties: nothing more to set.
    if (code != 0 && code != kFunctionNotImplemented) return make_result(static_cast<int16_t>(code));
    b->properties_pending = false;
    return 0;
}

}  // namespace qx::client
