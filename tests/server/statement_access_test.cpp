// The data server's check of a SELECT's access, through a real ServerProcess from
// COLLECT_TABLES, over a user database copied from the model ("Sales") whose entry
// for the user is installed on the process's dictionary connection from a composed
// OPEN DATABASE answer carrying the user's header.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/statement_header.h"
#include "common/memory/page_store.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/tree_layout.h"
#include "isam/hooks/isam_install.h"
#include "query/dml/dml.h"
#include "query/process/query_server_services.h"
#include "server/processes/statement_access.h"
#include "server/answers/dictionary_connections.h"
#include "tests/datadic/installation_fixture.h"
#include "tests/datadic/memory/dictionary_builder.h"
#include "tests/datadic/privilege_lists.h"
#include "tests/query/select_image.h"
#include "tests/server/select_answer.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
using dd::kPrivDelete;
using dd::kPrivInsert;
using dd::kPrivSelect;
using dd::kPrivUpdate;

// The one database number used throughout: the copied model, the dictionary entered for it, the
// table entries of each statement and the DELETE's image must agree on it.
constexpr int32_t kSales = 3;
// User 1 stands for the creator in the cases below and passes without a list, so bob needs a
// different number for his rights to matter.
constexpr int32_t kBob = 50;
constexpr int16_t kDbId = 2;      // SysTables: DBID
constexpr int16_t kFileName = 5;  // SysTables: FileName
// An object word joins the object's kind and number. The same word stands in a privilege record,
// in a statement's table entry and in a view's stored query, and the check matches rights to
// tables through it.
constexpr uint32_t kTables = dic::object_word(dic::kKindTable, kSysTables);
constexpr uint32_t kUsers = dic::object_word(dic::kKindTable, kSysUsers);
constexpr uint32_t kView = dic::object_word(dic::kKindView, 900);
constexpr uint32_t kClientAnswerSize = 32632;  // a client's default answer size

// The set locks held, over every set.
int set_locks() {
    // The scan gives 1 for each lock it finds. What it writes about the lock is ignored, because
    // callers only compare two counts.
    SetLockCursor cursor;
    begin_set_lock_scan(&cursor);
    uint32_t set = 0, number = 0;
    uint8_t mode = 0;
    int n = 0;
    while (next_set_lock(&cursor, &set, &number, &mode) == 1) ++n;
    return n;
}

