/*
 * Runs a server and its clients in one thread: nothing moves on the server side until a helper
 * here calls Service_Server, so each wait is a bounded loop of passes. Requests are built as byte
 * images with an 8-byte reserve in front, sent through NetSend or a raw TCP socket, and the reply
 * lands in the TestClient's answer buffer. SetUp brings up the server first and then a transaction
 * manager with its log on device 1; TearDown closes connections and lets their processes end
 * before it closes the server. Work on the dictionary runs outside any client, in a temporary
 * process and transaction.
 */
#include "tests/server/dispatch_fixture.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/open_databases.h"
#include "datadic/passwords/builtin_password.h"
#include "isam/blocks/block_file.h"
#include "isam/table/isam_table.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_info.h"
#include "server/connections/server_com.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/registry/name_registry.h"
#include "server/transactions/server_transactions.h"
#include "tests/query/select_image.h"
#include "trans/archive/log_archiver.h"
#include "trans/archive/syslogs_jobs.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/settings/trans_settings.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sh = statement_header;
namespace sa = server_answer;
namespace sb = session_block;

// The online log of the running manager, on device 1.
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    // Device 1 is the one that SetUp mounts at logs/ and names in its log location.
    log_file_name(1, rid, log, fdb);
    if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t checkpoint = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
    // The checkpoint starts as kNoCheckpoint, so a lookup that sets none reports position -1. A
    // caller that does not need the position may pass null.
    if (position != nullptr) {
        *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
    }
    return code;
}

// The user pointer is the TestClient handed to NetSend, so the client must stay at its address
// until the reply comes. The status tells how the transport fared; the server's own error lies in
// the answer buffer. The callback on_answer runs last, when the other fields are already set.
int reply_arrived(int32_t, void* user, Result32 status, void*, uint32_t length) {
    auto* client = static_cast<TestClient*>(user);
    client->answered = 1;
    client->status = status;
    client->answer_length = length;
    if (client->on_answer) client->on_answer();
    return 0;
}

}  // namespace

// Reads exactly n bytes or fails. The server shares this thread, so a blocking recv would wait for
// bytes that nobody could send; each empty read therefore gives the server one pass. The limit
// counts reads that brought data as well as passes.
bool tcp_read(TestClient& client, uint8_t* out, size_t n, int passes) {
    size_t got = 0;
    for (int i = 0; got < n && i < passes; ++i) {
        const ssize_t r = ::recv(client.tcp_socket, out + got, n - got, MSG_DONTWAIT);
        // The loop asks for at least one byte, so a result of 0 can only mean that the peer has
        // closed.
        if (r == 0) {
            client.tcp_closed = true;
            return false;
        }
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        Service_Server(nullptr);
    }
    return got == n;
}

