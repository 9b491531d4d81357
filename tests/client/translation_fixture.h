// Translation tests: DAL text compiled by the real compiler and run by the machine;
// the SELECT statement's executor slot holds a probe that translates the statement
// with query_expr (or reads a lone condition after WHERE with search_condition) over
// the accessor fixture's dictionary, prints the tree and frees it. A session alias
// "db" (user "ann", a DBA) stands on the dictionary's entry.
#pragma once

#include <cstdio>
#include <string>

#include "client/translation/query_specs.h"
#include "client/translation/search_conditions.h"
#include "client/translation/tree_free.h"
#include "dal/names/database_alias.h"
#include "dal/vm/statement_executors.h"
#include "datadic/connections/privilege_checks.h"
#include "tests/client/dictionary_fixture.h"
#include "tests/client/probe_services.h"
#include "tests/client/tree_printer.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {

class TranslationTest : public VmTest {
  protected:
    // What the probe saw: the printed tree (or ""), its QuerySupport as text, and the
    // row length; the error comes with the run's outcome.
    static inline std::string tree;
    static inline std::string support;
    static inline uint32_t row_length = 0;
    static inline std::string condition;
    static inline vm::StatementExecutor executors[kStatementCodes] = {};

    AccessorDatabase database_;
    dd::DataServerSlot slot_{AccessorDatabase::kId, "db", database_.d.get(), nullptr};
    dd::OpenDatabaseEntry entry_{};

    // Table ann.s (9): n CHAR(10), v VARCHAR(20), d DECIMAL(10,2), dt DATE, b SMALLINT,
    // uc UNICODE(10), r FLOAT, ts TIMESTAMP, lc LONGCHAR.
    static constexpr uint32_t kTypedTable = dic::object_word(dic::kKindTable, 9);
    static void add_typed_table(MemoryDictionary* m) {
        using D = AccessorDatabase;
        const DicAddress table = add_object(m, dic::kKindTable, 9, dic::kTableSize, "ann", "s");
        D::columns_of(m, table,
                      {D::column(m, "n", 1, 0xA006, 0, 1), D::column(m, "v", 2, 0x16007, 0, 1),
                       D::column(m, "d", 3, make_type_word(kTypeDecimal, 2, 6), 0, 1),
                       D::column(m, "dt", 4, 0x4009, 0, 1), D::column(m, "b", 5, 0x200D, 0, 1),
                       D::column(m, "uc", 6, make_type_word(kTypeUnicode, 0, 20), 0, 1),
                       D::column(m, "r", 7, 0x800E, 0, 1), D::column(m, "ts", 8, 0x800A, 0, 1),
                       D::column(m, "lc", 9, make_type_word(kTypeLongchar, 0, 64), 0, 1)},
                      {});
        dic_set_u16(m, dic::kTableCount, static_cast<uint16_t>(dic_u16(m, dic::kTableCount) + 1));
    }

    void SetUp() override {
        VmTest::SetUp();
        add_typed_table(database_.d.get());
        tree.clear();
        support.clear();
        row_length = 0;
        condition.clear();
        std::snprintf(entry_.user_name, sizeof entry_.user_name, "ann");
        entry_.user_id = 1;
        entry_.slot = &slot_;
        entry_.privileges = dd::kDbaByte;
        for (auto& e : executors) e = nullptr;
        executors[kStatementSelect] = probe;
        install_probe_services(executors);
        add_default_alias(proc, &entry_, AccessorDatabase::kId, "db", "ann");
    }

    void TearDown() override {
        current.process = proc;
        vm::free_database_aliases(proc);
        proc->default_alias = nullptr;
        VmTest::TearDown();
    }

    static intptr_t probe(const char*) {
        QueryHeader* q = translate::translate_query(1);
        if (q != nullptr) {
            tree = query_text(q);
            condition = first_condition_text(q->root);
            support = support_text(q->support);
            row_length = q->support != nullptr ? q->support->row_length : 0;
        }
        free_client_query(q);
        return kExecutorDone;
    }

    // Translates the SELECT statement; the run's error code (0 when it translated).
    int16_t translate(const std::string& text) {
        free_session_result(&proc->result);
        proc->result = SessionResult{};
        const RunOutcome out = run_text(text + "\n", false);
        return out.error;
    }
};

}  // namespace qx::test
