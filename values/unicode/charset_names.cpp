// MIME character-set names and mapping-file names.
#include <cstdio>
#include <cstring>

#include "common/text/find_string.h"
#include "values/unicode/charset_map.h"

namespace qx {

namespace {

struct MimeName {
    const char* mime;
    const char* file;
};

// Searched in this order; the first found wins ("iso-8859-15" therefore gives
// "8859-1.TXT").
constexpr MimeName kMimeNames[] = {
    {"us-ascii", "8859-1.TXT"},   {"iso-8859-1", "8859-1.TXT"}, {"iso-8859-2", "8859-2.TXT"},
    {"iso-8859-3", "8859-3.TXT"}, {"iso-8859-4", "8859-4.TXT"}, {"iso-8859-5", "8859-5.TXT"},
    {"iso-8859-6", "8859-6.TXT"}, {"iso-8859-7", "8859-7.TXT"}, {"iso-8859-8", "8859-8.TXT"},
    {"iso-8859-9", "8859-9.TXT"}, {"MacRoman", "ROMAN.TXT"},
};

}  // namespace

// The result is either a string literal from the table or, when no MIME name is found in it, the
// caller's own pointer, which lives only as long as the caller's text.
const char* map_mime_charset(const char* name) {
    for (const MimeName& m : kMimeNames)
        if (FindString(name, m.mime) != nullptr) return m.file;
    return name;
}

const char* get_htp_charset(const char* name) {
    // Shared by all calls: the next name containing "8859-" overwrites the text returned for the
    // previous one.
    static char buffer[32];
    if (const char* p = FindString(name, "8859-")) {
        p += 5;
        // The part number runs to the first dot or the end of the name: "8859-2.TXT" leaves
        // "2.TXT", n is 1, and the result is "ISO-8859-2".
        const size_t n = strcspn(p, ".");
        std::snprintf(buffer, sizeof buffer, "ISO-8859-%.*s", static_cast<int>(n), p);
        return buffer;
    }
    if (FindString(name, "us-ascii") != nullptr) return "US-ASCII";
    if (FindString(name, "ROMAN.TXT") != nullptr || FindString(name, "MacRoman") != nullptr)
        return "ISO-8859-1";
    return name;
}

}  // namespace qx
