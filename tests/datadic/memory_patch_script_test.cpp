// Load equals patching: a script of definitions on the model database, each written
// into the dictionary tables as its executor writes it and applied by dd_update_memory
// to the data server's dictionary and, through the fake network, to a remote client's
// copy; after every step a fresh load equals both. Statements that have an executor
// (RENAME, COMMENT) run through the data server's dispatch instead.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "datadic/ddl/ddl_answers.h"
#include "datadic/ddl/ddl_dispatch.h"
#include "datadic/ddl/dictionary_request.h"
#include "query/tree/node_storage.h"
#include "tests/datadic/patch_fixture.h"
#include "tests/datadic/rule_answers.h"
#include "tests/datadic/stored_tree_images.h"
#include "values/conversion_control.h"
#include "values/unicode/collation.h"

namespace qx::test {
namespace {

// Compares two ways to the same dictionary: loading it from the catalogue rows and patching it
// statement by statement. Each helper describes one definition twice, as rows and as a statement,
// and applies the statement; the two descriptions have to agree field by field or the next
// comparison fails. The long test chains the helpers, so each step builds on the objects and ids
// left by earlier ones. Rows of data are also checked against the rules of both dictionaries. A
// second fixture covers how rules are prepared, with the server's collation sequence under the
// test's control.
const TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
const TypeWord kText20 = make_type_word(kTypeVarchar, 0, 20);
const TypeWord kText34 = make_type_word(kTypeVarchar, 0, 34);
constexpr int32_t kModel = kModelDatabaseId;
// A row keeps this base in front of its tree so that a load can tell how far to move the
// addresses. The tree in a statement is built for its position there instead, so one tree is
// written out twice with different addresses.
constexpr uint32_t kStoredBase = 0x00500000;  // the address rows' trees were stored with

bool row_is(dd::CatalogueRow* r, int column, int32_t value) { return dd::get_int(r, column) == value; }

// Views and rules load and patch through comms' walker.
class PatchScriptTest : public WalkerPatchFixture {
  public:
    // CREATE DOMAIN: a simple one (no components) or a composite one of
    // (source, TypeWord or domain id) parts.
    struct Part {
        int16_t source;
        // A type word for a built-in part, or the plain id of a domain for a domain part. The
        // statement needs that id turned into an object word, while the row takes it as it is.
        uint32_t value;
    };
    // A composite domain passes 0 as its type, since its parts carry the types. The three flags
    // stand in a different order in the row (nulls, arithmetic, ordered) and in the statement
    // (ordered, nulls, arithmetic), so take care when changing either side.
    void create_domain(int32_t id, const char* name, const std::vector<Part>& parts, TypeWord type,
                       int nulls, int ordered, int arithmetic, int32_t sequence = 0) {
        add_row(kModel, kSysDomains, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Dom");
            dd::put_int(r, 2, id);
            dd::put_int(r, 3, 0);
            dd::put_int(r, 5, static_cast<int32_t>(parts.size()));
            dd::put_int(r, 6, internal_to_cl1_type(type));
            dd::put_int(r, 7, 0);
            dd::put_int(r, 8, internal_type_cl1_size(type));
            dd::put_int(r, 9, nulls);
            dd::put_int(r, 10, arithmetic);
            dd::put_int(r, 11, ordered);
            // Without a sequence the column is left unset in the row, while the statement holds 0
            // in the matching field.
            if (sequence != 0) dd::put_int(r, 13, sequence);
        });
        for (size_t i = 0; i < parts.size(); ++i) {
            add_row(kModel, kSysDomainComps, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Dom");
                dd::put_int(r, 2, id);
                // Part numbers in the rows start at 1, while the loop and the statement's offsets
                // start at 0.
                dd::put_int(r, 3, static_cast<int32_t>(i + 1));
                if (parts[i].source == dic::kSourceDomain) {
                    dd::put_int(r, 8, static_cast<int32_t>(parts[i].value));
                    // A part taken from a domain records only that domain's id, and its type
                    // columns stay unset.
                    return;
                }
                dd::put_int(r, 4, internal_to_cl1_type(parts[i].value));
                dd::put_int(r, 5, 0);
                dd::put_int(r, 6, internal_type_cl1_size(parts[i].value));
            });
        }
        add_object("Dom", id, name);
        StatementBytes s(kStmtCreateDomain);
        s.create(kModel, name).u8(72, parts.empty() ? 1 : 0).u8(74, static_cast<uint8_t>(ordered));
        s.u8(75, static_cast<uint8_t>(nulls)).u8(76, static_cast<uint8_t>(arithmetic));
        s.u16(78, static_cast<uint16_t>(parts.size()));
        s.u32(80, sequence == 0 ? 0 : word(dic::kKindVariable, static_cast<uint32_t>(sequence)));
        // A simple domain announces zero components and still carries one entry, its own built-in
        // type, at the place where a composite domain's first part would be.
        if (parts.empty()) s.u16(84, dic::kSourceBuiltIn).u32(88, type);
        for (size_t i = 0; i < parts.size(); ++i) {
            const uint32_t v = parts[i].source == dic::kSourceDomain
                                   ? word(dic::kKindDomain, parts[i].value)
                                   : parts[i].value;
            // Each part takes 8 bytes. For "Pair" the integer part has its source at 84 and its
            // type at 88; the part of domain 300 has its source at 92 and its object word at 96.
            s.u16(84 + 8 * i, static_cast<uint16_t>(parts[i].source)).u32(88 + 8 * i, v);
        }
        apply(s.done(), addition_answer(static_cast<uint32_t>(id)));
    }
    void create_variable(int32_t id, const char* name, const char* kind, const std::string& value) {
        // An empty value becomes a null value in the row and a length of zero in the statement.
        add_variable(id, kind, value.empty() ? nullptr : value.c_str(), kText34);
        add_object("Var", id, name);
        StatementBytes s(kStmtCreateVariable, 88 + 512);
        s.create(kModel, name).u32(72, kText34).bytes(76, kind, 3);
        // A "Seq" value starts directly at offset 88 with no length. The other kinds put a 16-bit
        // length there and the text at offset 90. The body of 88 + 512 bytes leaves room for
        // either form.
        if (std::string(kind) == "Seq") {
            s.bytes(88, value.data(), value.size());
        } else {
            s.u16(88, static_cast<uint16_t>(value.size())).bytes(90, value.data(), value.size());
        }
        apply(s.done(), addition_answer(static_cast<uint32_t>(id)));
    }
    // A column on a domain stores the domain's id and a type of 0; a built-in one does the
    // reverse. The list in `all` tells how components are given: when it is filled they are
    // positions in it, and when it is empty they are column numbers already.
    void write_column(int32_t table, const Column& c, const std::vector<Column>& all) {
        add_column(table, c.number, c.name, c.source == dic::kSourceDomain ? 0 : c.type,
                   c.source == dic::kSourceDomain ? static_cast<int32_t>(c.type) : 0,
                   static_cast<int32_t>(c.components.size()), c.nulls);
        for (size_t p = 0; p < c.components.size(); ++p) {
            add_row(kModel, kSysColumnComps, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Tab");
                dd::put_int(r, 2, table);
                dd::put_int(r, 3, c.number);
                dd::put_int(r, 4, static_cast<int32_t>(p + 1));
                // Turns a position into a column number where needed. The components {0, 2} of
                // "pair" in Orders become 1 and 3, the numbers of a and c.
                dd::put_int(r, 7, all.empty() ? c.components[p] : all[static_cast<size_t>(c.components[p])].number);
            });
        }
    }
    void create_table(int32_t id, const char* name, const char* file, const std::vector<Column>& columns) {
        int32_t plain = 0;
        // The table's row keeps simple and compound columns as separate counts. The six columns of
        // Orders give 4 and 2.
        for (const Column& c : columns) plain += c.components.empty() ? 1 : 0;
        add_row(kModel, kSysTables, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Tab");
            dd::put_int(r, 2, id);
            dd::put_int(r, 3, plain);
            dd::put_int(r, 4, static_cast<int32_t>(columns.size()) - plain);
            dd::put_text(r, 5, file);
        });
        add_object("Tab", id, name);
        for (const Column& c : columns) write_column(id, c, columns);
        // The statement does not carry the file name; it arrives in the server's answer, as the id
        // does, and must equal the one in the table's row.
        apply(create_table_statement(kModel, name, columns), addition_answer(static_cast<uint32_t>(id), file));
    }
    // ALTER TABLE ADD: components are column numbers here.
    void add_table_column(int32_t table, const Column& c) {
        const bool simple = c.components.empty();
        change_rows(kSysTables, [&](dd::CatalogueRow* r) { return row_is(r, 2, table); },
                    [&](dd::CatalogueRow* r) {
                        // Raises the count that fits the new column: column 3 of the row counts
                        // simple columns and column 4 compound ones.
                        const int column = simple ? 3 : 4;
                        dd::put_int(r, column, dd::get_int(r, column) + 1);
                    });
        // The empty list makes write_column take the components as column numbers, the same form
        // that the statement below uses.
        write_column(table, c, {});
        StatementBytes s(kStmtAlterTable);
        s.u32(0, kModel).u32(4, word(dic::kKindTable, static_cast<uint32_t>(table))).u16(8, 0);
        // The statement holds no number for the new column, so the patch has to work it out. The
        // caller's number goes into the row and must be the next free one of its sort, such as 5
        // after 1 to 4, or 258 after 256 and 257.
        s.name(16, c.name).u16(48, static_cast<uint16_t>(c.source)).u32(52, descriptor_type(c));
        s.u16(56, static_cast<uint16_t>(c.nulls)).u16(58, static_cast<uint16_t>(c.components.size()));
        for (size_t i = 0; i < c.components.size(); ++i) {
            s.u16(60 + 2 * i, static_cast<uint16_t>(c.components[i]));
        }
        apply(s.done());
    }
    void rename_column(int32_t table, int16_t number, const char* name) {
        // Column numbers repeat from table to table, so a row is picked by table id and number
        // together.
        change_rows(kSysColumns,
                    [&](dd::CatalogueRow* r) { return row_is(r, 2, table) && row_is(r, 3, number); },
                    [&](dd::CatalogueRow* r) { dd::put_text(r, 4, name); });
        StatementBytes s(kStmtAlterTable);
        s.u32(0, kModel).u32(4, word(dic::kKindTable, static_cast<uint32_t>(table))).u16(8, 2);
        // Alteration 2 puts the column number at offset 12 and the new name at 14, whereas adding
        // a column has its name at 16.
        s.u16(12, static_cast<uint16_t>(number)).name(14, name);
        apply(s.done());
    }
    void create_key(int32_t id, const char* name, int32_t table, int32_t column, const char* kind,
                    const std::vector<int32_t>& references = {}) {
        add_row(kModel, kSysKeys, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Key");
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, "Tab");
            dd::put_int(r, 4, table);
            dd::put_int(r, 5, column);
            dd::put_text(r, 6, kind);
            dd::put_int(r, 7, static_cast<int32_t>(references.size()));
            dd::put_text(r, 8, "Casc");
            dd::put_text(r, 9, "Null");
        });
        // One row for each referenced table, numbered from 1 in the order given. The statement
        // gets the same list, so the order has to be kept in both.
        for (size_t i = 0; i < references.size(); ++i) {
            add_row(kModel, kSysReferences, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Key");
                dd::put_int(r, 2, id);
                dd::put_int(r, 3, static_cast<int32_t>(i + 1));
                dd::put_text(r, 4, "Tab");
                dd::put_int(r, 5, references[i]);
            });
        }
        add_object("Key", id, name);
        // The row names the kind by letter and the statement by number: P is 0, C is 1, and any
        // other letter counts as a foreign key, 2.
        const int16_t type = kind[0] == 'P' ? 0 : kind[0] == 'C' ? 1 : 2;
        apply(create_key_statement(kModel, name, table, column, type, references),
              addition_answer(static_cast<uint32_t>(id)));
    }
    // CREATE DEFAULT: on a column (table, column) or a domain (column 0); kind "L" with a
    // literal of the owner's TypeWord, "S" with a counter, "U" without a value.
    void create_default(int32_t id, const char* name, int32_t owner, int32_t column, const char* kind,
                        TypeWord type, const std::vector<uint8_t>& literal = {}) {
        // A text literal is preceded by its length and an integer one is not. "abc" puts 3 at
        // offset 96 and its letters from 98, while the four bytes of an integer start at 96.
        const bool counted = type_code(type) == kTypeVarchar;
        add_row(kModel, kSysDefaults, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Def");
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, column != 0 ? "Tab" : "Dom");
            dd::put_int(r, 4, owner);
            // A default on a domain leaves the column number unset in the row; the statement holds
            // 0 for it.
            if (column != 0) dd::put_int(r, 5, column);
            dd::put_text(r, 7, kind);
            if (!literal.empty()) dd::put_bytes(r, 8, literal.data(), literal.size());
            dd::put_int(r, 10, 9);
        });
        add_object("Def", id, name);
        // Kind L becomes 4, S becomes 3 and anything else 1. Only kind 3 names variable 9 in the
        // statement, although the row holds 9 for the other kinds too.
        const int16_t default_kind = kind[0] == 'L' ? 4 : kind[0] == 'S' ? 3 : 1;
        StatementBytes s(kStmtCreateDefault, 98 + literal.size());
        s.create(kModel, name).u32(72, type).u16(76, column != 0 ? 1 : 0).u16(78, static_cast<uint16_t>(default_kind));
        s.u32(80, word(column != 0 ? dic::kKindTable : dic::kKindDomain, static_cast<uint32_t>(owner)));
        s.u16(84, static_cast<uint16_t>(column));
        if (default_kind == 3) s.u32(92, word(dic::kKindVariable, 9));
        if (counted) s.u16(96, static_cast<uint16_t>(literal.size()));
        if (!literal.empty()) s.bytes(counted ? 98 : 96, literal.data(), literal.size());
        apply(s.done(), addition_answer(static_cast<uint32_t>(id)));
    }
    // The order of the columns is part of the index and may differ from the table's. For {2, 1}
    // the statement holds 2 at offset 86 and 1 at 88, and the rows number them 1 and 2 in that
    // same order.
    void create_index(int32_t id, const char* name, int32_t table, const std::vector<int16_t>& columns,
                      bool text = false) {
        add_row(kModel, kSysIndices, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Ind");
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, "Tab");
            dd::put_int(r, 4, table);
            dd::put_int(r, 5, static_cast<int32_t>(columns.size()));
            dd::put_text(r, 6, text ? "Txt" : "Dup");
            for (int c = 7; c <= 18; ++c) dd::put_int(r, c, 0);
        });
        for (size_t i = 0; i < columns.size(); ++i) {
            add_row(kModel, kSysIndexComps, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Ind");
                dd::put_int(r, 2, id);
                dd::put_int(r, 3, static_cast<int32_t>(i + 1));
                dd::put_text(r, 4, "Tab");
                dd::put_int(r, 5, table);
                dd::put_int(r, 6, columns[i]);
            });
        }
        add_object("Ind", id, name);
        StatementBytes s(kStmtCreateIndex, 86 + 2 * columns.size());
        // Byte 72 is 1 for an index on a table's columns and 0 for one given by a domain. Byte 75
        // marks a text index with 2, where the row says "Txt".
        s.create(kModel, name).u8(72, 1).u8(75, text ? 2 : 0);
        s.u32(80, word(dic::kKindTable, static_cast<uint32_t>(table))).u16(84, static_cast<uint16_t>(columns.size()));
        for (size_t i = 0; i < columns.size(); ++i) s.u16(86 + 2 * i, static_cast<uint16_t>(columns[i]));
        apply(s.done(), addition_answer(static_cast<uint32_t>(id)));
    }
    // An index given by a domain: no table, its target the domain's ObjectWord.
    void create_domain_index(int32_t id, const char* name, int32_t domain) {
        // No component rows are written and the count is 0, since the domain alone describes the
        // index. In the statement the target stands at offset 76, not at 80 where a table would
        // be.
        add_row(kModel, kSysIndices, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Ind");
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, "Dom");
            dd::put_int(r, 4, domain);
            dd::put_int(r, 5, 0);
            dd::put_text(r, 6, "Dup");
            for (int c = 7; c <= 18; ++c) dd::put_int(r, c, 0);
        });
        add_object("Ind", id, name);
        StatementBytes s(kStmtCreateIndex);
        s.create(kModel, name).u8(72, 0).u32(76, word(dic::kKindDomain, static_cast<uint32_t>(domain)));
        apply(s.done(), addition_answer(static_cast<uint32_t>(id)));
    }
    // CREATE RULE on a table or a domain: column 1 of the owner equals `value`.
    void create_rule(int32_t id, const char* name, bool on_table, int32_t owner, int32_t value) {
        apply(rule_statement(id, name, on_table, owner, column_equals(value)),
              addition_answer(static_cast<uint32_t>(id)));
    }
    // CREATE RULE with the given tree, on the data server alone: its result.
    Result32 server_rule(int32_t id, bool on_table, int32_t owner, ExpressionNode* tree) {
        const std::string name = "Checked" + std::to_string(id);
        // Building the statement also writes the rule's rows, so they remain even if the patch is
        // refused. A later load therefore meets the same rule, which expect_refused depends on.
        std::vector<uint8_t> statement = rule_statement(id, name.c_str(), on_table, owner, tree);
        std::vector<uint8_t> answer = addition_answer(static_cast<uint32_t>(id));
        answer[22] = 20;
        int32_t counter = 0;
        return dd::dd_update_memory(&counter, server_, statement.data(), statement.size(), answer.data(),
                                    answer.size());
    }
    // The SysRules and SysObjects rows of a rule (the tree stored as its executor
    // stores it) and its statement; the tree is released.
    std::vector<uint8_t> rule_statement(int32_t id, const char* name, bool on_table, int32_t owner,
                                        ExpressionNode* rule) {
        // The stored form is the 4-byte base followed by the tree laid out for that base.
        std::vector<uint8_t> image(4);
        store_le32(image.data(), kStoredBase);
        const std::vector<uint8_t> stored = expression_image(rule, kStoredBase);
        image.insert(image.end(), stored.begin(), stored.end());
        add_row(kModel, kSysRules, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Rul");
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, on_table ? "Tab" : "Dom");
            dd::put_int(r, 4, owner);
            dd::put_bytes(r, 6, image.data(), image.size());
        });
        add_object("Rule", id, name);
        StatementBytes s(kStmtCreateRule);
        s.create(kModel, name).u16(72, on_table ? 1 : 0);
        s.u32(76, word(on_table ? dic::kKindTable : dic::kKindDomain, static_cast<uint32_t>(owner)));
        // The tree is laid out for the position its record is about to get. Nothing else may be
        // recorded between next_record and the record call, or the addresses inside the tree would
        // be off.
        const std::vector<uint8_t> tree = expression_image(rule, s.next_record(8));
        s.u32(80, static_cast<uint32_t>(tree.size())).u32(84, s.record(tree));
        // Safe to release only here, after both images have been made. The caller gives up the
        // tree by passing it in.
        release_expression_tree(rule);
        return s.done();
    }
    // CREATE VIEW of the rows of `table` whose column 1 is 4, with simple columns (a
    // TypeWord or a domain); each column's definition word is (number, 16 * number).
    void create_view(int32_t id, const char* name, int32_t table, const std::vector<Column>& columns) {
        // The query is built once and laid out twice, for the row and for the statement, and is
        // released after the second image.
        QueryHeader* query = restricted_query(static_cast<uint32_t>(kModel), static_cast<uint32_t>(table));
        std::vector<uint8_t> pairs;
        for (const Column& c : columns) {
            // Each pair is two 16-bit values with the low byte first: column 2 gives 2, 0, 32, 0.
            // The product is cut to one byte, so column numbers have to stay below 16.
            pairs.insert(pairs.end(), {static_cast<uint8_t>(c.number), 0, static_cast<uint8_t>(16 * c.number), 0});
        }
        constexpr uint16_t kValue = 7;
        std::vector<uint8_t> image = pairs;
        // The row's image is the pairs, a 16-bit value, the 4-byte base and then the tree. With
        // two columns the pairs fill bytes 0 to 7, the value is at 8, the base at 10 and the tree
        // starts at 14.
        image.resize(pairs.size() + 6);
        store_le16(&image[pairs.size()], kValue);
        store_le32(&image[pairs.size() + 2], kStoredBase);
        const std::vector<uint8_t> stored = query_image(query, kStoredBase);
        image.insert(image.end(), stored.begin(), stored.end());
        add_row(kModel, kSysViews, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "View");
            dd::put_int(r, 2, id);
            dd::put_int(r, 3, static_cast<int32_t>(columns.size()));
            dd::put_int(r, 4, 0);
            dd::put_int(r, 6, 1);
            dd::put_bytes(r, 8, image.data(), image.size());
            // These four columns get different values, and the statement has no counterpart for
            // them.
            for (int statistic = 10; statistic <= 13; ++statistic) dd::put_int(r, statistic, statistic);
        });
        add_object("View", id, name);
        for (const Column& c : columns) {
            const bool domain = c.source == dic::kSourceDomain;
            // View columns share a catalogue table with table columns and are told apart by the
            // "View" mark and the id.
            add_column(id, c.number, c.name, domain ? 0 : c.type, domain ? static_cast<int32_t>(c.type) : 0, 0,
                       c.nulls, "View");
        }
        StatementBytes s(kStmtCreateView);
        s.create(kModel, name).u16(72, 1).u16(88, kValue).u16(90, static_cast<uint16_t>(columns.size()));
        const std::vector<uint8_t> tree = query_image(query, s.next_record(8));
        // The tree has to be the first record added after next_record. The chained calls run from
        // left to right since C++17, so the tree is recorded before the pairs; swapping the two
        // would shift it away from the addresses it was built for.
        s.u32(76, static_cast<uint32_t>(tree.size())).u32(80, s.record(tree)).u32(92, s.record(pairs));
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            // Each column's descriptor is a record of its own, and its position goes into the list
            // that starts at offset 96, 4 bytes for each column.
            s.u32(96 + 4 * i, s.record(column_descriptor(c.number, c.name, c.source, descriptor_type(c), c.nulls)));
        }
        release_query_tree(query);
        apply(s.done(), addition_answer(static_cast<uint32_t>(id)));
    }
    // Rows of Orders (a, b, c of the domain Positive; a and b make its primary key) and
    // of Lines (x, y of Positive) answer as expected, alike under the rules patched into
    // the data server's dictionary and under those of a fresh load (entered as another
    // database). Positive allows no NULL.
    void expect_rows_checked_alike(const std::vector<ResultCode>& orders, const std::vector<ResultCode>& lines) {
        constexpr int32_t kLoadedDatabase = 77;
        // Each row gives a, b and c. The values 7 and 9 are the ones the rules in the long test
        // ask of a and c, so each of the first three rows breaks at most one rule.
        const std::vector<std::vector<int32_t>> order_rows{
            {7, 0, 9}, {8, 0, 9}, {7, 0, 8}, {8, 0, kNullValue}, {7, 0, kNullValue}};
        const std::vector<std::vector<int32_t>> line_rows{{1, 9}, {1, 8}, {1, kNullValue}, {kNullValue, 9}};
        MemoryDictionary loaded{};
        ASSERT_EQ(load(&loaded), 0);
        // The fresh load is entered under a second database number so that both dictionaries can
        // be open at once and answer the same questions.
        ASSERT_EQ(dd::enter_open_dictionary(kLoadedDatabase, &loaded), 0);
        // The data server's statements read its own connection's dictionary.
        DictionaryConnection*& current = dd::dd_connections().current_connection;
        // The current connection is a shared global. The fatal assertions stand before the switch
        // and the checks after it do not return early, so the old connection is put back below.
        DictionaryConnection* const saved = current;
        current = server_;
        EXPECT_EQ(dd::find_memory_dd(kModel), server_dictionary());
        for (const int32_t database : {kModel, kLoadedDatabase}) {
            SCOPED_TRACE(database == kModel ? "patched" : "loaded");
            EXPECT_EQ(rule_answers(database, word(dic::kKindTable, 100), order_rows), orders);
            // After Lines has been dropped the caller passes an empty list and table 101 is not
            // asked about.
            if (!lines.empty()) {
                EXPECT_EQ(rule_answers(database, word(dic::kKindTable, 101), line_rows), lines);
            }
        }
        current = saved;
        // The dictionary is a local variable, so it leaves the list of open ones before its memory
        // is released and before it goes out of scope.
        dd::leave_open_dictionary(kLoadedDatabase);
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
    }
    // RENAME and COMMENT run through their executors.
    void rename(uint32_t kind, int32_t id, const char* name) {
        // No rows are changed here, because the executor writes the catalogue itself. That is why
        // these statements do not go through apply().
        execute(rename_statement(kModel, word(kind, static_cast<uint32_t>(id)), name));
    }
    void comment(uint32_t kind, int32_t id, int16_t column, const std::string& text) {
        StatementBytes s(kStmtComment);
        // The text's length stands at offset 8, the column at 12 and the text at 14. Column 0
        // means the object itself.
        s.u32(0, kModel).u32(4, word(kind, static_cast<uint32_t>(id))).u32(8, static_cast<uint32_t>(text.size()));
        s.u16(12, static_cast<uint16_t>(column)).bytes(14, text.data(), text.size());
        execute(s.done());
    }
    // DROP of one object: its rows go (`rows`: table and id column), then the patch.
    void drop(uint8_t code, uint32_t kind, int32_t id, const std::vector<std::pair<int, int>>& rows,
              int32_t work = 1) {
        // Removes only rows that carry the dropped object's own id. Whatever falls with it, such
        // as the default of a dropped domain, has to be deleted by the caller first.
        for (const auto& [table, column] : rows) {
            delete_rows(table, [&](dd::CatalogueRow* r) { return row_is(r, column, id); });
        }
        delete_rows(kSysObjects, [&](dd::CatalogueRow* r) { return row_is(r, 2, id); });
        // The last two arguments are the expected result and the expected work count, which is 2
        // for the drop that resets the counter.
        apply(drop_statement(code, kModel, word(kind, static_cast<uint32_t>(id))), {}, 0, work);
    }
};

