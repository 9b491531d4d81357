// The client's dictionary accessors over a fixture dictionary: every operation, the
// primary-key blocks and their errors, column descriptions, a view's query and its
// result description.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/dictionary/view_spec.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "common/log/protocol_log.h"
#include "common/memory/small_objects.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/client/dictionary_fixture.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

using namespace client;
using DB = AccessorDatabase;

// Checks the client's dictionary accessors against a small fixture dictionary that is built and
// installed anew for each test. Tests go in through the open entry and an object word such as
// DB::kTable, get pointers to raw records back, and pass these on to the ret_ functions, which
// take a record instead of the entry. Failures show in two ways: a null, zero or non-zero return,
// and for key blocks and view queries also an error left in global_session. Since dictionary and
// error state are fresh for each test, the row-layout and damaged-view tests may rewrite records
// in place.
class DictionaryAccessors : public AccessorTest {};

TEST_F(DictionaryAccessors, objects_give_their_word_name_creator_and_information) {
    activ_dic = nullptr;  // a lookup through the entry makes its dictionary the active one
    const uint8_t* table = get_object_ptr(entry_, DB::kTable);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(do_get_object_description(entry_, DB::kTable), table);
    EXPECT_EQ(ret_object_id(table), DB::kTable);
    EXPECT_STREQ(ret_object_name(table), "t");
    EXPECT_STREQ(ret_object_creator(table), "ann");
    EXPECT_EQ(get_object_info(entry_, DB::kTable), 1u) << "the creator's id";
    EXPECT_STREQ(get_object_name(entry_, DB::kView), "v");
    // Number 99 is in no fixture table. The name lookup answers that with an empty string, while
    // the pointer lookup answers null and the information is 0.
    EXPECT_STREQ(get_object_name(entry_, dic::object_word(dic::kKindTable, 99)), "");
    EXPECT_EQ(get_object_ptr(entry_, dic::object_word(dic::kKindTable, 99)), nullptr);
    EXPECT_EQ(get_object_info(entry_, dic::object_word(dic::kKindTable, 99)), 0u);
    // The composite column c is stored as a compound column and is not counted, so t has 6 columns
    // here although the fixture gives it 7 column records.
    EXPECT_EQ(get_table_columns(entry_, DB::kTable), 6);
    EXPECT_EQ(get_table_columns(entry_, DB::kView), 2);
}

