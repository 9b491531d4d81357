// A database dictionary for the client's accessors, installed on the data server's own
// dictionary connection of the test process:
//
//   domain ann.money (4): simple INTEGER, orderable, arithmetic, NOT NULL, collating
//                         sequence 8, domain rule 11, default 12
//   domain ann.point (5): composite of SMALLINT and money, neither orderable nor arithmetic
//   table  ann.t (2):     a INTEGER NULL with default 9, m money, p point, x y z SMALLINT,
//                         256 c composite of x y z; primary key 20 on c, candidate key 21
//                         on a; table rule 10
//   table  ann.u (6):     k INTEGER; primary key 22 on k
//   table  ann.w (7):     q INTEGER; no key
//   view   ann.v (3):     x, y over t: its stored tree projects t.a and t.x + 1
//   variable ann.seq (8)
#pragma once

#include <gtest/gtest.h>

#include "client/dictionary/dictionary_accessors.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "tests/datadic/connections_fixture.h"
#include "tests/client/view_builder.h"
#include "tests/query/tree_builder.h"

namespace qx::test {

// Builds a complete small dictionary in memory, record by record, and puts it where the client's
// accessors will look for it. The constructor adds the objects and links them by address, with the
// static helpers laying out columns, keys and the view's stored tree. AccessorTest holds one such
// database for each test, installs it on the server connection in SetUp and keeps the resulting
// entry for the tests. The helpers take any MemoryDictionary, so a test can also use them on the
// installed copy to change a definition.
struct AccessorDatabase {
    static constexpr int32_t kId = 7;
    // The constructor and add_view repeat these numbers as plain literals when they add the
    // objects, so a number changed here has to be changed there as well.
    static constexpr uint32_t kTable = dic::object_word(dic::kKindTable, 2);
    static constexpr uint32_t kView = dic::object_word(dic::kKindView, 3);
    static constexpr uint32_t kMoney = dic::object_word(dic::kKindDomain, 4);
    static constexpr uint32_t kPoint = dic::object_word(dic::kKindDomain, 5);
    static constexpr uint32_t kKeyed = dic::object_word(dic::kKindTable, 6);
    static constexpr uint32_t kKeyless = dic::object_word(dic::kKindTable, 7);
    static constexpr uint32_t kVariable = dic::object_word(dic::kKindVariable, 8);
    static constexpr uint32_t kColumnDefault = dic::object_word(dic::kKindDefault, 9);
    static constexpr uint32_t kTableRule = dic::object_word(dic::kKindRule, 10);
    static constexpr uint32_t kDomainRule = dic::object_word(dic::kKindRule, 11);
    static constexpr uint32_t kDomainDefault = dic::object_word(dic::kKindDefault, 12);
    static constexpr uint32_t kPrimary = dic::object_word(dic::kKindKey, 20);
    static constexpr uint32_t kCandidate = dic::object_word(dic::kKindKey, 21);
    static constexpr TypeWord kInt4 = 0x400D;
    static constexpr TypeWord kInt2 = 0x200D;

    OwnedDictionary d{kId, true};

