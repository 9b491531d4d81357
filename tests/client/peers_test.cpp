// Sessions of the call-level API against scripted peers over "mem" in this process
// (no data server here): a server of another brand (no dictionary link; OPEN and CLOSE
// DATABASE travel as token lists, OPEN answered with type 6), a server of the other
// byte order (every statement arrives converted; its login reply, answers and pages,
// flat and compressed, are converted back) and a silent server (the login's preset
// reply stays: -12577, class 2, nothing left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/install/sql_client.h"
#include "comms/byteorder/bit_field_words.h"
#include "common/base/byte_order.h"
#include "common/base/connect_reply_layout.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "syslib/install/system_library.h"
#include "tests/server/mem_only.h"
#include "tests/support/temp_install.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace hd = statement_header;
namespace cr = connect_reply;

using Bytes = std::vector<uint8_t>;

constexpr char kPeerName[] = "farpeer";
constexpr uint32_t kStatementArea = 66436;
constexpr uint32_t kPeerConnection = 77;

// A request as the peer received it, fields read in the peer's byte order.
struct Received {
    uint8_t code = 0;
    uint8_t sub_code = 0;
    uint32_t bytes = 0;         // what arrived
    uint32_t length_field = 0;  // word 20: the image without the transport's 8-byte reserve
    uint32_t length_here = 0;   // the same word read in this host's order
    uint32_t recorded = 0;      // word 12
    uint32_t cursor_id = 0;     // word 28
    Bytes body;                 // from 48
};

// The peer: answers each request with what its script gives; a silent one answers its
// login with a reply that carries no answer (8 zero bytes: no header, no type).
struct ScriptedServer {
    int32_t index = 0;
    bool big_endian = false;  // the other byte order
    bool silent = false;
    std::string brand = "OtherSQL";
    Bytes area = Bytes(kStatementArea);
    Bytes reply;
    std::vector<Received> requests;
    std::function<Bytes(const Received&)> script;

    uint32_t word(const uint8_t* p) const { return big_endian ? load_be32(p) : load_le32(p); }
    void put32(uint8_t* p, uint32_t v) const {
        if (big_endian) store_be32(p, v);
        else store_le32(p, v);
    }
    void put16(uint8_t* p, uint16_t v) const {
        if (big_endian) store_be16(p, v);
        else store_le16(p, v);
    }
    // A TypeWord as a sender of the peer's order lays it out.
    void put_type(uint8_t* p, uint32_t type) const {
        store_le32(p, type);
        if (big_endian) SWAP_DATA_TYPE(SwapContext{1, 0, 0, 0}, p);
    }

    Bytes login_reply() const {
        Bytes r(cr::kSize, 0);
        r[cr::kFormat] = big_endian ? 0 : 1;
        r[sa::kType] = sa::kResLogin;
        put16(&r[cr::kLevel], 2);
        put32(&r[cr::kConnection], kPeerConnection);
        put32(&r[cr::kVersion], 0x4039);
        std::snprintf(reinterpret_cast<char*>(&r[cr::kBrand]), cr::kNameSize, "%s", brand.c_str());
        std::snprintf(reinterpret_cast<char*>(&r[cr::kServerName]), cr::kNameSize, "%s", kPeerName);
        return r;
    }

