// Statements of tables, domains, defaults, keys and indexes run through the dispatch
// on "Sales" (ObjectStatementsTest: ann's table "orders" 40 with columns "a" and "b"
// and simple int domain "money" 41, bob's table "stock" 42): statement images as a
// client lays them out (the owner left empty for the executor to fill), the rows of
// every dictionary table a statement writes, the table files and a fresh load.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/dictionary_restore.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/load/dictionary_load.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/ddl/object_statements_fixture.h"
#include "tests/datadic/memory/dictionary_printer.h"

namespace qx::test {

class DefinitionsTest : public ObjectStatementsTest {
  protected:
    void TearDown() override {
        dd::fail_nth_write(0, 0);
        ObjectStatementsTest::TearDown();
    }
    // Runs the statement as the data server does: the operation with the steps after
    // it, commit on success (or, with `commit_fails`, a commit that fails), else
    // rollback and, when the memory was patched, the rebuild of the data server's block.
    Result32 exec(std::vector<uint8_t> statement, bool commit_fails = false) {
        image_ = std::move(statement);
        request_.statement = image_.data();
        request_.statement_length = static_cast<uint32_t>(image_.size());
        request_.memory_patched = false;
        dd::drop_answer(&request_);
        begin_current();
        Result32 result = dd::ds_update_isam();
        set_dictionary_allocation_failure(false);  // a patch's failure is over; the rebuild may grow
        if (!result_failed(result) && commit_fails) result = make_result(kTransactionAborted);
        if (!result_failed(result)) {
            commit_current();
            return result;
        }
        rollback_current();
        if (request_.memory_patched) {
            begin_current();
            EXPECT_EQ(dd::dd_restore_dictionary(kSalesDatabase), 0);
            rollback_current();
        }
        return result;
    }
    // The new object's id of a CREATE that succeeded.
    int32_t created(std::vector<uint8_t> statement) {
        const Result32 result = exec(std::move(statement));
        EXPECT_EQ(result, 0);
        return result == 0 ? static_cast<int32_t>(load_le32(request_.answer + 24)) : 0;
    }
    std::string file_name() const { return std::string(reinterpret_cast<const char*>(request_.answer + 28), strnlen(reinterpret_cast<const char*>(request_.answer + 28), 10)); }

    std::string fresh_load() {
        MemoryDictionary loaded{};
        begin_current();
        EXPECT_EQ(dd_build_memory_dictionary(&loaded, kSalesDatabase), 0);
        commit_current();
        std::string text = canonical(&loaded, ServerFields::Contents);
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
        return text;
    }
    std::string memory() { return canonical(dictionary(), ServerFields::Contents); }
    // The memory dictionary equals a fresh load; the first lines that differ shown.
    ::testing::AssertionResult loads_equal() {
        const std::string patched = memory();
        const std::string loaded = fresh_load();
        if (patched == loaded) return ::testing::AssertionSuccess();
        const auto lines_of = [](const std::string& text) {
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        };
        const std::vector<std::string> p = lines_of(patched), l = lines_of(loaded);
        std::string shown;
        for (size_t i = 0, n = 0; i < std::max(p.size(), l.size()) && n < 6; ++i) {
            const std::string a = i < p.size() ? p[i] : "<end>", b = i < l.size() ? l[i] : "<end>";
            if (a == b) continue;
            shown += "\n  patched: " + a + "\n  loaded:  " + b;
            ++n;
        }
        return ::testing::AssertionFailure() << "the memory dictionary differs from a fresh load:" << shown;
    }

    // Every row of the dictionary tables the statements write, the variables' rows
    // (the counters among them) and the counters.
    std::string all_rows() {
        std::string text = dictionary_rows({kSysVariables});
        begin_current();
        for (int32_t c : {dd::kDomainCounter, dd::kTableCounter, dd::kKeyCounter, dd::kDefaultCounter, dd::kIndexCounter,
                          dd::kRuleCounter, dd::kVariableCounter}) {
            text += std::to_string(counter(kSalesDatabase, c)) + ",";
        }
        commit_current();
        return text;
    }
    std::string dictionary_rows(std::vector<int> more = {}) {
        std::string text;
        begin_current();
        std::vector<int> tables = {kSysObjects, kSysDomains, kSysDomainComps, kSysTables, kSysColumns, kSysColumnComps,
                                   kSysKeys, kSysReferences, kSysDefaults, kSysRules, kSysIndices, kSysIndexComps,
                                   kSysPrivileges, kSysColumnPrivs};
        tables.insert(tables.end(), more.begin(), more.end());
        for (int table : tables) {
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
            for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
                text.append(reinterpret_cast<const char*>(dd::table_row_buffer(a)), dd::table_row_size(a));
            }
            dd::exit_table(a);
        }
        commit_current();
        return text;
    }

