// Collecting and opening the tables of a statement.
#include <gtest/gtest.h>

#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "server/answers/table_steps.h"
#include "server/bridges/server_bridges.h"
#include "server/processes/process_table.h"
#include "tests/server/process_fixture.h"

namespace qx::test {
namespace {

namespace rf = request_fields;

bool serial_default = false;
std::vector<ResultCode> open_results;
size_t opens = 0;

bool has_serial_default(const TableDescription*) {
    return serial_default;
}

ResultCode open_scripted(ServerProcess*, QueryObject* entry) {
    ResultCode code = opens < open_results.size() ? open_results[opens] : 0;
    opens++;
    bool accepted = code == 0 || code == kObjectInUse ||
                    (code == kVirtualTableOperation && (entry->flags & kObjectMayBeVirtual));
    if (accepted) fake->open_uses++;
    entry->table = entry;
    return code;
}

ResultCode delete_from_27(ServerProcess*, QueryObject* entry) {
    entry->database = kSystemDatabase;
    entry->object = object_word(kSystemTable27, kObjectKindTable);
    return 0;
}

class ProcessTables : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        serial_default = false;
        open_results.clear();
        opens = 0;
        ServerBridges b{};
        b.needs_serial_default = has_serial_default;
        b.open_table = open_scripted;
        register_server_bridges(b);
    }
    // The sets as "entries of each set, with flags 0x20 as 'v' and the first-lock
    // entry as '*'": e.g. "t|v v*".
    std::string collected(ServerProcess* p) {
        std::string text;
        for (QueryTableSet* set = p->table_list; set != nullptr; set = set->next) {
            if (!text.empty()) text += '|';
            for (int16_t i = 0; i < set->count; ++i) {
                const QueryObject& e = set->entries[i];
                if (i > 0) text += ' ';
                text += object_id(e.object) == kSystemTable17 ? 's'
                        : (e.flags & kObjectMayBeVirtual)     ? 'v'
                                                              : 't';
                if (set->first_lock > 0 && set->first_lock == i) text += '*';
            }
        }
        return text;
    }
};

TEST_F(ProcessTables, tables_are_collected_per_statement) {
    struct Case {
        uint8_t code;
        uint32_t first_word;
        uint16_t word56;
        uint16_t word60;
        bool serial;
        const char* sets;
        ResultCode result;
    };
    const Case cases[] = {
        {kStmtSelect, 0, 0, 0, false, "v v", 0},
        {kStmtSelect, 1, 0, 0, false, "v v s*", 0},
        {kStmtDeselect, 0, 0, 0, false, "", 0},
        {kStmtCreateIndex, 0, 0, 0, false, "t|t", 0},
        {kStmtDropIndex, 0, 0, 0, false, "t", 0},
        {kStmtUpdate, 0, 0, 0, false, "t|v v", 0},
        {kStmtUpdate, 0, 0, 1, false, "t", 0},
        {kStmtDelete, 0, 0, 0, false, "t|v v", 0},
        {kStmtDelete, 0, 1, 0, false, "t", 0},
        {kStmtInsert, 0, 0, 0, false, "t", 0},
        {kStmtInsert, 0, 0, 0, true, "t s*", 0},
        {kStmtInsert, 0, 1, 0, true, "t s*|v v", 0},
        {kStmtCommit, 0, 0, 0, false, "", kServerNotImplemented},
    };
    query_.tables = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.sets);
        serial_default = c.serial;
        ServerProcess* p = make_process(c.code);
        uint8_t* request = process_request(p);
        store_le32(request + rf::kFirstWord, c.first_word);
        store_le16(request + rf::kInsertFromQuery, c.word56);
        store_le16(request + rf::kUpdateNoQuery, c.word60);
        EXPECT_EQ(get_table_objects(p), c.result);
        EXPECT_EQ(collected(p), c.sets);
        EXPECT_EQ(p->state, kStateOpenTables);
        EXPECT_EQ(static_cast<ResultCode>(p->error), c.result);
        kill_server_process(p);
    }
}

ResultCode names_an_index(ServerProcess*, QueryObject* entry) {
    entry->database = 5;
    entry->object = object_word(300, 2);
    return 0;
}

TEST_F(ProcessTables, only_tables_have_descriptions) {
    ServerBridges b{};
    b.request_table = names_an_index;
    register_server_bridges(b);
    ServerProcess* p = make_process(kStmtDropIndex);
    EXPECT_EQ(get_table_objects(p), kServerNotImplemented);
    EXPECT_EQ(static_cast<ResultCode>(p->error), kServerNotImplemented);
    kill_server_process(p);
}

TEST_F(ProcessTables, a_delete_from_system_table_27_may_meet_a_virtual_table) {
    ServerBridges b{};
    b.request_table = delete_from_27;
    register_server_bridges(b);
    ServerProcess* p = make_process(kStmtDelete);
    store_le16(process_request(p) + rf::kInsertFromQuery, 1);
    EXPECT_EQ(get_table_objects(p), 0);
    EXPECT_EQ(collected(p), "v");
    kill_server_process(p);
}

TEST_F(ProcessTables, opening_accepts_virtual_tables_and_marks_altered_ones) {
    struct Case {
        ResultCode open;
        uint8_t code;
        ResultCode result;
        uint8_t flags;  // of the request's table after opening
    };
    const Case cases[] = {
        {0, kStmtUpdate, 0, kObjectOpen},
        {kObjectInUse, kStmtUpdate, 0, kObjectOpen | kObjectAltered},
        {kVirtualTableOperation, kStmtUpdate, kVirtualTableOperation, 0},
        {kVirtualTableOperation, kStmtSelect, 0, kObjectOpen | kObjectMayBeVirtual},
    };
    query_.tables = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        open_results = {c.open};
        opens = 0;
        ServerProcess* p = make_process(c.code);
        store_le16(process_request(p) + rf::kUpdateNoQuery, 1);
        ASSERT_EQ(get_table_objects(p), 0);
        EXPECT_EQ(get_table_handles(p), c.result);
        EXPECT_EQ(p->state, kStatePrepProcess);
        EXPECT_EQ(p->table_list->entries[0].flags, c.flags);
        kill_all();
    }
}

}  // namespace
}  // namespace qx::test