    static int accepted(int32_t index, void* user, Result32 status, void*, uint32_t) {
        auto& peer = *static_cast<ScriptedServer*>(user);
        peer.index = index;
        if (status == 0) NetReceive(index, peer.area.data(), kStatementArea, requested, &peer, 1);
        NetAccept(0, accepted, &peer);  // the next connection
        return 0;
    }
    static int requested(int32_t index, void* user, Result32 status, void*, uint32_t length) {
        auto& peer = *static_cast<ScriptedServer*>(user);
        if (status != 0 || length < hd::kHeaderSize) return 0;
        const uint8_t* r = peer.area.data();
        Received q;
        q.code = r[hd::kStatementCode];
        q.sub_code = r[hd::kSubCode];
        q.bytes = length;
        q.length_field = peer.word(r + hd::kLength);
        q.length_here = load_le32(r + hd::kLength);
        q.recorded = peer.word(r + hd::kRecordedAddress);
        q.cursor_id = peer.word(r + hd::kCursorId);
        q.body.assign(r + hd::kBody, r + length);
        peer.requests.push_back(q);
        const bool login = q.code == kStmtLogin && q.sub_code == 0;
        if (login && peer.silent) peer.reply.assign(8, 0);
        else peer.reply = login ? peer.login_reply() : peer.script(q);
        NetReply(index, peer.reply.data(), static_cast<uint32_t>(peer.reply.size()), replied, &peer, 1);
        return 0;
    }
    static int replied(int32_t index, void* user, Result32, void*, uint32_t) {
        auto& peer = *static_cast<ScriptedServer*>(user);
        NetReceive(index, peer.area.data(), kStatementArea, requested, &peer, 1);
        return 0;
    }

    Bytes answer(uint8_t type, size_t size = 48) const {
        Bytes a(size, 0);
        a[sa::kType] = type;
        return a;
    }
    // A page of rows of 8 bytes (int a at 0, its null byte 4; char(2) b at 5, null byte
    // 7), flat or compressed (u16 length + row, padded to even), with its description.
    Bytes page(const std::vector<int32_t>& values, bool compressed) const {
        constexpr uint32_t kRowLength = 8;
        Bytes rows;
        for (size_t i = 0; i < values.size(); ++i) {
            Bytes row(kRowLength, 0);
            put32(&row[0], static_cast<uint32_t>(values[i]));
            std::memcpy(&row[5], "xy", 2);
            if (compressed) {
                // A shorter stored form for odd rows: the length says what is there.
                const uint16_t n = i % 2 == 0 ? kRowLength : 7;
                Bytes prefix(2);
                put16(prefix.data(), n);
                rows.insert(rows.end(), prefix.begin(), prefix.end());
                rows.insert(rows.end(), row.begin(), row.begin() + n);
                if (n % 2 != 0) rows.push_back(0);
            } else {
                rows.insert(rows.end(), row.begin(), row.end());
            }
        }
        Bytes a(40 + rows.size() + 48 + 2 * 40, 0);
        a[sa::kType] = sa::kResPage;
        a[sa::kPageLast] = 1;
        a[sa::kPageCompressed] = compressed ? 1 : 0;
        put16(&a[sa::kPageRowCount], static_cast<uint16_t>(values.size()));
        put32(&a[sa::kPageRowLength], kRowLength);
        std::copy(rows.begin(), rows.end(), a.begin() + 40);
        put32(&a[sa::kPageDescription], static_cast<uint32_t>(rows.size()));
        uint8_t* d = &a[40 + rows.size()];
        put32(d + 40, kRowLength);
        put16(d + 46, 2);
        for (int i = 0; i < 2; ++i) {
            uint8_t* e = d + 48 + 40 * i;
            e[0] = static_cast<uint8_t>('a' + i);
            put_type(e + 32, i == 0 ? make_type_word(kTypeInt, 0, 4) : make_type_word(kTypeChar, 0, 2));
            put16(e + 36, i == 0 ? 0 : 5);
            put16(e + 38, i == 0 ? 4 : 7);
        }
        return a;
    }
};

struct Outcome {
    std::vector<std::string> items;
    int32_t final = 0;
    int32_t error = 0;
    std::string item1;
    std::string details;
};

class ClientPeers : public TempInstallTest {
  protected:
    void SetUp() override {
        use_mem_only();
        ASSERT_EQ(NetInit(kPeerName, "Quarlinde"), 0);
        ASSERT_EQ(NetAccept(0, ScriptedServer::accepted, &peer_), 0);
        install_sql_client();
        syslib::install_system_library();
        ASSERT_EQ(_CLInit(&handle_, "", "", "", ""), 0);
    }
    void TearDown() override {
        if (handle_ != 0) _CLEnd(handle_);
        uninstall_sql_client();
        NetExit();
        unregister_transport_set();
    }

