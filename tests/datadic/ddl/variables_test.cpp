// CREATE, SET and DROP VARIABLE, the system parameters applied through a recording
// setter table, the system variables and the raw transfer of values, on "Sales" and
// the Master of a new installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/variables/parameter_setters.h"
#include "datadic/ddl/variables/system_parameters.h"
#include "datadic/ddl/privileges/rights_rebuild.h"
#include "datadic/ddl/variables/variables.h"
#include "tests/datadic/ddl/object_statements_fixture.h"
#include "tests/datadic/ddl/privileges_fixture.h"

namespace qx::test {
namespace {

namespace sh = statement_header;

// The last argument is the length in bytes that type_length() gives back, and int_value() picks
// the width of its number by it.
constexpr TypeWord kInt32 = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kInt16 = make_type_word(kTypeInt, 0, 2);
constexpr TypeWord kBoolean = make_type_word(kTypeBoolean, 0, 1);

// The type's length includes the two-byte count in front of the characters, so varchar(40)
// describes a value of 42 bytes.
constexpr TypeWord varchar(uint32_t n) {
    return make_type_word(kTypeVarchar, 0, n + 2);
}

// A value in the form of its type: little-endian numbers, counted texts.
std::vector<uint8_t> int_value(int32_t v, TypeWord type = kInt32) {
    // The type alone sets the size and the width written: int_value(5, kInt16) gives 05 00, while
    // the default type gives four bytes. The number is cut to that width, and a type of another
    // length stays all zero.
    std::vector<uint8_t> bytes(type_length(type));
    if (bytes.size() == 4) store_le32(bytes.data(), static_cast<uint32_t>(v));
    if (bytes.size() == 2) store_le16(bytes.data(), static_cast<uint16_t>(v));
    if (bytes.size() == 1) bytes[0] = static_cast<uint8_t>(v);
    return bytes;
}
std::vector<uint8_t> text_value(const std::string& text, TypeWord type) {
    // The buffer has the full length of the type whatever the text is, and the unused tail stays
    // zero: "north" as varchar(40) is 05 00, the five letters and 35 zero bytes. The text must not
    // be longer than the n given to varchar(), because the copy below goes by the text's size.
    std::vector<uint8_t> bytes(type_length(type));
    store_le16(bytes.data(), static_cast<uint16_t>(text.size()));
    std::memcpy(bytes.data() + 2, text.data(), text.size());
    return bytes;
}

// A number as the value column keeps it: most significant byte first.
std::vector<uint8_t> stored_int(int32_t v) {
    // The byte order is the reverse of int_value(): 7 is sent as 07 00 00 00 and expected in the
    // row as 00 00 00 07. Comparing a row with int_value() would therefore fail.
    std::vector<uint8_t> bytes(4);
    store_be32(bytes.data(), static_cast<uint32_t>(v));
    return bytes;
}

// CREATE VARIABLE (43): the definition text after the value, referred to from 80.
std::vector<uint8_t> create_variable(int32_t db, const char* name, const char* kind, TypeWord type,
                                     const std::vector<uint8_t>& value, const std::string& definition,
                                     bool null = false) {
    // The body has 88 fixed bytes, then the value, then the definition, and one more byte after
    // the definition's last character.
    std::vector<uint8_t> s = statement_image(kStmtCreateVariable, 88 + value.size() + definition.size() + 1);
    // The address recorded here and the definition's address below must use the same base, since
    // the distance between the two is what locates the text inside the image.
    store_le32(&s[sh::kRecordedAddress], kImageBase);
    uint8_t* body = &s[sh::kBody];
    store_le32(body, static_cast<uint32_t>(db));
    put_name(s, sh::kBody + 4, name);
    store_le32(body + 72, type);
    // Three characters are copied without a terminator, so the kind must be at least three
    // characters long.
    std::memcpy(body + 76, kind, 3);
    // The address counts from the start of the statement, not of the body, so sh::kBody is part of
    // it. With a four-byte int32 value the text lies at kImageBase + kBody + 92.
    store_le32(body + 80, kImageBase + static_cast<uint32_t>(sh::kBody + 88 + value.size()));
    // NULL is a flag of its own. The value's bytes still follow at 88 and still shift the
    // definition.
    body[84] = null ? 1 : 0;
    // An empty vector may return a null data(), which memcpy must not be given even for a length
    // of zero.
    if (!value.empty()) std::memcpy(body + 88, value.data(), value.size());
    std::memcpy(body + 88 + value.size(), definition.data(), definition.size());
    return s;
}

// SET VARIABLE (44).
std::vector<uint8_t> set_variable(int32_t db, int32_t id, TypeWord type, const std::vector<uint8_t>& value,
                                  bool null = false) {
    // The value starts at 16, after four words of which the last holds the NULL flag in its first
    // byte. It is copied in the length the caller built, so its vector should come from the same
    // type word as the one passed here.
    std::vector<uint8_t> s = statement_image(kStmtSetVariable, 16 + value.size());
    uint8_t* body = &s[sh::kBody];
    store_le32(body, static_cast<uint32_t>(db));
    // Kind and id travel packed in one word; drop_variable() names its variable the same way.
    store_le32(body + 4, dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id)));
    store_le32(body + 8, type);
    body[12] = null ? 1 : 0;
    if (!value.empty()) std::memcpy(body + 16, value.data(), value.size());
    return s;
}

