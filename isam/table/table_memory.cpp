// Allocation for the table layer, with the failure switch of test builds.
#include "isam/table/table_memory.h"

#include "common/memory/server_memory.h"

namespace qx {

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
namespace {
unsigned fail_at = 0;
unsigned calls = 0;
}  // namespace

void fail_table_alloc_at(unsigned n) {
    fail_at = n;
    calls = 0;
}

unsigned table_alloc_calls() {
    return calls;
}
#endif

void* table_alloc(size_t count, size_t size) {
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    ++calls;
    if (fail_at != 0 && calls == fail_at) return nullptr;
#endif
    return sql_calloc(count, size);
}

void table_free(void* pointer) {
    sql_free(pointer);
}

}  // namespace qx