    Outcome run(const std::string& text) {
        EXPECT_EQ(_CLSend(handle_, text.c_str(), -1), 0);
        _CLExec(handle_);
        Outcome out;
        int32_t r = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            char buffer[512];
            int32_t type = kClAnyType;
            int32_t length = 500;
            int32_t scale = 0;
            int32_t flags = 0;
            r = _CLGetItem(handle_, -1, &type, &length, &scale, &flags, buffer);
            if (r != 0 && r != kClNullItem) break;
            out.items.emplace_back(r == kClNullItem ? "<null>" : std::string(buffer, static_cast<size_t>(length)));
        }
        char item1[kClItemTextSize];
        char item2[kClItemTextSize];
        char details[kClDetailsSize];
        int32_t secondary = 0;
        _CLGetErr(handle_, &out.error, &secondary, item1, item2, details);
        out.item1 = item1;
        out.details = details;
        out.final = r;
        return out;
    }
    static std::string open_text() {
        return std::string("open '") + kPeerName + "' dbms user 'u' password 'p' option '\\pmem';";
    }
    DalProcess* session() const { return api::session_of(handle_); }
    // The session's cursor variable (null when it holds none).
    CursorRecord* cursor(const char* name) {
        const InterpreterContext saved = current;
        current.process = session();
        CursorRecord* c = client::cursor_of(client::cursor_object_of(vm::find_symbol(0, name, nullptr, nullptr)));
        current = saved;
        return c;
    }
    // Every request the peer received: its length word (read in the peer's order) is
    // the bytes that arrived less the transport's reserve; the login alone travels in
    // the client's order (the server converts it).
    void expect_lengths_in_peer_order() const {
        for (const Received& q : peer_.requests) {
            SCOPED_TRACE("code " + std::to_string(q.code) + "/" + std::to_string(q.sub_code));
            const bool login = q.code == kStmtLogin && q.sub_code == 0;
            EXPECT_EQ((login ? q.length_here : q.length_field) + hd::kReserveSize, q.bytes);
        }
    }

    ScriptedServer peer_;
    int32_t handle_ = 0;
    ScopedDalClientServices client_keep_;
    ScopedDalLibraryServices library_keep_;
};

TEST_F(ClientPeers, another_brand_opens_and_closes_databases_by_token_lists) {
    constexpr uint32_t kServerDatabase = 0x51;
    peer_.script = [&](const Received& q) {
        if (q.code == kStmtLogin && q.sub_code == 1) {
            const std::string body(q.body.begin(), q.body.end());
            if (body.find("Master") != std::string::npos) {
                Bytes a = peer_.answer(sa::kResOpenDb, 160);
                store_le32(&a[24], kServerDatabase);
                return a;
            }
        }
        return peer_.answer(sa::kResNoData);
    };
    const Outcome opened = run(open_text() + " print $connid; open database Master alias f; use database f; commit; print 'ok';");
    ASSERT_EQ(opened.final, kClDone) << opened.details;
    ASSERT_EQ(opened.items.size(), 2u);
    EXPECT_EQ(opened.items[0], std::to_string(kPeerConnection));
    DalProcess* p = session();
    ASSERT_NE(p->current_connection, nullptr);
    EXPECT_EQ(p->current_connection->own_brand, 0);
    EXPECT_EQ(p->current_connection->link, nullptr) << "no dictionary link to another brand";
    EXPECT_STREQ(p->current_connection->brand, "OtherSQL");
    ASSERT_NE(p->aliases, nullptr);
    EXPECT_EQ(p->aliases->server_database_id, kServerDatabase) << "the type-6 answer's database";
    // Login, OPEN DATABASE as a token list, COMMIT: nothing over a dictionary link.
    ASSERT_EQ(peer_.requests.size(), 3u);
    EXPECT_EQ(peer_.requests[1].code, kStmtLogin);
    EXPECT_EQ(peer_.requests[1].sub_code, 1) << "a token list";
    EXPECT_EQ(peer_.requests[1].recorded, 0u) << "a token list carries no references";
    EXPECT_EQ(peer_.requests[2].code, kStmtCommit);
    const Outcome closed = run("close database f; print 'closed';");
    EXPECT_EQ(closed.final, kClDone) << closed.details;
    EXPECT_EQ(session()->aliases, nullptr);
    ASSERT_EQ(peer_.requests.size(), 4u);
    EXPECT_EQ(peer_.requests[3].sub_code, 1) << "CLOSE DATABASE as a token list too";
    expect_lengths_in_peer_order();
}