bool tcp_exchange(TestClient& client, std::vector<uint8_t>& image) {
    client.answered = 0;
    client.status = 0;
    // An image shorter than its reserve would make the subtraction below wrap to a huge size.
    if (client.tcp_closed || image.size() < 8) return false;
    // A data frame: the body length big-endian, then the image less its reserve.
    std::vector<uint8_t> frame(4 + image.size() - 8);
    // A 64-byte image gives a length word of 56 and a frame of 60 bytes.
    store_be32(frame.data(), static_cast<uint32_t>(image.size() - 8));
    std::memcpy(frame.data() + 4, image.data() + 8, image.size() - 8);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
    // the whole test program.
    if (::send(client.tcp_socket, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        return false;
    }
    for (;;) {
        uint8_t header[4];
        if (!tcp_read(client, header, sizeof header, 40000)) return false;
        const uint32_t word = load_be32(header);
        // Must come before the length is taken: masked, this word would read as a body of more
        // than 500 million bytes.
        if (word == 0xA0A0A0A0u) continue;          // keep-alive
        const uint32_t length = word & 0x3FFFFFFFu;
        // The answer buffer also holds the reserve, so the body has 8 bytes less than its size.
        if (length + 8 > client.answer.size()) return false;
        std::vector<uint8_t> body(length);
        if (!tcp_read(client, body.data(), length, 40000)) return false;
        // Tested only after the body has been read, so that the next header is looked for at a
        // frame boundary.
        if ((word >> 29) != 0) continue;            // out-of-band and skipped frames
        // Puts the zeroed reserve back in front, so that the answer offsets are the same over TCP
        // as over NetSend. A body of 88 bytes becomes an answer of 96.
        std::fill(client.answer.begin(), client.answer.begin() + 8, 0);
        std::copy(body.begin(), body.end(), client.answer.begin() + 8);
        client.answer_length = length + 8;
        client.answered = 1;
        if (client.on_answer) client.on_answer();
        return true;
    }
}

// Runs work in a process and transaction made for it alone, committing when it returns 0 and
// rolling back otherwise. Calls must not nest: the inner one would leave current_process null for
// the rest of the outer work.
Result32 DispatchTest::as_server_statement(const std::function<Result32()>& work) {
    ServerProcess* process = nullptr;
    ResultCode code = create_server_process(&process, nullptr, 0);
    if (code != 0) return make_result(code);
    code = tm_begin(&process->transaction, nullptr, -1, -1);
    if (code != 0) return make_result(code);
    // The work takes no argument; code that needs its process or transaction finds them here.
    server_global.current_process = process;
    const Result32 result = work();
    server_global.current_process = nullptr;
    if (result == 0) {
        code = tm_commit(process->transaction);
    } else {
        tm_rollback(process->transaction);
    }
    // The transaction has ended by now, so its handle is cleared before the process goes.
    process->transaction = kNoTransaction;
    kill_server_process(process);
    // An error of the work comes before the commit's code, which is reported only when the work
    // succeeded.
    return result != 0 ? result : make_result(code);
}

Result32 TestClient::send(std::vector<uint8_t>& image) {
    // Cleared before NetSend, so that the outcome of the previous request cannot be taken for this
    // one's.
    answered = 0;
    status = 0;
    return NetSend(index, image.data(), static_cast<uint32_t>(image.size()), answer.data(),
                   static_cast<uint32_t>(answer.size()), reply_arrived, this, 1);
}

// Returns true when an answer arrived with a good transport status, even if the server refused the
// statement; callers check error() for that. The image is held by value and lives until the wait
// is over.
bool TestClient::request(std::vector<uint8_t> image) {
    if (tcp_socket >= 0) return tcp_exchange(*this, image);
    if (send(image) != 0) return false;
    // The server handles the request inside these passes; if 4000 do not bring the reply, the
    // request counts as failed.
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

// Bytes that fill leaves alone are zero. It runs after the header fields are set and so may
// override them, and it must stay within length, as nothing checks its offsets. The reserve is
// corrected last, on the finished image.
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

std::string builtin_password() {
    // Zero-filled and one byte longer than the password, so the text is terminated.
    char text[kBuiltinPasswordLength + 1] = {};
    EXPECT_EQ(mpw(text, sizeof text), 0);
    return text;
}

std::vector<uint8_t> login_request(const char* user, const char* password, bool administrator) {
    ConnectOptions options;
    options.user = user;
    options.password = password;
    options.administrator = administrator;
    return connect_packet(options);
}

std::vector<uint8_t> select_request(const std::function<QueryHeader*()>& build,
                                    uint32_t page_size) {
    std::vector<uint8_t> r = select_image::image(build, page_size);
    // The limits are patched into the finished image, so the reserve has to be corrected after
    // them.
    store_le32(r.data() + sh::kTimeLimit, 60);
    store_le32(r.data() + sh::kLockWaitLimit, 0xFFFFFFFFu);
    correct_reserve_for_sending(r.data());
    return r;
}

std::vector<uint8_t> select_ids() {
    constexpr int16_t kDbId = 2;  // SysTables.DBID, INTEGER
    RowPlacement placement;
    uint64_t value = 0;
    uint64_t indicator = 0;
    // Places the single 4-byte integer column only to learn the row length from which the page
    // size is worked out.
    place_column(&placement, make_type_word(kTypeInt, 0, 4), &value, &indicator);
    const uint32_t row = static_cast<uint32_t>(row_length(placement));
    return select_request(
        [] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
            append_project_spec(p, {{0, kDbId}, nullptr});
            return over_table(kModelDatabaseId, kSysTables, &p->header);
        },
        static_cast<uint32_t>(sa::kPageRows + 2 * row - 8));
}

QueryHeader* over_table(int32_t database, int table, RelationNode* root) {
    // The query has one table entry, so the relation tree passed in may refer to no table but that
    // one.
    QueryHeader* q = new_query(root, 1);
    q->tables[0] = {static_cast<uint32_t>(database), object_word(static_cast<uint32_t>(table), kObjectKindTable)};
    q->select_flags = kSelectAllRows;
    return q;
}

void DispatchTest::SetUp() {
    DataServerTest::SetUp();
    // Settings go in before open(), and before_open() is the last chance for a derived fixture to
    // change them.
    put(kItemRestartFolder1, install_.path("r0"));
    put(kItemRestartFolder2, install_.path("r1"));
    // The swap file apart: device 1 is mounted at logs/ below, not at item 300's folder
    // where the swap file would otherwise be made on device 1.
    ::mkdir(install_.path("swap").c_str(), 0700);
    put(kItemSwapFolder, install_.path("swap"));
    before_open();
    // A failed ASSERT leaves only the function it stands in, so a failure in before_open() or the
    // base SetUp has to be asked for here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(open(), 0);
    // A running transaction manager with its log on device 1.
    ServerAdminServices admin{};
    // Registered before the manager starts, so that its search for the online log reaches locate.
    admin.locate_online_log = locate;
    admin.begin_server_trans = begin_server_trans_for;
    admin.end_server_trans = end_server_trans_for;
    register_server_admin(admin);
    if (!start_manager()) return;
    ::mkdir(install_.path("logs").c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk("logs", kDeviceFileSystem, 4, 0, 0, 0, "",
                                             install_.path("logs").c_str(), &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(mount_device(1, d), 0);
    // The location has to be known before rm_startup, which needs a place for the log.
    ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
    int created = -1;
    ASSERT_EQ(rm_startup(1, &created, nullptr), 0);
    ASSERT_EQ(rm_activate(1, 1), 0);
    stop_syslogs_updates();  // the archiver's job of the activation needs SysLogs, not built
    ASSERT_EQ(rm_recover(7, 0), 0);
}

void DispatchTest::TearDown() {
    // Connection numbers start at 1 and run up to and including the capacity.
    for (int32_t i = 1; i <= net_table_capacity(); ++i) {
        ConnectionControl* c = net_connection(i);
        if (c != nullptr && c->state >= kNetOpening) NetClose(i);
    }
    // Processes of closed connections end during server passes, so they get their passes before
    // Close_Server.
    serve_until([] { return live_processes() == 0; });
    EXPECT_EQ(live_processes(), 0) << "a ServerProcess outlived its client";
    Close_Server();
    unregister_server_admin();
    DataServerTest::TearDown();
    // Counted after the base teardown, so whatever remains has been left behind by the test.
    EXPECT_EQ(connection_records(), 0);
    EXPECT_EQ(net_connections_in_use(), 0);
    uninstall_server_processes();
}

void DispatchTest::make_first_databases() {
    // As the restart declares the Master: device 1, folder "Master".
    ASSERT_EQ(dsdb_store_id_name(kNameDatabase, kMasterDatabaseId, 0, "Master"), 0);
    // Only the Master is given its names and file locations by hand; for the model, recovery is
    // the one step made before the creation.
    ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, kMasterDatabaseId, 0, "Master"), 0);
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        ASSERT_EQ(add_location(kMasterDatabaseId, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic),
                  0);
    }
    // Both are recovered, as the restart recovers every database before it opens one.
    ASSERT_EQ(rm_recover(kMasterDatabaseId, 0), 0);
    ASSERT_EQ(rm_recover(kModelDatabaseId, 0), 0);
    const std::string root = install_.path("logs");
    // The creation needs a transaction, and outside a client's statement this helper supplies it.
    ASSERT_EQ(as_server_statement([&] { return dd::dd_create_first_databases(root.c_str()); }), 0);
}

