/*
 * Builds a Selection on top of one child, taking its relation id, row length and row buffer size
 * from that child.
 */
#include "query/select/unary_selection.h"

#include "common/base/codes.h"
#include "query/process/server_process.h"

namespace qx {

ResultCode new_unary_selection(int32_t kind, Selection* child, Selection** out) {
    *out = nullptr;
    auto* s = static_cast<Selection*>(proc_alloc(sizeof(Selection)));
    if (s == nullptr) return kServerNoMemory;
    s->kind = kind;
    s->first = child;
    s->relation_id = child->relation_id;
    s->row_length = static_cast<int32_t>(child->output_row_length);
    // Sized once from output_row_length, so the child's output layout must be settled before this
    // call.
    s->row_buffer = static_cast<uint8_t*>(proc_alloc(child->output_row_length));
    if (s->row_buffer == nullptr) return kServerNoMemory;
    *out = s;
    return 0;
}

}  // namespace qx