// Two connections hold the same database with separate entries: own_ as "System" and connection_
// as bob. Tests change bob's entry through rights() and then either drive a whole process with
// run() or call the check alone with check().
class StatementAccess : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this test
        // the setup would go on over a missing installation.
        if (HasFatalFailure()) return;
        install_isam();
        dd::exit_isam_cache();
        copy_model(kSales, "Sales");
        begin_current();
        ASSERT_EQ(dd_build_memory_dictionary(&d_, kSales), 0);
        commit_current();
        // The open dictionaries are given the address of d_, so it has to stay in place until
        // TearDown takes it out again.
        ASSERT_EQ(dd::enter_open_dictionary(kSales, &d_), 0);
        // The data server's own work opens the database as "System"...
        ASSERT_EQ(dd::dd_open_connection(&own_, 0, dd::kInternalServerName, dd::kInternalZoneName, 1, "", 0), 0);
        // This transaction covers both the opening by own_ and the composing of the answer, and is
        // committed once the answer has been copied.
        begin_current();
        ASSERT_EQ(dd::dd_open_database(own_, "Sales", kSales), 0);
        // ...and the client's process installs an answer with bob's header and list.
        ASSERT_EQ(connect_process_dictionary(&connection_), 0);
        uint8_t* composed = nullptr;
        uint32_t length = 0;
        MemoryDictionary built;
        ASSERT_EQ(dd::get_memory_dictionary(&composed, &length, "Sales", kSales, &built), 0);
        // The composed block is copied because it is freed at once and because the privilege list
        // still has to be appended behind it.
        std::vector<uint8_t> answer(composed, composed + length);
        dic_memory_free(composed);
        commit_current();
        // strncpy fills the rest of its 31 bytes with NULs, so "bob" is followed by 28 of them and
        // nothing of the composed name is left in that range.
        std::strncpy(reinterpret_cast<char*>(&answer[dic::kHeaderUserName]), "bob", 31);
        store_le32(&answer[dic::kHeaderUserId], kBob);
        store_le32(&answer[dic::kHeaderPrivileges], dd::kResourcePrivilege);
        const std::vector<uint8_t> list = privilege_list({{kTables, kPrivSelect, {}}});
        // The list goes directly behind the composed answer and the header records its length.
        // Appending may move the vector's storage, so the header is addressed afresh afterwards
        // instead of through a kept pointer.
        answer.insert(answer.end(), list.begin(), list.end());
        store_le32(&answer[dic::kHeaderPrivilegeLength], static_cast<uint32_t>(list.size()));
        MemoryDictionary* installed = nullptr;
        ASSERT_EQ(dd::dd_create_memory_DB(client(), "Sales", answer.data(), static_cast<uint32_t>(answer.size()),
                                          &installed),
                  0);
        // entry_ is the client connection's own entry for the database, the one rights() rewrites.
        // It belongs to the connection and is not released separately.
        ASSERT_EQ(dd::dd_resolve_database(client(), &entry_, nullptr, kSales), 0);
        select_answer::run_server_processes();
    }
    void TearDown() override {
        // The processes stop before the connections they use are closed, and both connections
        // close before the dictionary is taken from the open ones and freed.
        select_answer::stop_server_processes();
        // TearDown also runs after a SetUp that stopped at a failed ASSERT, so either connection
        // may still be null here.
        if (connection_ != nullptr) close_process_dictionary(connection_);
        if (own_ != nullptr) dd::dd_close_connection(own_);
        set_new_node_func(nullptr, nullptr);
        dd::leave_open_dictionary(kSales);
        dd_release_system_tables(&d_);
        dd_free_cseq(&d_);
        dic_free(&d_);
        uninstall_isam();
        VM_Terminate();  // a sort's pages and swap file go before the devices
        InstalledTest::TearDown();
    }
    DictionaryConnection* client() { return static_cast<DictionaryConnection*>(connection_); }

    // The entry's rights from now on.
    void rights(int32_t user, uint32_t command, const std::vector<ListRecord>& records) {
        // The entry owns its list, so the old one is freed here and the new one comes from the
        // same allocator. Pointer and length are cleared first, so that empty records leave an
        // entry with no list at all, which is the "no list" case.
        dic_memory_free(entry_->privilege_list);
        entry_->privilege_list = nullptr;
        entry_->privilege_length = 0;
        entry_->user_id = user;
        entry_->privileges = command;
        if (records.empty()) return;
        const std::vector<uint8_t> list = privilege_list(records);
        // The bytes are copied into dictionary memory because the local vector ends with this call
        // while the entry keeps its pointer for later statements.
        entry_->privilege_list = static_cast<uint8_t*>(dic_memory_alloc(list.size()));
        std::memcpy(entry_->privilege_list, list.data(), list.size());
        entry_->privilege_length = static_cast<uint32_t>(list.size());
    }

    struct Outcome {
        // 0 for a statement that ran. For an error answer it is the primary and secondary codes
        // joined by make_result, so it compares directly with the expected constants.
        Result32 error = 0;
        uint8_t type = 0;
        std::string name;  // the first text of an error answer
        int new_locks = 0;
    };
    // Runs the SELECT from COLLECT_TABLES in a user transaction (so that its locks
    // stay to be counted) and gives the answer's error and type.
    Outcome run(const std::function<QueryHeader*()>& build) { return run_image(select_image::image(build, 16000)); }
    // The same for any statement's image.
    Outcome run_image(const select_image::Bytes& image) {
        // Taken before the process exists and compared after it is killed and the transaction
        // rolled back, so a table use kept by either a refused or a finished statement shows up.
        const uint32_t uses = cache_uses();
        ServerProcess* p = nullptr;
        EXPECT_EQ(create_server_process(&p, connection_, 1), 0);
        std::memcpy(process_request(p), image.data(), image.size());
        // Written after the image has been copied into the request, so that the copy cannot
        // replace it.
        store_le32(process_request(p) + statement_header::kAnswerSize, kClientAnswerSize);
        TransactionHandle user = kNoTransaction;
        EXPECT_EQ(tm_begin(&user, nullptr, -1, -1), 0);
        // The process is the current one only while it is prepared; the field is cleared again
        // before do_process takes over.
        server_global.current_process = p;
        EXPECT_EQ(prep_any_process(p), 0);
        // The process works in the test's transaction, and with kProcOwnTransaction cleared it
        // does not count it as its own. The locks therefore outlast the statement until the
        // rollback below, and can be counted.
        p->transaction = user;
        p->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
        p->state = kStateCollectTables;
        server_global.current_process = nullptr;
        // Counted after the transaction has begun and the process is prepared, so the difference
        // holds only what the statement itself locks.
        const int locks = set_locks();
        // Each call moves the process on, until its answer is marked as sent. The limit of 20
        // calls turns a process that never answers into a failed expectation instead of an endless
        // loop.
        for (int i = 0; i < 20 && (p->answer == nullptr || p->answer[sa::kSent] == 0); ++i) do_process(p);
        Outcome o;
        EXPECT_TRUE(p->answer != nullptr && p->answer[sa::kSent] != 0);
        if (p->answer != nullptr) {
            o.error = static_cast<Result32>(load_le32(p->answer + sa::kError));
            o.type = p->answer[sa::kType];
            // An error answer leaves the general error field at 0 and carries its codes in two
            // 16-bit fields, which are joined here.
            if (o.type == sa::kResError) {
                EXPECT_EQ(o.error, 0);
                o.error = make_result(static_cast<ResultCode>(load_le16(p->answer + sa::kErrorPrimary)),
                                      static_cast<ResultCode>(load_le16(p->answer + sa::kErrorSecondary)));
                // The text's offset counts from kErrorTexts, not from the start of the answer, and
                // 0 would mean no text. For "SysTables" the answer must be kErrorTexts + at + 9 +
                // 1 bytes long, the last byte being the NUL. strnlen stops at the answer's end
                // should the NUL be absent.
                const uint16_t at = load_le16(p->answer + sa::kErrorText1);
                EXPECT_NE(at, 0);
                const auto* text = reinterpret_cast<const char*>(p->answer + sa::kErrorTexts + at);
                o.name.assign(text, strnlen(text, p->answer_length - sa::kErrorTexts - at));
                EXPECT_EQ(sa::kErrorTexts + at + o.name.size() + 1, p->answer_length) << "ends with the text's NUL";
            }
        }
        // The locks have to be counted before the process is killed and the transaction rolled
        // back, since the rollback gives them up.
        o.new_locks = set_locks() - locks;
        kill_server_process(p);
        tm_rollback(user);
        EXPECT_EQ(cache_uses(), uses) << "the statement's table uses are given back";
        return o;
    }

    // The check of the change as prepared, for the client's connection or another.
    Result32 check(const struct Change& change, DictionaryConnection* connection = nullptr);

    MemoryDictionary d_{};
    DictionaryConnection* own_ = nullptr;
    void* connection_ = nullptr;
    dd::OpenDatabaseEntry* entry_ = nullptr;
};

