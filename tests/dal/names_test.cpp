// Run-time names: qualified names read from texts, names and variables read from a
// statement's tokens, database aliases, dictionary objects under default owners,
// columns of tables and DBMS names, over the fake client and a memory dictionary.
#include "dal/names/object_names.h"
#include "dal/names/references.h"
#include "dal/literals/literal_constants.h"
#include "dal/names/statement_names.h"
#include "tests/dal/statement_fixture.h"

namespace qx::test {
namespace {

// Each test feeds hand-built token lists or plain texts to the name functions and reads the
// outcome from proc->result, with no statement text compiled for it.
class NamesTest : public StatementTest {
  protected:
    void SetUp() override {
        StatementTest::SetUp();
        by_hand();
    }

    // Makes the list current with the values pushed as its embedded values.
    void current_list(const uint8_t* list, std::initializer_list<Literal*> values = {}) {
        // Errors and stack entries of an earlier case would leak into the next one, so both are
        // cleared before the new values are pushed.
        clear_error();
        vm::free_stack_frame(0);
        for (Literal* v : values) push(v);
        current.token = list;
        // Embedded values are counted from the start of the list, so the index goes back to 0 with
        // each list made current.
        proc->embedded_index = 0;
    }

    // Builds a list from readable parts: "!" and "." become separators, "?" stands for a value
    // pushed by current_list, and any other string becomes a name token. For example {"db", "!",
    // "t"} gives name, bang, name.
    const uint8_t* names(const std::vector<const char*>& parts) {
        // The parts are copied into strings so that the lambda owns the text it turns into tokens.
        std::vector<std::string> copy(parts.begin(), parts.end());
        return tokens([copy](TokenList* l) {
            for (const std::string& p : copy) {
                if (p == "!")
                    add_res_token(l, kUnitBang);
                else if (p == ".")
                    add_res_token(l, kUnitDot);
                else if (p == "?")
                    add_res_token(l, kTokenPushedValue);
                else
                    add_name_token(l, p.c_str());
            }
        });
    }
};

TEST_F(NamesTest, qualified_names_from_texts) {
    struct Case {
        const char* text;
        const char* item;
        int16_t error;
        const char* parts;  // database|owner|table|name
    };
    // A part of 32 characters is already too long, even when the part before it is fine.
    const std::string long_part(32, 'p');
    const std::string long_name = "o." + long_part;
    // Parts are filled from the right: the last is the name, the one before it the table, then the
    // owner. In a.b.c.d the a has no place, since only "!" marks a database, and it is dropped
    // without an error; a fifth part is refused. Blanks around parts and separators do not count.
    // With an item given, 1a is reported as an illegal name of that item and not as a missing
    // identifier.
    const Case cases[] = {
        {"db!owner.table.col", nullptr, 0, "db|owner|table|col"},
        {" db ! owner . table . col ", nullptr, 0, "db|owner|table|col"},
        {"a.b.c.d", nullptr, 0, "|b|c|d"},
        {"db!t", nullptr, 0, "db|||t"},
        {"a!b!c", nullptr, kIllegalObjectName, ""},
        {"a.b.c.d.e", nullptr, kIllegalObjectName, ""},
        {"a.", nullptr, kIdentifierExpected, ""},
        {"", nullptr, kEmptyObjectName, ""},
        {"   ", nullptr, kEmptyObjectName, ""},
        {long_name.c_str(), nullptr, kObjectNameTooLong, ""},
        {"a-b", nullptr, kIllegalObjectName, ""},
        {"1a", nullptr, kIdentifierExpected, ""},
        {"1a", "var", kIllegalObjectName, ""},
    };
    for (const Case& c : cases) {
        clear_error();
        char p[4][kObjectNameSize];
        const int ok = vm::ascii_to_names(p[0], p[1], p[2], p[3], c.text, -1, c.item);
        EXPECT_EQ(ok, c.error == 0 ? 1 : 0) << c.text;
        EXPECT_EQ(proc->result.error, c.error) << c.text;
        // The buffers are compared only after a success; a failed call promises nothing about
        // them.
        if (c.error == 0) {
            EXPECT_EQ(std::string(p[0]) + "|" + p[1] + "|" + p[2] + "|" + p[3], c.parts) << c.text;
        } else if (c.item != nullptr) {
            EXPECT_STREQ(proc->result.item1, c.item) << c.text;
        }
    }
    clear_error();
    char name[kObjectNameSize];
    // The a of a.b would be the table part, and that buffer is null here, so the name is refused
    // and the part is not silently lost.
    EXPECT_EQ(vm::ascii_to_names(nullptr, nullptr, nullptr, name, "a.b", -1, nullptr), 0)
        << "a part without a buffer";
    EXPECT_EQ(proc->result.error, kIllegalObjectName);
    clear_error();
    // Leading blanks are skipped, and both $ and # may occur in a name.
    EXPECT_EQ(vm::ascii_to_name(name, "  $x#1", -1, nullptr), 1);
    EXPECT_STREQ(name, "$x#1");
    // The second argument is the error to raise if the text is not an identifier.
    EXPECT_EQ(vm::confirm_id("_a1", kIllegalObjectName), 1);
    EXPECT_EQ(vm::confirm_id("a b", kIllegalObjectName), 0);
    EXPECT_EQ(proc->result.error, kIllegalObjectName);
}

TEST_F(NamesTest, resolve_name_splits_a_text_variable_of_the_required_type) {
    global("vt", kTypeVarchar, text("db!o.t"));
    global("ct", make_type_word(kTypeChar, 0, 6), text("db!o.t"));
    // The CHAR length 6 is exactly the length of db!o.t, so no padding takes part in the split.
    global("nt", kTypeVarchar, litconst_vchar_null);
    global("it", 0x400D, int4(3));
    struct Case {
        const char* variable;
        uint32_t type_after;
        int16_t error;
        const char* parts;
    };
    // The type goes in as the one required and comes back as the one found, or 0 when there is no
    // such variable. Only character variables are split; the integer variable and the unknown name
    // come back as plain names. A NULL text is an error, yet its type is still reported.
    const Case cases[] = {
        {"vt", kTypeVarchar, 0, "db||o|t"},
        {"ct", kTypeChar, 0, "db||o|t"},
        {"nt", kTypeVarchar, kValueIsNull, ""},
        {"it", kTypeInt, 0, "|||it"},
        {"nothing", 0, 0, "|||nothing"},
    };
    for (const Case& c : cases) {
        clear_error();
        char p[4][kObjectNameSize];
        // Set again for every case, because the call overwrites it with the type of the variable
        // it found.
        uint32_t type = kTypeVarchar;
        const int ok = vm::resolve_name(c.variable, p[0], p[1], p[2], p[3], &type);
        EXPECT_EQ(ok, c.error == 0 ? 1 : 0) << c.variable;
        EXPECT_EQ(proc->result.error, c.error) << c.variable;
        EXPECT_EQ(type, c.type_after) << c.variable;
        if (c.error == 0) {
            EXPECT_EQ(std::string(p[0]) + "|" + p[1] + "|" + p[2] + "|" + p[3], c.parts)
                << c.variable;
        }
    }
}

TEST_F(NamesTest, object_names_are_variables_only_under_the_processs_option) {
    global("t", kTypeVarchar, text("db!o.x"));
    const uint8_t* object = tokens([](TokenList* l) {
        alloc_token(l, kTokenObjectName, 2);
        // Two bytes are copied, the letter and its closing 0, right behind the token byte.
        std::memcpy(l->last + 1, "t", 2);
    });
    char p[4][kObjectNameSize];
    current_list(object);
    ASSERT_EQ(vm::id_reference(p[0], p[1], p[2], p[3]), 1);
    // With the option off the variable t is ignored and the name stays t, although the variable
    // holds a qualified text.
    EXPECT_EQ(std::string(p[0]) + "|" + p[2] + "|" + p[3], "||t") << "clear at creation";
    proc->names_from_variables = 1;
    // The list is made current again so that the second call starts at its first token.
    current_list(object);
    ASSERT_EQ(vm::id_reference(p[0], p[1], p[2], p[3]), 1);
    EXPECT_EQ(std::string(p[0]) + "|" + p[2] + "|" + p[3], "db|o|x");
}

TEST_F(NamesTest, object_names_read_tokens_and_values) {
    char database[kObjectNameSize];
    char owner[kObjectNameSize];
    char name[kObjectNameSize];
    // object_names has buffers for database, owner and name only, so the o of db!o.t is the owner
    // here, whereas the four-part functions read it as the table.
    current_list(names({"db", "!", "o", ".", "t"}));
    ASSERT_EQ(vm::object_names(database, owner, name), 1);
    EXPECT_EQ(std::string(database) + "|" + owner + "|" + name, "db|o|t");
    // In a.b.c the b would be a table part, for which there is no buffer, so the text is refused
    // just as with a null buffer in ascii_to_names.
    current_list(names({"?"}), {text("a.b.c")});
    EXPECT_EQ(vm::object_names(database, owner, name), 0) << "no table part";
    EXPECT_EQ(proc->result.error, kIllegalObjectName);
}

TEST_F(NamesTest, object_reference_needs_a_known_alias) {
    // Both buffers start empty; an owner already filled in would count as given.
    char owner[kObjectNameSize] = "";
    char name[kObjectNameSize] = "";
    current_list(names({"x", "!", "t"}));
    EXPECT_EQ(vm::object_reference(nullptr, owner, name), nullptr);
    EXPECT_EQ(proc->result.error, kUnknownDatabaseAlias);
    EXPECT_EQ(message(proc->result), "Database with alias 'x' does not exist");
    // Without a qualifier the default database passed in is used, and it is null here, so the
    // error is about no open database and not about an alias.
    current_list(names({"t"}));
    EXPECT_EQ(vm::object_reference(nullptr, owner, name), nullptr);
    EXPECT_EQ(proc->result.error, kNoDatabaseOpen);
    // Once the alias exists, the same tokens that failed above resolve to it.
    DatabaseAlias* x = add_alias("x", "u");
    current_list(names({"x", "!", "t"}));
    EXPECT_EQ(vm::object_reference(nullptr, owner, name), x);
    EXPECT_STREQ(name, "t");
}

// Privileges are not served yet, so every object found is refused (-551): the most
// telling error of the tries, named with the owner under which it came first.
TEST_F(NamesTest, use_object_tries_the_user_then_common_then_system) {
    DatabaseAlias* db = add_alias("db", "u");
    // t exists under Common and System but not under u, so the order of the tries shows in the
    // owner named by the error. s exists under u and Common with different kinds, which shows how
    // a wrong kind is passed over.
    use_objects({
        {"Common", "t", 0x1001, {}},
        {"System", "t", 0x2001, {}},
        {"u", "v", 0x3002, {}},
        {"u", "s", 0x4001, {}},
        {"Common", "s", 0x5002, {}},
        {"Common", "r", 0x6010, {}},
        {"System", "q", 0x7001, {}},
    });
    struct Case {
        const char* name;
        uint32_t kind;
        int16_t error;
        const char* item;
    };
    // A refused privilege tells more than a wrong kind: s asked for as a view passes over u.s and
    // ends at Common.s. An object found nowhere is named with the first owner tried, as in
    // db!u.nope. For a wrong kind the error follows the kinds asked for, so table and domain
    // together have their own code, while an index gets the general one.
    const Case cases[] = {
        {"t", kObjectTable, kObjectPrivilegeViolation, "db!Common.t"},
        {"q", kObjectTable, kObjectPrivilegeViolation, "db!System.q"},
        {"nope", 0, kUnknownDatabaseObject, "db!u.nope"},
        {"v", kObjectTable, kTableRequired, "db!u.v"},
        {"s", kObjectTable, kObjectPrivilegeViolation, "db!u.s"},
        {"s", kObjectView, kObjectPrivilegeViolation, "db!Common.s"},
        {"r", kObjectDomain, kDomainRequired, "db!Common.r"},
        {"r", kObjectTable | kObjectDomain, kTableOrDomainRequired, "db!Common.r"},
        {"r", kObjectTable | kObjectView, kTableOrViewRequired, "db!Common.r"},
        {"r", kObjectVariable, kVariableObjectExpected, "db!Common.r"},
        {"r", kObjectIndex, kWrongObjectType, "db!Common.r"},
    };
    for (const Case& c : cases) {
        clear_error();
        // The owner must be empty again for each case, because a name in it would restrict the
        // search to that owner.
        char owner[kObjectNameSize] = "";
        uint32_t object = 0;
        // Passed by pointer like the owner, so it is also set anew for each case.
        uint32_t rights = kPrivilegeSelect;
        EXPECT_EQ(vm::use_object(db, &object, owner, c.name, c.kind, &rights), 0)
            << c.name << " " << c.kind;
        EXPECT_EQ(proc->result.error, c.error) << c.name << " " << c.kind;
        EXPECT_STREQ(proc->result.item1, c.item) << c.name << " " << c.kind;
    }

    // A user named Common is tried as Common, then System.
    DatabaseAlias* common = add_alias("c", "Common");
    clear_error();
    char owner[kObjectNameSize] = "";
    uint32_t object = 0;
    uint32_t rights = 0;
    EXPECT_EQ(vm::use_object(common, &object, owner, "q", 0, &rights), 0);
    EXPECT_STREQ(proc->result.item1, "c!System.q");
    clear_error();
    // Found nowhere, the name is reported under Common, the first owner tried for this user.
    EXPECT_EQ(vm::use_object(common, &object, owner, "nope", 0, &rights), 0);
    EXPECT_STREQ(proc->result.item1, "c!Common.nope");
    // An owner given is the only one tried.
    clear_error();
    // Common.t comes earlier in the default order, so an error naming System.t shows that the
    // defaults were skipped.
    char given[kObjectNameSize] = "System";
    EXPECT_EQ(vm::use_object(db, &object, given, "t", kObjectTable, &rights), 0);
    EXPECT_EQ(proc->result.error, kObjectPrivilegeViolation);
    EXPECT_STREQ(proc->result.item1, "db!System.t");
}

TEST_F(NamesTest, a_column_of_a_table_needs_access_to_its_table) {
    DatabaseAlias* db = add_alias("db", "u");
    use_objects({
        {"u", "t", 0x1001, {"a", "b"}},
        {"u", "v", 0x3002, {}},
    });
    // Access to the table is checked before the column is looked up, so the missing column nope
    // gets the same error as the existing b. A view passes as the table here: v fails on
    // privileges and not on its kind. A single name is not enough, since a column must follow the
    // table.
    const struct {
        std::vector<const char*> parts;
        int16_t error;
        const char* item;
    } cases[] = {
        {{"t", ".", "b"}, kObjectPrivilegeViolation, "db!u.t"},
        {{"t", ".", "nope"}, kObjectPrivilegeViolation, "db!u.t"},
        {{"v", ".", "a"}, kObjectPrivilegeViolation, "db!u.v"},
        {{"x", ".", "a"}, kUnknownDatabaseObject, "db!u.x"},
        {{"t"}, kIdentifierExpected, "t"},
    };
    for (const auto& c : cases) {
        // A fresh column for each case keeps anything written by an earlier call out of the next
        // one.
        TableColumn column{};
        current_list(names(c.parts));
        EXPECT_EQ(vm::column_of_table_reference(db, &column), 0) << c.item;
        EXPECT_EQ(proc->result.error, c.error) << c.item;
        EXPECT_STREQ(proc->result.item1, c.item);
    }
}

TEST_F(NamesTest, dbms_names_select_connections) {
    FakeConnection& a = FakeClient::add("a");
    FakeConnection& b = FakeClient::add("b");
    current_list(names({"b"}));
    EXPECT_EQ(vm::ref_dbms_brand(), FakeClient::handle(&b));
    // A pushed text can stand in for the name token and selects the connection in the same way.
    current_list(names({"?"}), {text("a")});
    EXPECT_EQ(vm::ref_dbms_brand(), FakeClient::handle(&a));
    current_list(names({"zz"}));
    EXPECT_EQ(vm::ref_dbms_brand(), nullptr);
    EXPECT_EQ(proc->result.error, kUnknownDbmsBrand);
    // The semicolon is no name, so the function falls back to the current connection, and none is
    // set yet. The list is built directly because names() has no sign for a semicolon.
    current_list(tokens([](TokenList* l) { add_res_token(l, kUnitSemicolon); }));
    EXPECT_EQ(vm::ref_dbms_brand(), nullptr) << "no name and no current connection";
    EXPECT_EQ(proc->result.error, kNoOpenConnection);
    // A current connection alone does not make anydbms valid: it is looked up like any other name
    // and matches neither a nor b.
    proc->current_connection = FakeClient::handle(&a);
    current_list(names({"anydbms"}));
    EXPECT_EQ(vm::ref_dbms_brand(), nullptr) << "the default name is no connection's";
    // With this value anydbms stands for the current connection, so a is returned although its
    // name differs.
    proc->settings.setting11 = 2;
    current_list(names({"anydbms"}));
    EXPECT_EQ(vm::ref_dbms_brand(), FakeClient::handle(&a)) << "under setting 11 = 2";
}

}  // namespace
}  // namespace qx::test
