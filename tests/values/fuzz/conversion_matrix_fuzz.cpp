// Fuzz target: one conversion of the matrix between any two type codes, lengths and
// scales, under fuzzed flags and a fuzzed date, time or date-time picture. Source and
// destination are heap blocks of exactly their lengths, so the sanitizer sees any byte
// read or written past them.
//
// Input: [0] source code, [1] destination code, [2..3] destination length (little-
// endian, at most 1024), [4] flags, [5] destination scale, [6] source scale, [7] picture
// slot (bits 0-1: none, date, time, date-time) and length (bits 2-7), the picture, then
// the source value, which is also the content of any blob it refers to.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/memory/server_memory.h"
#include "tests/common/fuzz/fuzz_home.h"
#include "values/conversion_control.h"
#include "values/conversion_matrix.h"
#include "values/engine_state.h"

using namespace qx;

namespace {

constexpr size_t kHeader = 8;
ConversionControl base;  // formats shared by every input; never freed
const uint8_t* blob_bytes = nullptr;
size_t blob_size = 0;

char* heap_text(const char* text, size_t n) {
    auto* p = static_cast<char*>(sql_malloc(n + 1));
    if (p == nullptr) std::abort();
    std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

void set(int (*setter)(ConversionControl*, uint32_t, char*), const char* text, size_t n) {
    char* copy = heap_text(text, n);
    if (!setter(&cc, static_cast<uint32_t>(n), copy)) sql_free(copy);
}

int16_t read_blob(const void*, uint32_t offset, void* dest, uint32_t* length) {
    const size_t rest = offset < blob_size ? blob_size - offset : 0;
    const size_t n = rest < *length ? rest : *length;
    if (n > 0) std::memcpy(dest, blob_bytes + offset, n);
    const bool cut = rest > *length;
    *length = static_cast<uint32_t>(rest);
    return cut ? 12106 : 0;
}

std::unique_ptr<uint8_t[]> exact(const uint8_t* bytes, size_t n) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
    if (n > 0) std::memcpy(p.get(), bytes, n);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzz_root();
    std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/unicode/8859-1.TXT", std::ios::binary);
    const std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!fuzz::write_input("home/setup/unicode/8859-1.TXT",
                           reinterpret_cast<const uint8_t*>(map.data()), map.size()))
        std::abort();
    cc = ConversionControl{};
    set_conversion_control_dflts(&cc);
    set(dec_set_format, "9,999.9", 7);
    set(money_set_format, "$ 9,999.9", 9);
    set(charset_set_format, "8859-1.TXT", 10);
    if (cc.charset == nullptr) std::abort();
    cc.blob_reader = read_blob;
    base = cc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint32_t source = data[0] % 20 + 1;
    const uint32_t dest = data[1] % 20 + 1;
    const uint32_t capacity = (data[2] | uint32_t{data[3]} << 8) % 1025;
    const uint8_t flags = data[4];
    const uint32_t dest_scale = data[5] % 32;
    const uint32_t src_scale = data[6] % 32;
    const uint32_t slot = data[7] & 3;
    size_t picture = data[7] >> 2;
    if (picture > size - kHeader) picture = size - kHeader;
    const uint8_t* value = data + kHeader + picture;
    const size_t value_size = size - kHeader - picture;
    if (value_size > 0xFFFFF) return 0;  // lengths have 20 bits

    cc = base;
    cc.binary_as_hex = flags & 1;
    cc.text_justification = (flags >> 1) & 1;
    cc.date_justification = (flags >> 2) & 1;
    cc.number_justification = (flags >> 3) & 1;
    cc.boolean_style = (flags >> 4) & 1;
    cc.pad_character = flags & 0x20 ? '*' : ' ';
    // The fuzzed picture in its slot, the usual ones in the others.
    const char* text = reinterpret_cast<const char*>(data + kHeader);
    if (slot == 1)
        set(date_set_format, text, picture);
    else
        set(date_set_format, "MM/DD/YYYY", 10);
    if (slot == 2)
        set(time_set_format, text, picture);
    else
        set(time_set_format, "hh:mm:ss", 8);
    if (slot == 3) set(datetime_set_format, text, picture);
    blob_bytes = value;
    blob_size = value_size;

    std::unique_ptr<uint8_t[]> in = exact(value, value_size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    uint8_t dest_null = 0;
    const uint8_t src_null = 0;
    convert(make_type_word(dest, dest_scale, capacity), flags & 0x40 ? nullptr : &dest_null,
            out.get(), make_type_word(source, src_scale, static_cast<uint32_t>(value_size)),
            &src_null, in.get());

    free_date_format(&cc);
    free_time_format(&cc);
    free_datetime_format(&cc);
    return 0;
}
