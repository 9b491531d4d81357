// Dictionary connections under test: a fake network through the send registration,
// the manual tick source, a small database dictionary built by hand (tables with
// simple and compound columns, a view, a domain, a system table) and the
// connections of the three kinds: the data server's own, a "mem" client, a remote
// client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/process/ticks_and_wait.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/dictionary_send.h"
#include "datadic/connections/dictionary_statements.h"
#include "datadic/connections/open_databases.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/open_dictionaries.h"
#include "tests/datadic/memory/dictionary_builder.h"

namespace qx::test {

// Runs the dictionary connections against a hand-moved clock and a network that holds statements
// until the test answers them. A statement goes out through the registered send into the current
// network's list; the test then writes an answer into that statement's receive area, fires its
// completion, and dd_service brings the report to an Outcome. The sample dictionary reaches the
// data server directly as an open answer, and a client's answer is composed from the block the
// server then holds, so the server's install has to come before a client's open. The tick variable
// and the current network are shared by the whole process, so one network can be installed at a
// time.
inline uint32_t g_manual_ticks = 0;
inline uint32_t manual_ticks() { return g_manual_ticks; }

// Every statement sent, kept until the test answers it.
struct FakeNetwork {
    // The request is a copy, but answer points at the sender's own receive area, which must stay
    // valid until the test answers or fails the statement.
    struct Sent {
        int32_t index;
        std::vector<uint8_t> request;  // as it went out
        uint8_t* answer;
        uint32_t answer_size;
        DictionarySendCompletion completion;
        void* user_data;
    };
    // Entries stay here after being answered. Both answer and network_failure take the last one,
    // so a second call without a new send completes the same statement again.
    std::vector<Sent> sent;
    // While nonzero, send returns this code and records nothing, so no completion exists for the
    // refused statement.
    Result32 refuse_with = 0;

    // The registered send is a plain function pointer with no object behind it, so it finds its
    // network through this static. Returning a reference lets install and uninstall assign it.
    static FakeNetwork*& current() {
        static FakeNetwork* network = nullptr;
        return network;
    }
    static Result32 send(int32_t index, void* request, uint32_t length, void* answer,
                         uint32_t answer_size, DictionarySendCompletion completion,
                         void* user_data, int32_t) {
        FakeNetwork* n = current();
        if (n->refuse_with != 0) return n->refuse_with;
        const auto* bytes = static_cast<const uint8_t*>(request);
        // The bytes are copied because the sender may reuse its request buffer once send has
        // returned.
        n->sent.push_back({index, std::vector<uint8_t>(bytes, bytes + length),
                           static_cast<uint8_t*>(answer), answer_size, completion, user_data});
        return 0;
    }
    // The last statement's answer arrives (cut to the receive area).
    void answer(const std::vector<uint8_t>& bytes) {
        ASSERT_FALSE(sent.empty());
        // Taken by value: the completion may send another statement, and the push_back could then
        // move the vector's storage under a reference.
        Sent s = sent.back();
        // With 300 bytes offered to a 256-byte area, 256 are copied and 256 is the length
        // reported, so the receiver is not told of the missing 44.
        const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), s.answer_size);
        std::memcpy(s.answer, bytes.data(), length);
        s.completion(s.index, s.user_data, 0, s.answer, length);
    }
    // Becomes the network of dictionary statements, with the manual tick source.
    void install() {
        g_manual_ticks = 1;
        register_tick_source({manual_ticks});
        // Set before the registration below, since send uses this pointer without a null check.
        current() = this;
        DictionaryNetServices net;
        net.send = &FakeNetwork::send;
        register_dictionary_net(net);
    }
    static void uninstall() {
        // The reverse of install: the send is withdrawn first, and after that the pointer it
        // relies on is cleared.
        unregister_dictionary_net();
        current() = nullptr;
        unregister_tick_source();
    }
    void network_failure(Result32 code) {
        ASSERT_FALSE(sent.empty());
        Sent s = sent.back();
        // The code arrives with a null answer and length 0, and the receive area keeps whatever it
        // held.
        s.completion(s.index, s.user_data, code, nullptr, 0);
    }
};

// A ServerAnswer of `type` with `size` bytes.
inline std::vector<uint8_t> server_answer_of(uint8_t type, size_t size = 32) {
    std::vector<uint8_t> a(size, 0);
    a[server_answer::kType] = type;
    return a;
}

// A statement image of `code` (header and a zeroed body).
inline std::vector<uint8_t> statement_of(uint8_t code, size_t size = 96) {
    std::vector<uint8_t> s(size, 0);
    // The length field counts the whole image, header included: 96 for the default size.
    store_le32(s.data() + statement_header::kLength, static_cast<uint32_t>(size));
    s[statement_header::kStatementCode] = code;
    return s;
}