// The five columns differ in where their type comes from: the column itself, a simple domain, a
// composite domain, or, for composite c, nowhere. Each row is checked through every accessor that
// takes the column or its number, so they have to agree with each other.
TEST_F(DictionaryAccessors, columns_answer_by_their_kind) {
    struct Case {
        int32_t number;
        const char* name;
        TypeWord type;           // ret_simple_column_type
        const char* domain;      // ret_column_domain's name, or null
        int simple;              // ret_simple_column_check
        int missing;             // ret_simple_column_missing
        int orderable;           // column_order_appl
        // In these rows 1 goes with a type word in comp_word and 2 with the object word of a
        // domain. Composite c has neither and answers 1 with word 0.
        int16_t comp_kind;       // get_column_comp
        uint32_t comp_word;
    };
    // The records of m and p store type 0 and a domain. The type expected for m is the INTEGER of
    // money, and for p the SMALLINT of point's first component. The order answer also follows the
    // domain: point is not orderable, so p gives 0.
    const Case cases[] = {
        {1, "a", DB::kInt4, nullptr, 1, 1, 1, 1, DB::kInt4},
        {2, "m", DB::kInt4, "money", 1, 0, 1, 2, DB::kMoney},
        {3, "p", DB::kInt2, "point", 1, 1, 0, 2, DB::kPoint},
        {4, "x", DB::kInt2, nullptr, 1, 1, 1, 1, DB::kInt2},
        {256, "c", 0, nullptr, 0, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* column = get_column_description(entry_, DB::kTable, c.number);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(ret_column_ptr(entry_, DB::kTable, c.number), column);
        EXPECT_STREQ(ret_column_name(column), c.name);
        EXPECT_EQ(ret_column_id(column), c.number);
        EXPECT_EQ(ret_simple_column_type(column), c.type);
        const uint8_t* domain = ret_column_domain(column);
        // EXPECT_STREQ takes two null pointers as equal and a null against a string as different,
        // so one line covers columns with and without a domain.
        EXPECT_STREQ(domain != nullptr ? ret_object_name(domain) : nullptr, c.domain);
        EXPECT_EQ(ret_simple_column_check(column), c.simple);
        EXPECT_EQ(ret_simple_column_missing(column), c.missing);
        EXPECT_EQ(column_order_appl(column), c.orderable);
        ColumnComp comp{};
        get_column_comp(&comp, entry_, DB::kTable, c.number);
        EXPECT_EQ(comp.kind, c.comp_kind);
        EXPECT_EQ(comp.word, c.comp_word);
        // The buffer starts with other text, so a call that leaves it untouched fails the
        // comparison.
        char name[32] = "old";
        get_column_name(name, entry_, DB::kTable, c.number);
        EXPECT_STREQ(name, c.name);
        ColumnDescriptor item{};
        // Only column 1 passes a qualifier. The other rows pass null, which has to come out as an
        // empty string in the descriptor.
        get_column_description_item(&item, c.number == 1 ? "q" : nullptr, entry_, DB::kTable, c.number);
        EXPECT_STREQ(item.name, c.name);
        EXPECT_STREQ(item.qualifier, c.number == 1 ? "q" : "");
        EXPECT_EQ(item.type, c.type);
    }
}

TEST_F(DictionaryAccessors, a_composite_column_lists_its_components_and_the_default_is_found) {
    const uint8_t* c = get_column_description(entry_, DB::kTable, 256);
    ASSERT_EQ(nr_of_comp_cols(c), 3);
    const char* names[] = {"x", "y", "z"};
    // The component index counts from 0, while column numbers count from 1. The components x, y
    // and z are the table's columns 4, 5 and 6, so index 2 gives id 6.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(comp_col_id(c, i), 4 + i);
        EXPECT_STREQ(ret_column_name(comp_col_ptr(c, i)), names[i]);
    }
    const uint8_t* a = get_column_description(entry_, DB::kTable, 1);
    ASSERT_NE(ret_simple_column_default(a), nullptr);
    EXPECT_EQ(ret_object_id(ret_simple_column_default(a)), DB::kColumnDefault);
    // Column 4 is x, for which the fixture sets no default. The answer is then null.
    EXPECT_EQ(ret_simple_column_default(get_column_description(entry_, DB::kTable, 4)), nullptr);
}

// get_col_id_data takes the column id from the lookup structure and writes its answer into the
// same structure, so the test has to tell input fields, result fields and untouched fields apart.
TEST_F(DictionaryAccessors, col_id_data_by_column_kind) {
    struct Case {
        const char* name;
        int16_t id;
        int16_t number;
        TypeWord type;
        bool domain;
        bool composite;
    };
    const Case cases[] = {
        {"a", 1, 1, DB::kInt4, false, false},   // own type
        {"m", 2, 2, DB::kInt4, true, false},    // simple domain: number and type too
        {"p", 3, 0, 0, true, false},            // composite domain: the domain only
        {"c", 256, 0, 0, false, true},          // three components: the record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Number -1 and type 0xFFFF are values that no row expects, so a 0 found afterwards was
        // written by the call. Relation 5 and level 1 are input and must come back as they were.
        ColumnLookup lookup{5, c.id, 1, -1, 0xFFFF, nullptr, nullptr};
        char name[32] = {};
        ASSERT_EQ(get_col_id_data(entry_, DB::kTable, &lookup, name), 0);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(lookup.relation, 5) << "the caller's";
        EXPECT_EQ(lookup.level, 1) << "the caller's";
        EXPECT_EQ(lookup.number, c.number);
        EXPECT_EQ(lookup.type, c.type);
        EXPECT_EQ(lookup.domain != nullptr, c.domain);
        EXPECT_EQ(lookup.composite != nullptr, c.composite);
    }
    // There is no column 77. The failure shows as a non-zero return, and this call also passes
    // null in place of the name buffer.
    ColumnLookup missing{0, 77, 0, 0, 0, nullptr, nullptr};
    EXPECT_NE(get_col_id_data(entry_, DB::kTable, &missing, nullptr), 0);
}