// Ids are unique across kinds so that SysObjects rows are found by id alone.
TEST_F(PatchScriptTest, EveryDefinitionPatchedEqualsAFreshLoad) {
    // The label names the step in a failure message, since the comparison itself is the same each
    // time.
    const auto step = [this](const char* what) {
        SCOPED_TRACE(what);
        expect_load_equals_patched();
    };
    // The three numbers are nulls, ordered and arithmetic, so Positive refuses NULL. The later
    // checks of missing values in c and y rest on this.
    create_domain(300, "Positive", {}, kInt4, 0, 1, 1);
    create_domain(303, "Spare", {}, kText20, 1, 0, 0);
    step("simple domains");
    create_variable(601, "Collate", "Seq", "ZYXWVUTSRQPONMLKJIHGFEDCBA");
    step("Seq variable");
    // Comes after domain 300 and variable 601 because it refers to both: one as its second part,
    // the other as its sequence.
    create_domain(302, "Pair", {{dic::kSourceBuiltIn, kInt4}, {dic::kSourceDomain, 300}}, 0, 1, 0, 0, 601);
    step("composite domain with a Seq sequence");
    create_variable(603, "Charset", "Cha", "Latin1");
    create_variable(604, "Mine", "Usr", "");
    step("Cha and Usr variables");
    create_table(100, "Orders", "T100",
                 {{1, "a", 1, kInt4, 1, {}},
                  {2, "b", 1, kInt4, 1, {}},
                  {3, "c", 2, 300, 1, {}},
                  {4, "d", 1, kText20, 1, {}},
                  {256, "ab", 1, 0, 0, {0, 1}},
                  {257, "pair", 2, 302, 0, {0, 2}}});
    step("table with compound and domain-based columns");
    create_table(101, "Lines", "T101", {{1, "x", 1, kInt4, 1, {}}, {2, "y", 2, 300, 1, {}}});
    step("second table");
    // Column 5 joins the simple columns although 256 and 257 already exist, so the patch has to
    // place it ahead of the compound ones and keep their components right.
    add_table_column(100, {5, "e", 1, kInt4, 1, {}});
    step("add a plain column behind compound ones");
    add_table_column(100, {258, "ce", 1, 0, 0, {3, 5}});
    step("add a compound column");
    rename_column(100, 2, "zb_renamed_longer");
    step("rename a column");
    // The ids fall from 402 to 400 and the foreign key comes first, so the comparison covers an
    // order of creation that differs from the order of ids. One of the references is to Orders
    // itself.
    create_key(402, "OrdersF", 100, 1, "F", {101, 100});
    create_key(401, "OrdersC", 100, 3, "C");
    create_key(400, "OrdersKey", 100, 256, "P");
    step("foreign key of two references, candidate key, primary key on a compound column");
    // The literal is the integer 42 with its low byte first. Column 0 in the calls below means
    // that the default belongs to a domain.
    create_default(800, "AZero", 100, 1, "L", kInt4, {42, 0, 0, 0});
    create_default(801, "DText", 100, 4, "L", kText20, {'a', 'b', 'c'});
    create_default(802, "CNext", 300, 0, "S", kInt4);
    create_default(803, "XUser", 101, 1, "U", kInt4);
    create_default(804, "SpareUser", 303, 0, "U", kText20);
    step("literal, counted literal, serial and user defaults");
    // Without rules only the NULLs in columns of Positive are refused: c in the last two Orders
    // rows and y in the third Lines row. The NULL in x passes, because that column allows it.
    const std::vector<ResultCode> no_rules{0, 0, 0, kNullInNotNullColumn, kNullInNotNullColumn};
    expect_rows_checked_alike(no_rules, {0, 0, kNullInNotNullColumn, 0});
    // Lists b before a, so it covers the primary key's columns in the reverse order.
    create_index(500, "ByBA", 100, {2, 1});
    create_index(501, "ByText", 100, {4}, true);
    create_index(502, "ByC", 100, {3});
    create_domain_index(503, "ByDomain", 300);
    step("index covering a key, text index, index on a domain column, index of a domain");
    create_rule(900, "OrdersRule", true, 100, 7);
    create_rule(901, "PositiveRule", false, 300, 9);
    step("rules on a table and on a domain");
    // A row against the table's rule (a = 7) or its domain column's (c = 9) is
    // refused; the table's rule is checked before any column.
    const std::vector<ResultCode> both_rules{0, kRuleViolation, kRuleViolation, kRuleViolation, kNullInNotNullColumn};
    // The rows of Lines are judged by y alone: 9 passes, 8 breaks the rule, NULL is refused as
    // missing, and a NULL in x does not matter.
    const std::vector<ResultCode> domain_rule{0, kRuleViolation, kNullInNotNullColumn, 0};
    expect_rows_checked_alike(both_rules, domain_rule);
    create_view(700, "Fours", 100, {{1, "va", 1, kInt4, 0, {}}, {2, "vc", 2, 300, 1, {}}});
    step("view of a built-in and a domain-based column");
    rename(dic::kKindTable, 100, "OrdersRenamedToALongerName");
    rename(dic::kKindDomain, 300, "Pos");
    rename(dic::kKindKey, 401, "CandidateKeyLonger");
    rename(dic::kKindIndex, 502, "IdxC");
    rename(dic::kKindDefault, 800, "ZeroDefault");
    rename(dic::kKindVariable, 603, "Chars");
    rename(dic::kKindRule, 900, "OrdersRuleRenamed");
    rename(dic::kKindView, 700, "FoursRenamedToALongerName");
    step("renames of each kind");
    // The answers have to be the same as before the renames, since rules refer to their owners and
    // columns by id and number.
    expect_rows_checked_alike(both_rules, domain_rule);
    comment(dic::kKindTable, 100, 0, "every order");
    comment(dic::kKindTable, 100, 2, "a renamed column");
    comment(dic::kKindView, 700, 1, "a view column");
    comment(dic::kKindDomain, 300, 0, "positive numbers");
    step("comments change no dictionary");
    // The drops are counted across the test: one default, three indexes and one key make five.
    // Adding, removing or moving a drop changes which later one resets the counter and has to
    // expect a work count of 2.
    drop(kStmtDropDefault, dic::kKindDefault, 803, {{kSysDefaults, 2}});
    step("drop default");
    // Indexes go before the key they cover: dropping a key leaves an index's
    // uniqueness as it was.
    drop(kStmtDropIndex, dic::kKindIndex, 501, {{kSysIndices, 2}, {kSysIndexComps, 2}});
    drop(kStmtDropIndex, dic::kKindIndex, 502, {{kSysIndices, 2}, {kSysIndexComps, 2}});
    // An index given by a domain has no component rows, so one catalogue table is enough here.
    drop(kStmtDropIndex, dic::kKindIndex, 503, {{kSysIndices, 2}});
    step("drop indexes");
    drop(kStmtDropKey, dic::kKindKey, 401, {{kSysKeys, 2}});
    step("drop key");
    // The domain and its default are the sixth and seventh drops: the drop counter is
    // reset and the work count is 2.
    delete_rows(kSysDefaults, [](dd::CatalogueRow* r) { return row_is(r, 2, 804); });
    delete_rows(kSysObjects, [](dd::CatalogueRow* r) { return row_is(r, 2, 804); });
    drop(kStmtDropDomain, dic::kKindDomain, 303, {{kSysDomains, 2}}, 2);
    EXPECT_EQ(dic_u32(server_dictionary(), dic::kDropCount), 0u);
    step("drop domain with its default");
    // The first drop after the reset. The foreign key, the table, the variable and the domain's
    // rule below bring the count to five.
    drop(kStmtDropVariable, dic::kKindVariable, 604, {{kSysVariables, 2}});
    step("drop variable");
    // Refers to table 101, so it goes before that table is dropped.
    drop(kStmtDropKey, dic::kKindKey, 402, {{kSysKeys, 2}, {kSysReferences, 2}});
    step("drop foreign key");
    drop(kStmtDropTable, dic::kKindTable, 101, {{kSysTables, 2}, {kSysColumns, 2}});
    step("drop table");
    // Domain 302 was created with this variable as its sequence and still exists, so the patch and
    // a load have to agree on a domain whose sequence variable is gone.
    drop(kStmtDropVariable, dic::kKindVariable, 601, {{kSysVariables, 2}});
    step("drop a kept sequence");
    drop(kStmtDropRule, dic::kKindRule, 901, {{kSysRules, 2}});
    step("drop a domain's rule");
    // Only a = 7 is left to check. The third row, with c = 8, passes now, while the NULL in the
    // last row is still refused by the domain.
    expect_rows_checked_alike({0, kRuleViolation, 0, kRuleViolation, kNullInNotNullColumn}, {});
    // The sixth drop since the reset: reset again, the work count is 2.
    drop(kStmtDropRule, dic::kKindRule, 900, {{kSysRules, 2}}, 2);
    EXPECT_EQ(dic_u32(server_dictionary(), dic::kDropCount), 0u);
    step("drop a table's rule");
    expect_rows_checked_alike(no_rules, {});
    drop(kStmtDropView, dic::kKindView, 700, {{kSysViews, 2}, {kSysColumns, 2}});
    step("drop view");
}