// At most 31 characters are copied into the zeroed body, so a longer name is cut and still ends in
// a zero byte.
inline std::vector<uint8_t> open_statement(const char* name) {
    std::vector<uint8_t> s = statement_of(kStmtOpenDatabase);
    std::strncpy(reinterpret_cast<char*>(s.data() + request_fields::kOpenDatabaseName), name, 31);
    return s;
}

// The database "db" (id 7): tables ann.t (b, a, compound c of both; a statistics
// entry) and system.systab, view ann.v (x, y), domain ann.money.
struct SampleDatabase {
    static constexpr int32_t kId = 7;
    // The numbers 2, 3 and 4 in these words must match the ones given to add_object in the
    // constructor, or lookups by word miss the objects.
    static constexpr uint32_t kTable = dic::object_word(dic::kKindTable, 2);
    static constexpr uint32_t kView = dic::object_word(dic::kKindView, 3);
    static constexpr uint32_t kDomain = dic::object_word(dic::kKindDomain, 4);
    OwnedDictionary d{kId, true};

    SampleDatabase() {
        // Later allocations may move the block, so the constructor keeps DicAddress offsets rather
        // than pointers into it.
        MemoryDictionary* m = d.get();
        DicAddress domain = add_object(m, dic::kKindDomain, 4, dic::kDomainSize + 12, "ann", "money");
        dic_set_field16(m, domain, dic::kDomComponentCount, 1);
        dic_set_field16(m, domain, dic::kDomComponents + dic::kCompSource, dic::kSourceBuiltIn);
        add_table(m, 1, "system", "systab", {"s"});
        DicAddress table = add_object(m, dic::kKindTable, 2, dic::kTableSize, "ann", "t");
        // Room for two runs of three 4-byte column addresses, one in number order and one in name
        // order.
        DicAddress arrays = dic_alloc(m, 6 * 4);
        // Simple columns are numbered from 1 and the compound one is 256. Since b is 1 and a is 2,
        // number order differs from name order, and a mix-up of the two runs shows in the tests.
        DicAddress b = column(m, "b", 1, 0), a = column(m, "a", 2, 0), c = column(m, "c", 256, 2);
        dic_set_field32(m, c, dic::kColComponents, b);
        dic_set_field32(m, c, dic::kColComponents + 4, a);
        const DicAddress in_order[] = {b, a, c, a, b, c};
        for (uint32_t i = 0; i < 6; ++i) dic_set_field32(m, arrays, 4 * i, in_order[i]);
        dic_set_field16(m, table, dic::kTabSimpleCount, 2);
        dic_set_field16(m, table, dic::kTabCompoundCount, 1);
        dic_set_field32(m, table, dic::kTabColumns, arrays);
        // Skips the first run, 3 addresses of 4 bytes, to reach a, b, c.
        dic_set_field32(m, table, dic::kTabColumnsByName, arrays + 12);
        // A nonzero handle here lets tests tell the server's copy, which keeps it, from a remote
        // copy, where it is cleared.
        dic_set_field32(m, table, dic::kTabStatEntry, ds_stat_alloc(m, 32));
        DicAddress view = add_object(m, dic::kKindView, 3, dic::kViewSize, "ann", "v");
        DicAddress view_columns = dic_alloc(m, 8);
        dic_set_field32(m, view_columns, 0, column(m, "x", 1, 0));
        dic_set_field32(m, view_columns, 4, column(m, "y", 2, 0));
        dic_set_field16(m, view, dic::kViewSimpleCount, 2);
        dic_set_field32(m, view, dic::kViewColumns, view_columns);
        // The header counts are set by hand: systab and t make 2 tables, v makes 1 view.
        dic_set_u16(m, dic::kTableCount, 2);
        dic_set_u16(m, dic::kViewCount, 1);
    }
    static DicAddress column(MemoryDictionary* m, const char* name, uint16_t number,
                             uint16_t components) {
        // The component addresses follow the fixed part, so c with 2 components takes 8 bytes
        // more. The caller fills them in.
        DicAddress col = dic_alloc(m, dic::kColumnSize + 4 * size_t{components});
        dic_set_field32(m, col, dic::kColName, dic_store_name(m, name));
        dic_set_field16(m, col, dic::kColNumber, number);
        dic_set_field16(m, col, dic::kColType + dic::kCompSource, dic::kSourceBuiltIn);
        dic_set_field16(m, col, dic::kColComponentCount, components);
        return col;
    }
};

