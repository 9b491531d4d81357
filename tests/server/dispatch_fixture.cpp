#include "tests/server/dispatch_fixture.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/setup/transport_set.h"
#include "server/answers/answer_pages.h"
#include "server/answers/error_answers.h"
#include "server/bridges/server_bridges.h"
#include "server/connections/server_com.h"
#include "server/core/core_bridges.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/registry/name_registry.h"
#include "trans/locks/lock_manager.h"
#include "server/transactions/server_transactions.h"
#include "trans/archive/log_archiver.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/settings/trans_settings.h"
#include "trans/files/file_descriptor.h"
#include "trans/sets/data_set.h"
#include "trans/ops/recoverable_sets.h"

namespace qx::test {
namespace {

namespace sh = statement_header;
namespace sa = server_answer;

FakeLayers layers;

int32_t no_external(char*) {
    return 0;
}
int32_t no_admin() {
    return 0;
}

// The preparation's bookkeeping: the statement stays at the start of the area and
// the process's memory begins after it.
ResultCode prep_any(ServerProcess* process) {
    ++layers.prepared;
    const uint32_t length = load_le32(process_request(process) + sh::kLength);
    process->arena.used = kStatementAreaStart + ((length + 7u) & ~7u);
    process->state = kStateDoProcess;
    return 0;
}

// LOGIN succeeds for "alice" (its name goes into the session), every dictionary
// statement answers type 20 or the scripted code.
ResultCode dictionary(ServerProcess* process, int code) {
    layers.dictionary_calls.push_back(code);
    layers.seen_length = load_le32(process_request(process) + sh::kLength);
    layers.seen_own_transaction =
        process->transaction != kNoTransaction && (process->flags & kProcOwnTransaction) != 0;
    if (code == 0) {
        const char* name = reinterpret_cast<const char*>(process_request(process) + 60);
        if (std::strncmp(name, "alice", 32) != 0) return kUnknownLogin;
        ConnectionSessionBlock* session = nullptr;
        if (ComInfo(static_cast<int32_t>(process->connection), &session, nullptr) == 0) {
            std::memcpy(session->bytes + session_block::kUserName, name, 6);
        }
        prepare_small_answer(process, sa::kResLogin, 0);
        return 0;
    }
    if (layers.dictionary_result != 0) return layers.dictionary_result;
    if (layers.log_change) {
        // Created and deleted again: logged, and the same state after every statement.
        const uint32_t h = layers.sets.back().second;
        ResultCode changed = rm_create(process->transaction, h);
        if (changed == 0) changed = rm_delete(process->transaction, h);
        if (changed != 0) return changed;
    }
    if (code == 4 && layers.open_answer_length != 0) {
        if (!new_answer(process, layers.open_answer_length)) return kServerNoMemory;
        process->answer[sa::kType] = sa::kResOpenDb;
        store_le32(process->answer + 24, static_cast<uint32_t>(layers.open_database));
        process->answer_length = layers.open_answer_length;
        return 0;
    }
    prepare_small_answer(process, sa::kResDd, 0);
    return 0;
}

// The online log of the running manager, on device 1.
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t checkpoint = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
    if (position != nullptr) {
        *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
    }
    return code;
}

ResultCode admin(ServerProcess* process, int code) {
    layers.admin_calls.push_back(code);
    layers.seen_length = load_le32(process_request(process) + sh::kLength);
    return kServerNotImplemented;
}

ResultCode open_table_request(ServerProcess*) {
    layers.open_table_calls++;
    return kServerNotImplemented;
}

ResultCode close_database(ServerProcess* process) {
    layers.closed.push_back(load_le32(process_request(process) + sh::kBody));
    return 0;
}

constexpr size_t kRequestTable = 64;
constexpr size_t kRequestModes = 68;

// A request's table, from its body when the request is long enough.
ResultCode request_table(ServerProcess* process, QueryObject* entry) {
    const uint8_t* request = process_request(process);
    const bool named = load_le32(request + sh::kLength) >= kRequestModes + 4;
    entry->database = 5;
    entry->object = object_word(named ? load_le32(request + kRequestTable) : 300, kObjectKindTable);
    entry->lock_modes = named ? request[kRequestModes] : 0;
    return layers.table_result;
}

ResultCode prep(ServerProcess*) {
    return 0;
}

ResultCode query_tables(ServerProcess*, QueryObject* entries, int16_t capacity, int16_t* count,
                        Selection** top) {
    *count = layers.query_tables;
    *top = &layers.top;
    for (int16_t i = 0; i < capacity && i < layers.query_tables; ++i) {
        entries[i].database = 5;
        entries[i].object = object_word(static_cast<uint32_t>(300 + i), kObjectKindTable);
        entries[i].lock_modes = layers.query_modes;
    }
    return 0;
}

Selection* top_selection(ServerProcess*) {
    return &layers.top;
}

ResultCode fetch(Selection* selection, uint8_t* row) {
    if (layers.fetched >= layers.rows) return kEndOfData;
    std::memset(row, ++layers.fetched, 16);
    selection->current_row_length = 16;
    selection->rows++;
    return 0;
}

ResultCode close_selection(Selection*) {
    layers.closed_selections++;
    return 0;
}

TableDescription* const kDescription = reinterpret_cast<TableDescription*>(0x1000);

ResultCode describe(void*, int32_t, uint32_t, TableDescription** out) {
    *out = kDescription;
    return 0;
}

ResultCode open_table(ServerProcess*, QueryObject* entry) {
    if (layers.open_waits > 0) {
        --layers.open_waits;
        return kWaitAndRetry;
    }
    entry->table = entry;
    for (const auto& [table, set] : layers.sets) {
        if (table == object_id(entry->object)) entry->set_id = set;
    }
    return 0;
}

ResultCode update(ServerProcess* process) {
    if (process->table_list != nullptr) {
        lock_note_change(process->transaction, process->table_list->entries[0].set_id);
    }
    return layers.update_result;
}

bool database_open(uint32_t, int32_t database) {
    return database == layers.open_on_connections;
}

ResultCode insert(ServerProcess*) {
    layers.inserts++;
    return 0;
}

int reply_arrived(int32_t, void* user, Result32 status, void*, uint32_t length) {
    auto* client = static_cast<TestClient*>(user);
    client->answered = 1;
    client->status = status;
    client->answer_length = length;
    return 0;
}

}  // namespace

