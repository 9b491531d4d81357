// The patches' dispatch, their refusals (a table: each leaves the dictionary as it
// was) and their edge cases, on the data server's connection to the model database.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/base/statement_codes.h"
#include "datadic/connections/connection_records.h"
#include "datadic/memory/dictionary_services.h"
#include "tests/datadic/patch_fixture.h"

namespace qx::test {
namespace {

// Sends hand-built statements and server answers to dd_update_memory, then compares the dictionary
// in memory with what it was or what it should now hold. The patch helper works on the data
// server's connection, while the login and client rule tests pass client_ themselves. Refusals are
// rows of a table run by one parameterised test: prepare, note the dictionary's canonical form,
// patch, compare. The other tests look objects up by id or name after a patch and read their
// fields. Statement bodies are filled by byte offset, so the offsets here have to match the layout
// the patches read.
const TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
constexpr int32_t kModel = kModelDatabaseId;
// The fields are number, name, source, type, whether NULL is allowed, and components. An empty
// component list makes a simple column. With source 1 the fourth field is a type word; with source
// 2 it is a domain id.
const std::vector<Column> kTwoColumns = {{1, "a", 1, kInt4, 1, {}}, {2, "b", 1, kInt4, 1, {}}};

class PatchCasesTest : public PatchFixture {
  public:
    // Applies on the data server's connection: the result and the work count.
    Result32 patch(std::vector<uint8_t> statement, std::vector<uint8_t> answer = addition_answer(0),
                   int32_t* work = nullptr) {
        // The counter starts at zero on each call, so the work reported belongs to this patch
        // alone. Both vectors are taken by value, so the caller's bytes stay as built whatever the
        // patch does with its copies.
        int32_t counter = 0;
        const Result32 result = dd::dd_update_memory(&counter, server_, statement.data(), statement.size(),
                                                     answer.data(), answer.size());
        if (work != nullptr) *work = counter;
        return result;
    }
    // A fatal assertion returns from this helper only, so a test that calls it runs on even if the
    // table was not created. The answer supplies the new table's id, 100, and its file name.
    void create_orders() {
        ASSERT_EQ(patch(create_table_statement(kModel, "Orders", kTwoColumns), addition_answer(100, "T100")), 0);
    }
    // Gives 0 when the id is not in the dictionary; the tests use that to show that an object is
    // absent.
    DicAddress find(uint32_t kind, uint32_t id) { return find_obj_by_ID(server_dictionary(), kind, id); }
};

// Statements that change no object leave the work counter alone; unknown kinds are
// refused the same way; every patch counts one, failed or not.
TEST_F(PatchCasesTest, DispatchByStatementCode) {
    // Noted before the loop, so the comparison at the end covers every code tried as well as the
    // empty drop.
    const std::string before = canonical(server_dictionary());
    for (int code = 0; code < 100; ++code) {
        // The codes fall into three groups. Those listed here succeed without work, the patched
        // ones are skipped below together with 0, 4 and 5, and the rest are refused. For example,
        // 44 answers 0, 45 is skipped and 46 answers kDictionaryUpdateNotImplemented. A newly
        // patched code has to be added to the second list, or the loop expects it to be refused.
        const bool nothing = (code >= 7 && code <= 10) || code == 22 || code == 28 || code == 44 ||
                             (code >= 48 && code <= 56);
        const bool patched = (code >= 23 && code <= 27) || (code >= 33 && code <= 43) || code == 45 ||
                             code == 47;
        if (!nothing && (patched || code == 0 || code == 4 || code == 5)) continue;
        SCOPED_TRACE(code);
        StatementBytes s(static_cast<uint8_t>(code));
        s.u32(0, kModel);
        int32_t work = 0;
        EXPECT_EQ(patch(s.done(), {}, &work), nothing ? 0 : kDictionaryUpdateNotImplemented);
        EXPECT_EQ(work, 0);
    }
    // The body holds the database and no objects, so the count of objects to drop is zero. That is
    // a valid patch: it succeeds, counts one unit of work and changes nothing.
    StatementBytes empty_drop(kStmtDropTable);
    empty_drop.u32(0, kModel);
    int32_t work = 0;
    EXPECT_EQ(patch(empty_drop.done(), {}, &work), 0);
    EXPECT_EQ(work, 1);
    EXPECT_EQ(canonical(server_dictionary()), before);
}

// Login takes the level and the format of its answer; CLOSE closes the database.
TEST_F(PatchCasesTest, LoginAndCloseReachTheConnection) {
    // The login statement needs no body, since what it changes comes from the answer. Byte 21
    // holds the format and byte 26 the level; the different values 2 and 7 would show it if the
    // two were mixed up.
    std::vector<uint8_t> login = StatementBytes(kStmtLogin).done();
    std::vector<uint8_t> answer(32, 0);
    answer[21] = 2;
    answer[26] = 7;
    int32_t work = 0;
    EXPECT_EQ(dd::dd_update_memory(&work, client_, login.data(), login.size(), answer.data(), answer.size()), 0);
    EXPECT_EQ(work, 1);
    EXPECT_EQ(client_->privilege_level, 7);
    EXPECT_EQ(client_->format, 2);
    // Closing on the client drops only the client's copy. The data server's dictionary for the
    // same database has to survive, which the last expectation checks.
    StatementBytes close(kStmtCloseDatabase);
    close.u32(0, kModel);
    std::vector<uint8_t> none;
    EXPECT_EQ(dd::dd_update_memory(&work, client_, close.done().data(), close.done().size(), none.data(), 0), 0);
    EXPECT_EQ(client_dictionary(), nullptr);
    EXPECT_NE(server_dictionary(), nullptr);
}

// The statement is a function, so its bytes are built while the test runs, whereas the answer is
// built together with the table. Where the expected result comes from make_result, its second part
// is the id that was not found.
struct Refusal {
    const char* name;
    std::function<void(PatchCasesTest*)> prepare;  // before the dictionary is noted
    std::function<std::vector<uint8_t>()> statement;
    std::vector<uint8_t> answer;
    Result32 expected;
};

// Shortens a finished statement without touching the counts and positions written in it, so that
// they point past the new end.
std::vector<uint8_t> cut(std::vector<uint8_t> statement, size_t length) {
    statement.resize(length);
    return statement;
}

// The rows are built after kInt4 and kTwoColumns, which come earlier in this file, so those values
// are ready when the table is initialised. A null prepare means that the row needs no special
// dictionary state.
const Refusal kRefusals[] = {
    {"descriptor outside the statement", nullptr,
     [] { return cut(create_table_statement(kModel, "T", kTwoColumns), 48 + 80); },
     addition_answer(100, "T100"), kQueryStructureBad},
    {"name without its zero",
     nullptr,
     [] {
         // The name field starts at offset 8. The 32 letters fill offsets 8 to 39 and the 'y'
         // takes offset 40, so no zero byte ends the name within those 33 bytes.
         StatementBytes s(kStmtRenameObject);
         s.u32(0, kModel).u32(4, word(dic::kKindTable, 1));
         const std::string long_name(32, 'x');
         s.bytes(8, long_name.data(), 32).u8(40, 'y');
         return s.done();
     },
     {}, kQueryStructureBad},
    {"drop count past the body", nullptr,
     [] { return cut(drop_statement(kStmtDropTable, kModel, word(dic::kKindTable, 1)), 48 + 10); },
     {}, kQueryStructureBad},
    {"domain components past the body", nullptr,
     [] {
         // The body keeps its 84 bytes but announces 40 components at offset 78. Components start
         // at offset 84 and take 8 bytes each, so they would need a body of 84 + 8 * 40 = 404
         // bytes.
         StatementBytes s(kStmtCreateDomain, 84);
         s.create(kModel, "D").u16(78, 40);
         return cut(s.done(), 48 + 84);
     },
     addition_answer(300), kQueryStructureBad},
    {"column on a missing domain", nullptr,
     [] { return create_table_statement(kModel, "T", {{1, "a", 2, 77, 1, {}}}); },
     addition_answer(100, "T100"), make_result(kUnknownDatabaseObject, 77)},
    {"answer without the new id", nullptr,
     [] { return create_table_statement(kModel, "T", kTwoColumns); }, std::vector<uint8_t>(20, 0),
     kBadServerReply},
    {"key on a missing table", nullptr, [] { return create_key_statement(kModel, "K", 99, 1, 1); },
     addition_answer(400), kUnknownTable},
    {"foreign key to a missing table", nullptr,
     [] { return create_key_statement(kModel, "K", 1, 1, 2, {99}); }, addition_answer(400), kUnknownTable},
    {"alteration 1", nullptr,
     [] {
         // Offset 8 selects the alteration: 0 adds a column and 2 renames one. Value 1 is refused
         // with kOperationNotImplemented.
         StatementBytes s(kStmtAlterTable);
         s.u32(0, kModel).u32(4, word(dic::kKindTable, 1)).u16(8, 1);
         return s.done();
     },
     {}, kOperationNotImplemented},
    {"alter a missing table", nullptr,
     [] {
         // A well-formed rename of column 1 to "z", so the missing table 99 is the reason for the
         // refusal and its id comes back in the result.
         StatementBytes s(kStmtAlterTable);
         s.u32(0, kModel).u32(4, word(dic::kKindTable, 99)).u16(8, 2).u16(12, 1).name(14, "z");
         return s.done();
     },
     {}, make_result(kUnknownTable, 99)},
    {"default on a missing domain", nullptr,
     [] {
         // Offset 76 stays zero, which makes the owner a domain rather than a table column. Kind 1
         // carries no value, so the refusal comes from the missing domain 55.
         StatementBytes s(kStmtCreateDefault);
         s.create(kModel, "Df").u32(72, kInt4).u16(78, 1).u32(80, word(dic::kKindDomain, 55));
         return s.done();
     },
     addition_answer(800), make_result(kUnknownDatabaseObject, 55)},
    {"drop a missing key", nullptr,
     [] { return drop_statement(kStmtDropKey, kModel, word(dic::kKindKey, 55)); }, {},
     kUnknownDatabaseObject},
    {"rename a missing object", nullptr,
     [] { return rename_statement(kModel, word(dic::kKindIndex, 55), "n"); }, {},
     make_result(kUnknownDatabaseObject, 55)},
    {"rename to a name the owner uses", nullptr,
     [] { return rename_statement(kModel, word(dic::kKindTable, kSysUsers), "SYSMEMBERS"); }, {},
     kDictionaryLoadFailed},
    {"database not open", nullptr,
     [] { return drop_statement(kStmtDropKey, 999, word(dic::kKindKey, 55)); }, {}, kDatabaseNotOpen},
    {"rule without the walker", nullptr,
     [] {
         // Size and position describe a real record of 8 bytes, so the statement passes as well
         // formed. The patch fails because this fixture registers no walker to move the tree.
         StatementBytes s(kStmtCreateRule, 96);
         s.create(kModel, "R").u16(72, 1).u32(76, word(dic::kKindTable, 1)).u32(80, 8);
         s.u32(84, s.record(std::vector<uint8_t>(8, 0)));
         return s.done();
     },
     addition_answer(700), kServerNotImplemented},
    {"view without the walker", nullptr,
     [] {
         StatementBytes s(kStmtCreateView, 96);
         s.create(kModel, "V").u32(76, 8).u32(80, s.record(std::vector<uint8_t>(8, 0)));
         return s.done();
     },
     addition_answer(701), kServerNotImplemented},
    {"a sequence that cannot open", nullptr,
     [] {
         // The value's length is at offset 88 and its text at offset 90. The sequence is opened
         // while the variable is being patched in, so a text that does not parse refuses the whole
         // statement.
         StatementBytes s(kStmtCreateVariable);
         s.create(kModel, "U").u32(72, kInt4).bytes(76, "Uni", 3).u16(88, 5).bytes(90, "NOPE=", 5);
         return s.done();
     },
     addition_answer(602), kSequenceSyntaxError},
    {"table count at its limit",
     [](PatchCasesTest* t) { dic_set_u16(t->server_dictionary(), dic::kTableCount, INT16_MAX); },
     [] { return create_table_statement(kModel, "T", kTwoColumns); }, addition_answer(100, "T100"),
     kDictionaryNoMemory},
};

class PatchRefusalTest : public PatchCasesTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PatchRefusalTest, LeavesTheDictionaryAsItWas) {
    const Refusal& r = GetParam();
    // Runs before the dictionary is noted, so the table count set to INT16_MAX by the last row is
    // part of the state that has to survive, not a difference.
    if (r.prepare) r.prepare(this);
    const std::string before = canonical(server_dictionary(), ServerFields::Contents);
    int32_t work = 0;
    EXPECT_EQ(patch(r.statement(), r.answer, &work), r.expected);
    // A refused patch still counts as one unit of work, unlike the statement codes that are turned
    // away at dispatch.
    EXPECT_EQ(work, 1);
    EXPECT_EQ(canonical(server_dictionary(), ServerFields::Contents), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name = info.param.name;
                             // Test names given to gtest may hold letters, digits and underscores
                             // and must be unique, so "alteration 1" becomes "alteration_1". Two
                             // rows whose names differ only in punctuation would collide. The cast
                             // keeps std::isalnum away from negative values.
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A key count at 65535 is not raised; dropping a table's only key clears its array.
TEST_F(PatchCasesTest, KeyArraysNeverWrapAndEmptyOnTheLastDrop) {
    create_orders();
    const DicAddress table = find(dic::kKindTable, 100);
    // One more key would wrap the 16-bit count from 65535 to 0, so the patch has to refuse and
    // leave no key 400 behind.
    dic_set_field16(server_dictionary(), table, dic::kTabKeyCount, UINT16_MAX);
    EXPECT_EQ(patch(create_key_statement(kModel, "K", 100, 1, 0), addition_answer(400)), kDictionaryNoMemory);
    EXPECT_EQ(find(dic::kKindKey, 400), 0u);
    // Puts the count back to zero by hand; the refused patch added no key, so the next one is the
    // table's first.
    dic_set_field16(server_dictionary(), table, dic::kTabKeyCount, 0);
    ASSERT_EQ(patch(create_key_statement(kModel, "K", 100, 1, 0), addition_answer(400)), 0);
    // The table is looked up again after a patch instead of reusing the earlier address, so the
    // checks do not depend on objects staying in place.
    EXPECT_NE(dic_field32(server_dictionary(), find(dic::kKindTable, 100), dic::kTabKeys), 0u);
    ASSERT_EQ(patch(drop_statement(kStmtDropKey, kModel, word(dic::kKindKey, 400))), 0);
    EXPECT_EQ(dic_field16(server_dictionary(), find(dic::kKindTable, 100), dic::kTabKeyCount), 0);
    EXPECT_EQ(dic_field32(server_dictionary(), find(dic::kKindTable, 100), dic::kTabKeys), 0u);
}

// A rename to a name longer than any stored before finds the object by the new name
// only, on the data server and on the client.
TEST_F(PatchCasesTest, RenameToALongerNameFindsTheNewNameOnly) {
    const char* longer = "ARenamedTableWithAVeryLongName_";
    // Unlike patch(), apply() brings the change to both the data server's dictionary and the
    // client's copy, which is why the loop can check the two alike.
    apply(rename_statement(kModel, word(dic::kKindTable, kSysUsers), longer));
    for (MemoryDictionary* d : {server_dictionary(), client_dictionary()}) {
        const DicAddress table = find_obj_by_ID(d, dic::kKindTable, kSysUsers);
        EXPECT_EQ(find_obj_by_name(d, "System", longer), table);
        EXPECT_EQ(find_obj_by_name(d, "System", "SysUsers"), 0u);
    }
}

// A view column of one component is counted compound but gets no record; a compound
// column of two takes the simple columns it names. The stored query goes through the
// walker.
int trees_moved = 0;
// Plays the part of the walker's query function. It leaves the bytes alone and reports success, so
// the 16 zero bytes used as a tree below need not form a real query.
int16_t count_moved(uint8_t*, size_t, uint32_t, uint32_t) {
    ++trees_moved;
    return 0;
}

TEST_F(PatchCasesTest, ViewColumnsOfOneComponentGetNoRecord) {
    DictionaryByteOrderServices walker;
    walker.adjust_query = count_moved;
    // Held in an optional so that the walker's registration can end straight after the patch,
    // before any assertion can leave the test.
    std::optional<ScopedDictionaryByteOrder> moving(walker);
    const int before = trees_moved;
    // Four columns need four record positions from offset 96, which gives a body of 96 + 4 * 4 =
    // 112 bytes. The record at offset 92 has 16 bytes, 4 for each column.
    StatementBytes s(kStmtCreateView, 112);
    s.create(kModel, "V").u16(72, 1).u32(76, 16).u32(80, s.record(std::vector<uint8_t>(16, 0)));
    s.u16(90, 4).u32(92, s.record(std::vector<uint8_t>(16, 1)));
    // Components are positions in this list, counted from zero, so {0, 1} names x and y. "only"
    // has the single component x and is the column that gets no record.
    const std::vector<std::vector<uint8_t>> columns = {
        column_descriptor(1, "x", 1, kInt4, 1), column_descriptor(2, "y", 1, kInt4, 0),
        column_descriptor(256, "only", 1, 0, 1, {0}), column_descriptor(257, "xy", 1, 0, 1, {0, 1})};
    for (size_t i = 0; i < columns.size(); ++i) s.u32(96 + 4 * i, s.record(columns[i]));
    const Result32 created = patch(s.done(), addition_answer(701));
    moving.reset();
    ASSERT_EQ(created, 0);
    EXPECT_EQ(trees_moved, before + 1);
    MemoryDictionary* d = server_dictionary();
    const DicAddress view = find_obj_by_name(d, "Ann", "V");
    ASSERT_NE(view, 0u);
    EXPECT_EQ(dic_field16(d, view, dic::kViewSimpleCount), 2);
    // Both compound columns are counted although one has a record. Code that walks the array by
    // the two counts therefore meets a zero address in the fourth slot, at offset 12.
    EXPECT_EQ(dic_field16(d, view, dic::kViewCompoundCount), 2);
    EXPECT_EQ(dic_u16(d, dic::kViewCount), 1);
    const DicAddress array = dic_field32(d, view, dic::kViewColumns);
    const DicAddress x = dic_field32(d, array, 0), y = dic_field32(d, array, 4), xy = dic_field32(d, array, 8);
    EXPECT_STREQ(dic_text(d, dic_field32(d, xy, dic::kColName)), "xy");
    // The descriptor gave "xy" number 257, but the dictionary holds 256, the first compound
    // number, since "only" before it left no record.
    EXPECT_EQ(dic_field16(d, xy, dic::kColNumber), 256);
    EXPECT_EQ(dic_field32(d, xy, dic::kColComponents), x);
    EXPECT_EQ(dic_field32(d, xy, dic::kColComponents + 4), y);
    EXPECT_EQ(dic_field32(d, array, 12), 0u);
    ASSERT_EQ(patch(drop_statement(kStmtDropView, kModel, word(dic::kKindView, 701))), 0);
    EXPECT_EQ(find_obj_by_name(d, "Ann", "V"), 0u);
    EXPECT_EQ(dic_u16(d, dic::kViewCount), 0);
}

// A client links a rule to its owner both ways (the tree stays with the data
// server); dropping it clears the owner's rule.
TEST_F(PatchCasesTest, ARuleOnTheClientLinksItsOwner) {
    // The tree is 8 zero bytes, enough here because the client does not take it in. No walker is
    // registered for this test either.
    StatementBytes s(kStmtCreateRule, 96);
    s.create(kModel, "R").u16(72, 1).u32(76, word(dic::kKindTable, kSysUsers)).u32(80, 8);
    s.u32(84, s.record(std::vector<uint8_t>(8, 0)));
    std::vector<uint8_t> rule = s.done(), answer = addition_answer(700);
    int32_t work = 0;
    MemoryDictionary* d = client_dictionary();
    ASSERT_EQ(dd::dd_update_memory(&work, client_, rule.data(), rule.size(), answer.data(), answer.size()), 0);
    const DicAddress table = find_obj_by_ID(d, dic::kKindTable, kSysUsers);
    const DicAddress r = find_obj_by_ID(d, dic::kKindRule, 700);
    // Both links hold the object's address plus dic::kKindPart, not the start that find_obj_by_ID
    // returns. Code that follows a link has to allow for that offset.
    EXPECT_EQ(dic_field32(d, table, dic::kTabRule), r + dic::kKindPart);
    EXPECT_EQ(dic_field32(d, r, dic::kRuleOwner), table + dic::kKindPart);
    std::vector<uint8_t> drop = drop_statement(kStmtDropRule, kModel, word(dic::kKindRule, 700));
    // A drop needs nothing from the server's answer, so a null answer of length zero is accepted.
    ASSERT_EQ(dd::dd_update_memory(&work, client_, drop.data(), drop.size(), nullptr, 0), 0);
    EXPECT_EQ(dic_field32(d, find_obj_by_ID(d, dic::kKindTable, kSysUsers), dic::kTabRule), 0u);
    EXPECT_EQ(find_obj_by_ID(d, dic::kKindRule, 700), 0u);
}

}  // namespace
}  // namespace qx::test
