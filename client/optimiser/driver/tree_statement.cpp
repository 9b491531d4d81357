/*
 * Allocates a statement as one block of struct and record bytes, frees it together with the trees
 * attached to it, and presents it as the view the encoder reads. Whatever is put in the query,
 * assignments or columns fields becomes the statement's to free.
 */
#include "client/optimiser/driver/tree_statement.h"

#include "client/translation/tree_free.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"

namespace qx {

TreeStatement* new_tree_statement(uint8_t code, uint32_t record_size) {
    // A shorter record could not hold the header, into which the code is written below.
    if (record_size < statement_header::kHeaderSize) return nullptr;
    // The record follows the TreeStatement in the same allocation.
    auto* s = static_cast<TreeStatement*>(calloc_memory(1, sizeof(TreeStatement) + record_size));
    if (s == nullptr) return nullptr;
    s->record = reinterpret_cast<uint8_t*>(s + 1);
    s->record_size = record_size;
    s->record[statement_header::kStatementCode] = code;
    return s;
}

uint8_t statement_code(const TreeStatement* statement) {
    return statement->record[statement_header::kStatementCode];
}

void free_statement(TreeStatement* statement) {
    if (statement == nullptr) return;
    if (statement->query != nullptr) free_client_query(statement->query);
    if (statement->assignments != nullptr) {
        for (uint16_t i = 0; i < statement->assignment_count; ++i) free_expression(statement->assignments[i]);
        free_memory(statement->assignments);
    }
    free_memory(statement->columns);
    // Releases the record too, since it lies in this block.
    free_memory(statement);
}

StatementTree statement_tree_of(const TreeStatement* statement) {
    StatementTree tree{statement->record, statement->record_size};
    tree.query = statement->query;
    tree.assignments = statement->assignments;
    // The block's size is in bytes: 3 column ids give 6.
    if (statement->columns != nullptr)
        tree.array = ImageBlock{reinterpret_cast<const uint8_t*>(statement->columns), size_t{statement->column_count} * 2};
    return tree;
}

}  // namespace qx
