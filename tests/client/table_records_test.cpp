// The records of COMMENT and the table statements, read from DAL text compiled by the
// real compiler and run by the machine over the accessor fixture's dictionary (user
// "ann", a DBA, creator of every object): the executor slots hold probes that read the
// statement into its record and keep its bytes instead of sending it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/describe/comment_statement.h"
#include "client/describe/describe_statements.h"
#include "client/tables/table_statements.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "dal/services/dictionary_services.h"
#include "dal/statements/statement_records.h"
#include "tests/client/translation_fixture.h"
#include "tests/datadic/privilege_lists.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;
using D = AccessorDatabase;
// The type word expected for a column declared with the domain amount. The 14 has to match the
// number add_cash_domain gives that domain.
constexpr uint32_t kAmount = dic::object_word(dic::kKindDomain, 14);
namespace header = statement_header;

// Lets a statement run as far as its record and captures the bytes there. record_of compiles and
// runs the text, the machine calls the slot of the statement, the probe in that slot calls the
// client's reader, and keep copies the record into sent and frees it. A test then compares the
// copy with an Expected, or finds it empty when the statement was refused.
class TableRecords : public TranslationTest {
  protected:
    // Static because keep and the probes have no fixture object at hand. It therefore outlives a
    // test and is emptied in SetUp and again before each statement.
    static inline std::vector<Bytes> sent;

    void SetUp() override {
        TranslationTest::SetUp();
        add_cash_domain(database_.d.get());
        sent.clear();
        connection_.own_brand = 1;
        std::snprintf(connection_.brand, sizeof connection_.brand, "own");
        // Only a non-null address is provided: link_ is a plain integer, so a reader that began to
        // follow this pointer would need a real DictionaryConnection here.
        connection_.link = reinterpret_cast<DictionaryConnection*>(&link_);  // never used by the readers
        proc->default_alias->connection = &connection_;
        proc->current_connection = &connection_;
        // The probe hands back the foreign flag as the executor's result, in place of the
        // kExecutorDone that keep returns.
        executors[22] = [](const char*) -> intptr_t {
            DbmsConnection* c = nullptr;
            intptr_t foreign = 0;
            keep(client::comment_record(&c, &foreign));
            return foreign;
        };
        executors[27] = [](const char*) { return keep(client::alter_table_request()); };
        executors[28] = [](const char*) { return keep(client::reorg_table_request()); };
        // One function serves three statements. Its first argument is the slot number and also the
        // code expected in the record: 29 for BACKUP, 30 for CHECK and 32 for CLOSE.
        executors[29] = [](const char*) { return keep(client::use_table(29, kPrivilegeSelect, true)); };
        executors[30] = [](const char*) { return keep(client::use_table(30, 0xD00000, false)); };
        executors[31] = [](const char*) { return keep(client::open_table_request()); };
        executors[32] = [](const char*) { return keep(client::use_table(32, 0, false)); };
    }
    void TearDown() override {
        // Reset before the base class cleans up, so that nothing run there finds a pointer to
        // connection_, which belongs to this fixture.
        proc->current_connection = nullptr;
        TranslationTest::TearDown();
    }

    // Domains ann.cash (13), simple INTEGER without NULL, and ann.amount (14) with NULL.
    static void add_cash_domain(MemoryDictionary* m) {
        // The loop value serves as both number offset and NULL flag: 0 makes domain 13, cash,
        // without NULL, and 1 makes domain 14, amount, with NULL. The pair lets the tests add one
        // column that is accepted and one that is refused.
        for (int16_t nulls : {0, 1}) {
            const DicAddress d = add_object(m, dic::kKindDomain, 13 + static_cast<uint32_t>(nulls),
                                            dic::kDomainSize + 12, "ann", nulls ? "amount" : "cash");
            m->block[dic_offset(d) + dic::kDomSingle] = 1;
            dic_set_field16(m, d, dic::kDomComponentCount, 1);
            set_component(m, d + dic::kDomComponents, D::kInt4, 0, nulls);
        }
    }