FakeLayers& fakes() {
    return layers;
}

Result32 TestClient::send(std::vector<uint8_t>& image) {
    answered = 0;
    status = 0;
    return NetSend(index, image.data(), static_cast<uint32_t>(image.size()), answer.data(),
                   static_cast<uint32_t>(answer.size()), reply_arrived, this, 1);
}

bool TestClient::request(std::vector<uint8_t> image) {
    if (send(image) != 0) return false;
    for (int i = 0; i < 4000 && !answered; ++i) Service_Server(nullptr);
    return answered && status == 0;
}

int32_t TestClient::error() const {
    return result_primary(static_cast<Result32>(load_le32(answer.data() + sa::kError)));
}

uint8_t TestClient::type() const {
    return answer[sa::kType];
}

uint8_t TestClient::rolled_back() const {
    return answer[sa::kRolledBack];
}

std::vector<uint8_t> make_request(uint8_t code, uint8_t sub_code, uint32_t length,
                                  const std::function<void(uint8_t*)>& fill) {
    std::vector<uint8_t> r(length);
    store_le32(r.data() + sh::kLength, length);
    store_le32(r.data() + sh::kTimeLimit, 60);
    r[sh::kStatementCode] = code;
    r[sh::kSubCode] = sub_code;
    if (fill) fill(r.data());
    correct_reserve_for_sending(r.data());
    return r;
}

std::vector<uint8_t> login_request(const char* user) {
    return make_request(0, 0, 108, [&](uint8_t* r) {
        r[56] = 1;
        std::strncpy(reinterpret_cast<char*>(r + 60), user, 32);
    });
}

std::vector<uint8_t> table_request(uint8_t code, uint32_t table, uint8_t modes) {
    return make_request(code, 0, 72, [&](uint8_t* r) {
        store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
        store_le16(r + request_fields::kUpdateNoQuery, 1);  // the table only
        store_le32(r + kRequestTable, table);
        r[kRequestModes] = modes;
    });
}

std::vector<uint8_t> waiting_select() {
    return make_request(kStmtSelect, 0, 64, [](uint8_t* r) {
        store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
        store_le32(r + 52, 1024);
    });
}

void begin_waiting(TestClient& client) {
    ASSERT_TRUE(client.request(make_request(kStmtBegin, 0, 48, [](uint8_t* r) {
        store_le32(r + sh::kLockWaitLimit, 0xFFFFFFFFu);
    })));
    ASSERT_EQ(client.error(), 0);
}

