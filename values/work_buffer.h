// Scratch copies of operands: on the stack up to a fixed size, from the server
// heap above it (values may reach 0xFFFFF bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory/server_memory.h"

namespace qx {

template <size_t StackBytes>
class WorkBuffer {
  public:
    explicit WorkBuffer(size_t size)
        : data_(size <= StackBytes ? stack_ : static_cast<uint8_t*>(sql_malloc(size))) {}
    ~WorkBuffer() {
        if (data_ != nullptr && data_ != stack_) sql_free(data_);
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    // Null when the heap could not supply the copy.
    uint8_t* get() { return data_; }

  private:
    uint8_t stack_[StackBytes];
    uint8_t* data_;
};

}  // namespace qx
