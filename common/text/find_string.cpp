/*
 * Tests the first byte at each position before comparing the rest.
 */
#include "common/text/find_string.h"

#include <cctype>
#include <cstring>

#include "common/text/case_compare.h"

namespace qx {

const char* FindString(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr || pattern[0] == '\0') return nullptr;
    // The pattern is not empty here, so this cannot wrap; one character gives 0, which strcincmp
    // accepts as equal.
    const size_t rest = std::strlen(pattern) - 1;
    const int first = std::toupper(static_cast<unsigned char>(pattern[0]));
    for (const char* p = text; *p != '\0'; ++p)
        if (std::toupper(static_cast<unsigned char>(*p)) == first &&
            strcincmp(p + 1, pattern + 1, rest) == 0)
            return p;
    return nullptr;
}

}  // namespace qx
