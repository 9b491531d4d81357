// Hexadecimal digits in texts and data files.
#pragma once

namespace qx {

// The value (0-15) of an ASCII hexadecimal digit of either case; -1 for any other
// character (a signed char above 127 is negative and gives -1 as well).
constexpr int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace qx
