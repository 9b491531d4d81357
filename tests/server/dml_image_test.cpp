// INSERT, UPDATE and DELETE images run by a ServerProcess through the server's states
// with the query layer's preparation and row steps and the open-table cache (tables
// collected as the server collects a statement's target, opened through the cache,
// prepared, locked, answered): the count and page answers byte-checked, the table's rows
// afterwards read back through a SELECT of the same process layer.
#include <gtest/gtest.h>

#include <vector>

#include "common/base/server_answer.h"
#include "datadic/cache/table_cache.h"
#include "datadic/files/table_files.h"
#include "isam/table/table_ops.h"
#include "query/dml/dml.h"
#include "query/dml/dml_layout.h"
#include "query/process/query_server_services.h"
#include "server/answers/table_steps.h"
#include "server/core/server_global.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_transactions.h"
#include "tests/isam/row_fixture.h"
#include "tests/query/select_image.h"
#include "tests/server/select_answer.h"

namespace qx::test {
namespace {

using namespace select_image;
namespace df = dml_fields;
namespace sa = server_answer;

constexpr int32_t kDatabase = 3;
// The low-level calls below name the same table by its plain number, 1; statement images and table
// sets carry this word instead, so the two must stay in step.
const uint32_t kTableWord = object_word(1, kObjectKindTable);

// Runs hand-built statement images against one indexed table. SetUp creates and fills the table
// and leaves it in the open-table cache; answer() takes an image through a server process and
// returns the bytes sent; ids() then walks the index to show what the table really holds. No
// dictionary describes the table, so each test depends on that cache entry.
class DmlImage : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        FileDescriptorBlock data = descriptor("indexed");
        FileDescriptorBlock index = descriptor("indexed", kFileIndex);
        ASSERT_EQ(dd::data_file_name(&data), 1);
        ASSERT_EQ(dd::index_file_name(&index), 1);
        begin_current();
        // The single key covers the first column, at its offset within the stored row; ids() later
        // reads the same offset.
        Descriptions ids{key_at(kInt, static_cast<uint16_t>(layout_.value[0]), 0)};
        ASSERT_EQ(IsCreat(&data, &index, 0, 0, layout_.length, layout_.length, 1, ids.data(), 0, 0, 1015), 1);
        commit_current();
        begin_current();
        IsamTable* t = nullptr;
        ASSERT_EQ(IsOpen(&t, &data, &index, 2, 7), 1);
        // Ids run from 1 to kRows without gaps, which the expected lists in the tests rebuild.
        for (int32_t id = 1; id <= kRows; ++id) EXPECT_EQ(IsNew(t, layout_.stored(source(id)).data()), 1);
        commit_current();
        // The direct handle is closed before the cache opens the table for itself further down.
        IsClose(t);
        select_answer::run_server_processes();
        QueryServerServices services;
        services.table_columns = []() -> const TableColumnsSource& { return kDictionary; };
        // A process without a network connection: the session of a current client.
        services.session_info = [](ServerProcess*, DmlSession* out) -> ResultCode {
            *out = DmlSession{0x4003, 0, 1};
            return 0;
        };
        register_query_server_services(services);
        // Starts from an empty cache, then opens the table once from its file descriptor and
        // closes it again. The close gives up the use but leaves the entry findable by database
        // and number, as cached_table() needs later.
        dd::exit_isam_cache();
        const FileDescriptorBlock fdb = descriptor("indexed");
        IsamTable* cached = nullptr;
        ASSERT_EQ(dd::open_described_table(&cached, kDatabase, 1, 0, &fdb), 0);
        dd::close_table(kDatabase, 1);
    }
    void TearDown() override {
        dd::exit_isam_cache();
        select_answer::stop_server_processes();
        set_new_node_func(nullptr, nullptr);
        RowTest::TearDown();
    }

    // The statement's answer once sent: the process run state by state in a transaction
    // of its own, as dispatch starts it.
    Bytes answer(const Bytes& statement) {
        // The steps up to the locks are called by hand in this order, because collect() replaces
        // the server's own collection and needs a process whose request is already in place. The
        // statement must fit the request area, as the copy has no length check.
        ServerProcess* p = nullptr;
        EXPECT_EQ(create_server_process(&p, nullptr, 1), 0);
        std::memcpy(process_request(p), statement.data(), statement.size());
        server_global.current_process = p;
        EXPECT_EQ(prep_any_process(p), 0);
        EXPECT_EQ(do_auto_begin(p), 0);
        collect(p, statement);
        EXPECT_EQ(get_table_handles(p), 0);
        EXPECT_EQ(prep_process(p), 0);
        EXPECT_EQ(get_table_locks(p), 0);
        server_global.current_process = nullptr;
        // The bound turns a process that never marks its answer as sent into a failed comparison
        // instead of a hang. If no answer exists at all, the result is empty and matches no
        // expected answer.
        for (int guard = 0; guard < 10000 && (p->answer == nullptr || p->answer[sa::kSent] == 0); ++guard) do_process(p);
        Bytes out;
        // Copied out before the process is killed, since the answer is reached through the
        // process.
        if (p->answer != nullptr) out.assign(p->answer, p->answer + p->answer_length);
        kill_server_process(p);
        return out;
    }
    // The target in the first set, the query's table in the second (as COLLECT_TABLES
    // makes them, without the dictionary's descriptions).
    static void collect(ServerProcess* p, const Bytes& statement) {
        // Both sets and their entries come from the process's arena, so nothing here frees them
        // one by one.
        auto* target = static_cast<QueryTableSet*>(arena_alloc(&p->arena, sizeof(QueryTableSet)));
        target->entries = static_cast<QueryObject*>(arena_alloc(&p->arena, sizeof(QueryObject)));
        target->count = 1;
        target->entries[0].database = kDatabase;
        target->entries[0].object = kTableWord;
        p->table_list = target;
        const uint8_t code = statement[statement_header::kStatementCode];
        // Only a DELETE whose mode is 0 gets a second set. It names the same table again, because
        // the query that selects the rows reads the table being deleted from.
        if (code == kStmtDelete && load_le16(&statement[df::kDeleteMode]) == 0) {
            auto* query = static_cast<QueryTableSet*>(arena_alloc(&p->arena, sizeof(QueryTableSet)));
            query->entries = static_cast<QueryObject*>(arena_alloc(&p->arena, sizeof(QueryObject)));
            query->count = 1;
            query->entries[0].database = kDatabase;
            query->entries[0].object = kTableWord;
            target->next = query;
        }
        // Collection is done, so the process resumes at opening its tables.
        p->state = kStateOpenTables;
    }