// DROP VARIABLE (45).
std::vector<uint8_t> drop_variable(int32_t db, int32_t id) {
    std::vector<uint8_t> s = statement_image(kStmtDropVariable, 12);
    uint8_t* body = &s[sh::kBody];
    store_le32(body, static_cast<uint32_t>(db));
    store_le16(body + 4, 1);
    store_le32(body + 8, dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id)));
    return s;
}

// A SysVariables row as stored.
struct VariableRow {
    // Stays false when the row is not found, and the other fields then keep their defaults. Tests
    // can so compare the value of an unknown id before and after a statement: both are empty.
    bool exists = false;
    std::string kind;
    std::string definition;
    int32_t client_type = 0;
    int32_t size = 0;
    int32_t scale = 0;
    bool null = false;
    std::vector<uint8_t> value;  // the stored bytes after the u16 length
};

// What the recording setter table saw.
struct SetterCall {
    int32_t id;
    int32_t number;
    bool null;
    // Empty for a call without text as well as for a text of length zero.
    std::string text;
};

// The fixture joins statements run as a chosen user with direct reads of the catalogue, so a test
// can check the answer, the stored row and the dictionary separately. The recording setter is a
// static function without access to the fixture object, which is why its call log and the code it
// returns live in function-local statics. Those outlast a test, so SetUp() has to clear both.
class VariablesTest : public ObjectStatementsTest {
  protected:
    void SetUp() override {
        ObjectStatementsTest::SetUp();
        calls().clear();
        refusal() = 0;
    }

    static std::vector<SetterCall>& calls() {
        static std::vector<SetterCall> seen;
        return seen;
    }
    // The code the recording setter answers with: 0 accepts the value, anything else refuses it. A
    // test assigns through the reference before it runs the SET.
    static Result32& refusal() {
        static Result32 code = 0;
        return code;
    }
    static Result32 recording_setter(int32_t id, const ParameterValue* v) {
        // The call is recorded before the code is returned, so refused calls count in calls() too.
        // The text is copied by its length and stays valid after the statement's memory is gone.
        calls().push_back({id, v->number, v->null, v->text != nullptr ? std::string(v->text, v->length) : ""});
        return refusal();
    }

    // The read has its own begin_current() and commit_current(), so a test that has opened such a
    // pair itself closes it before calling this.
    VariableRow variable_row(int32_t db, int32_t id) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(db, kSysVariables, 3, &error);
        VariableRow found;
        if (a != nullptr && dd::find_row(a, 0, &id, &error) == 1) {
            dd::CatalogueRow row;
            dd::bind_catalogue_row(&row, kSysVariables, dd::table_row_buffer(a));
            // Large enough for the longest definition that CREATE VARIABLE accepts in these tests,
            // 2048 characters and the terminator.
            char text[2100];
            found.exists = true;
            dd::get_text(&row, dd::kVariableKind, text, sizeof text);
            found.kind = text;
            dd::get_text(&row, dd::kVariableDefinition, text, sizeof text);
            found.definition = text;
            found.client_type = dd::get_int(&row, dd::kVariableClientType);
            found.size = dd::get_int(&row, dd::kVariableSize);
            found.scale = dd::get_int(&row, dd::kVariableScale);
            found.null = dd::is_null(&row, dd::kVariableValue);
            // Column numbers start at 1 and the places array at 0, hence the - 1. The value column
            // begins with a little-endian u16 length, though a number after it is stored most
            // significant byte first.
            const uint8_t* data = row.row + row.places[dd::kVariableValue - 1].value;
            // The bytes are taken even when the column is NULL, because the flag and the content
            // are separate; the raw transfer test relies on seeing what a NULL leaves behind. They
            // are copied out before the table is released.
            found.value.assign(data + 2, data + 2 + load_le16(data));
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }

