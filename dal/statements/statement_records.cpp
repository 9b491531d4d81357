/*
 * Builds zeroed statement records and takes them back. create_statement uses the running process's
 * inline buffer for one small record at a time and alloc_statement's heap memory otherwise, while
 * free_stat tells the two apart by address alone. A record from either must therefore go back
 * through free_stat, and the in-use flag is what keeps a waiting record from being overwritten.
 */
#include "dal/statements/statement_records.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

namespace header = statement_header;

void fill_header(uint8_t* record, uint8_t code, size_t size) {
    // The inline buffer may still hold its previous record, so the whole size is cleared, not just
    // the fields set below.
    std::memset(record, 0, size);
    store_le32(record + header::kLength, static_cast<uint32_t>(size));
    record[header::kStatementCode] = code;
}

}  // namespace

uint8_t* alloc_statement(uint8_t code, size_t size) {
    if (size < header::kHeaderSize) size = header::kHeaderSize;
    // The header stores the length in 32 bits, so a larger size could not be recorded.
    if (size > UINT32_MAX) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    auto* record = static_cast<uint8_t*>(alloc_memory(size));
    if (record == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    fill_header(record, code, size);
    return record;
}

uint8_t* create_statement(uint8_t code, size_t size) {
    DalProcess* p = current.process;
    if (size < header::kHeaderSize) size = header::kHeaderSize;
    if (p == nullptr || size > kInlineStatementSize || p->statement_buffer_in_use)
        return alloc_statement(code, size);
    p->statement_buffer_in_use = 1;
    fill_header(p->statement_buffer, code, size);
    return p->statement_buffer;
}

bool is_inline_statement(const DalProcess* process, const uint8_t* record) {
    return process != nullptr && record == process->statement_buffer;
}

void free_stat(uint8_t* record) {
    if (record == nullptr) return;
    // The record may belong to any session, not only the running one.
    for (uint16_t slot = 0; process != nullptr && slot < maximum_processes; ++slot) {
        DalProcess* p = process[slot];
        if (is_inline_statement(p, record)) {
            p->statement_buffer_in_use = 0;
            return;
        }
    }
    // The clone and the running process are tested as well as the table, because an inline buffer
    // missed here would reach free_memory, which did not allocate it.
    if (proc_clone.process != nullptr && is_inline_statement(proc_clone.process, record)) {
        proc_clone.process->statement_buffer_in_use = 0;
        return;
    }
    if (is_inline_statement(current.process, record)) {
        current.process->statement_buffer_in_use = 0;
        return;
    }
    free_memory(record);
}

uint8_t* create_tran_stat(uint8_t code, uint8_t reserved_word) {
    constexpr size_t kSize = header::kHeaderSize + 3;
    uint8_t* record = create_statement(code, kSize);
    if (record == nullptr) return nullptr;
    record[header::kSubCode] = kBodyTokenList;
    record[header::kBody] = reserved_word;
    record[header::kBody + 1] = kUnitSemicolon;
    record[header::kBody + 2] = kTokenEnd;
    return record;
}

}  // namespace qx::vm
