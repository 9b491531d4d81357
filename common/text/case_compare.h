// Case-insensitive comparisons of single-byte text.
//
// Every comparison maps both characters through cupper_sql and returns the difference
// of the mapped values of the first differing pair (0 when equal), so the sign orders
// the texts and equal-but-for-case texts compare 0.
#pragma once

#include <cstddef>

namespace qx {

// Two NUL-terminated strings; a string that ends first compares as its NUL.
int strcicmp(const char* a, const char* b);
// strcicmp that also stores the place where it decided (the first difference, or the
// terminating NUL).
int strcicmp_where(const char* a, const char* b, size_t* place);
// The comparison of object names of equal length (same as strcicmp).
int objname_diff(const char* a, const char* b);
// At most n characters of two strings; 0 for n = 0.
int strcincmp(const char* a, const char* b, size_t n);
// `a` bounded by `length` characters, `b` by `n`; either may end earlier at its NUL and
// an exhausted side counts as NUL. No byte beyond either bound is read.
//
// The comparisons may load bytes after a NUL that lie in the same page (never beyond a
// bound); such bytes never change a result.
int strncicmp(const char* a, const char* b, size_t length, size_t n);
// 0 when prefix is a case-insensitive prefix of name (the empty prefix always is);
// otherwise the difference at the first mismatch.
int match_name(const char* prefix, const char* name);
// The first place in text where pattern occurs without regard to case; null when it
// does not occur or the pattern is empty.
const char* strcistr(const char* text, const char* pattern);
inline char* strcistr(char* text, const char* pattern) {
    return const_cast<char*>(strcistr(static_cast<const char*>(text), pattern));
}

}  // namespace qx
