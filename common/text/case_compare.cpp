#include "common/text/case_compare.h"

#include "common/text/char_classes.h"

namespace qx {

namespace {

inline int upper(char c) {
    return cupper_sql[static_cast<unsigned char>(c)];
}

}  // namespace

int strcicmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int d = upper(*a) - upper(*b);
        if (d != 0 || *a == '\0') return d;
    }
}

int objname_diff(const char* a, const char* b) {
    return strcicmp(a, b);
}

int strcincmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') return d;
    }
    return 0;
}

int strncicmp(const char* a, const char* b, size_t length, size_t n) {
    for (size_t i = 0;; ++i) {
        int ca = i < length ? upper(a[i]) : 0;
        int cb = i < n ? upper(b[i]) : 0;
        // Both sides upper-case NUL only to NUL, so equal values of 0 mean both ended.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int match_name(const char* prefix, const char* name) {
    for (; *prefix != '\0'; ++prefix, ++name) {
        int d = upper(*prefix) - upper(*name);
        if (d != 0) return d;
    }
    return 0;
}

const char* strcistr(const char* text, const char* pattern) {
    if (*pattern == '\0') return nullptr;
    for (; *text != '\0'; ++text) {
        if (match_name(pattern, text) == 0) return text;
    }
    return nullptr;
}

}  // namespace qx
