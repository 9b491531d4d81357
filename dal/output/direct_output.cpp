/*
 * Delivers single values to the client's callback. pass_literal copies a literal into the
 * process's reusable buffer, and pass_bytes and pass_value carry the bytes on to the callback,
 * which runs without the product lock. The lock must be held on entry.
 */
#include "dal/output/direct_output.h"

#include <cstring>

#include "common/base/product_mutex.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "dal/process/product_lock.h"
#include "values/conversion_control.h"

namespace qx::vm {

// The buffer only grows, and growing may move it, so a pointer from an earlier call must not be
// used after the next one. When memory runs out the old pointer and size stay recorded.
uint8_t* output_buffer_for(DalProcess* p, uint32_t n) {
    if (n <= p->output_buffer_size && p->output_buffer != nullptr) return p->output_buffer;
    auto* grown = static_cast<uint8_t*>(realloc_memory(p->output_buffer, n == 0 ? 1 : n));
    if (grown == nullptr) return nullptr;
    p->output_buffer = grown;
    p->output_buffer_size = n == 0 ? 1 : n;
    return grown;
}

int pass_bytes(DalProcess* p, int32_t type, uint32_t length, uint32_t flags, const uint8_t* data) {
    return pass_value(p, type, length, 0, flags, data);
}

int pass_value(DalProcess* p, int32_t type, uint32_t length, int32_t scale, uint32_t flags,
               const uint8_t* data) {
    const InterpreterContext saved = current;
    // The flag changes only while the lock is held: cleared before the release, set after the lock
    // is taken again.
    lib_is_in_use = 0;
    unlock_qxmutex();
    const int result = p->output_callback(p->output_user_data, type, length, scale, flags, data, 0);
    lock_qxmutex();
    lib_is_in_use = 1;
    // Must be computed before current is restored, which would hide that another process ran.
    const bool other_process = current.process != p;
    current = saved;
    if (other_process) cc = p->formats;
    return result;
}

int pass_literal(DalProcess* p, const Literal* value, int32_t type, uint32_t flags) {
    const uint8_t* bytes = literal_value(value);
    const uint32_t code = type_code(value->type);
    uint32_t length = type_length(value->type);
    if (code == kTypeVarchar || code == kTypeVarbin) {
        // The length prefix is read and skipped: only the characters are passed on.
        length = load_value<uint16_t>(bytes);
        bytes += 2;
    }
    uint8_t* buffer = output_buffer_for(p, length);
    if (buffer == nullptr) return kOutOfMemory;
    std::memcpy(buffer, bytes, length);
    // A VARCHAR of "ab" and one NUL is passed with length 3, its last byte a blank.
    if (type == kOutputVarchar)
        for (uint32_t n = length; n > 0 && buffer[n - 1] == '\0'; --n) buffer[n - 1] = ' ';
    return pass_bytes(p, type, length, flags, buffer);
}

}  // namespace qx::vm
