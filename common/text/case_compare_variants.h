// The block readers behind the case-blind comparisons of case_compare.h. The program
// uses the widest one its processor runs; tests check every one against the byte loop.
#pragma once

#include <cstddef>

namespace qx {

struct CaseCompareVariant {
    const char* name;
    int (*strcicmp)(const char* a, const char* b);
    int (*strcicmp_where)(const char* a, const char* b, size_t* place);
    int (*strcincmp)(const char* a, const char* b, size_t n);
    int (*strncicmp)(const char* a, const char* b, size_t length, size_t n);
    int (*match_name)(const char* prefix, const char* name);
    int (*objname_cmp)(const char* a, const char* b);
};

// Points `variants` at the variants this processor runs, narrowest first, and returns
// their number (at least one).
size_t case_compare_variants(const CaseCompareVariant** variants);

}  // namespace qx