    // Records are added before anything that refers to them by address: money before point, which
    // nests it, and x, y and z before c, which lists them. Links that run both ways, as between a
    // table and its rule, are set once both records exist.
    AccessorDatabase() {
        MemoryDictionary* m = d.get();
        // Each component takes 12 bytes after the fixed part of a domain, so money with one
        // component asks for 12 more and point with two for 24.
        const DicAddress money = add_object(m, dic::kKindDomain, 4, dic::kDomainSize + 12, "ann", "money");
        m->block[dic_offset(money) + dic::kDomSingle] = 1;
        m->block[dic_offset(money) + dic::kDomOrder] = 1;
        m->block[dic_offset(money) + dic::kDomArithmetic] = 1;
        // The sequence is stored as an object word, not as an address, so it can name the variable
        // that is added only further down.
        dic_set_field32(m, money, dic::kDomSequence, kVariable);
        dic_set_field16(m, money, dic::kDomComponentCount, 1);
        set_component(m, money + dic::kDomComponents, kInt4, 0, 0);
        const DicAddress point = add_object(m, dic::kKindDomain, 5, dic::kDomainSize + 24, "ann", "point");
        // None of the three flag bytes set for money is set for point, and so the tests find it
        // neither orderable nor fit for arithmetic.
        dic_set_field16(m, point, dic::kDomComponentCount, 2);
        set_component(m, point + dic::kDomComponents, kInt2, 0, 1);
        // The second component starts 12 bytes after the first. It has type 0 and the address of
        // money instead, which makes it a nested domain.
        set_component(m, point + dic::kDomComponents + 12, 0, money, 1);

        const DicAddress table = add_object(m, dic::kKindTable, 2, dic::kTableSize, "ann", "t");
        const DicAddress a = column(m, "a", 1, kInt4, 0, 1);
        // A column with a domain stores type 0, so its type has to be read from the domain. The
        // last argument, 0, makes m NOT NULL.
        const DicAddress cm = column(m, "m", 2, 0, money, 0);
        const DicAddress cp = column(m, "p", 3, 0, point, 1);
        const DicAddress x = column(m, "x", 4, kInt2, 0, 1);
        const DicAddress y = column(m, "y", 5, kInt2, 0, 1);
        const DicAddress z = column(m, "z", 6, kInt2, 0, 1);
        const DicAddress c = column(m, "c", 256, 0, 0, 1, {x, y, z});
        columns_of(m, table, {a, cm, cp, x, y, z}, {c});
        // Keys: the candidate first, so that the primary is found by its kind.
        const DicAddress candidate = key(m, 21, kTable, 1, 1);
        const DicAddress primary = key(m, 20, kTable, 0, 256);
        keys_of(m, table, {candidate, primary});
        const DicAddress rule = add_object(m, dic::kKindRule, 10, dic::kRuleSize, "ann", "t_rule");
        // A table as the owner of a rule goes with owner kind 1. The domain rule below leaves the
        // field as add_object made it, and the two defaults differ in the same way between column
        // and domain.
        dic_set_field16(m, rule, dic::kRuleOwnerKind, 1);
        dic_set_field32(m, rule, dic::kRuleOwner, table + dic::kKindPart);
        dic_set_field32(m, table, dic::kTabRule, rule + dic::kKindPart);
        const DicAddress domain_rule = add_object(m, dic::kKindRule, 11, dic::kRuleSize, "ann", "m_rule");
        dic_set_field32(m, domain_rule, dic::kRuleOwner, money + dic::kKindPart);
        dic_set_field32(m, money, dic::kDomRule, domain_rule + dic::kKindPart);
        const DicAddress column_default = add_object(m, dic::kKindDefault, 9, dic::kDefaultSize, "ann", "a_default");
        dic_set_field16(m, column_default, dic::kDefOwnerKind, 1);
        dic_set_field16(m, column_default, dic::kDefKind, dic::kDefaultObject);
        // A column is linked by its plain address. Where the owner is a table or a domain, the
        // link points kKindPart further into the record.
        dic_set_field32(m, column_default, dic::kDefOwner, a);
        dic_set_field32(m, a, dic::kColDefault, column_default + dic::kKindPart);
        const DicAddress domain_default = add_object(m, dic::kKindDefault, 12, dic::kDefaultSize, "ann", "m_default");
        dic_set_field16(m, domain_default, dic::kDefKind, dic::kDefaultObject);
        dic_set_field32(m, domain_default, dic::kDefOwner, money + dic::kKindPart);
        dic_set_field32(m, money, dic::kDomDefault, domain_default + dic::kKindPart);

        const DicAddress keyed = add_object(m, dic::kKindTable, 6, dic::kTableSize, "ann", "u");
        columns_of(m, keyed, {column(m, "k", 1, kInt4, 0, 0)}, {});
        keys_of(m, keyed, {key(m, 22, kKeyed, 0, 1)});
        // keys_of is not called for w, so the table has no key list; the tests use it for the
        // cases without a primary key.
        const DicAddress keyless = add_object(m, dic::kKindTable, 7, dic::kTableSize, "ann", "w");
        columns_of(m, keyless, {column(m, "q", 1, kInt4, 0, 1)}, {});

        const DicAddress variable = add_object(m, dic::kKindVariable, 8, dic::kVariableSize, "ann", "seq");
        dic_set_field32(m, variable, dic::kVarType, dic::variable_type("Seq"));
        dic_set_field32(m, variable, dic::kVarTypeWord, kInt4);

        add_view(m, {column(m, "x", 1, kInt4, 0, 1), column(m, "y", 2, kInt4, 0, 1)});
        // The counts are set by hand for the tables t, u and w and the view v. Another table or
        // view added here needs its count raised too.
        dic_set_u16(m, dic::kTableCount, 3);
        dic_set_u16(m, dic::kViewCount, 1);
    }