TEST_F(ClientPeers, a_peer_of_the_other_byte_order_gets_converted_statements_and_answers) {
    peer_.big_endian = true;
    // COMMIT: a count; the first token list: a flat page; the second a compressed one;
    // then a type-2 refusal with its texts and a type-1 one.
    int token_lists = 0;
    peer_.script = [&](const Received& q) {
        if (q.code == kStmtCommit) {
            Bytes a = peer_.answer(sa::kResCount);
            peer_.put32(&a[24], 4242);
            return a;
        }
        ++token_lists;
        if (token_lists == 1) return peer_.page({100, -2, 70000}, false);
        if (token_lists == 2) return peer_.page({5, 6, 7}, true);
        if (token_lists == 3) {
            Bytes a = peer_.answer(sa::kResError, 64);
            peer_.put16(&a[24], 12);  // line
            peer_.put16(&a[26], static_cast<uint16_t>(-551));
            peer_.put16(&a[34], 4);   // first text at 40 + 4
            std::memcpy(&a[44], "tab", 4);
            return a;
        }
        Bytes a = peer_.answer(sa::kResResult);
        peer_.put32(&a[24], 913);
        return a;
    };
    const Outcome opened = run(open_text() + " print $connid; commit; print $rowsaffected;");
    ASSERT_EQ(opened.final, kClDone) << opened.details;
    ASSERT_EQ(opened.items.size(), 2u);
    EXPECT_EQ(opened.items[0], std::to_string(kPeerConnection)) << "the login reply converted";
    EXPECT_EQ(opened.items[1], "4242") << "the count answer converted";
    ASSERT_NE(session()->current_connection, nullptr);
    EXPECT_EQ(session()->current_connection->byte_swap, 1);
    EXPECT_EQ(session()->current_connection->version, 0x4039u);

    // A flat page: its description and every value converted.
    const Outcome flat = run("server restart;");
    EXPECT_EQ(flat.final, kClDone) << flat.details;
    CursorRecord* c = cursor("$cursor");
    ASSERT_NE(c, nullptr) << flat.details;
    ASSERT_EQ(c->column_count, 2);
    EXPECT_EQ(c->row_length, 8u);
    EXPECT_EQ(type_code(c->columns[0].type), static_cast<uint32_t>(kTypeInt));
    EXPECT_EQ(type_length(c->columns[1].type), 2u);
    EXPECT_EQ(c->columns[1].value_offset, 5u);
    ASSERT_NE(c->first_page, nullptr);
    EXPECT_EQ(c->rows_received, 3);
    const uint8_t* rows = c->first_page->bytes + sa::kPageRows;
    const int32_t expected[] = {100, -2, 70000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<int32_t>(load_le32(rows + 8 * i)), expected[i]) << "row " << i;
        EXPECT_EQ(std::memcmp(rows + 8 * i + 5, "xy", 2), 0);
    }

    // A compressed page: each row's length converted, the rows found where they lie.
    const Outcome compressed = run("server restart;");
    EXPECT_EQ(compressed.final, kClDone) << compressed.details;
    c = cursor("$cursor");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->first_page, nullptr);
    EXPECT_EQ(c->rows_received, 3);
    const uint8_t* at = c->first_page->bytes + sa::kPageRows;
    const uint16_t lengths[] = {8, 7, 8};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(load_le16(at), lengths[i]) << "row " << i;
        at += 2 + ((lengths[i] + 1u) & ~1u);
    }

    // Refusals of the other order: the type-2 texts and the type-1 code.
    const Outcome refused = run("server restart;");
    EXPECT_EQ(refused.final, -1);
    EXPECT_EQ(refused.error, -551) << refused.details;
    EXPECT_EQ(refused.item1, "tab");
    const Outcome refused_too = run("server restart;");
    EXPECT_EQ(refused_too.error, -913) << refused_too.details;

    // Every statement arrived in the peer's order: login, COMMIT, four token lists.
    ASSERT_EQ(peer_.requests.size(), 6u);
    EXPECT_EQ(peer_.requests[1].code, kStmtCommit);
    EXPECT_EQ(peer_.requests[1].recorded, 0u);
    expect_lengths_in_peer_order();
    const Outcome after = run("commit; print 'on';");
    EXPECT_EQ(after.final, kClDone) << after.details;
}

