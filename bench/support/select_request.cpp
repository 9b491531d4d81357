/*
 * Builds a SELECT request from a query tree by encoding it twice: once without a buffer to learn
 * the length, then into a buffer of that size. The tree is released here, so the caller must not
 * use it afterwards.
 */
#include "bench/support/select_request.h"

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"

namespace qx::bench {

namespace sh = statement_header;

std::vector<uint8_t> select_request(QueryHeader* query, uint32_t page_size) {
    constexpr uint32_t kBase = 0x00010000;
    // Starting at kSelectFixedSize leaves room in front of the tree for the fields stored below.
    TreeImageWriter sizing{nullptr, 0, request_fields::kSelectFixedSize, kBase, nullptr};
    uint32_t reference = 0;
    encode_query_tree(&sizing, query, &reference);
    std::vector<uint8_t> r(sizing.length, 0);
    TreeImageWriter writer{r.data(), r.size(), request_fields::kSelectFixedSize, kBase, nullptr};
    encode_query_tree(&writer, query, &reference);
    release_query_tree(query);
    // Must be the same base the writers were given.
    store_le32(&r[sh::kRecordedAddress], kBase);
    store_le32(&r[sh::kLength], static_cast<uint32_t>(r.size()));
    store_le32(&r[sh::kTimeLimit], 60);
    r[sh::kStatementCode] = kStmtSelect;
    store_le32(&r[request_fields::kPageSize], page_size);
    store_le32(&r[request_fields::kSelectQuery], reference);
    correct_reserve_for_sending(r.data());
    return r;
}

}  // namespace qx::bench