// Wraps a tree as a query over one table of Sales. The trees built here refer to that table as
// number 0, the index of the entry filled in.
QueryHeader* over(uint32_t table, RelationNode* root) {
    QueryHeader* q = new_query(root, 1);
    q->tables[0] = {kSales, table};
    q->select_flags = kSelectAllRows;
    return q;
}

// SELECT c FROM SysTables [WHERE r < 5] [ORDER BY o].
std::function<QueryHeader*()> select_of(int16_t c, int16_t r = 0, int16_t o = 0, uint32_t table = kTables) {
    // The numbers are captured by value because the builder is called later, when run() makes the
    // image and select_of has long returned. The nodes are made anew at each call.
    return [=] {
        RelationNode* node = &new_base_rel(0, 0, 0)->header;
        // Columns count from 1, so 0 can mean that the clause is left out. The nodes nest from the
        // inside out: base table, restriction, sort, projection. select_of(kDbId, 0, kFileName)
        // thus gives SELECT DBID ORDER BY FileName with no restriction.
        if (r != 0) {
            RestrictNode* restrict = new_restrict_rel(node);
            restrict->condition =
                &new_binary_bool_expr(select_image::kLess, select_image::column(r), select_image::literal(5))->header;
            node = &restrict->header;
        }
        if (o != 0) {
            SortNode* sort = new_sort_rel(node, 1);
            EXPECT_EQ(append_order(sort, {0, o}), 0);
            node = &sort->header;
        }
        ProjectNode* p = new_project_rel(node, 1);
        append_project_spec(p, {{0, c}, nullptr});
        return over(table, &p->header);
    };
}