// Rules are prepared after CREATE RULE on the data server and at every load: a
// failure is the patch's result and fails the load with kDictionaryLoadFailed high.
class RulePreparationTest : public PatchScriptTest {
  protected:
    // Clearing the server's sequence makes each Unicode column depend on a domain for its
    // collation. Domain 310 has a sequence, 311 names variable 699, which is not created, and 312
    // has none. Creating 311 still succeeds; the gap shows only when a rule on it is prepared.
    void SetUp() override {
        PatchScriptTest::SetUp();
        saved_ = cc.collation;
        cc.collation = nullptr;
        create_variable(605, "Collate", "Seq", "ZYXWVUTSRQPONMLKJIHGFEDCBA");
        create_domain(310, "Sorted", {}, kUni20, 1, 1, 0, 605);
        create_domain(311, "Lost", {}, kInt4, 1, 1, 0, 699);
        create_domain(312, "Plain", {}, kUni20, 1, 1, 0);
        create_table(110, "Names", "T110", {{1, "n", 1, kUni20, 1, {}}, {2, "i", 1, kInt4, 1, {}}});
    }
    // The collation setting is global, so it is put back for the tests that follow, whatever this
    // one left there.
    void TearDown() override {
        cc.collation = saved_;
        PatchScriptTest::TearDown();
    }
    void expect_load(Result32 expected) {
        MemoryDictionary loaded{};
        EXPECT_EQ(load(&loaded), expected);
        // A failed load may or may not have left a dictionary behind. Only one that has a block is
        // released.
        if (loaded.block != nullptr) {
            dd_release_system_tables(&loaded);
            dd_free_cseq(&loaded);
            dic_free(&loaded);
        }
    }
    // The patch answers `code`, and so does a load, with kDictionaryLoadFailed high.
    void expect_refused(bool on_table, int32_t owner, ExpressionNode* tree, ResultCode code) {
        // The patch comes first because it also writes the rows of rule 930, which the load after
        // it has to stumble over.
        EXPECT_EQ(server_rule(930, on_table, owner, tree), code);
        expect_load(make_result(code, kDictionaryLoadFailed));
    }
    // Builds "column 1 is null". The column's type is the one passed in, not the owner's: table
    // 110 has a Unicode column 1, yet kInt4 here gives an integer operand. That type decides
    // whether a collation sequence is needed.
    static ExpressionNode* is_null(TypeWord type) {
        return &new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1), &new_column_var(type, 0, 1)->header)
                    ->header;
    }
    static inline const TypeWord kUni20 = make_type_word(kTypeUnicode, 0, 40);
    CollationSequence* saved_ = nullptr;
};