    // The type and the domain exclude each other in this fixture: a column with a domain passes
    // type 0, and a composite column passes 0 for both and lists its components.
    static DicAddress column(MemoryDictionary* m, const char* name, uint16_t number, TypeWord type,
                             DicAddress domain, int16_t nulls,
                             std::initializer_list<DicAddress> components = {}) {
        return new_column(m, name, number, type, domain, nulls, components);
    }

    // Gives an object its column lists. One allocation holds two arrays of 4-byte addresses, the
    // first in the given order and the second sorted by name. For t with 6 simple columns and 1
    // compound one, n is 7, the allocation is 56 bytes and the second array starts at byte 28. A
    // second call for the same object lays down new arrays and replaces the links and counts.
    static void columns_of(MemoryDictionary* m, DicAddress object,
                           std::initializer_list<DicAddress> simple,
                           std::initializer_list<DicAddress> compound) {
        const uint32_t n = static_cast<uint32_t>(simple.size() + compound.size());
        const DicAddress arrays = dic_alloc(m, 8 * size_t{n});
        uint32_t i = 0;
        // The index runs on through both loops, so the compound columns directly follow the simple
        // ones and c of table t stands at index 6.
        for (DicAddress c : simple) dic_set_field32(m, arrays, 4 * i++, c);
        for (DicAddress c : compound) dic_set_field32(m, arrays, 4 * i++, c);
        for (uint32_t j = 0; j < n; ++j)
            dic_set_field32(m, arrays, 4 * (n + j), dic_field32(m, arrays, 4 * j));
        // Only the second half is sorted. The first has to keep its order, because the simple
        // count is what separates simple from compound columns there.
        sort_cols_by_name(m, arrays + 4 * n, n);
        dic_set_field16(m, object, dic::kTabSimpleCount, static_cast<uint16_t>(simple.size()));
        dic_set_field16(m, object, dic::kTabCompoundCount, static_cast<uint16_t>(compound.size()));
        dic_set_field32(m, object, dic::kTabColumns, arrays);
        dic_set_field32(m, object, dic::kTabColumnsByName, arrays + 4 * n);
    }

    // Kind 0 makes a primary key and 1 a candidate key. The table is given as an object word,
    // while the table finds its keys through the addresses that keys_of stores, so both calls are
    // needed for a complete link.
    static DicAddress key(MemoryDictionary* m, uint32_t id, uint32_t table, uint8_t kind,
                          int16_t column) {
        const DicAddress k = add_object(m, dic::kKindKey, id, dic::kKeySize, "ann", ("k" + std::to_string(id)).c_str());
        m->block[dic_offset(k) + dic::kKeyType] = kind;
        dic_set_field32(m, k, dic::kKeyTable, table);
        dic_set_field16(m, k, dic::kKeyColumn, static_cast<uint16_t>(column));
        return k;
    }

    static void keys_of(MemoryDictionary* m, DicAddress table, std::initializer_list<DicAddress> keys) {
        const DicAddress array = dic_alloc(m, 4 * keys.size());
        uint32_t i = 0;
        // The order of the list is kept, and each entry points at the kind part of the key record,
        // not at its start.
        for (DicAddress k : keys) dic_set_field32(m, array, 4 * i++, k + dic::kKindPart);
        dic_set_field16(m, table, dic::kTabKeyCount, static_cast<uint16_t>(keys.size()));
        dic_set_field32(m, table, dic::kTabKeys, array);
    }

