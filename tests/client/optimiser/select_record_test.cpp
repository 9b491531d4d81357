// The SELECT record as it is built before sending.
#include "client/optimiser/driver/tree_statement.h"
#include "client/requests/request_queue.h"
#include "client/select/select_statement.h"
#include "client/translation/query_support.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "tests/client/optimiser/optimiser_fixture.h"

namespace qx::test {
namespace {

class SelectRecord : public OptimiserTest {};

TEST_F(SelectRecord, the_record_carries_its_flags_and_answer_size) {
    // Both values go through the same build, so the 16-bit word at offset 48 is shown to follow
    // for_update while the word at 50 stays 0 either way.
    for (int for_update : {0, 1}) {
        QueryHeader* q = new_query(&new_base_rel(0, 0, 0)->header, 1);
        q->support = new_query_support(1);
        q->support->row_length = 600;
        uint32_t answer = 0;
        TreeStatement* s = create_select_stat(q, for_update, &answer);
        ASSERT_NE(s, nullptr);
        // The expected size is computed from the statement code 57 and the row length of 600 set
        // on the support above, so the 600 here must change along with that one.
        EXPECT_EQ(answer, client::determine_result_size(57, 600));
        EXPECT_EQ(s->record_size, 64u);
        EXPECT_EQ(s->record[statement_header::kStatementCode], 57);
        EXPECT_EQ(load_le32(s->record + statement_header::kLength), 0u) << "a record holding a tree";
        EXPECT_EQ(load_le16(s->record + 48), for_update);
        EXPECT_EQ(load_le16(s->record + 50), 0);
        EXPECT_EQ(load_le32(s->record + 52), answer - 8);
        EXPECT_EQ(load_le32(s->record + 56), kNoRowLimit);
        // This is the record's last field: four bytes at offset 60 end exactly at the record size
        // of 64.
        EXPECT_EQ(load_le32(s->record + 60), 0u) << "written by flattening only";
        EXPECT_EQ(s->query, q);
        free_statement(s);  // the query and its support go with it
    }
}

}  // namespace
}  // namespace qx::test
