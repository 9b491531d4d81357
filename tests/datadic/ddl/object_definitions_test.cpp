// Domains, defaults, keys and indexes through the dispatch: the rows each statement
// leaves, its refusals (nothing changed), the rights over every statement, and a
// failure at each write of every statement leaving nothing, with the memory
// dictionary equal to a fresh load after each step.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/table_description.h"
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "isam/rows/row_operations.h"
#include "tests/datadic/ddl/definitions_fixture.h"
#include "tests/datadic/variable_statements.h"
#include "tests/datadic/view_rule_statements.h"

namespace qx::test {
namespace {

// The id is written straight into the rows, not drawn from the variable counter. The same variable
// is refused as the sequence of a domain and accepted as the counter of a default.
constexpr int32_t kCharVariable = 60;

// The text of three neighbouring columns (CL1 type, scale, CL1 size), joined by single spaces as
// rows() joins them, so one call stands for three entries of a column list.
std::string cl1(TypeWord t) {
    return std::to_string(internal_to_cl1_type(t)) + " " + std::to_string(type_scale(t)) + " " +
           std::to_string(internal_type_cl1_size(t));
}

// Statements name an object by one word that holds both kind and id, so table 41 and domain 41 are
// different words.
uint32_t table_word(int32_t id) { return word(dic::kKindTable, static_cast<uint32_t>(id)); }
uint32_t domain_word(int32_t id) { return word(dic::kKindDomain, static_cast<uint32_t>(id)); }

// Runs each statement as ann on "Sales" unless a test switches the user, then compares the rows it
// left with literal texts and the patched memory dictionary with a fresh load. Refusals go through
// one helper that takes a snapshot first and expects it unchanged after each case.
class ObjectDefinitions : public DefinitionsTest {
  protected:
    void SetUp() override {
        DefinitionsTest::SetUp();
        if (HasFatalFailure()) return;
        // ann's "Cha" variable "label", written as its executor writes it.
        begin_current();
        // The variable's rows are written beneath the dispatch, which patches no memory. The
        // database is therefore closed first and opened again afterwards, so that the new load
        // sees them; otherwise memory and a fresh load would differ from the start.
        ASSERT_EQ(dd::dd_close_database(connection_, kSalesDatabase), 0);
        commit_current();
        write([&] {
            Result32 r = insert_catalogue_row(kSalesDatabase, kSysVariables, [](dd::CatalogueRow* row) {
                // The size counts the two length bytes: 34 leaves room for 32 characters, as 14
                // does for the 12 of kText12.
                const TypeWord text = make_type_word(kTypeVarchar, 0, 34);
                dd::put_text(row, 1, "Var");
                dd::put_int(row, 2, kCharVariable);
                dd::put_text(row, 4, "Cha");
                dd::put_int(row, 5, internal_to_cl1_type(text));
                dd::put_int(row, 6, 0);
                dd::put_int(row, 8, internal_type_cl1_size(text));
                dd::put_text(row, 9, "x");
            });
            // The SysObjects row gives the variable its name and owner. It is written only when
            // the SysVariables row went in, and the first error is what write() gets back.
            return r == 0 ? insert_object_row(kSalesDatabase, "Var", kCharVariable, "label", "ann", ann_) : r;
        });
        // Loads the dictionary anew, now with the variable in it.
        open("Sales", kSalesDatabase);
        as(Who::Ann);
        install_dictionary_conversions();  // rules are checked and loaded with comms' walker
    }
    void TearDown() override {
        // Removed before the base class takes the database down, the reverse of the order in
        // SetUp.
        uninstall_dictionary_conversions();
        DefinitionsTest::TearDown();
    }
    // Both snapshots must come from all_rows() and memory(), taken before the statement. The
    // strings are compared inside EXPECT_TRUE, so a failure prints the message and not pages of
    // raw row bytes. all_rows() begins and commits its own transaction, so none may be open here.
    void expect_unchanged(const std::string& rows, const std::string& loaded) {
        EXPECT_TRUE(all_rows() == rows) << "the dictionary tables and counters as before";
        EXPECT_TRUE(memory() == loaded) << "the memory dictionary as before";
    }
    // Each case refused with its code, leaving rows, counters and dictionary.
    struct Refusal {
        const char* name;
        Who who;
        // Built when the list is written, before the first case runs, so the ids in it must belong
        // to objects that exist by then.
        std::vector<uint8_t> statement;
        // Compared whole, with the secondary code. For an unknown object that is often the id
        // looked for, such as 99, which shows which of several objects was missed.
        Result32 expected;
    };
    // One snapshot serves the whole list: since no case may change anything, a later case still
    // starts from the same state, and a change left by one case is reported again for those after
    // it. The check against a fresh load comes first, so that a difference caused earlier is not
    // blamed on a refusal.
    void expect_refusals(const std::vector<Refusal>& cases) {
        const std::string rows = all_rows();
        const std::string loaded = memory();
        ASSERT_TRUE(loads_equal());
        for (const Refusal& c : cases) {
            SCOPED_TRACE(c.name);
            as(c.who);
            EXPECT_EQ(exec(c.statement), c.expected);
            expect_unchanged(rows, loaded);
        }
        // Tests go on creating objects after a list, and those must belong to ann again.
        as(Who::Ann);
    }
};

TEST_F(ObjectDefinitions, a_simple_domain_is_one_sysdomains_row_of_its_type) {
    // The trailing arguments are nulls 0, no sequence, ordered 1 and arithmetic 1. Nulls differs
    // from the other two so that a mix-up of the flags would show.
    const int32_t id = created(create_domain(kSalesDatabase, "code", {{dic::kSourceBuiltIn, kText12}}, 0, 0, 1, 1));
    // Eleven columns give eleven words: cl1() fills columns 6 to 8, the flags come back as 0 1 1
    // in columns 9 to 11, and columns 12 and 13 are NULL because no sequence was given.
    EXPECT_EQ(rows_of_id(kSysDomains, 2, id, {1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
              (std::vector<std::string>{"Dom 0 0 " + cl1(kText12) + " 0 1 1 - -"}));
    // A single component is folded into the domain's own row, so no component row may exist.
    EXPECT_TRUE(rows_of_id(kSysDomainComps, 2, id, {3}).empty());
    EXPECT_EQ(object_row("Dom", id).owner, "ann");
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, a_composite_domain_has_a_component_row_per_position) {
    // Two built-in types and one domain, so that both sources of a component are stored.
    const int32_t id = created(create_domain(kSalesDatabase, "address",
                                             {{dic::kSourceBuiltIn, kInt4}, {dic::kSourceBuiltIn, kText12},
                                              {dic::kSourceDomain, static_cast<uint32_t>(kMoney)}}));
    // Column 5 counts the components, 3 here and 0 for a simple domain. The type columns stay
    // NULL, since a composite has no single type.
    EXPECT_EQ(rows_of_id(kSysDomains, 2, id, {3, 5, 6, 9, 10, 11, 12, 13}),
              (std::vector<std::string>{"0 3 - - - 1 - -"}));
    // Positions start at 1 and follow the statement. The third component names a domain, yet its
    // row carries the resolved type too: money is a simple int, so it reads as kInt4 followed by
    // "Dom" and the domain's id.
    EXPECT_EQ(rows_of_id(kSysDomainComps, 2, id, {3, 4, 5, 6, 7, 8}),
              (std::vector<std::string>{"1 " + cl1(kInt4) + " - -", "2 " + cl1(kText12) + " - -",
                                        "3 " + cl1(kInt4) + " Dom " + std::to_string(kMoney)}));
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, domain_refusals_change_nothing) {
    // The component count is refused at both ends, 0 and 256. For the sequence, 77 names no
    // variable and 60 names one of the wrong kind; both give the same code, so a caller cannot
    // tell them apart. Bob's case shows that using a domain as a component needs a right on it,
    // not just its existence.
    expect_refusals({
        {"no components", Who::Ann, create_domain(kSalesDatabase, "d", {}), make_result(kQueryStructureBad)},
        {"256 components", Who::Ann,
         create_domain(kSalesDatabase, "d", std::vector<Part>(256, Part{dic::kSourceBuiltIn, kInt4})),
         make_result(kQueryStructureBad)},
        {"an unknown component domain", Who::Ann,
         create_domain(kSalesDatabase, "d", {{dic::kSourceBuiltIn, kInt4}, {dic::kSourceDomain, 99}}),
         make_result(kUnknownDatabaseObject, 99)},
        {"another user's component domain", Who::Bob,
         create_domain(kSalesDatabase, "d", {{dic::kSourceBuiltIn, kInt4}, {dic::kSourceDomain, 41}}),
         make_result(kObjectPrivilegeViolation, kReferencePrivilegeRequired)},
        {"a sequence that is no variable", Who::Ann,
         create_domain(kSalesDatabase, "d", {{dic::kSourceBuiltIn, kText12}}, 1, word(dic::kKindVariable, 77)),
         make_result(kUnknownDatabaseObject, 128)},
        {"a sequence variable of kind Cha", Who::Ann,
         create_domain(kSalesDatabase, "d", {{dic::kSourceBuiltIn, kText12}}, 1, word(dic::kKindVariable, kCharVariable)),
         make_result(kUnknownDatabaseObject, 128)},
        {"no resource right", Who::NoRights, create_domain(kSalesDatabase, "d", {{dic::kSourceBuiltIn, kInt4}}),
         make_result(kCommandPrivilegeViolation, kResourceRequired)},
        {"the name in use", Who::Ann, create_domain(kSalesDatabase, "money", {{dic::kSourceBuiltIn, kInt4}}),
         make_result(kObjectExists)},
    });
}

TEST_F(ObjectDefinitions, a_domain_in_use_is_not_dropped_and_a_dropped_one_takes_its_default) {
    // This domain is held by "pair" and carries a default, "used" is held by a table column: the
    // two ways a domain can be in use, plus an object that depends on it.
    const int32_t plain = created(create_domain(kSalesDatabase, "plain", {{dic::kSourceBuiltIn, kInt4}}));
    const int32_t pair = created(create_domain(kSalesDatabase, "pair",
                                               {{dic::kSourceDomain, static_cast<uint32_t>(plain)}, {dic::kSourceBuiltIn, kInt4}}));
    const int32_t used = created(create_domain(kSalesDatabase, "used", {{dic::kSourceBuiltIn, kInt4}}));
    created(create_table(kSalesDatabase, "t", {{"a"}, {"b", dic::kSourceDomain, static_cast<uint32_t>(used)}}));
    // Column 0 makes the domain itself the owner of the default. A default does not count as a
    // use, so it will not stop the drop below.
    const int32_t def = created(create_default(kSalesDatabase, "plain_def", {domain_word(plain), 0, 2, "NOW"}));
    expect_refusals({
        {"a component of a composite domain", Who::Ann, drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(plain)}),
         make_result(kDomainInUse)},
        {"a table column's domain", Who::Ann, drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(used)}),
         make_result(kDomainInUse)},
        {"an unknown domain", Who::Ann, drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(99)}),
         make_result(kUnknownDatabaseObject, 99)},
        {"another user's domain", Who::Bob, drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(pair)}),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
    });
    // The composite goes first. While it exists, "plain" is one of its components and its drop
    // answers kDomainInUse, as the list above has just shown.
    EXPECT_EQ(exec(drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(pair)})), 0);
    EXPECT_TRUE(rows_of_id(kSysDomainComps, 2, pair, {3}).empty());
    EXPECT_EQ(exec(drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(plain)})), 0);
    EXPECT_TRUE(rows_of_id(kSysDomains, 2, plain, {2}).empty());
    EXPECT_TRUE(rows_of_id(kSysDefaults, 2, def, {2}).empty()) << "its default went with it";
    // object_row gives an empty name when there is no row, so this checks that the default's
    // SysObjects row is gone as well as its SysDefaults row.
    EXPECT_EQ(object_row("Def", def).name, "");
    EXPECT_EQ(object_row("Dom", plain).name, "");
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, defaults_store_owner_text_kind_and_value) {
    // The columns are numbered 1 to 4 in this order. Each takes one default below, because a
    // second default on the same column is refused.
    const int32_t t = created(create_table(kSalesDatabase, "t", {{"n"}, {"s", dic::kSourceBuiltIn, kText12}, {"w"}, {"m"}}));
    // The spec's fields are owner word, column, kind and text, then the counter, the null flag,
    // the type and the literal bytes as far as the kind needs them.
    const int32_t user = created(create_default(kSalesDatabase, "d_user", {domain_word(kMoney), 0, 1, "USER"}));
    const int32_t now = created(create_default(kSalesDatabase, "d_now", {table_word(t), 1, 2, "NOW"}));
    // Kind 3 takes its value from a variable, and here the "Cha" variable is accepted.
    const int32_t serial = created(create_default(
        kSalesDatabase, "d_serial", {table_word(t), 3, 3, "NEXT label", word(dic::kKindVariable, kCharVariable)}));
    const int32_t literal = created(create_default(
        kSalesDatabase, "d_lit", {table_word(t), 2, 4, "'abc'", 0, false, kText12, {'a', 'b', 'c'}}));
    const int32_t null = created(create_default(kSalesDatabase, "d_null", {table_word(t), 4, 4, "NULL", 0, true}));
    const std::string ts = std::to_string(t);
    // A default on a domain has no column number, so column 5 is NULL where a table's default has
    // its column. Kind 1 is stored as "Usr" beside the text.
    EXPECT_EQ(rows_of_id(kSysDefaults, 2, user, {1, 3, 4, 5, 6, 7, 9, 10}),
              (std::vector<std::string>{"Def Dom " + std::to_string(kMoney) + " - USER Usr - -"}));
    EXPECT_EQ(rows_of_id(kSysDefaults, 2, now, {3, 4, 5, 6, 7, 9, 10}), (std::vector<std::string>{"Tab " + ts + " 1 NOW Now - -"}));
    // Columns 9 and 10 hold the variable's kind and id; they stay NULL for the USER and NOW
    // defaults.
    EXPECT_EQ(rows_of_id(kSysDefaults, 2, serial, {5, 7, 9, 10}),
              (std::vector<std::string>{"3 Ser Var " + std::to_string(kCharVariable)}));
    EXPECT_EQ(rows_of_id(kSysDefaults, 2, literal, {5, 7}), (std::vector<std::string>{"2 Lit"}));
    // A NULL literal is still of kind "Lit"; only its value in column 8 is missing.
    EXPECT_EQ(rows_of_id(kSysDefaults, 2, null, {5, 7, 8}), (std::vector<std::string>{"4 Lit -"}));
    // The literal's bytes in its 128 cleared bytes, with their length.
    rows(kSysDefaults, [&](dd::CatalogueRow* r) {
        // The match function does the checking here and the list that rows() returns is dropped.
        // Were there no such row, nothing in it would run; the check of "2 Lit" above has already
        // shown that the row exists.
        if (dd::get_int(r, 2) != literal) return false;
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        dd::get_bytes(r, 8, &bytes, &length);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "abc");
        // Reads past the reported length on purpose: 3 bytes of text and 125 zeros make up the 128
        // of the column.
        EXPECT_EQ(std::vector<uint8_t>(bytes + 3, bytes + 128), std::vector<uint8_t>(125, 0));
        return true;
    }, {2});
    EXPECT_TRUE(loads_equal());
    // Drops a table column's default by itself, while its table stays.
    EXPECT_EQ(exec(drop_objects(kStmtDropDefault, kSalesDatabase, {word(dic::kKindDefault, static_cast<uint32_t>(now))})), 0);
    EXPECT_TRUE(rows_of_id(kSysDefaults, 2, now, {2}).empty());
    EXPECT_EQ(object_row("Def", now).name, "");
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, default_refusals_change_nothing) {
    const uint32_t orders = table_word(kOrders);
    // Takes column 1 of "orders", which the case of a column with a default relies on. Cases that
    // test something else on "orders" use column 2, which is free, so that this default cannot be
    // the cause of their refusal.
    created(create_default(kSalesDatabase, "taken", {orders, 1}));
    DefaultSpec long_text{orders, 2};
    // One character over the limit; the text of 512 at the end of the test is the other side of
    // it.
    long_text.text = std::string(513, 'x');
    // The type allows far more than 129 bytes, so it is the room for the stored value, 128 bytes,
    // that the literal exceeds and not its own type.
    DefaultSpec long_literal{orders, 2, 4, "'...'", 0, false, make_type_word(kTypeVarchar, 0, 200),
                             std::vector<uint8_t>(129, 'y')};
    DefaultSpec owner_kind_2{orders, 2};
    // create_default derives the owner kind from the column and so sends 0 or 1; a wrong kind can
    // be sent only through this field.
    owner_kind_2.owner_kind = 2;
    // Kinds 1 to 4 are valid, so 0 and 5 lie just outside. An unknown table or domain is reported
    // with its own id, 77 or 78, whereas an unknown counter gives a fixed secondary code.
    expect_refusals({
        {"the master", Who::System, create_default(kMasterDatabaseId, "d", {orders, 2}), make_result(kOperationNotAllowed)},
        {"owner kind 2", Who::Ann, create_default(kSalesDatabase, "d", owner_kind_2), make_result(kQueryStructureBad)},
        {"kind 0", Who::Ann, create_default(kSalesDatabase, "d", {orders, 2, 0}), make_result(kQueryStructureBad)},
        {"kind 5", Who::Ann, create_default(kSalesDatabase, "d", {orders, 2, 5}), make_result(kQueryStructureBad)},
        {"an unknown table", Who::Ann, create_default(kSalesDatabase, "d", {table_word(77), 1}),
         make_result(kUnknownDatabaseObject, 77)},
        {"an unknown domain", Who::Ann, create_default(kSalesDatabase, "d", {domain_word(78), 0}),
         make_result(kUnknownDatabaseObject, 78)},
        {"a column the table lacks", Who::Ann, create_default(kSalesDatabase, "d", {orders, 9}),
         make_result(kIntegrityColumnNotFound)},
        {"a column that has a default", Who::Ann, create_default(kSalesDatabase, "d", {orders, 1}), make_result(kObjectExists)},
        {"an unknown counter", Who::Ann, create_default(kSalesDatabase, "d", {orders, 2, 3, "NEXT", word(dic::kKindVariable, 79)}),
         make_result(kUnknownDatabaseObject, 128)},
        {"a text of 513", Who::Ann, create_default(kSalesDatabase, "d", long_text), make_result(kStatementTextTooLarge, 1)},
        {"a literal of 129", Who::Ann, create_default(kSalesDatabase, "d", long_literal),
         make_result(kStatementImageTooLarge, 1)},
        {"another user's table", Who::Bob, create_default(kSalesDatabase, "d", {orders, 2}),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"no resource right", Who::NoRights, create_default(kSalesDatabase, "d", {table_word(kStock), 1}),
         make_result(kCommandPrivilegeViolation, kResourceRequired)},
    });
    DefaultSpec text_512{orders, 2};
    text_512.text = std::string(512, 'x');
    // created() returns 0 when the statement fails, so an id above 0 is the proof that it was
    // accepted.
    EXPECT_GT(created(create_default(kSalesDatabase, "long", text_512)), 0) << "512 characters are accepted";
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, keys_store_kind_actions_and_references) {
    // Two columns are enough: the primary key takes the first, and the other two keys share the
    // second, which is allowed.
    const int32_t t = created(create_table(kSalesDatabase, "t", {{"a"}, {"b"}}));
    const int32_t pk = created(create_key(kSalesDatabase, "t_pk", t, 1, 0));
    // Two referenced tables, so that the count and the order of the references can be checked.
    const int32_t fk = created(create_key(kSalesDatabase, "t_fk", t, 2, 2, {kOrders, kStock}, 2, 1));
    const int32_t ck = created(create_key(kSalesDatabase, "t_ck", t, 2, 1));
    const std::string ts = std::to_string(t);
    // create_key sends its default actions for a primary key too, but the row keeps NULL for them
    // and for the reference count.
    EXPECT_EQ(rows_of_id(kSysKeys, 2, pk, {1, 3, 4, 5, 6, 7, 8, 9}), (std::vector<std::string>{"Key Tab " + ts + " 1 Pk - - -"}));
    EXPECT_EQ(rows_of_id(kSysKeys, 2, ck, {5, 6, 7}), (std::vector<std::string>{"2 Ck -"}));
    // Column 7 counts the two references, and the action codes are stored as words.
    EXPECT_EQ(rows_of_id(kSysKeys, 2, fk, {5, 6, 7, 8, 9}), (std::vector<std::string>{"2 Fk 2 Casc Null"}));
    // One row per referenced table, numbered from 1 in the order of the statement. The referenced
    // table is named by kind and id.
    EXPECT_EQ(rows_of_id(kSysReferences, 2, fk, {1, 3, 4, 5}),
              (std::vector<std::string>{"Key 1 Tab " + std::to_string(kOrders), "Key 2 Tab " + std::to_string(kStock)}));
    EXPECT_TRUE(loads_equal());

    // DROP KEY of a list with a key that is not there: nothing of the statement stays.
    expect_refusals({{"a key that is not there", Who::Ann,
                      drop_objects(kStmtDropKey, kSalesDatabase, {word(dic::kKindKey, static_cast<uint32_t>(fk)), word(dic::kKindKey, 99)}),
                      make_result(kUnknownDatabaseObject, 99)},
                     {"another user's key", Who::Bob,
                      drop_objects(kStmtDropKey, kSalesDatabase, {word(dic::kKindKey, static_cast<uint32_t>(fk))}),
                      make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)}});
    // (A dropped primary key leaves its column refusing missing values in memory until
    // the next load: the primary key stays, so memory and load agree.)
    EXPECT_EQ(exec(drop_objects(kStmtDropKey, kSalesDatabase,
                                {word(dic::kKindKey, static_cast<uint32_t>(fk)), word(dic::kKindKey, static_cast<uint32_t>(ck))})),
              0);
    EXPECT_TRUE(rows_of_id(kSysKeys, 2, fk, {2}).empty());
    EXPECT_TRUE(rows_of_id(kSysKeys, 2, ck, {2}).empty());
    // The reference rows are found by the key's id and must go with the key; left behind, they
    // would point to no key.
    EXPECT_TRUE(rows_of_id(kSysReferences, 2, fk, {2}).empty());
    EXPECT_EQ(object_row("Key", fk).name, "");
    // The drop took the keys of its list and no other key of the same table.
    EXPECT_EQ(rows_of_id(kSysKeys, 2, pk, {6}), (std::vector<std::string>{"Pk"}));
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, key_refusals_change_nothing) {
    // Kinds end at 2, so 3 is the first one refused. "orders" has only columns 1 and 2, which
    // makes 3 a column it lacks. In the case of two references the first is valid, so 78 shows
    // that the later entries of the list are looked up as well.
    expect_refusals({
        {"the master", Who::System, create_key(kMasterDatabaseId, "k", kOrders, 1, 0), make_result(kOperationNotAllowed)},
        {"kind 3", Who::Ann, create_key(kSalesDatabase, "k", kOrders, 1, 3), make_result(kQueryStructureBad)},
        {"an action 4", Who::Ann, create_key(kSalesDatabase, "k", kOrders, 1, 2, {kStock}, 4, 0), make_result(kQueryStructureBad)},
        {"a column the table lacks", Who::Ann, create_key(kSalesDatabase, "k", kOrders, 3, 0), make_result(kIntegrityColumnNotFound)},
        {"an unknown table", Who::Ann, create_key(kSalesDatabase, "k", 77, 1, 0), make_result(kUnknownDatabaseObject, 77)},
        {"an unknown referenced table", Who::Ann, create_key(kSalesDatabase, "k", kOrders, 1, 2, {kStock, 78}),
         make_result(kUnknownDatabaseObject, 78)},
        {"another user's table", Who::Bob, create_key(kSalesDatabase, "k", kOrders, 1, 0),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
    });
    // The same statement with the roles changed: bob owns the table that gets the key, and ann
    // owns the one it refers to. Only the first counts for the right.
    as(Who::Bob);
    EXPECT_GT(created(create_key(kSalesDatabase, "k", kStock, 1, 2, {kOrders})), 0)
        << "referencing another user's table needs no right";
    EXPECT_TRUE(loads_equal());
}

TEST_F(ObjectDefinitions, indexes_store_owner_kind_and_columns_and_drop_refuses_system_ids) {
    // The columns are given as 2, 1 and not in table order, so that an index that sorted them
    // would be noticed.
    const int32_t first = created(create_index(kSalesDatabase, "o_ab", 1, kOrders, {2, 1}, 1));
    const int32_t text = created(create_index(kSalesDatabase, "o_a", 1, kOrders, {1}, 2));
    // An index on a domain names no columns, though an index on a table without columns is
    // refused.
    const int32_t dom = created(create_index(kSalesDatabase, "m", 0, kMoney, {}, 0));
    const std::string os = std::to_string(kOrders);
    EXPECT_EQ(first, 20) << "the first index id of a user database";
    // The 2 is the number of columns, and kind 1 is stored as "Uni".
    EXPECT_EQ(rows_of_id(kSysIndices, 2, first, {1, 3, 4, 5, 6}), (std::vector<std::string>{"Ind Tab " + os + " 2 Uni"}));
    // Component 1 is column 2 and component 2 is column 1: the statement's order is kept.
    EXPECT_EQ(rows_of_id(kSysIndexComps, 2, first, {1, 3, 4, 5, 6}),
              (std::vector<std::string>{"Ind 1 Tab " + os + " 2", "Ind 2 Tab " + os + " 1"}));
    EXPECT_EQ(rows_of_id(kSysIndices, 2, text, {6}), (std::vector<std::string>{"Txt"}));
    // Kind 0 becomes "Dup", and the column count is NULL, not 0.
    EXPECT_EQ(rows_of_id(kSysIndices, 2, dom, {3, 4, 5, 6}), (std::vector<std::string>{"Dom " + std::to_string(kMoney) + " - Dup"}));
    EXPECT_TRUE(rows_of_id(kSysIndexComps, 2, dom, {2}).empty());
    EXPECT_TRUE(loads_equal());
    // Index 19 lies just below the first user index, 20. Even System may not drop it, and the
    // secondary code is the index id itself, not a missing right. The literal 20 in the last case
    // is the index "o_ab" created first above.
    expect_refusals({
        {"owner kind 2", Who::Ann, create_index(kSalesDatabase, "i", 2, kOrders, {1}), make_result(kQueryStructureBad)},
        {"no columns", Who::Ann, create_index(kSalesDatabase, "i", 1, kOrders, {}), make_result(kQueryStructureBad)},
        {"a column twice", Who::Ann, create_index(kSalesDatabase, "i", 1, kOrders, {1, 1}), make_result(kQueryStructureBad)},
        {"a column the table lacks", Who::Ann, create_index(kSalesDatabase, "i", 1, kOrders, {3}),
         make_result(kIntegrityColumnNotFound)},
        {"another user's table", Who::Bob, create_index(kSalesDatabase, "i", 1, kOrders, {1}),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
        {"a system table's index", Who::System, drop_objects(kStmtDropIndex, kSalesDatabase, {word(dic::kKindIndex, 19)}),
         make_result(kCommandPrivilegeViolation, 19)},
        {"another user's index", Who::Bob, drop_objects(kStmtDropIndex, kSalesDatabase, {word(dic::kKindIndex, 20)}),
         make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired)},
    });
    // One statement drops an index of a table and one of a domain, so both kinds of owner are
    // handled within one list.
    EXPECT_EQ(exec(drop_objects(kStmtDropIndex, kSalesDatabase, {word(dic::kKindIndex, 20), word(dic::kKindIndex, static_cast<uint32_t>(dom))})), 0);
    EXPECT_TRUE(rows_of_id(kSysIndices, 2, first, {2}).empty());
    EXPECT_TRUE(rows_of_id(kSysIndexComps, 2, first, {2}).empty());
    EXPECT_TRUE(rows_of_id(kSysIndices, 2, dom, {2}).empty());
    // The other index on the same table is untouched.
    EXPECT_EQ(rows_of_id(kSysIndices, 2, text, {6}), (std::vector<std::string>{"Txt"}));
    EXPECT_TRUE(loads_equal());
}

// Every statement in turn, each first failing at its commit, in its memory patch and
// at every one of its writes, then done; after each step the memory dictionary equals
// a fresh load.
TEST_F(ObjectDefinitions, a_failure_at_each_write_of_every_statement_leaves_nothing) {
    // The lambdas below hold these ids by reference. A step stores the id it created, and later
    // steps read it when they build their statement, so the steps work only in the order given.
    int32_t table = 0;
    int32_t domain = 0;
    int32_t variable = 0;
    // The steps build on each other. In the new table "a" and "b" become columns 1 and 2 and the
    // composite "ab" becomes 256, the column the key is put on; "c", added later, is column 3,
    // which the next steps combine and rename. The table must be dropped before the domain,
    // because "ab" is of that domain and would keep it in use.
    const struct {
        const char* name;
        // A function and not a finished image, since the ids are still 0 when this array is set
        // up. It is called anew for each attempt.
        std::function<std::vector<uint8_t>()> statement;
        // The number of writes the statement makes, found by failing them in turn until one
        // attempt runs through. "create domain" has 4: its SysObjects row, its SysDomains row and
        // two component rows. A changed number means the statement now writes more or fewer rows,
        // so check the statement before adjusting it here.
        int writes;
        // Whether the memory patch needs new room in the block. The steps that create, add or
        // rename do; dropping and setting a variable change what is already there.
        bool patch_allocates;
    } steps[] = {
        {"create domain", [&] { return create_domain(kSalesDatabase, "pair", {{dic::kSourceBuiltIn, kInt4}, {dic::kSourceDomain, static_cast<uint32_t>(kMoney)}}); }, 4, true},
        {"create table", [&] { return create_table(kSalesDatabase, "t", {{"a"}, {"b", dic::kSourceDomain, static_cast<uint32_t>(kMoney)}, {"ab", dic::kSourceDomain, static_cast<uint32_t>(domain), 1, {0, 1}}}); }, 8, true},
        {"create key", [&] { return create_key(kSalesDatabase, "t_fk", table, 256, 2, {kOrders}); }, 3, true},
        {"create default", [&] { return create_default(kSalesDatabase, "t_a", {table_word(table), 1, 4, "7", 0, false, kInt4, {7, 0, 0, 0}}); }, 2, true},
        {"create index", [&] { return create_index(kSalesDatabase, "t_ab", 1, table, {1, 2}); }, 4, true},
        {"alter add", [&] { return alter_add(kSalesDatabase, table, {"c", dic::kSourceDomain, static_cast<uint32_t>(kMoney)}); }, 3, true},
        {"alter add composite", [&] { return alter_add(kSalesDatabase, table, {"ac", dic::kSourceBuiltIn, 0, 1, {1, 3}}); }, 4, true},
        {"alter rename", [&] { return alter_rename(kSalesDatabase, table, 3, "c_renamed"); }, 1, true},
        {"create rule on the table", [&] { return rule_on(kSalesDatabase, table_word(table), "t_rule"); }, 2, true},
        {"create rule on the domain", [&] { return rule_on(kSalesDatabase, domain_word(domain), "pair_rule"); }, 2, true},
        {"create variable", [&] { return variable_statement(kSalesDatabase, "v", "Usr", kInt4, int32_value(5), "5"); }, 2, true},
        {"set variable", [&] { return set_variable_statement(kSalesDatabase, variable, kInt4, int32_value(9)); }, 1, false},
        {"drop variable", [&] { return drop_objects(kStmtDropVariable, kSalesDatabase, {word(dic::kKindVariable, static_cast<uint32_t>(variable))}); }, 3, false},
        {"drop index", [&] { return drop_objects(kStmtDropIndex, kSalesDatabase, {word(dic::kKindIndex, 20)}); }, 4, false},
        {"drop key", [&] { return drop_objects(kStmtDropKey, kSalesDatabase, {word(dic::kKindKey, 20)}); }, 3, false},
        // Its rows, files, columns, default and grants, and its rule's two rows.
        {"drop table", [&] { return drop_objects(kStmtDropTable, kSalesDatabase, {table_word(table)}); }, 17, false},
        {"drop domain", [&] { return drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(domain)}); }, 7, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        int writes = 0;
        bool patch_allocates = false;
        // The last attempt inside succeeds, so the step is done when this returns 0. ASSERT ends
        // the test otherwise, because the later steps would be built on ids that do not exist.
        ASSERT_EQ(fail_at_every_write(step.statement, &writes, &patch_allocates), 0);
        EXPECT_EQ(writes, step.writes);
        EXPECT_EQ(patch_allocates, step.patch_allocates);
        // Only an answer of this type carries a new object's id at offset 24; after other
        // statements those bytes must not be read as one.
        const int32_t id = answer_type() == server_answer::kResDd ? static_cast<int32_t>(load_le32(request_.answer + 24)) : 0;
        // Only the ids needed later are kept. The key and the index are dropped by the fixed id
        // 20, the first of their kind in this database.
        if (std::string(step.name) == "create domain") domain = id;
        if (std::string(step.name) == "create table") table = id;
        if (std::string(step.name) == "create variable") variable = id;
        EXPECT_TRUE(loads_equal());
    }
    // No step drops a rule by name, so an empty SysRules shows that dropping the table and the
    // domain removed one rule each.
    EXPECT_TRUE(rows(kSysRules, [](dd::CatalogueRow*) { return true; }, {2}).empty()) << "the rules went with their owners";
}