// The database is opened on the client's own dictionary connection, though the work runs in a
// temporary process. That is why it stays open for the client after the temporary process has been
// killed.
void DispatchTest::open_database(const TestClient& client, const char* name, int32_t database) {
    ServerProcess* process = process_of(client);
    ASSERT_NE(process, nullptr);
    auto* connection = static_cast<DictionaryConnection*>(process->dictionary_connection);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(as_server_statement([&] { return dd::dd_open_database(connection, name, database); }),
              0);
}

TestClient& DispatchTest::client_with_the_model() {
    TestClient& client = logged_in_client();
    open_database(client, "model", kModelDatabaseId);
    return client;
}

// Opens the table just long enough to read the set of its data file. The id is copied before
// close_table, after which the table pointer is no longer used. On failure the test is marked
// failed and 0 comes back.
uint32_t DispatchTest::object_set(int table) {
    uint32_t set = 0;
    EXPECT_EQ(as_server_statement([&]() -> Result32 {
                  IsamTable* t = nullptr;
                  const Result32 opened = dd::open_table(&t, kModelDatabaseId, table, 0);
                  if (opened != 0) return opened;
                  set = t->data_file->set_id;
                  dd::close_table(kModelDatabaseId, table);
                  return 0;
              }),
              0);
    return set;
}

