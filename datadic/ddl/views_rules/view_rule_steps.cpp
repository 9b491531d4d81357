/*
 * Holds the steps that creating and dropping views and rules share, from reading a body to
 * deleting a row. Bodies are read through a StatementBody whose bad flag collects failed reads,
 * and begin_drop turns a bad one into kQueryStructureBad before it goes on to the database and the
 * object's address. delete_keyed_row works on an accessor its caller has opened and closes later.
 */
#include "datadic/ddl/views_rules/view_rule_steps.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "datadic/access/table_errors.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {
namespace {

constexpr size_t kDropCount = 4;
constexpr size_t kDropWord = 8;

bool read_drop_body(uint8_t* body, size_t length, int32_t* database, uint32_t* word) {
    StatementBody reader = statement_reader(body, length);
    *database = body_i32(&reader, 0);
    const uint16_t count = body_u16(&reader, kDropCount);
    *word = body_u32(&reader, kDropWord);
    return !reader.bad && count == 1;
}

}  // namespace

size_t body_text(StatementBody* body, size_t field, size_t* length) {
    *length = 0;
    const size_t at = body_record(body, field, 1);
    if (body->bad) return 0;
    // The search stops at the end of the body, and the length leaves out the zero: "ab" and a zero
    // give 2, a lone zero gives 0.
    const void* end = std::memchr(body->bytes + at, 0, body->length - at);
    if (end == nullptr) {
        body->bad = true;
        return 0;
    }
    *length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (body->bytes + at));
    return at;
}

Result32 begin_drop(uint8_t* body, size_t length, uint32_t kind, bool not_in_master, DictionaryStatement* s,
                    uint32_t* id, DicAddress* object) {
    int32_t database = 0;
    uint32_t word = 0;
    if (!read_drop_body(body, length, &database, &word)) return make_result(kQueryStructureBad);
    if (Result32 result = begin_dictionary_statement(s, database); result != 0) return result;
    if (not_in_master && s->master()) return make_result(kOperationNotAllowed);
    *id = dic::word_id(word);
    *object = dic::word_kind(word) == kind ? find_obj_by_ID(s->dictionary, kind, *id) : 0;
    return *object != 0 ? 0 : make_result(kUnknownDatabaseObject, static_cast<ResultCode>(*id));
}

Result32 over_limit(ResultCode code, size_t length, size_t limit) {
    // The length must be above the limit, as the difference is unsigned. 40000 against 32764 gives
    // 7236; an excess of 50000 is cut to 32767.
    const size_t excess = std::min<size_t>(length - limit, 0x7FFF);
    return make_result(code, static_cast<ResultCode>(excess));
}

Result32 with_table_code(Result32 result, ResultCode secondary) {
    return result == 0 ? 0 : make_result(result_primary(result), secondary);
}

int delete_keyed_row(SystemTableAccessor* a, const void* key, Result32* error) {
    *error = 0;
    // No row and no error is 0, and the test switch is then not asked because nothing would be
    // written.
    if (find_row(a, 0, key, error) != 1) return *error == 0 ? 0 : -1;
    if ((*error = injected_write()) != 0) return -1;
    if ((*error = lock_row(a)) != 0 || (*error = delete_row(a)) != 0) return -1;
    return 1;
}

}  // namespace qx::dd
