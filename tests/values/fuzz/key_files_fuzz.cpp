// Fuzz target: the line readers of a collation's files, as the loader calls them, and
// the collation they build in use. The input holds up to four parts, separated by lines
// "%%": UnicodeData lines, base keys, composite keys and composition exclusions (read
// first, as the loader does). Its first byte chooses the options. The code points that
// open the lines are then compared, normalised in all four forms and case-mapped. The
// arithmetic Hangul entries, the same for every input and slow to build, are left out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/fuzz/fuzz_home.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"
#include "values/unicode/unicode_character_data.h"

using namespace qx;

namespace {

constexpr size_t kMaxUnits = 64;

enum Part { kData, kBaseKeys, kCompositeKeys, kExclusions };

// Calls `read` with every line of the text, each ending in '\n'; false when it fails.
template <typename Read>
bool each_line(const std::string& text, Read read) {
    size_t at = 0;
    int32_t number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at) + "\n";
        if (!read(line.c_str(), ++number)) return false;
        at = end + 1;
    }
    return true;
}

// The leading hexadecimal code of each line of the text, up to kMaxUnits in all.
void leading_codes(const std::string& text, std::vector<UniChar>* units) {
    each_line(text, [&](const char* line, int32_t) {
        const unsigned long code = std::strtoul(line, nullptr, 16);
        if (code > 0 && code <= 0xFFFF) units->push_back(static_cast<UniChar>(code));
        return units->size() < kMaxUnits;
    });
}

void use(CollationSequence* sequence, std::vector<UniChar> text) {
    if (text.empty()) text = {0x41, 0xE9, 0x301};
    const std::vector<UniChar> reversed(text.rbegin(), text.rend());
    const int32_t bytes = static_cast<int32_t>(text.size() * 2);
    Uni_compare(bytes, text.data(), bytes, reversed.data(), sequence);
    text.push_back(0);
    // Room for every unit to become the longest decomposition there is.
    std::vector<UniChar> out(text.size() * 18 + 1);
    const int32_t out_bytes = static_cast<int32_t>(out.size() * 2);
    for (int form = 0; form < 4; ++form)
        Uni_normalize(out_bytes, out.data(), text.data(), sequence, form);
    Uni_to_Upper(bytes, out.data(), text.data(), sequence);
    Uni_to_Title(bytes, out.data(), text.data(), sequence);
    Uni_to_Digits(bytes, out.data(), text.data(), sequence);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzz_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string parts[4];
    size_t at = 0;
    for (int i = 0; i < 4 && at <= input.size(); ++i) {
        const size_t mark = i < 3 ? input.find("\n%%\n", at) : std::string::npos;
        parts[i] = input.substr(at, mark == std::string::npos ? std::string::npos : mark - at);
        at = mark == std::string::npos ? input.size() + 1 : mark + 4;
    }

    CollationSequence sequence;
    std::memset(&sequence, 0, sizeof sequence);
    sequence.normalization = options & 1;
    sequence.variables = (options >> 1) % 3;
    sequence.backwards = (options >> 3) & 1;
    Uni_setStrength(&sequence, 1 + ((options >> 4) & 3));
    UniCollation* c = uni_new_collation(&sequence);
    if (c == nullptr) return 0;
    bool ok = each_line(parts[kExclusions], [&](const char* line, int32_t) {
        return uni_read_exclusion_line(&c->chars, line) != 0;
    });
    ok = ok && each_line(parts[kData], [&](const char* line, int32_t number) {
             return uni_read_unicode_data_line(&c->chars, line, "fzdata.txt", number) != 0;
         });
    for (Part part : {kBaseKeys, kCompositeKeys}) {
        ok = ok && each_line(parts[part], [&](const char* line, int32_t number) {
                 return uni_read_key_line(c, line, "fzkeys.txt", number) != 0;
             });
    }
    if (ok) {
        c->header.collation = c;
        uni_ring_insert(c);
        sequence.collation = c;
        std::vector<UniChar> units;
        for (const std::string& part : parts) leading_codes(part, &units);
        use(&sequence, units);
        uni_ring_remove(c);
    }
    uni_free_collation(c);
    return 0;
}