TEST_F(ClientPeers, a_silent_server_leaves_the_login_preset_and_nothing_behind) {
    peer_.silent = true;
    peer_.script = [&](const Received&) { return peer_.answer(sa::kResNoData); };
    const Outcome refused = run(open_text());
    EXPECT_EQ(refused.final, -1);
    EXPECT_EQ(refused.error, -12577) << refused.details;
    DalProcess* p = session();
    EXPECT_EQ(p->result.error_class, kErrorClassNetwork) << refused.details;
    EXPECT_EQ(p->connections, nullptr) << "a failed login leaves no connection";
    EXPECT_EQ(p->current_connection, nullptr);
    ASSERT_EQ(peer_.requests.size(), 1u) << "the login alone";
    // The session goes on: a later server that answers is reached.
    peer_.silent = false;
    const Outcome opened = run(open_text() + " print $connid;");
    EXPECT_EQ(opened.final, kClDone) << opened.details;
}

// Data-definition, user and privilege statements on a connection of another brand:
// no dictionary checks, each travels as its token list.
TEST_F(ClientPeers, another_brand_gets_definitions_users_and_privileges_as_token_lists) {
    peer_.script = [&](const Received& q) {
        if (q.code == kStmtLogin && q.sub_code == 1) {
            const std::string body(q.body.begin(), q.body.end());
            if (body.find("Master") != std::string::npos) {
                Bytes a = peer_.answer(sa::kResOpenDb, 160);
                store_le32(&a[24], 0x51);
                return a;
            }
        }
        return peer_.answer(sa::kResNoData);
    };
    const Outcome opened = run(open_text() + " open database Master alias f; use database f; print 'ok';");
    ASSERT_EQ(opened.final, kClDone) << opened.details;
    const size_t before = peer_.requests.size();
    const Outcome sent = run(
        "create table t (a integer); create index i on table t (a); drop table t; rename table t to u;"
        "add user 'x' password 'p'; create group 'g'; grant select on t to public; revoke select on t from 'x';"
        "comment on table t is 'x'; comment on column t.a is 'y'; comment on column o.t.a is 'z';"
        "print 'sent';");
    ASSERT_EQ(sent.final, kClDone) << sent.details;
    ASSERT_EQ(peer_.requests.size(), before + 11);
    for (size_t i = before; i < peer_.requests.size(); ++i) {
        EXPECT_EQ(peer_.requests[i].code, kStmtLogin) << i;
        EXPECT_EQ(peer_.requests[i].sub_code, 1) << i << ": a token list";
    }
}

}  // namespace
}  // namespace qx::test