TEST_F(DictionaryAccessors, domains_give_their_properties_and_null_answers_one) {
    int components = 0;
    // Starts at -1, which is neither answer, so the 1 expected below must come from the call.
    int orderable = -1;
    const uint8_t* money = get_domain_ptr(entry_, DB::kMoney, &components, &orderable);
    ASSERT_NE(money, nullptr);
    EXPECT_EQ(components, 1);
    EXPECT_EQ(orderable, 1);
    EXPECT_EQ(ret_domain_comp(money), 1);
    EXPECT_EQ(ret_domain_type(money), DB::kInt4);
    EXPECT_EQ(ret_domain_arith_appl(money), 1);
    EXPECT_EQ(ret_domain_missing(money), 0);
    EXPECT_EQ(ret_domain_sequence_id(money), DB::kVariable);
    ASSERT_NE(ret_domain_rule(money), nullptr);
    EXPECT_EQ(ret_object_id(ret_domain_rule(money)), DB::kDomainRule);
    ASSERT_NE(ret_domain_default(money), nullptr);
    EXPECT_EQ(ret_object_id(ret_domain_default(money)), DB::kDomainDefault);

    // The order answer is optional: a caller that does not want it passes null. The same property
    // is read from the record further down.
    const uint8_t* point = get_domain_ptr(entry_, DB::kPoint, &components, nullptr);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(components, 2);
    EXPECT_EQ(ret_domain_order_appl(point), 0);
    EXPECT_EQ(ret_domain_arith_appl(point), 0);
    EXPECT_EQ(ret_domain_missing(point), 1);
    EXPECT_EQ(ret_domain_rule(point), nullptr);
    EXPECT_EQ(ret_domain_default(point), nullptr);
    TypeWord type = 0;
    // A component is described either by a type or by a domain. Component 0 has its own type, so
    // the type is filled in and the result is null. Component 1 is the nested domain money, and
    // the result is the very record that get_domain_ptr gave.
    EXPECT_EQ(get_comp_info(point, 0, &type), nullptr);
    EXPECT_EQ(type, DB::kInt2);
    EXPECT_EQ(get_comp_info(point, 1, &type), money) << "a nested domain";

    // ret_column_domain gives null for a column without a domain. Passed on to these functions,
    // that null reads as orderable, fit for arithmetic and allowing nulls.
    EXPECT_EQ(ret_domain_order_appl(nullptr), 1);
    EXPECT_EQ(ret_domain_arith_appl(nullptr), 1);
    EXPECT_EQ(ret_domain_missing(nullptr), 1);
}

TEST_F(DictionaryAccessors, tables_give_rule_keys_and_primary_column) {
    const uint8_t* table = get_object_ptr(entry_, DB::kTable);
    ASSERT_NE(ret_table_rule(table), nullptr);
    EXPECT_EQ(ret_object_id(ret_table_rule(table)), DB::kTableRule);
    EXPECT_EQ(ret_table_rule(get_object_ptr(entry_, DB::kKeyless)), nullptr);
    EXPECT_EQ(ret_primary_key(table), DB::kPrimary);
    EXPECT_EQ(ret_primary_key(get_object_ptr(entry_, DB::kKeyless)), 0u);
    // The second argument is the key's column and the third its kind, 0 for primary and 1 for
    // candidate. Column 1 with kind 1 finds key 21, column 1 with kind 0 finds nothing, and column
    // 256 with kind 0 finds key 20.
    ASSERT_NE(ret_key_ptr(table, 1, 1, 2), nullptr);
    EXPECT_EQ(ret_object_id(ret_key_ptr(table, 1, 1, 2)), DB::kCandidate);
    EXPECT_EQ(ret_key_ptr(table, 1, 0, 2), nullptr) << "column 1 carries no primary key";
    EXPECT_EQ(ret_object_id(ret_key_ptr(table, 256, 0, 0)), DB::kPrimary);
    // Key column 256 is the first extra description, after the six columns.
    const uint8_t* primary_column = ret_primary_column_ptr(entry_, DB::kTable);
    ASSERT_NE(primary_column, nullptr);
    EXPECT_STREQ(ret_column_name(primary_column), "c");
    EXPECT_EQ(ret_primary_column_ptr(entry_, DB::kKeyless), nullptr);
}