// Writes the user straight into the server's session block, so no login request is sent and no
// password is checked. The privilege level is left as it was.
void DispatchTest::log_in(const TestClient& client, const char* user) {
    ServerConnectionInfo* info = get_conn_info(client.server_slot, nullptr);
    ASSERT_NE(info, nullptr);
    for (size_t at : {sb::kUserName, sb::kLoginName}) {
        // Clearing the field and copying at most kNameSize - 1 bytes keeps a terminating zero; a
        // longer name is cut.
        std::memset(info->session.bytes + at, 0, sb::kNameSize);
        std::strncpy(reinterpret_cast<char*>(info->session.bytes + at), user, sb::kNameSize - 1);
    }
    info->logged_in = true;
}

// The condition is tested before each pass, so one that already holds costs none, and once more
// after the last pass, so that its effect still counts.
bool DispatchTest::serve_until(const std::function<bool()>& done, int passes) {
    for (int i = 0; i < passes; ++i) {
        if (done()) return true;
        Service_Server(nullptr);
    }
    return done();
}

// Returns a client in either case; an index of 0 tells that the open failed or was refused.
TestClient& DispatchTest::connect() {
    TestClient& client = clients_.emplace_back();
    auto opened = [](int32_t, void* user, Result32 status, void*, uint32_t) {
        auto* c = static_cast<TestClient*>(user);
        c->opened = 1;
        c->status = status;
        return 0;
    };
    if (NetOpen(&client.index, "mem", server_name_.c_str(), nullptr, opened, &client) != 0) {
        client.index = 0;
        return client;
    }
    serve_until([&] { return client.opened != 0; });
    if (client.status != 0) client.index = 0;
    // The slot whose process was made last: the newest connection's.
    uint32_t newest = 0;
    for (size_t n = 0; ServerConnectionInfo* info = server_side(n); ++n) {
        const ServerProcess* process = info->statement.process;
        // Serials grow with each process made, so among 3, 5 and 4 the process with 5 belongs to
        // the connection just opened. This holds only while clients connect one at a time.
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
    if (client.index != 0) log_in(client);
    return client;
}

// Returns the n-th connection that carries server information, counting from 0, or null past the
// end, which is how the callers' loops stop. Each call walks the table from the start.
ServerConnectionInfo* DispatchTest::server_side(size_t n) {
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        // The count goes down only for entries with information, because the test for null comes
        // first. With n = 1 the first such entry is passed over and the second returned.
        if (info != nullptr && n-- == 0) return static_cast<ServerConnectionInfo*>(info);
    }
    return nullptr;
}

// Matches on the server's slot, not on the client's own connection index, and gives null when that
// slot has no process.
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
