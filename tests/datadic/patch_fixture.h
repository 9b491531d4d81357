// The data server's dictionary of the model database loaded and open, a remote
// client's copy installed from its OPEN DATABASE answer, and statements applied to
// both by dd_update_memory; after each, a fresh load of the tables compared with both.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/patch/dictionary_patch.h"
#include "datadic/memory/patch/patch_connections.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/datadic/patch_statements.h"
#include "tests/datadic/system_row_writer.h"

namespace qx::test {

class PatchFixture : public SystemRowWriterTest {
  public:
    void SetUp() override {
        SystemRowWriterTest::SetUp();
        ASSERT_EQ(load(&server_), 0);
        ASSERT_EQ(dd::enter_open_dictionary(kModelDatabaseId, &server_), 0);
        std::vector<uint8_t> answer(get_memory_dictionary_size(&server_, 0));
        ASSERT_EQ(get_memory_dictionary(&server_, nullptr, 0, answer.data(), answer.size()), 0);
        std::vector<uint8_t> privileges;
        ASSERT_EQ(install_memory_dictionary(answer.data(), answer.size(), 1, InstallKind::Remote,
                                            &client_, &privileges),
                  0);
        client_of_test = &client_;
        DictionaryPatchConnections connections;
        connections.resolve_database = [](DictionaryConnection* c, int32_t db) -> MemoryDictionary* {
            MemoryDictionary* d = c == client() ? client_of_test : dd::find_memory_dd(db);
            if (d != nullptr) activ_dic = d;
            return d;
        };
        register_dictionary_patch_connections(connections);
    }
    void TearDown() override {
        unregister_dictionary_patch_connections();
        dd::leave_open_dictionary(kModelDatabaseId);
        free_loaded(&server_);
        dic_free(&client_);
        activ_dic = nullptr;
        SystemRowWriterTest::TearDown();
    }
    // The remote client's connection (never followed).
    static DictionaryConnection* client() {
        static int marker;
        return reinterpret_cast<DictionaryConnection*>(&marker);
    }
    Result32 load(MemoryDictionary* d) {
        begin_current();
        const Result32 result = dd_build_memory_dictionary(d, kModelDatabaseId);
        commit_current();
        return result;
    }
    static void free_loaded(MemoryDictionary* d) {
        dd_release_system_tables(d);
        dd_free_cseq(d);
        dic_free(d);
    }
    // Applies the statement on the data server and on the client: both give `expected`;
    // the data server's work counter rises by `work`.
    void apply(std::vector<uint8_t>& statement, std::vector<uint8_t> answer = {}, Result32 expected = 0,
               int32_t work = 1) {
        int32_t counter = 0;
        EXPECT_EQ(dd::dd_update_memory(&counter, nullptr, statement.data(), statement.size(),
                                       answer.data(), answer.size()),
                  expected);
        EXPECT_EQ(counter, work);
        int32_t client_counter = 0;
        EXPECT_EQ(dd::dd_update_memory(&client_counter, client(), statement.data(), statement.size(),
                                       answer.data(), answer.size()),
                  expected);
    }
    // A fresh load equals the data server's dictionary (with its row layouts and kept
    // sequences) and the client's (without what only the data server holds).
    void expect_load_equals_patched() {
        MemoryDictionary loaded{};
        ASSERT_EQ(load(&loaded), 0);
        EXPECT_EQ(canonical(&server_, ServerFields::Contents), canonical(&loaded, ServerFields::Contents));
        EXPECT_EQ(canonical(&client_, ServerFields::Skip), canonical(&loaded, ServerFields::Skip));
        free_loaded(&loaded);
    }

    static inline MemoryDictionary* client_of_test = nullptr;
    MemoryDictionary server_{};
    MemoryDictionary client_{};
};

}  // namespace qx::test