    // Takes ownership of the record. The copy runs to the length stored in the record's own header
    // and must be made before free_stat. A null record adds nothing, which is how a refused
    // statement leaves sent empty.
    static intptr_t keep(uint8_t* record) {
        if (record != nullptr) {
            sent.emplace_back(record, record + load_le32(record + header::kLength));
            vm::free_stat(record);
        }
        return kExecutorDone;
    }
    // Keeps the bytes in the same way, but passes on the request's foreign value as the executor's
    // result.
    static intptr_t keep(const client::TableRequest& r) {
        keep(r.record);
        return r.foreign;
    }

    // The statement's record, or an empty one when nothing was built.
    Bytes record_of(const std::string& text, int16_t* error = nullptr) {
        // Without this, a refused statement would return the record of the statement before it.
        sent.clear();
        const int16_t e = translate(text);
        if (error != nullptr) *error = e;
        return sent.empty() ? Bytes{} : sent.front();
    }

    DbmsConnection connection_{};
    uint64_t link_ = 0;
};

// An expected record: header length and code, then the fields.
struct Expected {
    Bytes bytes;
    Expected(size_t size, uint8_t code) : bytes(size, 0) {
        store_le32(bytes.data() + header::kLength, static_cast<uint32_t>(size));
        bytes[header::kStatementCode] = code;
    }
    Expected& u8(size_t at, uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    Expected& u16(size_t at, uint16_t v) {
        store_le16(bytes.data() + at, v);
        return *this;
    }
    Expected& u32(size_t at, uint32_t v) {
        store_le32(bytes.data() + at, v);
        return *this;
    }
    // Copies without a terminator and without a bounds check, so offset plus length must fit the
    // size given. For the comment 'hello', 62 + 5 = 67 in a record of 68 leaves the last byte
    // zero.
    Expected& text(size_t at, const std::string& s) {
        std::memcpy(bytes.data() + at, s.data(), s.size());
        return *this;
    }
    Expected& table(uint8_t) {
        return u32(48, D::kId).u32(52, D::kTable);
    }
};

// The header's fields the request layer fills (32 to 45) are not the statement's.
Bytes without_request_fields(Bytes b) {
    // The empty result of a refused statement passes through unchanged; filling it would write
    // outside the vector.
    if (b.size() >= header::kBody) std::fill(b.begin() + 24, b.begin() + header::kStatementCode, 0);
    return b;
}

TEST_F(TableRecords, each_statement_builds_its_record) {
    // The longest comment accepted; the refusals test shows 121 characters being turned down.
    const std::string long_text(120, 'c');
    struct Case {
        std::string text;
        Expected expected;
    };
    // For ALTER TABLE the word at 56 is 0 for add, 1 for drop and 2 for rename, and the word at 60
    // is the column's number, so x gives 4 and y gives 5. An added column has 1 at 96 with a plain
    // type and 2 with a domain. A comment record takes 62 bytes, the text and one zero byte: 63
    // for an empty comment, 183 for 120 characters.
    const Case cases[] = {
        {"alter table t drop column x;", Expected(62, 27).table(0).u16(56, 1).u16(60, 4)},
        {"alter table ann.t drop y;", Expected(62, 27).table(0).u16(56, 1).u16(60, 5)},
        {"alter table t rename column a to b;", Expected(94, 27).table(0).u16(56, 2).u16(60, 1).text(62, "b")},
        {"alter table t add column n integer;",
         Expected(108, 27).table(0).text(64, "n").u16(96, 1).u32(100, 0x400D).u16(104, 1)},
        {"alter table t add n3 amount;",
         Expected(108, 27).table(0).text(64, "n3").u16(96, 2).u32(100, kAmount).u16(104, 1)},
        {"alter table t append n2 char(12) null;",
         Expected(108, 27).table(0).text(64, "n2").u16(96, 1).u32(100, 0xC006).u16(104, 1)},
        {"comment on table t is 'hello';",
         Expected(68, 22).table(0).u32(56, 5).text(62, "hello")},
        {"comment on t is '';", Expected(63, 22).table(0)},
        {"comment on column t.x is 'c';", Expected(64, 22).table(0).u32(56, 1).u16(60, 4).text(62, "c")},
        {"comment on view v is '" + long_text + "';",
         Expected(183, 22).u32(48, D::kId).u32(52, D::kView).u32(56, 120).text(62, long_text)},
        {"backup table t;", Expected(60, 29).table(0)},
        {"check table t;", Expected(60, 30).table(0)},
        {"close table t;", Expected(60, 32).table(0)},
        {"open table t for readonly;", Expected(60, 31).table(0).u8(57, 2).u8(58, 1)},
        {"open table t for exclusive import;", Expected(60, 31).table(0).u8(57, 3).u8(58, 3)},
        {"open table t for shared update;", Expected(60, 31).table(0).u8(57, 2).u8(58, 2)},
        // The owner found for an unqualified name: the data server looks the table up by it.
        {"reorg table t;", Expected(152, 28).text(48, "db").text(80, "ann").text(112, "t")},
        {"reorg table ann.t;", Expected(152, 28).text(48, "db").text(80, "ann").text(112, "t")},
    };
    for (const Case& c : cases) {
        int16_t error = 0;
        const Bytes got = record_of(c.text, &error);
        EXPECT_EQ(error, 0) << c.text << ": " << std::string(proc->result.item1);
        EXPECT_EQ(without_request_fields(got), c.expected.bytes) << c.text;
    }
    int16_t error = 0;
    // Nothing is sent and yet there is no error, so an empty record alone does not prove a
    // refusal; the error code has to be checked as well.
    EXPECT_TRUE(record_of("open table t;", &error).empty()) << "without FOR nothing is sent";
    EXPECT_EQ(error, 0);
}

// Without an alias the field at 48 stays empty and the word at 144 becomes 1, where the same
// statement with an alias has "db" and 0. An unqualified name then gets the owner "System".
TEST_F(TableRecords, reorg_without_an_alias_names_the_table_for_the_server) {
    proc->default_alias = nullptr;
    EXPECT_EQ(without_request_fields(record_of("reorg table ann.t;")),
              Expected(152, 28).text(80, "ann").text(112, "t").u32(144, 1).bytes);
    EXPECT_EQ(without_request_fields(record_of("reorg table w;")),
              Expected(152, 28).text(80, "System").text(112, "w").u32(144, 1).bytes);
    // Removed only now, because the two statements above still succeed through the current
    // connection. With neither alias nor connection the statement fails.
    proc->current_connection = nullptr;
    int16_t error = 0;
    EXPECT_TRUE(record_of("reorg table w;", &error).empty());
    EXPECT_EQ(error, kNoOpenConnection);
}

TEST_F(TableRecords, refusals_send_nothing) {
    struct Case {
        std::string text;
        int16_t error;
        std::string item;
    };
    // The domain cash is refused just like an explicit NOT NULL, because it does not allow NULL.
    // Renaming a to its own name counts as a name already taken. For a comment that is too long,
    // the item is the limit and not the text.
    const Case cases[] = {
        {"alter table t rename column a to a;", kColumnExists, "a"},
        {"alter table t rename a to x;", kColumnExists, "x"},
        {"alter table t rename nothing to q;", kUnknownColumn, "nothing"},
        {"alter table t drop column nothing;", kUnknownColumn, "nothing"},
        {"alter table t add column a integer;", kColumnExists, "a"},
        {"alter table t add column n integer not null;", kNewColumnNotNullable, ""},
        {"alter table t add column n cash;", kNewColumnNotNullable, ""},
        {"alter table t add column n point;", kSimpleDomainRequired, "point"},
        {"comment on table t is 5;", kCharTypeExpected, ""},
        {"comment on table t is '" + std::string(121, 'c') + "';", kCommentTooLong, "120"},
    };
    for (const Case& c : cases) {
        int16_t error = 0;
        EXPECT_TRUE(record_of(c.text, &error).empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // An empty item in the table means that it is not compared, not that it must be empty.
        if (!c.item.empty()) {
            EXPECT_EQ(std::string(proc->result.item1), c.item) << c.text;
        }
    }
}

// With no right at all on the table the error is the object violation, even for statements
// reserved to the creator. The test further down, where the user holds UPDATE, gets the command
// violation for ALTER TABLE and COMMENT instead.
TEST_F(TableRecords, a_user_without_rights_on_the_table_may_not_alter_back_up_or_comment_on_it) {
    std::snprintf(entry_.user_name, sizeof entry_.user_name, "bob");
    entry_.user_id = 5;
    entry_.privileges = 0;
    for (const char* text : {"alter table t drop x;", "backup table t;", "comment on table t is 'x';"}) {
        int16_t error = 0;
        EXPECT_TRUE(record_of(text, &error).empty()) << text;
        EXPECT_EQ(error, kObjectPrivilegeViolation) << text;
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The DESCRIBE DATABASES request for each column set: positions of "id", "name" and
// "access" (-1 when absent) and one {value, null} offset pair per column.
TEST_F(TableRecords, describe_databases_request_names_the_positions_and_offsets) {
    struct Case {
        std::vector<std::pair<const char*, TypeWord>> columns;
        int16_t id, name, access;
    };
    const Case cases[] = {
        {{{"name", 0x21007}}, -1, 0, -1},
        {{{"id", 0x400D}, {"name", 0x21007}}, 0, 1, -1},
        {{{"name", 0x21007}, {"access", 0x3006}}, -1, 0, 1},
        {{{"id", 0x400D}, {"name", 0x21007}, {"access", 0x3006}}, 0, 1, 2},
    };
    for (const Case& c : cases) {
        std::vector<ColumnDescriptor> d(c.columns.size());
        for (size_t i = 0; i < d.size(); ++i) {
            std::snprintf(d[i].name, sizeof d[i].name, "%s", c.columns[i].first);
            d[i].type = c.columns[i].second;
        }
        const int32_t n = static_cast<int32_t>(d.size());
        // Fills value_offset and null_offset in the descriptors and returns the row length, so it
        // has to run before the record is built and before the offsets are compared.
        const uint32_t row_length = calc_offsets(n, d.data());
        uint8_t* record = client::describe_databases_record(d.data(), n, row_length);
        ASSERT_NE(record, nullptr);
        // The size is the same for every column set. With fewer than three columns the remaining
        // offset pairs stay zero: a single column fills 62 and 64 and leaves 66 to 73 empty.
        Expected e(76, 15);
        e.u32(48, 4136).u32(52, row_length);
        // An absent column's -1 becomes 0xFFFF in the 16-bit field, which keeps it apart from 0,
        // the position of the first column.
        e.u16(56, static_cast<uint16_t>(c.id)).u16(58, static_cast<uint16_t>(c.name)).u16(60, static_cast<uint16_t>(c.access));
        for (size_t i = 0; i < d.size(); ++i)
            e.u16(62 + 4 * i, static_cast<uint16_t>(d[i].value_offset)).u16(64 + 4 * i, static_cast<uint16_t>(d[i].null_offset));
        // Compared whole, without blanking the header fields, since the record comes straight from
        // its builder and not through a statement.
        EXPECT_EQ(Bytes(record, record + 76), e.bytes) << n << " columns";
        vm::free_stat(record);
    }
}

// The size counts the two length bytes, so the text gets size minus 2: "abcdef" in a field of 6 is
// cut to 4 characters, while "ab" in a field of 4 just fits.
TEST(SetVarchar, the_length_is_the_text_cut_to_the_field) {
    struct Case {
        const char* text;
        size_t size;
        uint16_t length;
    };
    for (const Case& c : {Case{"Master", 33, 6}, Case{"abcdef", 6, 4}, Case{"", 33, 0}, Case{"ab", 4, 2}}) {
        uint8_t field[40];
        // A filler other than zero, so that a terminator or padding written after the text would
        // show in the last check.
        std::memset(field, 0xEE, sizeof field);
        client::set_varchar(field, c.text, c.size);
        EXPECT_EQ(load_le16(field), c.length) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field + 2), c.length), std::string(c.text).substr(0, c.length));
        EXPECT_EQ(field[2 + c.length], 0xEE) << "nothing written past the text";
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// User "bob" holds UPDATE on ann.t and nothing else: OPEN TABLE asks the access mode's
// privileges, ALTER TABLE and BACKUP TABLE the creator (or a DBA).
TEST_F(TableRecords, a_user_with_update_alone_opens_for_update_only) {
    // entry_ holds only a raw pointer to this vector, so it must stay alive and unchanged for as
    // long as statements are run with it.
    std::vector<uint8_t> list = privilege_list({{D::kTable, kPrivilegeUpdate, {}}});
    std::snprintf(entry_.user_name, sizeof entry_.user_name, "bob");
    entry_.user_id = 5;
    entry_.privileges = 0;
    entry_.privilege_list = list.data();
    entry_.privilege_length = static_cast<uint32_t>(list.size());

    // Plain "for update" builds the same bytes as "for shared update" in the test above, 2 at 57
    // and 2 at 58.
    EXPECT_EQ(without_request_fields(record_of("open table t for update;")),
              Expected(60, 31).table(0).u8(57, 2).u8(58, 2).bytes);
    struct Case {
        const char* text;
        int16_t error;
        int16_t secondary;
    };
    const Case cases[] = {
        {"open table t for readonly;", kObjectPrivilegeViolation, kSelectPrivilegeRequired},
        {"alter table t drop x;", kCommandPrivilegeViolation, kDbaOrCreatorRequired},
        {"comment on table t is 'x';", kCommandPrivilegeViolation, kDbaOrCreatorRequired},
    };
    for (const Case& c : cases) {
        int16_t error = 0;
        EXPECT_TRUE(record_of(c.text, &error).empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(proc->result.secondary, c.secondary) << c.text;
    }
    // Has to follow the loop directly: the result still belongs to its last case, the refused
    // COMMENT.
    EXPECT_EQ(std::string(proc->result.item1), "") << "no item for the creator check";
    int16_t error = 0;
    // Run again just for its item, as the later cases of the loop have replaced the result. Here
    // the table is named, unlike in the creator check.
    record_of("open table t for readonly;", &error);
    EXPECT_EQ(std::string(proc->result.item1), "t");

    entry_.privilege_list = nullptr;
    entry_.privilege_length = 0;
    std::vector<uint8_t> reading = privilege_list({{D::kTable, kPrivilegeSelect, {}}});
    entry_.privilege_list = reading.data();
    entry_.privilege_length = static_cast<uint32_t>(reading.size());
    // SELECT alone does not cover import, and the secondary code stays 0, whereas the missing
    // SELECT above had a code of its own.
    EXPECT_TRUE(record_of("open table t for import;", &error).empty());
    EXPECT_EQ(error, kObjectPrivilegeViolation);
    EXPECT_EQ(proc->result.secondary, 0);
    EXPECT_EQ(without_request_fields(record_of("open table t for readonly;")),
              Expected(60, 31).table(0).u8(57, 2).u8(58, 1).bytes);
    // The vector ends with this function while entry_ lives on into TearDown, so the pointer is
    // dropped first.
    entry_.privilege_list = nullptr;
    entry_.privilege_length = 0;
}

}  // namespace
}  // namespace qx::test