    size_t variable_count() {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, kSysVariables, 3, &error);
        size_t n = 0;
        // Only a result of 1 means that a row was delivered; anything else ends the count.
        for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) ++n;
        dd::exit_table(a);
        commit_current();
        return n;
    }

    // Creates the variable as ann and returns its id (0 on failure).
    int32_t create_as(Who who, const char* name, const char* kind, TypeWord type, const std::vector<uint8_t>& value,
                      bool null = false) {
        as(who);
        // The definition is the same for each variable made here, which lets the create test
        // compare the stored text with a constant.
        if (run(create_variable(kSalesDatabase, name, kind, type, value, "CREATE VARIABLE ...;", null)) != 0) return 0;
        // The answer carries the new id as a little-endian word at offset 24. It has to be read
        // before another statement replaces the answer.
        return static_cast<int32_t>(load_le32(request_.answer + 24));
    }

    // Creates "Par" rows in the Master with create_sysvariable and reopens it.
    void make_parameter(int32_t id, TypeWord type, const std::vector<uint8_t>& value) {
        // Goes through create_sysvariable() because the CREATE VARIABLE statement refuses the kind
        // "Par". The tests call reopen_master() afterwards, so that the dictionary is loaded again
        // with the new row in the catalogue.
        begin_current();
        dd::SystemVariable v;
        v.database = kMasterDatabaseId;
        v.word = dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id));
        v.type = type;
        // Only a pointer is handed over, so the caller's vector has to live until
        // create_sysvariable() returns.
        v.value = value.data();
        const std::string name = "Parameter" + std::to_string(id);
        ASSERT_EQ(dd::create_sysvariable(name.c_str(), "Par", "CREATE VARIABLE ...;", v), 0);
        commit_current();
    }
    // Closing and opening again makes the dictionary come from the catalogue rows, including those
    // a test wrote without a statement. The close is committed before the database is opened
    // again.
    void reopen(int32_t database, const char* name) {
        begin_current();
        ASSERT_EQ(dd::dd_close_database(connection_, database), 0);
        commit_current();
        open(name, database);
    }
    void reopen_master() { reopen(kMasterDatabaseId, "Master"); }
    MemoryDictionary* master() { return dd::entry_dictionary(entry(kMasterDatabaseId)); }
    // Logging in sets up the session only; the user id and the privileges in the Master are put
    // straight into its open entry. Both are needed before a parameter can be set there.
    void as_system_in_master() {
        log_in(dd::kLevelAdministrator, "system", "System", 1);
        dd::OpenDatabaseEntry* e = entry(kMasterDatabaseId);
        e->user_id = 1;
        e->privileges = dd::kAllPrivileges;
    }
};