// Without a selected list the block holds the column numbers of the primary key; with a list it
// holds the position of each key column in that list, counted from 0. A composite key column is
// first broken up into its components.
TEST_F(DictionaryAccessors, primary_key_blocks_and_their_errors) {
    struct Case {
        const char* name;
        uint32_t table;
        std::vector<int16_t> selected;  // empty: none given
        std::vector<uint16_t> entries;  // empty: an error
        int16_t error;
        const char* item;
    };
    // For the second row the key columns are 4, 5 and 6 and the list is 6, 1, 4, 5: 4 stands at
    // position 2, 5 at 3 and 6 at 0. In the fourth row the list 4, 6 lacks column 5, so the error
    // names y.
    const Case cases[] = {
        {"a composite key column gives its three ids", DB::kTable, {}, {4, 5, 6}, 0, ""},
        {"positions in a selected list", DB::kTable, {6, 1, 4, 5}, {2, 3, 0}, 0, ""},
        {"a simple key column", DB::kKeyed, {}, {1}, 0, ""},
        {"a key column missing from the list", DB::kTable, {4, 6}, {}, kUpdateKeyMissing, "y"},
        {"no primary key", DB::kKeyless, {}, {}, kUpdateNeedsPrimaryKey, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error stays in global_session until it is cleared. Without this, the check for error
        // 0 on a good row would depend on which row ran before it.
        clear_error();
        PrimaryKeyBlock* block =
            dd_primary_key(entry_, c.table, static_cast<int>(c.selected.size()),
                           c.selected.empty() ? nullptr : c.selected.data());
        // A key block holds at least one column in each good row, so an empty list is free to mark
        // the rows that must fail.
        if (c.entries.empty()) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(global_session.error, c.error);
            EXPECT_STREQ(global_session.item1, c.item);
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->link, 0u);
        ASSERT_EQ(block->count, c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(key_entries(block)[i], c.entries[i]);
        EXPECT_EQ(global_session.error, 0);
        // The block belongs to the caller, who releases it with free_memory.
        free_memory(block);
    }
}

TEST_F(DictionaryAccessors, column_descriptions_with_and_without_result_entries) {
    uint32_t row_length = 0;
    int32_t count = 0;
    ColumnDescriptor* bare = get_column_descriptions(entry_, DB::kTable, &row_length, &count, nullptr);
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(count, 6);
    // m and p get the types of their domains: INTEGER from money and SMALLINT from the first
    // component of point. Composite c has no entry of its own, since x, y and z are already among
    // the six.
    const TypeWord types[] = {DB::kInt4, DB::kInt4, DB::kInt2, DB::kInt2, DB::kInt2, DB::kInt2};
    std::vector<ColumnDescriptor> expected(6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bare[i].type, types[i]);
        EXPECT_STREQ(bare[i].name, "") << "names only with result entries";
        expected[i].type = types[i];
    }
    // calc_offsets returns the row length and also fills in the offsets of expected, so it has to
    // run before the loop below compares them.
    EXPECT_EQ(row_length, calc_offsets(6, expected.data()));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bare[i].value_offset, expected[i].value_offset);
        EXPECT_EQ(bare[i].null_offset, expected[i].null_offset);
    }
    free_memory(bare);

    // One entry for each of the six columns. Passing the array also makes the call fill in names,
    // the table name as qualifier, and the domain of each column that has one.
    QuerySupportEntry entries[6] = {};
    ColumnDescriptor* full = get_column_descriptions(entry_, DB::kTable, &row_length, &count, entries);
    ASSERT_NE(full, nullptr);
    EXPECT_STREQ(full[1].name, "m");
    EXPECT_STREQ(full[1].qualifier, "t");
    EXPECT_STREQ(ret_object_name(entries[1].domain), "money");
    EXPECT_STREQ(ret_object_name(entries[2].domain), "point");
    EXPECT_EQ(entries[0].domain, nullptr);
    free_memory(full);
}

