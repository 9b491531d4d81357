// Prints every record of a restart file ("RESTART.SQL") with its offset, kind, length
// and items; exits 1 at the first bad framing, naming its offset.
//
// Record head (24 bytes): +0 0xA1A1, +2 kind, +4 length of the previous record, +8
// length of this record, +12 0, +16 time stamp. Items follow without gaps: a plain
// item (0x1000 | n, data length rounded up to 4, data), or a list (0x2000 | n, 0)
// of entries (0x3000, length rounded up to 4, data) ended by an entry of length 0.
// The end mark 0xA3A3 follows the last record.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "tests/trans/dump/dump_file.h"

namespace qx::dump {
namespace {

// Walks a restart file from offset 0 to its end mark, checking the framing before printing each
// record. The run function loads the whole file, points the shared data pointer at it and checks
// each record head. It then hands the rest of the record to read_items, which steps through items
// and list entries and passes plain items to print_item. The loads do no range check of their own,
// so each loop compares the offset with the file or record end first and relies on bad_framing to
// leave the program.
constexpr uint16_t kStartMark = 0xA1A1;
constexpr uint16_t kEndMark = 0xA3A3;
constexpr uint32_t kHeadLength = 24;

// Borrowed from the vector in run, which must set it before any load and outlive every use.
const unsigned char* data;

uint32_t u32(int64_t at) {
    return load_le32(data + at);
}
uint16_t u16(int64_t at) {
    return load_le16(data + at);
}

// Index 0 holds nullptr, so kind 0 and kinds from 10 up both give nullptr, which run reports as
// unknown.
const char* kind_name(uint16_t kind) {
    static const char* const kNames[] = {nullptr, "header", "crash", "log activated", "log archived",
                                         "log deleted", "checkpoint", "databases recovered", "backup",
                                         "database dropped"};
    return kind < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kind] : nullptr;
}

// Takes the offset of the item's data, 4 bytes past its head. A tag without a case, such as
// 0x1003, still gets its tag and length printed.
void print_item(int64_t at, uint16_t tag, uint16_t length) {
    std::printf("    item %04x length %u", tag, length);
    switch (tag) {
        case 0x1001: {
            // One byte more than the 52 copied, so a name that fills its field still ends in a
            // zero.
            char server[53] = {};
            std::memcpy(server, data + at + 24, 52);
            std::printf(" header server \"%s\" magic %08" PRIx32, server, length >= 80 ? u32(at + 76) : 0);
            break;
        }
        case 0x1002:
            std::printf(" log restart %" PRIu32 " number %" PRIu32, u32(at), u32(at + 4));
            break;
        case 0x1004:
            std::printf(" offset %" PRIu32, u32(at));
            break;
        case 0x1005:
            std::printf(" location database %" PRIu32 " group %" PRIu32 " purpose %u type %u", u32(at),
                        u32(at + 4), u16(at + 8), u16(at + 10));
            break;
        case 0x1006:
            std::printf(" database %" PRIu32, u32(at));
            break;
        case 0x1007:
            std::printf(" backup database %" PRIu32 " number %" PRIu32, u32(at), u32(at + 4));
            break;
    }
    std::printf("\n");
}

// Items of the record [at, end); the framing must end exactly at end.
void read_items(int64_t record, int64_t at, int64_t end) {
    while (at < end) {
        // Tag and length take 4 bytes, which must lie inside the record before they are loaded.
        if (at + 4 > end) bad_framing(at, "item head beyond the record");
        const uint16_t tag = u16(at);
        const uint16_t length = u16(at + 2);
        if ((tag & 0xF000) == 0x1000) {
            if (length % 4 != 0 || at + 4 + length > end) bad_framing(at, "item beyond the record");
            print_item(at + 4, tag, length);
            at += 4 + length;
        } else if ((tag & 0xF000) == 0x2000) {
            std::printf("    list %04x\n", tag);
            at += 4;
            // Only an entry of length 0 ends the list. Reaching the record's end without one is
            // bad framing.
            for (int entries = 0;; ++entries) {
                if (at + 4 > end || u16(at) != 0x3000) bad_framing(at, "list entry expected");
                const uint16_t size = u16(at + 2);
                at += 4;
                if (size == 0) break;
                // The offset has already moved to the entry's data, so 4 is taken off to name the
                // entry's head.
                if (size % 4 != 0 || at + size > end) bad_framing(at - 4, "list entry beyond the record");
                // The size test covers the fields read below. A shorter entry falls through to the
                // plain byte count.
                if (tag == 0x2001 && size >= 16) {
                    std::printf("      device %" PRIu32 " medium %" PRIu32 " description %u bytes\n", u32(at),
                                u32(at + 4), u16(at + 10));
                } else if (tag == 0x2003 && size >= 8) {
                    std::printf("      database %" PRIu32 " flags %u\n", u32(at), u16(at + 4));
                } else {
                    std::printf("      entry %u bytes\n", size);
                }
                at += size;
            }
        } else {
            bad_framing(at, "unknown item tag");
        }
    }
    (void)record;
}

int run(const char* path) {
    const std::vector<unsigned char> bytes = read_whole(path);
    data = bytes.data();
    const int64_t size = static_cast<int64_t>(bytes.size());
    int64_t at = 0;
    uint32_t previous_length = 0;
    int records = 0;
    for (;;) {
        // The end mark is only 2 bytes long, so it is looked for before a full head of 24 is
        // demanded. An empty file stops here at offset 0.
        if (at + 2 > size) bad_framing(at, "no end mark");
        if (u16(at) == kEndMark) break;
        if (at + kHeadLength > size) bad_framing(at, "record head cut short");
        if (u16(at) != kStartMark) bad_framing(at, "no start mark");
        const uint16_t kind = u16(at + 2);
        const uint32_t length = u32(at + 8);
        if (kind_name(kind) == nullptr) bad_framing(at, "unknown record kind");
        if (u32(at + 4) != previous_length) bad_framing(at, "previous length does not match");
        // Refusing lengths below 24 also keeps the loop moving, as a length of 0 would read the
        // same record forever.
        if (length < kHeadLength || at + length > size) bad_framing(at, "record cut short");
        std::printf("%8lld %s kind %u length %u previous %" PRIu32 " time %08" PRIx32 ":%08" PRIx32 "\n",
                    static_cast<long long>(at), kind_name(kind), kind, length, u32(at + 4), u32(at + 16),
                    u32(at + 20));
        read_items(at, at + kHeadLength, at + length);
        previous_length = length;
        at += length;
        ++records;
    }
    std::printf("%8lld end mark; %d records\n", static_cast<long long>(at), records);
    return 0;
}

}  // namespace
}  // namespace qx::dump

int main(int argc, char** argv) {
    // Wrong usage exits with 2, which keeps it apart from the 1 of bad framing.
    if (argc != 2) {
        std::fprintf(stderr, "usage: restart_dump <restart file>\n");
        return 2;
    }
    return qx::dump::run(argv[1]);
}
