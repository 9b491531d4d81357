// The model database opened on the data server's own dictionary connection (a fresh
// load installed with its statistics) and, through the fake network, on a remote
// client's connection. A statement is applied by dd_update_memory on the data
// server's connection and, as the answer of the data server comes back, by the
// client's service pass; after each, a fresh load of the tables is compared with both.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/ddl/ddl_answers.h"
#include "datadic/ddl/ddl_dispatch.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/patch/dictionary_patch.h"
#include "tests/datadic/connections_fixture.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/datadic/patch_statements.h"
#include "tests/datadic/stored_tree_images.h"
#include "tests/datadic/system_row_writer.h"

namespace qx::test {

class PatchFixture : public SystemRowWriterTest {
  public:
    void SetUp() override {
        SystemRowWriterTest::SetUp();
        network_.install();
        ASSERT_EQ(dd::dd_open_connection(&server_, 0, dd::kInternalServerName, dd::kInternalZoneName,
                                         1, "System", 1),
                  kOk);
        begin_current();
        const Result32 opened = dd::dd_open_database(server_, "Model", kModelDatabaseId);
        commit_current();
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(dd::dd_open_connection(&client_, 9, "far", "zone", 1, "Ann", 5), kOk);
        std::vector<uint8_t> open = open_statement("Model");
        Outcome outcome;
        dd::dd_execute_statement(client_, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
        network_.answer(open_answer(dd::get_database(kModelDatabaseId), 5, "Ann"));
        dd::dd_service(1);
        ASSERT_EQ(outcome.result, 0);
    }
    void TearDown() override {
        for (DictionaryConnection* c : {client_, server_}) {
            if (c != nullptr) dd::dd_close_connection(c);
        }
        FakeNetwork::uninstall();
        SystemRowWriterTest::TearDown();
    }
    static MemoryDictionary* dictionary_of(DictionaryConnection* c) {
        dd::OpenDatabaseEntry* entry = nullptr;
        return dd::dd_resolve_database(c, &entry, nullptr, kModelDatabaseId) == kOk
                   ? dd::entry_dictionary(entry)
                   : nullptr;
    }
    MemoryDictionary* server_dictionary() { return dictionary_of(server_); }
    MemoryDictionary* client_dictionary() { return dictionary_of(client_); }
    Result32 load(MemoryDictionary* d) {
        begin_current();
        const Result32 result = dd_build_memory_dictionary(d, kModelDatabaseId);
        commit_current();
        return result;
    }
    // The data server applies the statement on its own connection (its work counter
    // rising by `work`); its answer (type 20 with `answer`'s new id) goes back to the
    // client, whose service pass patches its copy. Both give `expected`.
    void apply(const std::vector<uint8_t>& statement, std::vector<uint8_t> answer = {}, Result32 expected = 0,
               int32_t work = 1) {
        if (answer.empty()) answer = addition_answer(0);
        answer[22] = 20;
        std::vector<uint8_t> own = statement;
        int32_t counter = 0;
        EXPECT_EQ(dd::dd_update_memory(&counter, server_, own.data(), own.size(), answer.data(), answer.size()),
                  expected);
        EXPECT_EQ(counter, work);
        client_applies(statement, answer, expected);
    }
    // The client sends the statement; the data server's answer comes back and the
    // client's service pass patches its copy, giving `expected`.
    void client_applies(const std::vector<uint8_t>& statement, const std::vector<uint8_t>& answer,
                        Result32 expected = 0) {
        std::vector<uint8_t> sent = statement;
        Outcome outcome;
        dd::dd_execute_statement(client_, sent.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
        network_.answer(answer);
        dd::dd_service(1);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.result, expected);
    }
    // The data server runs the statement through its dispatch (ds_update_isam) on its
    // own connection for a level-1 session, in a transaction committed on success; its
    // answer goes back to the client, whose service pass patches its copy. The
    // statement the client sends is the one the executor ran: it names what the
    // data server recorded (owner, creator, column numbers), as a client that fills
    // them in sends it. The new id of a type-20 answer, else 0.
    int32_t execute(const std::vector<uint8_t>& statement) {
        std::vector<uint8_t> own = statement;
        ConnectionSessionBlock session{};
        store_le16(session.bytes + session_block::kPrivilege, 1);
        DictionaryRequest request;
        request.statement = own.data();
        request.statement_length = static_cast<uint32_t>(own.size());
        request.dictionary = server_;
        request.session = &session;
        request.local = true;
        active_request() = &request;
        Result32 result = 0;
        {
            ScopedDictionaryRequest scoped(DictionaryRequestServices{[] { return active_request(); }});
            begin_current();
            result = dd::ds_update_isam();
            if (result_failed(result)) {
                rollback_current();
            } else {
                commit_current();
            }
        }
        active_request() = nullptr;
        EXPECT_EQ(result, 0);
        if (request.answer == nullptr) {
            ADD_FAILURE() << "no answer";
            return 0;
        }
        std::vector<uint8_t> answer(request.answer, request.answer + request.answer_length);
        dd::drop_answer(&request);
        client_applies(own, answer);
        return answer[server_answer::kType] == server_answer::kResDd ? static_cast<int32_t>(load_le32(&answer[24])) : 0;
    }
    static DictionaryRequest*& active_request() {
        static DictionaryRequest* request = nullptr;
        return request;
    }
    // A fresh load equals the data server's dictionary (with its row layouts and kept
    // sequences) and the client's (without what only the data server holds).
    void expect_load_equals_patched() {
        MemoryDictionary loaded{};
        ASSERT_EQ(load(&loaded), 0);
        EXPECT_EQ(canonical(server_dictionary(), ServerFields::Contents), canonical(&loaded, ServerFields::Contents));
        EXPECT_EQ(canonical(client_dictionary(), ServerFields::Skip), canonical(&loaded, ServerFields::Skip));
        expect_same_trees(&loaded);
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
    }

    // Each view's query (both copies) and rule's expression (the data server's: only it
    // keeps them) holds what the load's holds.
    void expect_same_trees(MemoryDictionary* loaded) {
        for (uint32_t i = 0; i < dic_count(loaded); ++i) {
            const DicAddress o = id_order(loaded)[i];
            const uint32_t kind = dic::word_kind(obj_word(loaded, o));
            const uint32_t id = dic::word_id(obj_word(loaded, o));
            SCOPED_TRACE(obj_name(loaded, o));
            if (kind == dic::kKindView) {
                const std::string tree = block_query_text(loaded, dic_field32(loaded, o, dic::kViewQuery));
                ASSERT_GT(tree.size(), 3u);
                for (MemoryDictionary* copy : {server_dictionary(), client_dictionary()}) {
                    const DicAddress view = find_obj_by_ID(copy, kind, id);
                    ASSERT_NE(view, 0u);
                    EXPECT_EQ(block_query_text(copy, dic_field32(copy, view, dic::kViewQuery)), tree);
                }
            } else if (kind == dic::kKindRule) {
                const DicAddress rule = find_obj_by_ID(server_dictionary(), kind, id);
                ASSERT_NE(rule, 0u);
                const std::string tree = block_expression_text(loaded, dic_field32(loaded, o, dic::kRuleTree));
                ASSERT_GT(tree.size(), 3u);
                EXPECT_EQ(block_expression_text(server_dictionary(), dic_field32(server_dictionary(), rule, dic::kRuleTree)),
                          tree);
            }
        }
    }

    FakeNetwork network_;
    DictionaryConnection* server_ = nullptr;
    DictionaryConnection* client_ = nullptr;
    uint32_t answer_length_ = 0;
    uint8_t* answer_ = nullptr;
};

// The same with comms' walker installed, as the data server's start installs it: views
// and rules load and patch through it.
class WalkerPatchFixture : public PatchFixture {
  public:
    void SetUp() override {
        PatchFixture::SetUp();
        install_dictionary_conversions();
    }
    void TearDown() override {
        uninstall_dictionary_conversions();
        PatchFixture::TearDown();
    }
};

}  // namespace qx::test
