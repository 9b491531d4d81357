// Writes the older-log fixture (older_log.h) to the path given, field by field from
// the log file layout: little-endian, records framed by 0xA1A1 .. 0xA2A2, the end mark
// 0xA3A3 after the last one. Images in the ImageDelta coding: runs of a skip byte, a
// count byte c, c words of the first image and c of the second, covering the block.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/trans/old_log/older_log.h"

namespace qx::test::older_log {
namespace {

struct File {
    std::vector<uint8_t> bytes;
    int32_t previous = -1;

    // A record of the type and length at the end; its offset.
    size_t record(uint16_t type, uint32_t length) {
        const size_t at = bytes.size();
        bytes.resize(at + length, 0);
        u16(at, 0xA1A1);
        u16(at + 2, type);
        u32(at + 4, length);
        u32(at + 8, static_cast<uint32_t>(previous));
        u16(at + length - 2, 0xA2A2);
        previous = static_cast<int32_t>(at);
        return at;
    }
    void u16(size_t at, uint16_t v) { store_le16(bytes.data() + at, v); }
    void u32(size_t at, uint32_t v) { store_le32(bytes.data() + at, v); }
    // The head of a transaction's record: its first record, its previous, +20, and
    // +24 the set record (commit and abort records end with their trailer there).
    void trn(size_t at, int32_t first, int32_t back, uint32_t field20, int32_t set_record) {
        u32(at + 12, static_cast<uint32_t>(first));
        u32(at + 16, static_cast<uint32_t>(back));
        u32(at + 20, field20);
        if (load_le32(bytes.data() + at + 4) > 28) u32(at + 24, static_cast<uint32_t>(set_record));
    }
};

// ImageDelta of two blocks of n words.
std::vector<uint8_t> image_delta(const uint8_t* first, const uint8_t* second, int words) {
    std::vector<uint8_t> out;
    auto word = [](const uint8_t* block, int i) { return load_le16(block + 2 * i); };
    for (int at = 0; at < words;) {
        int skip = 0;
        while (at + skip < words && skip < 255 && word(first, at + skip) == word(second, at + skip)) ++skip;
        int changed = 0;
        while (at + skip + changed < words && changed < 255 &&
               word(first, at + skip + changed) != word(second, at + skip + changed)) {
            ++changed;
        }
        out.push_back(static_cast<uint8_t>(skip));
        out.push_back(static_cast<uint8_t>(changed));
        for (const uint8_t* block : {first, second}) {
            for (int i = 0; i < changed; ++i) {
                out.push_back(block[2 * (at + skip + i)]);
                out.push_back(block[2 * (at + skip + i) + 1]);
            }
        }
        at += skip + changed;
    }
    return out;
}

std::vector<uint8_t> build() {
    File f;
    const size_t header = f.record(0x0A00, 132);
    f.u16(header + 12, 1);
    f.u32(header + 16, kOldMagic);
    f.u32(header + 20, kRestartId);
    f.u32(header + 24, kLogNumber);
    std::memcpy(f.bytes.data() + header + 80, "older server", 12);

    const size_t checkpoint = f.record(0x0500, 40);
    f.u32(checkpoint + 16, static_cast<uint32_t>(checkpoint));

    const size_t begin = f.record(0x0001, 36);
    f.trn(begin, kBegin, -1, 0, -1);
    f.u32(begin + 28, 5);

    // Set record: +12 stamp, +16 packed descriptor (24-byte head, then the file name).
    const char* name = kSetFile;
    const uint32_t packed = 24 + static_cast<uint32_t>(std::strlen(name)) + 1;
    const size_t set = f.record(0x0600, (packed + 21) & ~3u);
    f.u32(set + 12, kSetStamp);
    f.u32(set + 16 + 4, kSetDatabase);
    f.bytes[set + 16 + 17] = 0;  // file type: data
    std::memcpy(f.bytes.data() + set + 16 + 24, name, std::strlen(name));

    uint8_t first[kBlockLength];
    uint8_t second[kBlockLength];
    first_image(first);
    second_image(second);
    const std::vector<uint8_t> coded = image_delta(first, second, kBlockLength / 2);
    const size_t image = f.record(0x3002, (static_cast<uint32_t>(coded.size()) + 45) & ~3u);
    f.trn(image, kBegin, kBegin, kSetStamp, kSetRecord);
    f.u32(image + 28, kBlockAddress);
    f.u32(image + 32, kBlockLength);
    f.u32(image + 36, static_cast<uint32_t>(coded.size()));
    std::memcpy(f.bytes.data() + image + 40, coded.data(), coded.size());

    const size_t commit = f.record(0x0200, 28);
    f.trn(commit, kBegin, kImage, 0xFFFFFFFF, -1);

    const size_t end = f.bytes.size();
    f.bytes.resize(end + 2);
    f.u16(end, 0xA3A3);

    if (set != static_cast<size_t>(kSetRecord) || image != static_cast<size_t>(kImage) ||
        commit != static_cast<size_t>(kCommit) || end != static_cast<size_t>(kEnd)) {
        std::fprintf(stderr, "make_old_log: the records are not where older_log.h says\n");
        f.bytes.clear();
    }
    return f.bytes;
}

}  // namespace
}  // namespace qx::test::older_log

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_old_log <file>\n");
        return 2;
    }
    const std::vector<uint8_t> bytes = qx::test::older_log::build();
    if (bytes.empty()) return 1;
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "make_old_log: cannot write %s\n", argv[1]);
        if (out != nullptr) std::fclose(out);
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
