// Case-insensitive search for a pattern in a NUL-terminated text.
#pragma once

namespace qx {

// The first place in `text` where `pattern` occurs without regard to letter case, or
// null. The first byte is compared through the C library's toupper, the rest through
// strcincmp. An empty pattern is never found.
const char* FindString(const char* text, const char* pattern);

}  // namespace qx