// Two refusals are told apart. A user with no SELECT on the table or on any of its columns gets
// the object violation; one who holds SELECT on some columns but uses another gets the column
// violation.
TEST_F(StatementAccess, a_select_runs_only_with_the_rights_it_needs) {
    constexpr Result32 kNoSelect = make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    constexpr Result32 kNoColumn = make_result(kColumnPrivilegeViolation, kSelectPrivilegeRequired);
    // The record's table-level word is 0 and SELECT is held on columns 1 and 2 only. Using
    // FileName, column 5, in the list, the restriction or the order is each enough for a refusal.
    const std::vector<ListRecord> two_columns = {{kTables, 0, {{1, kPrivSelect}, {kDbId, kPrivSelect}}}};
    const struct {
        const char* what;
        int32_t user;
        uint32_t command;
        std::vector<ListRecord> list;
        std::function<QueryHeader*()> select;
        Result32 result;
    } cases[] = {
        {"table-level SELECT", kBob, 0, {{kTables, kPrivSelect, {}}}, select_of(kFileName, kDbId), 0},
        {"no right on the table", kBob, dd::kResourcePrivilege, {{kUsers, kPrivSelect, {}}}, select_of(kFileName), kNoSelect},
        {"no list", kBob, 0, {}, select_of(kDbId), kNoSelect},
        {"another right only", kBob, 0, {{kTables, dd::kPrivInsert, {}}}, select_of(kDbId), kNoSelect},
        {"the granted columns", kBob, 0, two_columns, select_of(kDbId, kDbId, kDbId), 0},
        {"another column in its list", kBob, 0, two_columns, select_of(kFileName), kNoColumn},
        {"another column in its restriction", kBob, 0, two_columns, select_of(kDbId, kFileName), kNoColumn},
        {"another column in its order", kBob, 0, two_columns, select_of(kDbId, 0, kFileName), kNoColumn},
        {"the creator", 1, 0, {}, select_of(kFileName, kDbId), 0},
        {"a DBA", kBob, dd::kDbaPrivilege, {}, select_of(kFileName, kDbId), 0},
        {"SysUsers to an ordinary user", kBob, 0, {{kTables, kPrivSelect, {}}}, select_of(2, 0, 0, kUsers), kNoSelect},
    };
    for (const auto& c : cases) {
        rights(c.user, c.command, c.list);
        const Outcome o = run(c.select);
        EXPECT_EQ(o.error, c.result) << c.what;
        // A statement that runs must answer with a page and hold locks, which also shows that the
        // lock count of 0 expected of a refused one is a real result and not a scan that finds
        // nothing.
        if (c.result == 0) {
            EXPECT_EQ(o.type, sa::kResPage) << c.what;
            EXPECT_GT(o.new_locks, 0) << c.what << ": a statement that runs locks its table";
        } else {
            EXPECT_EQ(o.type, sa::kResError) << c.what;
            // The expected table is chosen by how the case's label begins, so a new case over
            // SysUsers needs a label starting with that name.
            EXPECT_EQ(o.name, std::string(c.what).starts_with("SysUsers") ? "SysUsers" : "SysTables") << c.what << ": the refusal names its table";
            EXPECT_EQ(o.new_locks, 0) << c.what << ": a refused statement locks nothing";
        }
    }
}