// The OPEN DATABASE answer of `d` for a user, as the data server sends it.
inline std::vector<uint8_t> open_answer(const MemoryDictionary* d, int32_t user_id,
                                        const char* user = "ann") {
    std::vector<uint8_t> a(get_memory_dictionary_size(d, 0));
    EXPECT_EQ(get_memory_dictionary(d, nullptr, 0, a.data(), a.size()), kOk);
    // Only the copied image is changed, not d. strncpy pads with zeros up to 31 bytes, so "ann"
    // written over "System" leaves no trailing letters.
    std::strncpy(reinterpret_cast<char*>(a.data() + dic::kHeaderUserName), user, 31);
    store_le32(a.data() + dic::kHeaderUserId, static_cast<uint32_t>(user_id));
    store_le32(a.data() + dic::kHeaderPrivileges, 0x5);
    return a;
}

// What a statement's callback reported.
struct Outcome {
    int calls = 0;
    Result32 result = 0;
    int status = 0;
    uint32_t answer_length = 0;
    static void record(void* user_data, Result32 result, int status, uint32_t answer_length) {
        auto* o = static_cast<Outcome*>(user_data);
        // The later fields hold the last report alone; the count shows whether a statement was
        // reported twice.
        ++o->calls;
        o->result = result;
        o->status = status;
        o->answer_length = answer_length;
    }
};

class ConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The network must be in place before the first connection is opened.
        network_.install();
        ASSERT_EQ(open(&server_, 0, dd::kInternalServerName, dd::kInternalZoneName, "System"), kOk);
    }
    void TearDown() override {
        // Closing the last connection must also reset the shared connection state, which the next
        // line checks. The limit is put back afterwards, for tests that changed it.
        for (DictionaryConnection* c : opened_) dd::dd_close_connection(c);
        EXPECT_FALSE(dd::dd_connections().initialised);
        FakeNetwork::uninstall();
        dd::set_max_open_databases(0);
    }
    ResultCode open(DictionaryConnection** c, uint32_t network, const char* server,
                    const char* zone, const char* user) {
        ResultCode code = dd::dd_open_connection(c, network, server, zone, 1, user, network == 0 ? 1 : 5);
        // Registered for TearDown. A test that closes a connection itself must take it out of
        // opened_, or it is closed twice.
        if (code == kOk) opened_.push_back(*c);
        return code;
    }
    DictionaryConnection* mem_client() {
        DictionaryConnection* c = nullptr;
        // The server and zone names are the data server's own, but the network is nonzero: that
        // pairing makes a client that shares the server's block.
        EXPECT_EQ(open(&c, 5, dd::kInternalServerName, dd::kInternalZoneName, "ann"), kOk);
        return c;
    }
    DictionaryConnection* remote_client() {
        DictionaryConnection* c = nullptr;
        EXPECT_EQ(open(&c, 9, "far", "zone", "ann"), kOk);
        return c;
    }
    // The data server opens the sample on its own connection.
    MemoryDictionary* install_on_server(const MemoryDictionary* d, const char* name = "db") {
        std::vector<uint8_t> answer = open_answer(d, 1, "System");
        MemoryDictionary* installed = nullptr;
        EXPECT_EQ(dd::dd_create_memory_DB(server_, name, answer.data(),
                                          static_cast<uint32_t>(answer.size()), &installed),
                  kOk);
        return installed;
    }
    // A client's OPEN DATABASE through the network, answered from the data server's block.
    Outcome open_through_network(DictionaryConnection* c, int32_t user_id = 5) {
        // The callback gets the address of this local, so the report has to arrive by the end of
        // dd_service; a later one would write to a dead object.
        Outcome outcome;
        open_request_ = open_statement("db");
        EXPECT_EQ(dd::dd_execute_statement(c, open_request_.data(), &answer_length_, &answer_,
                                           &outcome, &Outcome::record),
                  kOk);
        // Needs the sample already installed on the server, because the answer is read from that
        // block.
        network_.answer(open_answer(dd::get_database(SampleDatabase::kId), user_id));
        dd::dd_service(1);
        return outcome;
    }
    dd::OpenDatabaseEntry* entry_of(DictionaryConnection* c, int32_t database = SampleDatabase::kId) {
        dd::OpenDatabaseEntry* entry = nullptr;
        // On failure the test is marked failed and null comes back, which callers go on to
        // dereference.
        EXPECT_EQ(dd::dd_resolve_database(c, &entry, nullptr, database), kOk);
        return entry;
    }

    FakeNetwork network_;
    DictionaryConnection* server_ = nullptr;
    std::vector<DictionaryConnection*> opened_;
    std::vector<uint8_t> open_request_;
    uint32_t answer_length_ = 0;
    uint8_t* answer_ = nullptr;
};

}  // namespace qx::test
