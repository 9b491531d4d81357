// Prints every record of a write-ahead log file with its offset, kind, length and
// fields; exits 1 at the first bad framing, naming its offset.
//
// Log file: the 132-byte file header at 0, records one after the other, then the end
// mark 0xA3A3. Record head: +0 0xA1A1, +2 type, +4 length (trailer included, a
// multiple of 4), +8 position of the previous record; trailer 0xA2A2 at length - 2.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "tests/trans/dump/dump_file.h"

namespace qx::dump {
namespace {

constexpr uint16_t kStartMark = 0xA1A1;
constexpr uint16_t kTrailer = 0xA2A2;
constexpr uint16_t kEndMark = 0xA3A3;
constexpr uint32_t kHeaderLength = 132;

const unsigned char* data;

uint32_t u32(int64_t at) {
    return load_le32(data + at);
}
int32_t i32(int64_t at) {
    return static_cast<int32_t>(u32(at));
}
uint16_t u16(int64_t at) {
    return load_le16(data + at);
}

const char* kind_name(uint16_t type) {
    switch (type & 0xBFFF) {
        case 0x0001: return "begin";
        case 0x3002: return "update image";
        case 0x3003: return "new-block image";
        case 0x3004: return "delete-block image";
        case 0x0005: return "grow";
        case 0x0006: return "user";
        case 0x0008: return "create set";
        case 0x0009: return "remove created set";
        case 0x000A: return "delete set";
        case 0x000B: return "undelete set";
        case 0x000C: return "rename set";
        case 0x000D: return "backup of a set";
        case 0x0200: return "commit";
        case 0x0300: return "abort";
        case 0x0500: return "checkpoint";
        case 0x0600: return "set record";
        case 0x0A00: return "file header";
        default: return nullptr;
    }
}

void print_fields(int64_t at, uint16_t type, uint32_t length) {
    const uint16_t kind = type & 0xBFFF;
    if ((kind & 0xFF) != 0) {  // a transaction's record
        std::printf("  first %" PRId32 " previous %" PRId32 " set record %" PRId32, i32(at + 12),
                    i32(at + 16), i32(at + 24));
    }
    switch (kind) {
        case 0x0001:
            std::printf(" value %" PRIu32, u32(at + 28));
            break;
        case 0x3002:
        case 0x3003:
        case 0x3004:
            std::printf(" stamp %" PRIu32 " block %" PRIu32 " block length %" PRIu32 " coded %" PRIu32,
                        u32(at + 20), u32(at + 28), u32(at + 32), u32(at + 36));
            if (36 + 4 + u32(at + 36) > length) bad_framing(at, "coded images beyond the record");
            break;
        case 0x0005:
            std::printf(" stamp %" PRIu32 " new size %" PRIu32, u32(at + 20), u32(at + 28));
            break;
        case 0x0006:
            std::printf(" kind %" PRIu32 " data %" PRIu32, u32(at + 28), u32(at + 32));
            if (36 + u32(at + 32) > length) bad_framing(at, "user data beyond the record");
            break;
        case 0x0008: case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: {
            char name[37] = {};
            std::memcpy(name, data + at + 36, 36);
            std::printf(" deletion kind %u link %" PRId32 " name \"%s\" stamp %" PRIu32, u16(at + 28),
                        i32(at + 32), name, u32(at + 72));
            break;
        }
        case 0x0200:
        case 0x0300:
            std::printf(" last delete %" PRId32, i32(at + 20));
            break;
        case 0x0500: {
            const uint16_t n = u16(at + 34);
            if (40u + 4u * n > length) bad_framing(at, "checkpoint list beyond the record");
            std::printf("  start %" PRId32 " time %08" PRIx32 ":%08" PRIx32 " master %u open %u:", i32(at + 16),
                        u32(at + 20), u32(at + 24), data[at + 33], n);
            for (uint16_t i = 0; i < n; ++i) std::printf(" %" PRId32, i32(at + 36 + 4 * i));
            break;
        }
        case 0x0600:
            std::printf("  stamp %" PRIu32 " descriptor %u bytes", u32(at + 12), length - 18);
            break;
    }
    std::printf("\n");
}

int run(const char* path) {
    const std::vector<unsigned char> bytes = read_whole(path);
    data = bytes.data();
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (size < kHeaderLength || u16(0) != kStartMark || u16(2) != 0x0A00 || u32(4) != kHeaderLength ||
        i32(8) != -1 || u16(130) != kTrailer) {
        bad_framing(0, "no file header");
    }
    char server[51] = {};
    std::memcpy(server, data + 80, 50);
    std::printf("%8d file header length %u version %u flags %u magic %08" PRIx32 " restart %" PRIu32
                " log %" PRIu32 " server \"%s\"\n",
                0, kHeaderLength, u16(12), u16(14), u32(16), u32(20), u32(24), server);
    int64_t previous = 0;
    int64_t at = kHeaderLength;
    int records = 1;
    for (;;) {
        if (at + 2 > size) bad_framing(at, "no end mark");
        if (u16(at) == kEndMark) break;
        if (at + 12 > size) bad_framing(at, "record head cut short");
        if (u16(at) != kStartMark) bad_framing(at, "no start mark");
        const uint16_t type = u16(at + 2);
        const uint32_t length = u32(at + 4);
        if (kind_name(type) == nullptr) bad_framing(at, "unknown record type");
        if (length < 16 || length % 4 != 0) bad_framing(at, "length not a multiple of 4");
        if (at + length > size) bad_framing(at, "record cut short");
        if (u16(at + length - 2) != kTrailer) bad_framing(at, "no trailer");
        if (i32(at + 8) != previous) bad_framing(at, "previous position does not match");
        std::printf("%8lld %s type %04x length %u previous %" PRId32 "\n", static_cast<long long>(at),
                    kind_name(type), type, length, i32(at + 8));
        print_fields(at, type, length);
        previous = at;
        at += length;
        ++records;
    }
    std::printf("%8lld end mark; %d records\n", static_cast<long long>(at), records);
    return 0;
}

}  // namespace
}  // namespace qx::dump

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: log_dump <log file>\n");
        return 2;
    }
    return qx::dump::run(argv[1]);
}