void DispatchTest::SetUp() {
    DataServerTest::SetUp();
    layers = FakeLayers{};
    layers.top.kind = kSelProjection;
    layers.top.output_row_length = 16;
    register_transport_set({no_external, nullptr, no_admin, nullptr});
    install_server_connections();
    DataServerBridges core{};
    core.install_server_processes = install_server_processes;
    register_data_server_bridges(core);
    ServerBridges b{};
    b.prep_any_process = prep_any;
    b.dictionary_statement = dictionary;
    b.request_table = request_table;
    b.prep_process = prep;
    b.query_tables = query_tables;
    b.pro_update = update;
    b.top_selection = top_selection;
    b.fetch_selection = fetch;
    b.close_selection = close_selection;
    b.get_table_description = describe;
    b.open_table = open_table;
    b.pro_insert = insert;
    b.database_open = database_open;
    b.ds_update_isam = close_database;
    b.admin_statement = admin;
    b.do_open_table = open_table_request;
    register_server_bridges(b);
    put(kItemRestartFolder1, install_.path("r0"));
    put(kItemRestartFolder2, install_.path("r1"));
    ASSERT_EQ(open(), 0);
    // A running transaction manager with its log on device 1; the archiver's jobs need
    // the dictionary, which is not built.
    uninstall_log_archiver();
    ServerAdminServices admin{};
    admin.locate_online_log = locate;
    admin.begin_server_trans = begin_server_trans_for;
    admin.end_server_trans = end_server_trans_for;
    register_server_admin(admin);
    ::mkdir(install_.path("logs").c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk("logs", kDeviceFileSystem, 4, 0, 0, 0, "",
                                             install_.path("logs").c_str(), &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(mount_device(1, d), 0);
    ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
    // Database 5's blobs on device 1 too.
    ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, 5, 0, "db5"), 0);
    ASSERT_EQ(add_location(5, 0, kCurrentStorage, kFileBlob, 1, 0, kAllocAutomatic), 0);
    int created = -1;
    ASSERT_EQ(rm_startup(1, &created, nullptr), 0);
    ASSERT_EQ(rm_activate(1, 1), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    // Tables 300 to 302 are data sets "t", "u" and "h" of database 7 on device 1.
    ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, 7, 0, "db7"), 0);
    ASSERT_EQ(add_location(7, 0, kCurrentStorage, kFileData, 1, 0, kAllocAutomatic), 0);
    for (uint32_t table : {300u, 301u, 302u}) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, table == 300 ? "t" : table == 301 ? "u" : "h", 7, 0, kCurrentStorage,
                kFileData);
        uint32_t set = 0;
        ASSERT_EQ(rm_open(&fdb, &set), 0);
        layers.sets.emplace_back(table, set);
    }
}

void DispatchTest::TearDown() {
    for (int32_t i = 1; i <= net_table_capacity(); ++i) {
        ConnectionControl* c = net_connection(i);
        if (c != nullptr && c->state >= kNetOpening) NetClose(i);
    }
    serve_until([] { return live_processes() == 0; });
    EXPECT_EQ(live_processes(), 0) << "a ServerProcess outlived its client";
    install_log_archiver();  // its exit frees what its start took
    Close_Server();
    unregister_server_admin();
    DataServerTest::TearDown();
    EXPECT_EQ(connection_records(), 0);
    EXPECT_EQ(net_connections_in_use(), 0);
    uninstall_server_processes();
    unregister_server_bridges();
    unregister_transport_set();
}

bool DispatchTest::serve_until(const std::function<bool()>& done, int passes) {
    for (int i = 0; i < passes; ++i) {
        if (done()) return true;
        Service_Server(nullptr);
    }
    return done();
}

TestClient& DispatchTest::connect() {
    TestClient& client = clients_.emplace_back();
    auto opened = [](int32_t, void* user, Result32 status, void*, uint32_t) {
        auto* c = static_cast<TestClient*>(user);
        c->opened = 1;
        c->status = status;
        return 0;
    };
    if (NetOpen(&client.index, "mem", "testsrv", nullptr, opened, &client) != 0) {
        client.index = 0;
        return client;
    }
    serve_until([&] { return client.opened != 0; });
    if (client.status != 0) client.index = 0;
    // The slot whose process was made last: the newest connection's.
    uint32_t newest = 0;
    for (size_t n = 0; ServerConnectionInfo* info = server_side(n); ++n) {
        const ServerProcess* process = info->statement.process;
        if (process != nullptr && process->serial > newest) {
            newest = process->serial;
            client.server_slot = static_cast<int32_t>(process->connection);
        }
    }
    return client;
}

TestClient& DispatchTest::logged_in_client() {
    TestClient& client = connect();
    EXPECT_NE(client.index, 0);
    EXPECT_TRUE(client.request(login_request("alice")));
    EXPECT_EQ(client.error(), 0);
    return client;
}

ServerConnectionInfo* DispatchTest::server_side(size_t n) {
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (info != nullptr && n-- == 0) return static_cast<ServerConnectionInfo*>(info);
    }
    return nullptr;
}

ServerProcess* DispatchTest::process_of(const TestClient& client) {
    for (size_t n = 0; ServerConnectionInfo* info = server_side(n); ++n) {
        ServerProcess* process = info->statement.process;
        if (process != nullptr && process->connection == static_cast<uint32_t>(client.server_slot)) {
            return process;
        }
    }
    return nullptr;
}

int32_t DispatchTest::live_processes() {
    return server_global.processes_in_use;
}

}  // namespace qx::test