TEST_F(VariablesTest, create_variable_writes_its_rows_and_the_dictionary_keeps_it) {
    struct Case {
        const char* name;
        TypeWord type;
        std::vector<uint8_t> value;
        bool null;
        std::vector<uint8_t> stored;
    };
    // The three cases show what the row keeps of a value: a number with its bytes turned round, a
    // text without its count and padding (42 bytes sent, 5 stored), and a NULL.
    const Case cases[] = {
        {"counter", kInt32, int_value(7), false, stored_int(7)},
        {"label", varchar(40), text_value("north", varchar(40)), false, {'n', 'o', 'r', 't', 'h'}},
        {"nothing", varchar(40), text_value("", varchar(40)), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = create_as(Who::Ann, c.name, "Usr", c.type, c.value, c.null);
        // Ids up to 19 are left to the database's own variables, so a user's variable must get a
        // higher one. The drop test draws the line at the same number.
        ASSERT_GT(id, 19);
        EXPECT_EQ(answer_type(), server_answer::kResDd);
        const ObjectRow object = object_row("Var", id);
        EXPECT_EQ(object.name, c.name);
        EXPECT_EQ(object.owner, "ann");
        EXPECT_EQ(object.creator, ann_);
        const VariableRow row = variable_row(kSalesDatabase, id);
        ASSERT_TRUE(row.exists);
        EXPECT_EQ(row.kind, "Usr");
        EXPECT_EQ(row.definition, "CREATE VARIABLE ...;");
        EXPECT_EQ(row.client_type, internal_to_cl1_type(c.type));
        EXPECT_EQ(row.size, internal_type_cl1_size(c.type));
        EXPECT_EQ(row.null, c.null);
        // For a NULL the flag is what counts, so the bytes under it are not compared.
        if (!c.null) { EXPECT_EQ(row.value, c.stored); }
        // The database has not been reopened, so finding the variable here shows that the
        // statement itself put it into the open dictionary, with the type word unchanged.
        const DicAddress v = find_obj_by_ID(dictionary(), dic::kKindVariable, static_cast<uint32_t>(id));
        ASSERT_NE(v, 0u);
        EXPECT_EQ(dic_field32(dictionary(), v, dic::kVarTypeWord), c.type);
    }
}

TEST_F(VariablesTest, refused_creates_leave_no_row) {
    struct Case {
        const char* trace;
        Who who;
        const char* name;
        const char* kind;
        std::string definition;
        Result32 expected;
    };
    // Each refusal has one cause, with an otherwise acceptable statement around it. The 2048 and
    // 2049 cases fix the limit from both sides: the first must succeed, the second must fail on
    // the text's size.
    const Case cases[] = {
        {"a parameter", Who::Ann, "p1", "Par", "x", make_result(kOperationNotAllowed)},
        {"an unknown kind", Who::Ann, "p2", "Xyz", "x", make_result(kOperationNotAllowed)},
        {"a text of 2048", Who::Ann, "p3", "Usr", std::string(2048, 'a'), 0},
        {"a text of 2049", Who::Ann, "p4", "Usr", std::string(2049, 'a'), make_result(kStatementTextTooLarge, 1)},
        {"no create right", Who::NoRights, "p5", "Usr", "x", make_result(kCommandPrivilegeViolation, kResourceRequired)},
        {"a name in use", Who::Ann, "orders", "Usr", "x", make_result(kObjectExists)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        as(c.who);
        const Result32 result = run(create_variable(kSalesDatabase, c.name, c.kind, kInt32, int_value(1), c.definition));
        EXPECT_EQ(result, c.expected);
        // The case without the create right is looked up under bob, the others under ann, because
        // a name is found only together with its owner.
        const DicAddress found = find_obj_by_name(dictionary(), c.who == Who::Ann ? "ann" : "bob", c.name);
        if (c.expected == 0) {
            EXPECT_NE(found, 0u);
        } else {
            EXPECT_EQ(answer_error(), c.expected);
            // "orders" belongs to ann before the test begins, so the lookup finds that older
            // object and says nothing about the refused one.
            if (std::string(c.name) != "orders") { EXPECT_EQ(found, 0u); }
        }
    }
}

TEST_F(VariablesTest, a_collation_value_that_builds_nothing_fails_the_create_and_leaves_no_row) {
    // The rows are counted before the failure, so that one left behind is noticed even if the
    // dictionary has no entry for it.
    const size_t variables = variable_count();
    as(Who::Ann);
    const Result32 result =
        run(create_variable(kSalesDatabase, "broken", "Uni", varchar(10), text_value("xyz", varchar(10)), "x"));
    // Only the failure is required, not a particular code.
    EXPECT_TRUE(result_failed(result));
    EXPECT_EQ(find_obj_by_name(dictionary(), "ann", "broken"), 0u);
    EXPECT_EQ(variable_count(), variables);
    // A create after the failed one must work and add exactly one row, which shows that the
    // failure left nothing that blocks or distorts the next statement.
    EXPECT_EQ(create_as(Who::Ann, "working", "Usr", kInt32, int_value(1)) > 0, true);
    EXPECT_EQ(variable_count(), variables + 1);
}

TEST_F(VariablesTest, set_variable_takes_the_same_type_or_a_smaller_varying_one) {
    const int32_t number = create_as(Who::Ann, "number", "Usr", kInt32, int_value(1));
    const int32_t label = create_as(Who::Ann, "label", "Usr", varchar(40), text_value("a", varchar(40)));
    ASSERT_NE(number, 0);
    ASSERT_NE(label, 0);
    struct Case {
        const char* trace;
        int32_t id;
        TypeWord type;
        std::vector<uint8_t> value;
        bool null;
        Result32 expected;
        std::vector<uint8_t> stored;  // after the case
    };
    // The order matters, because a refused case expects the value left by the case before it:
    // number goes 1, 1, 9 and label "short", "equal", "equal". The declared length decides, not
    // the text's: "long" has four letters and is still refused as varchar(50). A smaller number
    // type is refused too, so int16 does not widen to int32.
    const Case cases[] = {
        {"int32 with int16", number, kInt16, int_value(5, kInt16), false, make_result(kDbVariableTypeMismatch),
         stored_int(1)},
        {"int32 with int32", number, kInt32, int_value(9), false, 0, stored_int(9)},
        {"varchar(40) with varchar(10)", label, varchar(10), text_value("short", varchar(10)), false, 0,
         {'s', 'h', 'o', 'r', 't'}},
        {"varchar(40) with varchar(40)", label, varchar(40), text_value("equal", varchar(40)), false, 0,
         {'e', 'q', 'u', 'a', 'l'}},
        {"varchar(40) with varchar(50)", label, varchar(50), text_value("long", varchar(50)), false,
         make_result(kDbVariableTypeMismatch), {'e', 'q', 'u', 'a', 'l'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        as(Who::Ann);
        EXPECT_EQ(run(set_variable(kSalesDatabase, c.id, c.type, c.value, c.null)), c.expected);
        const VariableRow row = variable_row(kSalesDatabase, c.id);
        EXPECT_FALSE(row.null);
        EXPECT_EQ(row.value, c.stored);
    }
    as(Who::Ann);
    // The loop has found the flag clear after each case, so it is this statement that sets it.
    EXPECT_EQ(run(set_variable(kSalesDatabase, number, kInt32, {0, 0, 0, 0}, true)), 0);
    EXPECT_TRUE(variable_row(kSalesDatabase, number).null);
}

TEST_F(VariablesTest, set_variable_refuses_by_kind_and_right) {
    const int32_t anns = create_as(Who::Ann, "anns", "Usr", kInt32, int_value(1));
    const int32_t sequence = create_as(Who::Ann, "seq", "Cha", varchar(10), text_value("latin", varchar(10)));
    ASSERT_NE(anns, 0);
    ASSERT_NE(sequence, 0);
    struct Case {
        const char* trace;
        Who who;
        int32_t id;
        Result32 expected;
    };
    // All cases send an int32, also to the character set that was created as varchar(10). Its
    // expected code is the one for the kind and not a type mismatch, so the kind has to be checked
    // before the type.
    const Case cases[] = {
        {"the creator", Who::Ann, anns, 0},
        {"a DBA", Who::Dba, anns, 0},
        {"another user", Who::Bob, anns, make_result(kObjectPrivilegeViolation, kUpdatePrivilegeRequired)},
        {"an object-id counter", Who::System, dd::kTableCounter, make_result(kOperationNotAllowed)},
        {"a character set", Who::Ann, sequence, make_result(kOperationNotAllowed, 128)},
        {"an unknown variable", Who::Ann, 999, make_result(kUnknownDatabaseObject, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        as(c.who);
        // For the unknown id both reads give an empty row, so the comparison below holds there as
        // well.
        const VariableRow before = variable_row(kSalesDatabase, c.id);
        EXPECT_EQ(run(set_variable(kSalesDatabase, c.id, kInt32, int_value(42))), c.expected);
        if (c.expected != 0) { EXPECT_EQ(variable_row(kSalesDatabase, c.id).value, before.value); }
    }
    // UPDATE granted to bob lets him set it (his entry's list rebuilt as after a GRANT).
    as(Who::Ann);
    // Bob was refused on this same variable in the table above, so the granted right is what makes
    // the difference.
    GrantSpec grant;
    grant.word = dd::kPrivUpdate;
    grant.object = dic::object_word(dic::kKindVariable, static_cast<uint32_t>(anns));
    grant.grantees = {"bob"};
    ASSERT_EQ(run(grant_statement(kStmtGrant, grant)), 0);
    as(Who::Bob);
    begin_current();
    dd::dd_rebuild_rights(kSalesDatabase);
    commit_current();
    as(Who::Bob);
    EXPECT_EQ(run(set_variable(kSalesDatabase, anns, kInt32, int_value(43))), 0) << "bob with UPDATE";
    // The creator and the DBA have already stored 42; only 43 proves that bob's own SET reached
    // the row.
    EXPECT_EQ(variable_row(kSalesDatabase, anns).value, stored_int(43));
}

TEST_F(VariablesTest, drop_variable_removes_its_rows_unless_something_uses_it) {
    const int32_t plain = create_as(Who::Ann, "plain", "Usr", kInt32, int_value(1));
    const int32_t counter = create_as(Who::Ann, "serial", "Cnt", kInt32, int_value(1));
    // The vector must have exactly the 512 bytes of the type word, since create_variable() copies
    // the value in the length it has.
    std::vector<uint8_t> sequence_bytes(512, 7);
    const int32_t sequence = create_as(Who::Ann, "order", "Seq", make_type_word(kTypeBin, 0, 512), sequence_bytes);
    ASSERT_NE(plain, 0);
    ASSERT_NE(counter, 0);
    ASSERT_NE(sequence, 0);
    // A serial default on ann's domain drawing from "serial", a domain ordered by "order".
    write([&] {
        return insert_catalogue_row(kSalesDatabase, kSysDefaults, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Def");
            dd::put_int(r, 2, 60);
            dd::put_text(r, 3, "Dom");
            // Column 4 names the domain that has the default, and column 10 below holds the id of
            // the counter. That id is the reference which must keep "serial" from being dropped.
            dd::put_int(r, 4, kMoney);
            dd::put_text(r, 7, "Ser");
            dd::put_int(r, 10, counter);
        });
    });
    // The object row repeats the id 60 given to the default above; the two rows together describe
    // one object.
    write([&] { return insert_object_row(kSalesDatabase, "Def", 60, "serialdef", "ann", ann_); });
    write([&] {
        // The domain is first inserted as an ordinary int domain, then its row is fetched by key
        // 61 and columns 12 and 13 are pointed at the sequence.
        Result32 result = insert_int_domain(kSalesDatabase, 61, "ordered", "ann", ann_);
        if (result != 0) return result;
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, kSysDomains, 5, &error);
        int32_t key = 61;
        if (dd::find_row(a, 0, &key, &error) == 1) {
            dd::CatalogueRow row;
            dd::bind_catalogue_row(&row, kSysDomains, dd::table_row_buffer(a));
            dd::put_text(&row, 12, "Var");
            dd::put_int(&row, 13, sequence);
            // The result of the update becomes the result of the whole step, so write() receives a
            // failure here too.
            error = dd::update_row(a);
        }
        dd::exit_table(a);
        return error;
    });
    // The default and the domain were written straight into the tables, so the dictionary has to
    // be loaded again before DROP can be tested against them.
    reopen(kSalesDatabase, "Sales");
    struct Case {
        const char* trace;
        Who who;
        int32_t id;
        Result32 expected;
    };
    // "plain" appears twice and the order counts: bob's refusal needs it to exist still, and only
    // the last case removes it.
    const Case cases[] = {
        {"unknown", Who::Ann, 999, make_result(kUnknownDatabaseObject, 128)},
        {"a counter of the database", Who::System, dd::kTableCounter, make_result(kOperationNotAllowed)},
        {"not the creator", Who::Bob, plain, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"a serial default's counter", Who::Ann, counter, make_result(kVariableInUse)},
        {"a domain's sequence", Who::Ann, sequence, make_result(kOperationNotAllowed, 128)},
        {"free", Who::Ann, plain, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        as(c.who);
        EXPECT_EQ(run(drop_variable(kSalesDatabase, c.id)), c.expected);
        const bool gone = c.expected == 0;
        // Id 999 has never existed, so its row is missing although the statement is refused. Each
        // other refused variable must still be there.
        EXPECT_EQ(variable_row(kSalesDatabase, c.id).exists, !gone && c.id != 999);
        // The object row is checked only for variables made in this test, which are those above
        // 19.
        if (c.id > 19 && c.id != 999) { EXPECT_EQ(object_row("Var", c.id).name.empty(), gone); }
        EXPECT_EQ(find_obj_by_ID(dictionary(), dic::kKindVariable, static_cast<uint32_t>(c.id)) == 0,
                  gone || c.id == 999);
    }
}

TEST_F(VariablesTest, parameters_reach_their_setters_by_type) {
    // The recording function stands in for the parameters' setters until this object goes out of
    // scope at the end of the test.
    ScopedParameterSetters setters({recording_setter});
    // Only 36, 70 and 50 are made here. The cases for 34 depend on the Master already having that
    // parameter.
    make_parameter(36, kInt32, int_value(100));
    make_parameter(70, varchar(40), text_value("MM", varchar(40)));
    make_parameter(50, varchar(40), text_value("free", varchar(40)));
    reopen_master();
    struct Case {
        const char* trace;
        int32_t id;
        TypeWord type;
        std::vector<uint8_t> value;
        bool null;
        Result32 expected;
        std::vector<SetterCall> calls;
    };
    // A type mismatch must be found before the setter runs, so those cases expect no call. NULL
    // depends on the type: an integer setter gets the number 0 with the null flag set, while a
    // text parameter refuses it without a call. Id 50 has no setter and is simply stored.
    const Case cases[] = {
        {"int32", 36, kInt32, int_value(250), false, 0, {{36, 250, false, ""}}},
        {"int32 NULL as 0", 36, kInt32, int_value(0), true, 0, {{36, 0, true, ""}}},
        {"int32 with a boolean", 36, kBoolean, int_value(1, kBoolean), false, make_result(kDbVariableTypeMismatch), {}},
        {"boolean", 34, kBoolean, int_value(1, kBoolean), false, 0, {{34, 1, false, ""}}},
        {"boolean with int32", 34, kInt32, int_value(1), false, make_result(kDbVariableTypeMismatch), {}},
        {"text", 70, varchar(10), text_value("DD", varchar(10)), false, 0, {{70, 0, false, "DD"}}},
        {"text NULL", 70, varchar(10), text_value("", varchar(10)), true, make_result(kBadParameterValue), {}},
        {"no setter, text", 50, varchar(40), text_value("kept", varchar(40)), false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        calls().clear();
        as_system_in_master();
        EXPECT_EQ(run(set_variable(kMasterDatabaseId, c.id, c.type, c.value, c.null)), c.expected);
        // Has to be an ASSERT, because the loop below reads calls() by the index of the expected
        // calls.
        ASSERT_EQ(calls().size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(calls()[i].id, c.calls[i].id);
            EXPECT_EQ(calls()[i].number, c.calls[i].number);
            EXPECT_EQ(calls()[i].null, c.calls[i].null);
            EXPECT_EQ(calls()[i].text, c.calls[i].text);
        }
    }
    // A parameter without a setter still gets its new value stored.
    EXPECT_EQ(variable_row(kMasterDatabaseId, 50).value, (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    // The refused NULL came after "DD" and must not have touched the row.
    EXPECT_EQ(variable_row(kMasterDatabaseId, 70).value, (std::vector<uint8_t>{'D', 'D'}));
    // Parameter SET only by a level-1 session.
    log_in(dd::kLevelNone, "ann", "ann", 0);
    calls().clear();
    EXPECT_EQ(run(set_variable(kMasterDatabaseId, 36, kInt32, int_value(5))),
              make_result(kCommandPrivilegeViolation, kSaRequired));
    // The level is checked before the setter is called, so an ordinary session cannot change a
    // running parameter on the way to its refusal.
    EXPECT_TRUE(calls().empty());
}

TEST_F(VariablesTest, a_refused_parameter_keeps_its_row_and_a_rolled_back_one_is_applied_again) {
    ScopedParameterSetters setters({recording_setter});
    make_parameter(36, kInt32, int_value(100));
    reopen_master();
    as_system_in_master();
    struct Case {
        const char* trace;
        Result32 refusal;
        Result32 expected;
    };
    // The secondary code is filled in only when the setter left it out: for id 36 that is 12200 +
    // 36 = 12236. A setter that gives its own, here 5, keeps it.
    const Case cases[] = {
        {"a plain code gets 12200 + id", make_result(kParameterOutOfRange), make_result(kParameterOutOfRange, 12236)},
        {"a code with its own secondary", make_result(kBadExecutionTime, 5), make_result(kBadExecutionTime, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        refusal() = c.refusal;
        EXPECT_EQ(run(set_variable(kMasterDatabaseId, 36, kInt32, int_value(0))), c.expected);
        EXPECT_EQ(answer_error(), c.expected);
        // The setter's refusal must stop the statement before the row changes, so the value is
        // still the 100 it was made with.
        EXPECT_EQ(variable_row(kMasterDatabaseId, 36).value, stored_int(100));
    }
    // The statement's transaction does not commit: the stored value is applied again.
    refusal() = 0;
    // The refused calls were recorded as well and would spoil the count of two below.
    calls().clear();
    EXPECT_EQ(run(set_variable(kMasterDatabaseId, 36, kInt32, int_value(300))), 0);
    // The second argument tells whether the transaction committed. With false the setter runs once
    // more: the first call brings 300 from the SET, the second brings back 100.
    dd::dd_parameter_statement_ended(request_.connection, false);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].number, 300);
    EXPECT_EQ(calls()[1].number, 100);
    // A committed one is not.
    calls().clear();
    EXPECT_EQ(run(set_variable(kMasterDatabaseId, 36, kInt32, int_value(400))), 0);
    dd::dd_parameter_statement_ended(request_.connection, true);
    // The one call is the SET's own; after a commit the setter already has the value that is
    // stored.
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(VariablesTest, parameters_without_a_registered_setter_answer_not_implemented) {
    // The guard has to exist before the setters are unregistered, so that its scope covers the
    // change until the test ends.
    ScopedParameterSetters keep;
    unregister_parameter_setters();
    make_parameter(36, kInt32, int_value(100));
    reopen_master();
    as_system_in_master();
    // This differs from id 50 above, which has no setter type and is just stored. Id 36 is an
    // integer parameter with nothing registered to take it, so the SET fails and the row keeps its
    // 100.
    EXPECT_EQ(run(set_variable(kMasterDatabaseId, 36, kInt32, int_value(5))), make_result(kServerNotImplemented));
    EXPECT_EQ(variable_row(kMasterDatabaseId, 36).value, stored_int(100));
}

TEST_F(VariablesTest, system_variables_and_raw_transfers) {
    make_parameter(40, varchar(2048), text_value("abc", varchar(2048)));
    reopen_master();
    const DicAddress object = find_obj_by_ID(master(), dic::kKindVariable, 40);
    ASSERT_NE(object, 0u);
    EXPECT_STREQ(obj_owner(master(), object), "System");
    EXPECT_STREQ(obj_name(master(), object), "Parameter40");
    // The creator is user 1, the same id that as_system_in_master() gives the session.
    EXPECT_EQ(static_cast<int32_t>(dic_field32(master(), object, dic::kObjCreator)), 1);
    EXPECT_EQ(variable_row(kMasterDatabaseId, 40).kind, "Par");

    begin_current();
    uint8_t buffer[3000] = {};
    // The length goes both ways: in as the room in the buffer, out as the bytes delivered. It is
    // therefore set again before a read that needs the full buffer.
    int32_t length = sizeof buffer;
    EXPECT_EQ(dd::read_sysvariable(kMasterDatabaseId, 40, &length, buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length)), "abc");
    // "abc" needs three bytes, so room for two is refused rather than filled with a shortened
    // text.
    length = 2;
    EXPECT_EQ(dd::read_sysvariable(kMasterDatabaseId, 40, &length, buffer), make_result(kDbVariableTooLong));
    // A write is measured against the declared length of 2048, not against the three bytes stored
    // now; the five bytes of "hello" are therefore accepted next.
    EXPECT_EQ(dd::write_sysvariable(kMasterDatabaseId, 40, 3000, buffer), make_result(kDbVariableTooLong));
    EXPECT_EQ(dd::write_sysvariable(kMasterDatabaseId, 40, 5, reinterpret_cast<const uint8_t*>("hello")), 0);
    length = sizeof buffer;
    EXPECT_EQ(dd::read_sysvariable(kMasterDatabaseId, 40, &length, buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length)), "hello");
    // A length of -1 writes NULL, and no data pointer is needed. Reading it back succeeds with
    // length 0, so a reader cannot tell NULL from an empty text by the length alone.
    EXPECT_EQ(dd::write_sysvariable(kMasterDatabaseId, 40, -1, nullptr), 0);
    length = sizeof buffer;
    EXPECT_EQ(dd::read_sysvariable(kMasterDatabaseId, 40, &length, buffer), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(result_secondary(dd::read_sysvariable(kMasterDatabaseId, 999, &length, buffer)), kSysVariablesError);
    // Closes the pair opened above, because variable_row() begins its own.
    commit_current();
    const VariableRow stored = variable_row(kMasterDatabaseId, 40);
    EXPECT_TRUE(stored.null);
    ASSERT_EQ(stored.value.size(), 2048u);
    // A NULL written this way fills the column to its declared length with bytes of 1. The null
    // flag has to be looked at before the bytes are used.
    EXPECT_EQ(stored.value, std::vector<uint8_t>(2048, 1));
}

// Needs no database, since the type follows from the id alone. The neighbours 65 and 66 differ in
// type, so ids cannot be treated as ranges. The types of 34 and 36 are what make the parameter
// test expect a mismatch when a boolean and an int32 are exchanged.
TEST(SystemParameterTypes, the_setter_table_gives_each_id_its_type) {
    EXPECT_EQ(dd::parameter_type(20), dd::ParameterType::kText);
    EXPECT_EQ(dd::parameter_type(34), dd::ParameterType::kBoolean);
    EXPECT_EQ(dd::parameter_type(36), dd::ParameterType::kInteger);
    EXPECT_EQ(dd::parameter_type(65), dd::ParameterType::kBoolean);
    EXPECT_EQ(dd::parameter_type(66), dd::ParameterType::kInteger);
    EXPECT_EQ(dd::parameter_type(79), dd::ParameterType::kText);
    EXPECT_EQ(dd::parameter_type(21), dd::ParameterType::kNone);
    EXPECT_EQ(dd::parameter_type(12), dd::ParameterType::kNone);
}

}  // namespace
}  // namespace qx::test