    // The failure table of one statement: its n-th write fails (n = 1, 2, ...), then
    // its memory patch (the block full and unable to grow) and its commit, each time
    // leaving rows, counters, files and the memory dictionary as they were; at last
    // it runs. The statement's result at last; the writes it made in *writes, and in
    // *patch_allocates whether its patch needs room in the block.
    Result32 fail_at_every_write(const std::function<std::vector<uint8_t>()>& statement, int* writes = nullptr,
                                 bool* patch_allocates = nullptr) {
        static constexpr Result32 kInjected = make_result(kBadRecordHeader, kSysObjectsError);
        const std::string rows = all_rows();
        const std::set<std::string> files = sales_files();
        const std::string loaded = memory();
        EXPECT_TRUE(loads_equal());
        const auto expect_unchanged = [&] {
            EXPECT_TRUE(all_rows() == rows) << "rows and counters as before";
            EXPECT_EQ(sales_files(), files);
            EXPECT_TRUE(memory() == loaded) << "the memory dictionary as before";
        };
        {
            SCOPED_TRACE("the commit fails");
            EXPECT_EQ(exec(statement(), true), make_result(kTransactionAborted));
            EXPECT_TRUE(request_.memory_patched);
            expect_unchanged();
        }
        {
            // The block's room taken, so that a patch that needs room must grow it and
            // cannot; a patch that needs none goes through and the commit fails.
            SCOPED_TRACE("the memory patch fails");
            MemoryDictionary* d = dictionary();
            const size_t room = dic_capacity(d) - dic_used(d);
            if (room > 8) dic_alloc(d, room - 8);
            set_dictionary_allocation_failure(true);
            const ResultCode result = result_primary(exec(statement(), true));
            EXPECT_TRUE(result == kDictionaryNoMemory || result == kTransactionAborted) << result;
            if (patch_allocates != nullptr) *patch_allocates = result == kDictionaryNoMemory;
            EXPECT_TRUE(request_.memory_patched);
            // The rebuilt block has its room again.
            EXPECT_TRUE(memory() == loaded) << "the memory dictionary as before";
            EXPECT_TRUE(all_rows() == rows) << "rows and counters as before";
            EXPECT_EQ(sales_files(), files);
        }
        for (int n = 1; n < 200; ++n) {
            dd::fail_nth_write(n, kInjected);
            const Result32 result = exec(statement());
            dd::fail_nth_write(0, 0);
            // The injected code carries the secondary code of the write's table.
            if (result_primary(result) != result_primary(kInjected)) {
                if (writes != nullptr) *writes = n - 1;
                return result;
            }
            SCOPED_TRACE("write " + std::to_string(n));
            EXPECT_FALSE(request_.memory_patched);
            expect_unchanged();
        }
        return kInjected;
    }

    // The rows of a table that `match`, each as the text of the columns asked for
    // ("-" for NULL), in key order.
    std::vector<std::string> rows(int table, const std::function<bool(dd::CatalogueRow*)>& match,
                                  std::initializer_list<int> columns) {
        std::vector<std::string> found;
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, dd::table_row_buffer(a));
        for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
            if (!match(&row)) continue;
            std::string text;
            for (int c : columns) {
                if (!text.empty()) text += " ";
                const TypeWord type = row.table->columns[c - 1].type;
                if (dd::is_null(&row, c)) {
                    text += "-";
                } else if (type_code(type) == kTypeChar || type_code(type) == kTypeVarchar) {
                    char t[600];
                    dd::get_text(&row, c, t, sizeof t);
                    text += t;
                } else {
                    text += std::to_string(dd::get_int(&row, c));
                }
            }
            found.push_back(text);
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }
    std::vector<std::string> rows_of_id(int table, int id_column, int32_t id, std::initializer_list<int> columns) {
        return rows(table, [&](dd::CatalogueRow* r) { return dd::get_int(r, id_column) == id; }, columns);
    }

    std::set<std::string> sales_files() { return files_in("Sales"); }
};

}  // namespace qx::test