    // The view's stored tree: project(t) {t.a, t.x + 1} as an image in the block.
    static void add_view(MemoryDictionary* m, std::initializer_list<DicAddress> columns) {
        set_new_node_func(nullptr, nullptr);  // whoever builds nodes installs its pair first
        // Each item pairs a column reference with its expression: {0, 1} is column 1 of table 0,
        // and {-1, 1} is the first computed item. The same two pairs are handed to add_stored_view
        // below and must stay in step with these.
        QueryHeader* q = query(project(base(0), {{{0, 1}, col(0, 1)},
                                                 {{-1, 1}, op2(kAdd, col(0, 4, kInt2), lit(1))}}));
        // base(0) refers to this slot, so the database and table have to be filled in before the
        // tree is stored.
        q->tables[0] = {static_cast<uint32_t>(kId), kTable};
        add_stored_view(m, 3, "ann", "v", q, {{0, 1}, {-1, 1}}, 1, columns);
    }
};

// Adds index records to a table of the dictionary, in the order given.
inline void indexes_of(MemoryDictionary* m, uint32_t table_id, std::initializer_list<std::pair<uint32_t, std::vector<uint16_t>>> list,
                std::initializer_list<uint8_t> kinds) {
    const DicAddress table = find_obj_by_ID(m, dic::kKindTable, table_id);
    const DicAddress array = dic_alloc(m, 4 * list.size());
    uint32_t i = 0;
    // Runs in step with the list, so kinds must hold one value for each index.
    auto kind = kinds.begin();
    for (const auto& [id, columns] : list) {
        // The column numbers follow the fixed part of the record at 2 bytes each; an index over
        // three columns asks for 6 bytes more.
        const DicAddress index = add_object(m, dic::kKindIndex, id, dic::kIndexSize + 2 * columns.size(), "ann",
                                            ("i" + std::to_string(id)).c_str());
        m->block[dic_offset(index) + dic::kIdxKind] = 1;
        m->block[dic_offset(index) + dic::kIdxUnique] = *kind++;
        // The index names its table by object word, while the table reaches the index by address
        // through the array filled below.
        dic_set_field32(m, index, dic::kIdxTableWord, dic::object_word(dic::kKindTable, table_id));
        dic_set_field16(m, index, dic::kIdxColumnCount, static_cast<uint16_t>(columns.size()));
        for (size_t c = 0; c < columns.size(); ++c) dic_set_field16(m, index, dic::kIdxColumns + 2 * c, columns[c]);
        dic_set_field32(m, array, 4 * i++, index + dic::kKindPart);
    }
    // Count and array replace whatever the table had before, so all indexes of a table belong in
    // one call.
    dic_set_field16(m, table, dic::kTabIndexCount, static_cast<uint16_t>(list.size()));
    dic_set_field32(m, table, dic::kTabIndexes, array);
}

// The dictionary installed on the data server's connection, the entry the accessors
// read, and a session without a running process: raised errors land in global_session.
class AccessorTest : public ConnectionsTest {
  protected:
    void SetUp() override {
        // The base class comes first because server_, used in the next lines, belongs to it.
        ConnectionsTest::SetUp();
        ASSERT_NE(install_on_server(database_.d.get()), nullptr);
        entry_ = entry_of(server_, AccessorDatabase::kId);
        ASSERT_NE(entry_, nullptr);
        // The context is shared by the whole process. It is saved before the empty one replaces
        // it, and TearDown puts it back for the tests that follow.
        saved_ = current;
        current = InterpreterContext{};
        clear_error();
    }
    void TearDown() override {
        current = saved_;
        clear_error();
        ConnectionsTest::TearDown();
    }
    static void clear_error() {
        // What the result holds is released before the assignment overwrites it; in the other
        // order its pointers would be lost.
        free_session_result(&global_session);
        global_session = SessionResult{};
    }

    // Built together with the test object, so it is complete before SetUp installs it.
    AccessorDatabase database_;
    // Found through the server connection and not freed here.
    dd::OpenDatabaseEntry* entry_ = nullptr;
    InterpreterContext saved_{};
};

}  // namespace qx::test