TEST_F(RulePreparationTest, rules_that_bind_prepare_after_create_rule_and_at_load) {
    struct Case {
        const char* name;
        bool on_table;
        int32_t owner;
        TypeWord column;
    };
    const Case cases[] = {
        {"an integer column of a table", true, 110, kInt4},
        {"a Unicode column of a domain with its own sequence", false, 310, kUni20},
        {"an integer column of a domain without a sequence", false, 312, kInt4},
    };
    // Each case gets its own id and leaves its rows behind, so the load at the end prepares all
    // three rules together.
    int32_t id = 920;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server_rule(id++, c.on_table, c.owner, is_null(c.column)), 0);
    }
    expect_load(0);
}

// A rule on a table has no domain to take a sequence from, and the server's is null in this
// fixture, so the Unicode operand cannot be prepared.
TEST_F(RulePreparationTest, a_unicode_column_of_a_table_rule_needs_the_server_sequence) {
    expect_refused(true, 110, is_null(kUni20), kCollationLoadFailed);
}

// Domain 312 names no sequence, so its rule falls back on the server's, which is null. The same
// domain accepts a rule with an integer operand.
TEST_F(RulePreparationTest, a_unicode_column_of_a_domain_without_a_sequence_needs_the_server_sequence) {
    expect_refused(false, 312, is_null(kUni20), kCollationLoadFailed);
}