// DROP TABLE of a table whose column holds blobs: the blobs return to temporary files
// within the statement's transaction; a rollback keeps them stored, a commit lets them go.
TEST_F(ObjectDefinitions, drop_table_returns_its_blobs_and_a_rollback_keeps_them) {
    // Must run before the first blob is made; the queue is released at the end of the test.
    ASSERT_EQ(ds_init_blobs(), 0);
    // The row holds a reference of fixed size, while the blob's bytes live in a file of their own.
    // This is why dropping the table has to take care of more than its rows.
    const TypeWord blob = make_type_word(kTypeLongbin, 0, kBlobReferenceSize);
    const int32_t t = created(create_table(kSalesDatabase, "docs", {{"n"}, {"doc", dic::kSourceBuiltIn, blob}}));
    // Two rows, each with a stored blob, written through the storage layer.
    std::vector<BlobReference> blobs;
    // Blobs and rows are written in one transaction, so after the commit both are there.
    begin_current();
    const void* description = nullptr;
    ASSERT_EQ(dd::describe_dictionary_table(kSalesDatabase, table_word(t), &description), 0);
    RowColumn doc{};
    // The index counts from 0, so 1 is the second column, "doc". It yields the offsets at which
    // the loop places the indicator and the value.
    ASSERT_EQ(dd::dictionary_row_column(description, 1, &doc), 1);
    IsamTable* open = nullptr;
    uint8_t* row = nullptr;
    ASSERT_EQ(dd::open_dd_table(&open, &row, dictionary(), t, 5), 0);
    for (int i = 0; i < 2; ++i) {
        const std::string bytes = "blob number " + std::to_string(i);
        BlobReference r{};
        ASSERT_EQ(new_blob(&r, kSalesDatabase, static_cast<uint32_t>(bytes.size()), bytes.data(),
                           static_cast<uint32_t>(bytes.size())), 0);
        // Ties the new blob to the transaction and the database; the commit further down is what
        // leaves it stored under its permanent name.
        ASSERT_EQ(insert_blob(fake_process().transaction, &r, kSalesDatabase), 0);
        // The same buffer serves both rows, so nothing of the first may remain in the second.
        std::memset(row, 0, open->record_length);
        store_le32(row, static_cast<uint32_t>(i));
        // The buffer is already cleared; this line states that the column holds a value and is not
        // NULL.
        row[doc.indicator_offset] = 0;
        std::memcpy(row + doc.value_offset, r.bytes, sizeof r.bytes);
        ASSERT_EQ(IsNew(open, row), 1);
        // The references are kept because the file names are built from them after the rows are
        // gone.
        blobs.push_back(r);
    }
    // The table is closed before the commit, so the DROP TABLE below does not find it still open
    // from here.
    dd::close_dd_table(row, dictionary(), t);
    commit_current();
    // The blobs whose file of the kind is somewhere under the database's folder.
    const auto stored = [&](bool temporary) {
        int n = 0;
        // Counts files by name: the blob's id as eight hex digits, with "bin" for a stored blob
        // and "tmp" for a temporary one. The name takes 12 characters and its end, which fits in
        // the 16. The search covers the whole folder tree, so it does not matter in which folder a
        // blob was put.
        for (const BlobReference& r : blobs) {
            char name[16];
            std::snprintf(name, sizeof name, "%08x.%s", blob_ref_id(r), temporary ? "tmp" : "bin");
            for (const auto& e : std::filesystem::recursive_directory_iterator(root() + "/Sales")) {
                if (e.path().filename() == name) ++n;
            }
        }
        return n;
    };
    // One file for each blob. Without this check a wrong name pattern would give 0 throughout, and
    // the check after the drop would pass for nothing.
    ASSERT_EQ(stored(false), 2);

    // exec takes its statement by value, so the same image can be run twice.
    const std::vector<uint8_t> drop = drop_objects(kStmtDropTable, kSalesDatabase, {table_word(t)});
    // The drop itself succeeds and only its commit fails, so the blobs had already been handed
    // back when the rollback came.
    EXPECT_EQ(exec(drop, true), make_result(kTransactionAborted));
    EXPECT_EQ(stored(false), 2) << "a rollback keeps the blobs stored";
    // No temporary copy may remain either, or the blob would exist under both names.
    EXPECT_EQ(stored(true), 0);
    EXPECT_EQ(exec(drop), 0);
    EXPECT_EQ(stored(false), 0) << "committed, the blobs are stored no more";
    EXPECT_TRUE(loads_equal());
    free_blob_queue();
}

