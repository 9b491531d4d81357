// Memory of the table layer: the open table, descriptors, components, key buffers,
// collations and work buffers come from the server heap through these two calls, so
// that test builds can make the n-th allocation fail and walk every unwinding path.
#pragma once

#include <cstddef>

namespace qx {

// Zeroed memory of count x size bytes; null when it is exhausted or count x size
// overflows.
void* table_alloc(size_t count, size_t size);
void table_free(void* pointer);

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// Test builds: the n-th table_alloc from now fails (0 disarms); the calls made since.
void fail_table_alloc_at(unsigned n);
unsigned table_alloc_calls();
#endif

}  // namespace qx