// The same user without a list sends the same query twice, and only the session's level differs:
// at 1 it runs, back at 0 it is refused.
TEST_F(StatementAccess, a_level_one_session_runs_anything) {
    rights(kBob, 0, {});
    client()->privilege_level = 1;
    EXPECT_EQ(run(select_of(2, 0, 0, kUsers)).error, 0);
    client()->privilege_level = 0;
    EXPECT_EQ(run(select_of(2, 0, 0, kUsers)).error, make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
}

TEST_F(StatementAccess, a_table_named_by_a_view_the_user_may_select_runs) {
    // A view whose stored query names SysTables of Sales.
    MemoryDictionary* d = dd::entry_dictionary(entry_);
    // The view gets number 900, the one in kView, so that the privilege record given below refers
    // to it.
    const DicAddress view = add_object(d, dic::kKindView, 900, dic::kViewSize, "ann", "v");
    // Only the parts of a stored query that name its tables are written: a count of 1 and one
    // entry with database and object word. The allocation is the header plus exactly that one
    // entry, so a second table would need more room.
    const DicAddress query = dic_alloc(d, tree_wire::kQueryHeaderSize + tree_wire::kTableEntrySize);
    dic_set_field16(d, query, tree_wire::kQueryTableCount, 1);
    dic_set_field32(d, query, tree_wire::kQueryTables + tree_wire::kTableDatabase, kSales);
    dic_set_field32(d, query, tree_wire::kQueryTables + tree_wire::kTableObjectWord, kTables);
    dic_set_field32(d, view, dic::kViewQuery, query);
    // The list holds nothing for SysTables itself, so the SELECT can succeed only by way of the
    // view.
    rights(kBob, 0, {{kView, kPrivSelect, {}}});
    EXPECT_EQ(run(select_of(kFileName)).error, 0);
    // The view names no other table.
    EXPECT_EQ(run(select_of(2, 0, 0, kUsers)).error, make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
    // Without SELECT on the view the table is refused.
    rights(kBob, 0, {{kView, dd::kPrivInsert, {}}});
    EXPECT_EQ(run(select_of(kFileName)).error, make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
}

// An INSERT, UPDATE or DELETE of SysTables as prepared: the target's set with the
// statement's record, the columns its SET assigns, and the tables its query reads; an
// INSERT of a query (mode 1) its target columns, an INSERT of values (mode 0, with
// indicators) its row's indicator of each column from 1.
struct Change {
    // The cases fill this by position: code, assigned columns, tables read, mode, target columns,
    // indicators. A new field belongs at the end, with a default, or the existing initializers
    // shift.
    uint8_t code;
    std::vector<int16_t> assigned;
    std::vector<uint32_t> reads;
    int16_t mode = 0;
    std::vector<uint16_t> targets = {};
    // Element 0 belongs to column 1. In {3, 0, 3, 3, 3} only column 2 is given a value and the 3s
    // leave the others to their defaults; {3, 0, 3, 3, 1} counts column 5 as given too.
    std::vector<uint8_t> indicators = {};
};

// Builds by hand what a prepared change leaves on its process and calls the check directly, with
// no image, transaction or lock. The state points into the local vectors, so they are filled
// completely before their addresses are taken and live until the check has returned.
Result32 StatementAccess::check(const Change& change, DictionaryConnection* connection) {
    std::vector<QueryObject> reads(change.reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        reads[i].database = kSales;
        reads[i].object = change.reads[i];
    }
    QueryTableSet query{};
    query.count = static_cast<int16_t>(reads.size());
    query.entries = reads.data();
    QueryObject target{};
    target.database = kSales;
    target.object = kTables;
    std::vector<DmlAssignment> assignments;
    for (int16_t column : change.assigned) assignments.push_back({column, nullptr});
    std::vector<uint16_t> targets = change.targets;
    std::vector<uint8_t> row = change.indicators;
    std::vector<StoredColumn> layout(row.size());
    // Column i + 1 finds its indicator at byte i of the row, so the row can be the indicator bytes
    // alone with no values. For {3, 0, 3, 3, 3}, column 2 has offset 1 and reads the 0.
    for (size_t i = 0; i < layout.size(); ++i) layout[i].indicator_offset = static_cast<uint32_t>(i);
    DmlState state{};
    state.code = change.code;
    state.mode = change.mode;
    state.target_count = static_cast<uint16_t>(targets.size());
    state.target_columns = targets.data();
    state.columns = static_cast<uint16_t>(layout.size());
    // Without indicators both layout and row are null, and a change that reads no table likewise
    // has no query set.
    state.layout = row.empty() ? nullptr : layout.data();
    state.row = row.empty() ? nullptr : row.data();
    state.target = &target;
    state.query_set = reads.empty() ? nullptr : &query;
    state.assignment_count = static_cast<uint16_t>(assignments.size());
    state.assignments = assignments.data();
    // The process's table list is the target's set, with the statement's record hanging from it;
    // the tables read are reached through that record's query_set.
    QueryTableSet set{};
    set.count = 1;
    set.entries = &target;
    set.state = &state;
    auto process = std::make_unique<ServerProcess>();
    process->arena.area[statement_header::kStatementCode] = change.code;
    process->dictionary_connection = connection != nullptr ? connection : client();
    process->table_list = &set;
    return check_statement_access(process.get());
}

// Each kind of change needs its own right on the target, and SELECT on any other table it reads.
// INSERT and UPDATE can also be granted by column, with the same split between object and column
// violation as for SELECT.
TEST_F(StatementAccess, a_change_runs_only_with_the_rights_it_needs) {
    constexpr Result32 kNoInsert = make_result(kObjectPrivilegeViolation, kInsertPrivilegeRequired);
    constexpr Result32 kNoUpdate = make_result(kObjectPrivilegeViolation, kUpdatePrivilegeRequired);
    constexpr Result32 kNoColumn = make_result(kColumnPrivilegeViolation, kUpdatePrivilegeRequired);
    constexpr Result32 kNoDelete = make_result(kObjectPrivilegeViolation, kDeletePrivilegeRequired);
    constexpr Result32 kNoSelect = make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    const Change insert{kStmtInsert, {}, {}};
    const Change insert_select{kStmtInsert, {}, {kUsers}};
    // The query of an UPDATE or DELETE reads the target as well. The cases granting only UPDATE or
    // only DELETE on SysTables expect 0, so that read asks for no SELECT; reading SysUsers, as
    // erase_in does, asks for it.
    const Change update{kStmtUpdate, {kDbId}, {kTables}};
    const Change update_file{kStmtUpdate, {kDbId, kFileName}, {kTables}};
    const Change erase{kStmtDelete, {}, {kTables}};
    const Change erase_in{kStmtDelete, {}, {kTables, kUsers}};
    constexpr Result32 kNoInsertColumn = make_result(kColumnPrivilegeViolation, kInsertPrivilegeRequired);
    // UPDATE on DBID alone. It lets an UPDATE of that column through, but an INSERT into the same
    // column is refused at object level, because no INSERT right is held anywhere on the table.
    const std::vector<ListRecord> id_column = {{kTables, 0, {{kDbId, kPrivUpdate}}}};
    const std::vector<ListRecord> id_insert = {{kTables, 0, {{kDbId, kPrivInsert}}}};
    // Values of DbId (column 2) alone, the rest left to their defaults; and of FileName too.
    const Change insert_id{kStmtInsert, {}, {}, 0, {}, {3, 0, 3, 3, 3}};
    const Change insert_id_file{kStmtInsert, {}, {}, 0, {}, {3, 0, 3, 3, 1}};
    const Change insert_select_id{kStmtInsert, {}, {kUsers}, 1, {kDbId}};
    const Change insert_select_file{kStmtInsert, {}, {kUsers}, 1, {kDbId, kFileName}};
    // SELECT on SysUsers is included so that the refusal of insert_select_file can come only from
    // its second target column, FileName.
    const std::vector<ListRecord> id_insert_users = {{kTables, 0, {{kDbId, kPrivInsert}}}, {kUsers, kPrivSelect, {}}};
    // Every right to change SysTables but no SELECT, so the refusal of erase_in comes from reading
    // SysUsers and not from its target.
    const std::vector<ListRecord> all = {{kTables, kPrivInsert | kPrivUpdate | kPrivDelete, {}}};
    const struct {
        const char* what;
        int32_t user;
        uint32_t command;
        std::vector<ListRecord> list;
        Change change;
        Result32 result;
    } cases[] = {
        {"INSERT with INSERT", kBob, 0, {{kTables, kPrivInsert, {}}}, insert, 0},
        {"INSERT with SELECT only", kBob, dd::kResourcePrivilege, {{kTables, kPrivSelect, {}}}, insert, kNoInsert},
        {"INSERT without a list", kBob, 0, {}, insert, kNoInsert},
        {"INSERT ... SELECT of a table not granted", kBob, 0, {{kTables, kPrivInsert, {}}}, insert_select, kNoSelect},
        {"INSERT ... SELECT of a granted table", kBob, 0,
         {{kTables, kPrivInsert, {}}, {kUsers, kPrivSelect, {}}}, insert_select, 0},
        {"INSERT of values of the granted column", kBob, 0, id_insert, insert_id, 0},
        {"INSERT of values of another column too", kBob, 0, id_insert, insert_id_file, kNoInsertColumn},
        {"INSERT of values with UPDATE on the column", kBob, 0, id_column, insert_id, kNoInsert},
        {"INSERT ... SELECT into the granted column", kBob, 0, id_insert_users, insert_select_id, 0},
        {"INSERT ... SELECT into another column too", kBob, 0, id_insert_users, insert_select_file, kNoInsertColumn},
        {"UPDATE with UPDATE", kBob, 0, {{kTables, kPrivUpdate, {}}}, update, 0},
        {"UPDATE with INSERT and DELETE", kBob, 0, {{kTables, kPrivInsert | kPrivDelete, {}}}, update, kNoUpdate},
        {"UPDATE of the granted column", kBob, 0, id_column, update, 0},
        {"UPDATE of another column too", kBob, 0, id_column, update_file, kNoColumn},
        {"DELETE with DELETE", kBob, 0, {{kTables, kPrivDelete, {}}}, erase, 0},
        {"DELETE with SELECT and UPDATE", kBob, 0, {{kTables, kPrivSelect | kPrivUpdate, {}}}, erase, kNoDelete},
        {"DELETE reading a table not granted", kBob, 0, all, erase_in, kNoSelect},
        {"the creator's INSERT", 1, 0, {}, insert, 0},
        {"the creator's UPDATE", 1, 0, {}, update_file, 0},
        {"the creator's DELETE", 1, 0, {}, erase_in, 0},
        {"a DBA's UPDATE", kBob, dd::kDbaPrivilege, {}, update_file, 0},
        {"a DBA's DELETE", kBob, dd::kDbaPrivilege, {}, erase_in, 0},
    };
    for (const auto& c : cases) {
        rights(c.user, c.command, c.list);
        EXPECT_EQ(check(c.change), c.result) << c.what;
    }
    // The data server's own connection and a level-1 session are not checked.
    rights(kBob, 0, {});
    // The same DELETE is refused as soon as the level is back at 0. Through own_ it passes
    // although bob's list is still empty, since that connection has its own entry, which rights()
    // does not touch.
    client()->privilege_level = 1;
    EXPECT_EQ(check(erase_in), 0);
    client()->privilege_level = 0;
    EXPECT_EQ(check(erase_in), kNoDelete);
    EXPECT_EQ(check(erase_in, own_), 0);
}

// A DELETE without the right, run whole from its image through COLLECT_TABLES: the
// answer carries the refusal and the process took no lock (so nothing was changed);
// with the right the same image gets past the check.
TEST_F(StatementAccess, a_refused_delete_run_from_its_image_locks_and_changes_nothing) {
    const auto image = select_image::delete_image(
        [] {
            RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
            // The restriction asks for a DBID below -1, which no row has, so even the permitted
            // run leaves the table as it was for the rest of the test.
            r->condition = &new_binary_bool_expr(select_image::kLess, select_image::column(kDbId),
                                                 select_image::literal(-1))
                                ->header;
            QueryHeader* q = new_query(&r->header, 1);
            q->tables[0] = {kSales, kTables};
            return q;
        },
        kSales, kTables);
    // The process has no network connection: the session of a current client.
    QueryServerServices services;
    services.session_info = [](ServerProcess*, DmlSession* out) -> ResultCode {
        *out = DmlSession{0x4003, 0, kBob};
        return 0;
    };
    // The named local stays until the end of the test, so both runs below find the session service
    // in place.
    const ScopedQueryServerServices session(services);
    // SELECT and UPDATE are granted, so only the absence of DELETE can cause the refusal. The
    // second run puts DELETE in place of UPDATE and changes nothing else.
    rights(kBob, dd::kResourcePrivilege, {{kTables, kPrivSelect | kPrivUpdate, {}}});
    const Outcome refused = run_image(image);
    EXPECT_EQ(refused.error, make_result(kObjectPrivilegeViolation, kDeletePrivilegeRequired));
    EXPECT_EQ(refused.new_locks, 0);
    rights(kBob, dd::kResourcePrivilege, {{kTables, kPrivSelect | kPrivDelete, {}}});
    const Outcome allowed = run_image(image);
    EXPECT_EQ(allowed.error, 0) << "no row has a negative DBID: nothing is deleted";
}

TEST_F(StatementAccess, the_entry_of_the_client_is_its_users_and_the_data_servers_own_is_system) {
    dd::OpenDatabaseEntry* own = nullptr;
    // Resolving the same database number through the other connection gives a different entry.
    // User, privileges and list are kept per connection, while the slot is common to both.
    ASSERT_EQ(dd::dd_resolve_database(own_, &own, nullptr, kSales), 0);
    EXPECT_NE(own, entry_);
    EXPECT_EQ(own->user_id, 1);
    EXPECT_EQ(own->privileges, dd::kAllPrivileges);
    // These are the values SetUp wrote into the composed header and list. rights() is not called
    // in this test, so they show what the installation itself took over.
    EXPECT_EQ(entry_->user_id, kBob);
    EXPECT_STREQ(entry_->user_name, "bob");
    EXPECT_EQ(entry_->privileges, dd::kResourcePrivilege);
    const dd::PrivilegeListView list{entry_->privilege_list, entry_->privilege_length};
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.object(0), kTables);
    // Both share the slot's block.
    EXPECT_EQ(own->slot, entry_->slot);
}

}  // namespace
}  // namespace qx::test