// The shared rules over every statement: without the resource byte nothing is
// created; without being the creator or holding the DBA byte nothing is changed.
TEST_F(ObjectDefinitions, rights_over_every_statement) {
    // All four objects are ann's, so bob is neither their creator nor the owner of the table they
    // hang on.
    const int32_t t = created(create_table(kSalesDatabase, "t", {{"a"}, {"b"}}));
    const int32_t key = created(create_key(kSalesDatabase, "t_pk", t, 1, 0));
    const int32_t index = created(create_index(kSalesDatabase, "t_a", 1, t, {1}));
    const int32_t def = created(create_default(kSalesDatabase, "t_b", {table_word(t), 2}));
    const Result32 no_resource = make_result(kCommandPrivilegeViolation, kResourceRequired);
    const Result32 not_creator = make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired);
    // The creating cases without the resource byte use bob's table "stock", which that user does
    // not own either. They still answer with the missing resource right, so that check comes
    // before the one for the creator. Bob has the resource byte, and his cases therefore fail on
    // ownership alone.
    expect_refusals({
        {"create domain", Who::NoRights, create_domain(kSalesDatabase, "x", {{dic::kSourceBuiltIn, kInt4}}), no_resource},
        {"create table", Who::NoRights, create_table(kSalesDatabase, "x", {{"a"}}), no_resource},
        {"create key", Who::NoRights, create_key(kSalesDatabase, "x", kStock, 1, 1), no_resource},
        {"create default", Who::NoRights, create_default(kSalesDatabase, "x", {table_word(kStock), 1}), no_resource},
        {"create index", Who::NoRights, create_index(kSalesDatabase, "x", 1, kStock, {1}), no_resource},
        {"alter table", Who::Bob, alter_add(kSalesDatabase, t, {"x"}), not_creator},
        {"drop table", Who::Bob, drop_objects(kStmtDropTable, kSalesDatabase, {table_word(t)}), not_creator},
        {"drop domain", Who::Bob, drop_objects(kStmtDropDomain, kSalesDatabase, {domain_word(kMoney)}), not_creator},
        {"drop key", Who::Bob, drop_objects(kStmtDropKey, kSalesDatabase, {word(dic::kKindKey, static_cast<uint32_t>(key))}), not_creator},
        {"drop index", Who::Bob, drop_objects(kStmtDropIndex, kSalesDatabase, {word(dic::kKindIndex, static_cast<uint32_t>(index))}), not_creator},
        {"drop default", Who::Bob, drop_objects(kStmtDropDefault, kSalesDatabase, {word(dic::kKindDefault, static_cast<uint32_t>(def))}), not_creator},
        {"create key on another's table", Who::Bob, create_key(kSalesDatabase, "x", t, 2, 1), not_creator},
        {"create default on another's domain", Who::Bob, create_default(kSalesDatabase, "x", {domain_word(kMoney), 0}), not_creator},
        {"create index on another's table", Who::Bob, create_index(kSalesDatabase, "x", 1, t, {2}), not_creator},
    });
    as(Who::Dba);
    EXPECT_EQ(exec(drop_objects(kStmtDropDefault, kSalesDatabase, {word(dic::kKindDefault, static_cast<uint32_t>(def))})), 0)
        << "the DBA byte changes another user's objects";
    // Column 2 of the table is the very index bob was refused above.
    EXPECT_GT(created(create_index(kSalesDatabase, "x", 1, t, {2})), 0);
    // Objects changed by someone other than their creator must be patched in memory just as the
    // creator's own are.
    EXPECT_TRUE(loads_equal());
}

}  // namespace
}  // namespace qx::test