// The layout kept with the dictionary answers as get_column_descriptions does, and a
// definition changed under it (a column added, a column's type changed in place, as a
// dictionary loaded again at the same address would have it) is seen by the next call.
TEST_F(DictionaryAccessors, a_kept_row_layout_follows_the_definition) {
    // Compares the kept layout of a table with one computed afresh. An ASSERT inside the lambda
    // leaves only the lambda, so the test goes on with its next step; the text in when tells the
    // steps apart.
    const auto expect_layout = [&](uint32_t table, const char* when) {
        uint32_t fresh_length = 0, kept_length = 0;
        int32_t fresh_count = 0, kept_count = 0;
        ColumnDescriptor* fresh = get_column_descriptions(entry_, table, &fresh_length, &fresh_count, nullptr);
        const ColumnDescriptor* kept = kept_column_descriptions(entry_, table, &kept_length, &kept_count);
        ASSERT_NE(fresh, nullptr) << when;
        ASSERT_NE(kept, nullptr) << when;
        EXPECT_EQ(kept_count, fresh_count) << when;
        EXPECT_EQ(kept_length, fresh_length) << when;
        // The smaller count limits the loop, so that when the counts differ, which is reported
        // above, neither array is read past its end.
        for (int32_t i = 0; i < std::min(kept_count, fresh_count); ++i) {
            EXPECT_EQ(kept[i].type, fresh[i].type) << when << ", column " << i;
            EXPECT_EQ(kept[i].value_offset, fresh[i].value_offset) << when << ", column " << i;
            EXPECT_EQ(kept[i].null_offset, fresh[i].null_offset) << when << ", column " << i;
        }
        // Only the fresh array is the caller's to free. The kept one stays with the dictionary.
        free_memory(fresh);
    };
    expect_layout(DB::kTable, "first");
    // Asking for w between two calls for t would show an answer that was kept for one table and
    // given for another.
    expect_layout(DB::kKeyless, "another table");
    expect_layout(DB::kTable, "kept");

    MemoryDictionary* m = dd::entry_dictionary(entry_);  // the installed copy the accessors read
    const DicAddress w = find_obj_by_ID(m, dic::kKindTable, 7);
    // The first word of the columns array is the address of q, the only column of w. The record is
    // used again both in the new column list and for the type change.
    const DicAddress q = dic_field32(m, dic_field32(m, w, dic::kTabColumns), 0);
    // columns_of lays down new arrays and points w at them, so the column count and the address of
    // the list change while the record of q stays the same.
    AccessorDatabase::columns_of(m, w, {q, AccessorDatabase::column(m, "r", 2, DB::kInt2, 0, 1)}, {});
    expect_layout(DB::kKeyless, "a column added");
    uint32_t length = 0;
    int32_t count = 0;
    // Comparing kept with fresh would pass if both missed the new column. The count of 2, for q
    // and r, rules that out.
    EXPECT_NE(kept_column_descriptions(entry_, DB::kKeyless, &length, &count), nullptr);
    EXPECT_EQ(count, 2);
    // q from INTEGER to SMALLINT: r moves up to the same columns' places.
    dic_set_field32(m, q, dic::kColType + dic::kCompTypeWord, DB::kInt2);
    expect_layout(DB::kKeyless, "a type changed in place");
    // As with the count before, the type is checked by its value, because fresh and kept could
    // agree on the old one.
    const ColumnDescriptor* kept = kept_column_descriptions(entry_, DB::kKeyless, &length, &count);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept[0].type, DB::kInt2);
}

TEST_F(DictionaryAccessors, a_failing_column_lookup_is_logged_with_its_assertion) {
    TempInstall install;
    ASSERT_EQ(reset_logging(install.path("protocol.log").c_str(), kLogError), 1);
    EXPECT_EQ(get_column_description(entry_, DB::kTable, 77), nullptr);
    set_logging_stat(nullptr, kLogError);
    // The log quotes the failed condition word for word, so a change to the names or spacing in
    // that condition has to be made here too.
    EXPECT_NE(install.read_file("protocol.log")
                  .find("Assertion failed: dd_describe(database, id, &column_desc) == SQL_OK"),
              std::string::npos)
        << install.read_file("protocol.log");
}

