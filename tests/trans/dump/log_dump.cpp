// Prints every record of a write-ahead log file with its offset, kind, length and
// fields, image records with their decoded runs; exits 1 at the first bad framing or
// bad image, naming its offset.
//
// Log file: the 132-byte file header at 0, records one after the other, then the end
// mark 0xA3A3. Record head: +0 0xA1A1, +2 type, +4 length (trailer included, a
// multiple of 4), +8 position of the previous record; trailer 0xA2A2 at length - 2.
//
// Images (+40, coded length at +36, block length at +32), by the file's magic:
// 0x9A5BCD1E NodeImage, a raw deflate stream of it when the type has 0x4000: runs of
//   compact: d (1..255), skip (0..255), d first-image words, d second-image words;
//   full: 0, flags, u16 skip, u16 m, u16 x, then flags 0: m + m words; 4 / 8: the
//   first / second part m - x words (x zero words not stored); 1 / 3: m stored words
//   of the first / second image, the other being them shifted left by x words;
// 0x9A5BCD0E ImageDelta: runs of skip (0..255), c (0..255), c + c words, covering the
//   whole block.
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "tests/trans/dump/dump_file.h"

namespace qx::dump {
namespace {

constexpr uint16_t kStartMark = 0xA1A1;
constexpr uint16_t kTrailer = 0xA2A2;
constexpr uint16_t kEndMark = 0xA3A3;
constexpr uint32_t kHeaderLength = 132;

const unsigned char* data;
bool older_coding = false;

uint32_t u32(int64_t at) {
    return load_le32(data + at);
}
int32_t i32(int64_t at) {
    return static_cast<int32_t>(u32(at));
}
uint16_t u16(int64_t at) {
    return load_le16(data + at);
}

// The type without its flags: 0x8000 and 0x4000 on images, 0x4000 on deletes.
uint16_t base_type(uint16_t type) {
    return (type & 0x3000) == 0x3000 ? type & 0x3FFF : type & 0xBFFF;
}

const char* kind_name(uint16_t type) {
    switch (base_type(type)) {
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

// ---- images

// The coded bytes being decoded, their record's offset (for errors) and the position
// reached in the block.
struct Runs {
    const unsigned char* bytes;
    uint32_t length;
    uint32_t used = 0;
    int64_t record;
    uint32_t block_words;
    uint32_t word = 0;
    int runs = 0;
    uint32_t changed = 0;

    uint32_t byte() { return bytes[used++]; }
    uint32_t half() {
        const uint32_t v = load_le16(bytes + used);
        used += 2;
        return v;
    }
    void need(uint32_t n, const char* why) {
        if (length - used < n) bad_framing(record, why);
    }
};

void print_words(const char* label, const unsigned char* words, uint32_t n, uint32_t zeros) {
    std::printf("      %s:", label);
    for (uint32_t i = 0; i < n; ++i) {
        if (i != 0 && i % 16 == 0) std::printf("\n        ");
        std::printf(" %04x", load_le16(words + 2 * i));
    }
    if (zeros != 0) std::printf(" and %u zero words", zeros);
    std::printf("\n");
}

// Advances over skip words and announces the next n; they must lie in the block.
void run_head(Runs& r, uint32_t skip, uint32_t n, const char* what) {
    if (uint64_t{r.word} + skip + n > r.block_words) bad_framing(r.record, "image run beyond the block");
    r.word += skip;
    if (n == 0) {
        std::printf("    %s no change up to word %u\n", what, r.word);
    } else {
        std::printf("    %s words %u-%u\n", what, r.word, r.word + n - 1);
    }
    ++r.runs;
    r.changed += n;
}

void node_runs(Runs& r) {
    while (r.used < r.length) {
        r.need(2, "image run head cut short");
        const uint32_t d = r.byte();
        const uint32_t skip8 = r.byte();
        if (d != 0) {
            r.need(4 * d, "image run data cut short");
            run_head(r, skip8, d, "compact run,");
            print_words("first", r.bytes + r.used, d, 0);
            print_words("second", r.bytes + r.used + 2 * d, d, 0);
            r.used += 4 * d;
            r.word += d;
            continue;
        }
        const uint32_t flags = skip8;
        r.need(6, "image run head cut short");
        const uint32_t skip = r.half();
        const uint32_t m = r.half();
        const uint32_t x = r.half();
        if (flags == 1 || flags == 3) {
            if (x > m) bad_framing(r.record, "insertion shift beyond the run");
            r.need(2 * m, "image run data cut short");
            run_head(r, skip, m, flags == 3 ? "insertion run, second image stored," : "insertion run, first image stored,");
            std::printf("      shift %u words\n", x);
            print_words(flags == 3 ? "second" : "first", r.bytes + r.used, m, 0);
            r.used += 2 * m;
            r.word += m;
            continue;
        }
        if (flags != 0 && flags != 4 && flags != 8) bad_framing(r.record, "unknown image run flags");
        if ((flags != 0 && x > m) || (flags == 0 && x != 0)) bad_framing(r.record, "zero words beyond the run");
        const uint32_t first_n = flags == 4 ? m - x : m;
        const uint32_t second_n = flags == 8 ? m - x : m;
        r.need(2 * (first_n + second_n), "image run data cut short");
        run_head(r, skip, m, "full run,");
        if (m != 0) {
            print_words("first", r.bytes + r.used, first_n, m - first_n);
            print_words("second", r.bytes + r.used + 2 * first_n, second_n, m - second_n);
        }
        r.used += 2 * (first_n + second_n);
        r.word += m;
    }
}

void delta_runs(Runs& r) {
    while (r.used < r.length) {
        r.need(2, "image run head cut short");
        const uint32_t skip = r.byte();
        const uint32_t c = r.byte();
        r.need(4 * c, "image run data cut short");
        if (uint64_t{r.word} + skip + c > r.block_words) bad_framing(r.record, "image run beyond the block");
        r.word += skip;
        ++r.runs;
        if (c != 0) {
            std::printf("    run, words %u-%u\n", r.word, r.word + c - 1);
            print_words("first", r.bytes + r.used, c, 0);
            print_words("second", r.bytes + r.used + 2 * c, c, 0);
        }
        r.changed += c;
        r.used += 4 * c;
        r.word += c;
    }
    if (r.word != r.block_words) bad_framing(r.record, "ImageDelta does not cover the block");
}

void print_images(int64_t at, uint16_t type, uint32_t block_length, uint32_t coded) {
    if (block_length % 2 != 0) bad_framing(at, "odd block length");
    Runs r{data + at + 40, coded, 0, at, block_length / 2};
    std::vector<unsigned char> inflated;
    if (!older_coding && (type & 0x4000) != 0) {
        // Raw deflate, at most twice the block plus 200 bytes of runs.
        inflated.resize(2 * static_cast<size_t>(block_length) + 200);
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) bad_framing(at, "inflate not available");
        z.next_in = const_cast<Bytef*>(r.bytes);
        z.avail_in = coded;
        z.next_out = inflated.data();
        z.avail_out = static_cast<uInt>(inflated.size());
        const int result = inflate(&z, Z_FINISH);
        const uLong out = z.total_out;
        inflateEnd(&z);
        if (result != Z_STREAM_END) bad_framing(at, "deflated images do not inflate");
        std::printf("    deflated %u bytes of runs into %u\n", static_cast<unsigned>(out), coded);
        r.bytes = inflated.data();
        r.length = static_cast<uint32_t>(out);
    }
    if (older_coding) {
        delta_runs(r);
    } else {
        node_runs(r);
    }
    std::printf("    %d runs, %u of %u words changed\n", r.runs, r.changed, r.block_words);
}

// A packed file descriptor at +offset of the record: +4 database, +8 group, +16
// purpose, +17 file type, the file name NUL-terminated at +24.
void print_packed(int64_t at, uint32_t offset, uint32_t length) {
    const uint32_t name_at = offset + 24;
    if (name_at >= length - 2) bad_framing(at, "descriptor cut short");
    const void* nul = std::memchr(data + at + name_at, 0, length - 2 - name_at);
    if (nul == nullptr) bad_framing(at, "descriptor name not terminated");
    std::printf(" descriptor database %" PRId32 " group %" PRId32 " purpose %u type %u file \"%s\"",
                i32(at + offset + 4), i32(at + offset + 8), data[at + offset + 16], data[at + offset + 17],
                reinterpret_cast<const char*>(data + at + name_at));
}

void print_fields(int64_t at, uint16_t type, uint32_t length) {
    const uint16_t kind = base_type(type);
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
            std::printf("\n");
            print_images(at, type, u32(at + 32), u32(at + 36));
            return;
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
            print_packed(at, 76, length);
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
            std::printf("  stamp %" PRIu32, u32(at + 12));
            print_packed(at, 16, length);
            break;
    }
    std::printf("\n");
}

int run(const char* path, bool quiet) {
    const std::vector<unsigned char> bytes = read_whole(path);
    data = bytes.data();
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (size < kHeaderLength || u16(0) != kStartMark || u16(2) != 0x0A00 || u32(4) != kHeaderLength ||
        i32(8) != -1 || u16(130) != kTrailer) {
        bad_framing(0, "no file header");
    }
    older_coding = u32(16) == 0x9A5BCD0E;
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
        if (!quiet) {
            std::printf("%8lld %s type %04x length %u previous %" PRId32 "\n", static_cast<long long>(at),
                        kind_name(type), type, length, i32(at + 8));
            print_fields(at, type, length);
        }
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
    // -q checks the framing only: the bad framing or the end mark is printed.
    const bool quiet = argc == 3 && std::strcmp(argv[1], "-q") == 0;
    if (argc != 2 && !quiet) {
        std::fprintf(stderr, "usage: log_dump [-q] <log file>\n");
        return 2;
    }
    return qx::dump::run(argv[argc - 1], quiet);
}