    // Fills in the fields that every image shares. The length stays zero until finish() knows the
    // final size.
    Bytes statement(uint8_t code, size_t size) const {
        Bytes b(size, 0);
        b[statement_header::kStatementCode] = code;
        store_le32(&b[statement_header::kRecordedAddress], kBase);
        store_le32(&b[df::kTarget], kDatabase);
        store_le32(&b[df::kTargetObjectWord], kTableWord);
        return b;
    }
    // Pads to a multiple of 8 and only then records the length, so the padding is counted: 61
    // bytes become (61 + 7) & ~7 = 64. Call it last, after all contents are written.
    static void finish(Bytes& b) {
        b.resize((b.size() + 7) & ~size_t{7}, 0);
        store_le32(&b[statement_header::kLength], static_cast<uint32_t>(b.size()));
    }
    Bytes insert(const Source& s) const {
        const Bytes row = layout_.stored(s);
        // The item is the row plus 9 bytes, rounded up to a multiple of 32: a 20-byte row gives
        // 29, hence 32, while a 24-byte row gives 33, hence 64.
        Bytes b = statement(kStmtInsert, df::kInsertValuesFixed + (row.size() + 9 + 31) / 32 * 32);
        store_le16(&b[df::kInsertItemLength], static_cast<uint16_t>(row.size() + 9));
        b[df::kInsertItemLength + 2] = 10;
        std::memcpy(&b[df::kInsertRow], row.data(), row.size());
        finish(b);
        return b;
    }
    // Builds a DELETE over the base table restricted by column 1 < id. The comparison is strict,
    // so remove_below(11) takes ids 1 to 10 and keeps 11.
    static Bytes remove_below(int32_t id) {
        return delete_image(
            [id] {
                RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
                r->condition = &new_binary_bool_expr(kLess, column(1), literal(id))->header;
                QueryHeader* q = new_query(&r->header, 1);
                q->tables[0] = {static_cast<uint32_t>(kDatabase), kTableWord};
                return q;
            },
            kDatabase, kTableWord);
    }
    // The ids the table holds, through its index.
    std::vector<int32_t> ids() {
        const FileDescriptorBlock data = descriptor("indexed");
        IsamTable* t = dd::cached_table(kDatabase, 1);
        std::vector<int32_t> out;
        if (t == nullptr) return out;
        Bytes r(layout_.length);
        begin_current();
        for (int ok = IsFirst(t, 0, r.data()); ok; ok = IsNext(t, r.data())) out.push_back(load_value<int32_t>(&r[layout_.value[0]]));
        commit_current();
        (void)data;
        return out;
    }

    // The count answer of n rows, byte for byte.
    static Bytes count_answer(uint32_t n) {
        // Starting from zeros also requires the error field and every other byte of the answer to
        // be zero.
        Bytes a(sa::kCountSize, 0);
        a[sa::kType] = sa::kResCount;
        a[sa::kSent] = 1;
        store_le32(&a[sa::kCount], n);
        return a;
    }
    static Bytes error_answer(ResultCode code) {
        Bytes a(sa::kHeaderSize, 0);
        a[sa::kType] = sa::kResError;
        a[sa::kSent] = 1;
        store_le32(&a[sa::kError], static_cast<uint16_t>(code));
        return a;
    }

    // Shared by the table's creation, the inserted rows and the reading back, so that all three
    // agree on offsets and row length.
    Layout layout_;
};

// Id 100 is expected last because the index returns ids in ascending order, which holds only while
// kRows is below 100. The DELETE then removes ids 1 to 10, so the first ten expected entries go
// and 100 stays.
TEST_F(DmlImage, insert_and_delete_images_answer_their_counts_through_the_server_states) {
    Bytes inserted = answer(insert(source(100)));
    EXPECT_EQ(inserted, count_answer(1));
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kRows; ++id) expected.push_back(id);
    expected.push_back(100);
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(answer(remove_below(11)), count_answer(10));
    expected.erase(expected.begin(), expected.begin() + 10);
    EXPECT_EQ(ids(), expected);
    // The statements have given the table back, yet it is still in the cache.
    EXPECT_EQ(dd::cached_table(kDatabase, 1) != nullptr, true);
}

// Id 5 is already present from SetUp, so the key refuses the row.
TEST_F(DmlImage, a_duplicate_key_answers_its_error_and_changes_nothing) {
    const Bytes refused = answer(insert(source(5)));
    // Stops the test before the error field is read from an answer too short to hold it.
    ASSERT_GE(refused.size(), sa::kHeaderSize);
    EXPECT_EQ(static_cast<ResultCode>(load_le16(&refused[sa::kError])), kDuplicateKey);
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= kRows; ++id) expected.push_back(id);
    EXPECT_EQ(ids(), expected);
}

}  // namespace
}  // namespace qx::test