TEST_F(DictionaryAccessors, a_variable_gives_its_type_and_settings) {
    TypeWord type = 0;
    int16_t setting = 0;
    uint8_t flag = 0;
    // The kind is stored as the bytes of Seq. Read low byte first, S (0x53) and e (0x65) make the
    // setting 0x6553, and the third byte, q, is the flag.
    ASSERT_EQ(get_variable_info(entry_, DB::kVariable, &type, &setting, &flag), 0);
    EXPECT_EQ(type, DB::kInt4);
    // The two fields ahead of the TypeWord, here the variable's kind "Seq".
    EXPECT_EQ(setting, static_cast<int16_t>('S' | ('e' << 8)));
    EXPECT_EQ(flag, 'q');
    EXPECT_NE(get_variable_info(entry_, dic::object_word(dic::kKindVariable, 99), &type, &setting, &flag), 0);
}

// The stored tree projects t.a and t.x + 1, yet the result columns are called x and y with
// qualifier v: names come from the view, not from the table beneath it. The second item is an
// operator node, which makes it the one computed item.
TEST_F(DictionaryAccessors, a_view_query_is_built_from_its_stored_tree_with_its_description) {
    QueryHeader* q = view_query_spec(entry_, DB::kView);
    ASSERT_NE(q, nullptr) << global_session.error;
    ASSERT_EQ(q->table_count, 1);
    EXPECT_EQ(q->tables[0].object_word, DB::kTable);
    ASSERT_EQ(q->root->kind, kRelProject);
    auto* project = as<ProjectNode>(q->root);
    ASSERT_EQ(project->count, 2);
    EXPECT_EQ(project->specs[1].value->kind, kExprOperator);
    QuerySupport* s = q->support;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->composite_domain, nullptr);
    EXPECT_EQ(s->nested_count, 0);
    EXPECT_EQ(s->computed_count, 1);
    ASSERT_EQ(s->item_count, 2);
    EXPECT_STREQ(s->descriptors[0].name, "x");
    EXPECT_STREQ(s->descriptors[1].qualifier, "v");
    EXPECT_EQ(s->descriptors[1].type, DB::kInt4);
    ColumnDescriptor layout[2] = {};
    layout[0].type = layout[1].type = DB::kInt4;
    // calc_offsets fills in the offsets of layout while it works out the row length, so this line
    // must come before the one that reads layout[1].
    EXPECT_EQ(s->row_length, calc_offsets(2, layout));
    EXPECT_EQ(s->descriptors[1].value_offset, layout[1].value_offset);
    // The pair {0, 1} stands for column 1 of table 0, which is t.a. A computed item has no table
    // and is given as -1 with its own number, so t.x + 1 is {-1, 1}.
    EXPECT_EQ(s->entries[0].column, (ColumnReference{0, 1}));
    EXPECT_EQ(s->entries[1].column, (ColumnReference{-1, 1}));
    free_client_query(q);
}

TEST_F(DictionaryAccessors, a_damaged_view_tree_builds_nothing) {
    // The view's query field names the table's record: no tree there.
    MemoryDictionary* d = dd::entry_dictionary(entry_);
    const uint8_t* view = get_object_ptr(entry_, DB::kView);
    const uint8_t* table = get_object_ptr(entry_, DB::kTable);
    // The accessors give const pointers into the block. Subtracting the start of the block turns
    // them into offsets, through which the field can be written and the table's address formed.
    store_le32(d->block + (view - d->block) + dic::kViewQuery,
               dic_address(static_cast<size_t>(table - d->block)));
    EXPECT_EQ(view_query_spec(entry_, DB::kView), nullptr);
    // Which of the two errors is raised depends on what the bytes of a table record look like when
    // read as a tree node, so either one passes.
    EXPECT_TRUE(global_session.error == kQueryStructureBad ||
                global_session.error == kQueryStructureUnknown)
        << global_session.error;
    // Clears the error of the damaged tree, so that the non-zero error below can only come from
    // the view that does not exist.
    clear_error();
    EXPECT_EQ(view_query_spec(entry_, dic::object_word(dic::kKindView, 99)), nullptr);
    EXPECT_NE(global_session.error, 0);
}

}  // namespace
}  // namespace qx::test