// The operand is an integer and needs no collation, yet the rule is refused. The domain's sequence
// is therefore looked up whatever the operand's type.
TEST_F(RulePreparationTest, a_domain_whose_sequence_variable_is_missing_cannot_prepare_its_rule) {
    expect_refused(false, 311, is_null(kInt4), kUnknownDatabaseObject);
}

TEST_F(RulePreparationTest, a_rule_holding_a_subquery_cannot_be_prepared) {
    QueryTableEntry* tables = nullptr;
    // Allocates the node together with room for one table entry and sets `tables` to that entry,
    // which the query then uses as its table list.
    auto* sub = new_node_with_items<SubqueryNode, QueryTableEntry>(1, &tables);
    sub->header.kind = kExprSubquery;
    sub->header.type = kInt4;
    sub->query.root = &new_base_rel(0, 0, 0)->header;
    sub->query.table_count = 1;
    sub->query.tables = tables;
    tables[0] = {static_cast<uint32_t>(kModel), word(dic::kKindTable, 110)};
    expect_refused(true, 110, &new_unary_bool_expr(make_operator(kClassCompare, kCompIsNull, 1), &sub->header)->header,
                   kRuleNotImplemented);
}

// The server's sequence serves Unicode columns that no domain sequence covers.
TEST_F(RulePreparationTest, the_server_sequence_serves_unicode_columns_without_a_domain_sequence) {
    // An empty sequence is enough, because the rules are only prepared here and no text is
    // compared.
    CollationSequence server{};
    cc.collation = &server;
    EXPECT_EQ(server_rule(940, true, 110, is_null(kUni20)), 0);
    EXPECT_EQ(server_rule(941, false, 312, is_null(kUni20)), 0);
    expect_load(0);
    // The same rows now fail to load. The server's sequence is taken from the global setting at
    // each load and is not kept with the rule. Clearing it also drops the pointer to a local
    // variable before the test ends.
    cc.collation = nullptr;
    expect_load(make_result(kCollationLoadFailed, kDictionaryLoadFailed));
}

}  // namespace
}  // namespace qx::test
