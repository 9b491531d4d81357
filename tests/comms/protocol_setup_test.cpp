// Which external modules a process offers, and the "tcp" module's two forms.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>

#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "comms/setup/ipc_adapters.h"
#include "comms/setup/protocol_setup.h"
#include "comms/setup/transport_set.h"
#include "comms/tcp/tcp_api.h"
#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/settings/install_home.h"
#include "common/settings/setting_items.h"
#include "fake_module.h"
#include "space_fixture.h"
#include "tcp_fixture.h"
#include "test_server_loop.h"

namespace qx {
namespace {

// Linking the external protocols under different settings shows which modules enter the list, in
// what order and with which functions. Item 231 decides whether there is a "tcp" module, and item
// 233 chooses between the local functions and adapters that forward to a relay process. Each test
// that links also unlinks and expects an empty list, because the list is shared by the whole
// process. The server loop is stopped before the base fixture is taken down.
class ProtocolSetup : public test::TcpTest {
  protected:
    void SetUp() override {
        test::TcpTest::SetUp();
        test::use_tcp_alone();
    }
    void TearDown() override {
        server_.stop();
        test::TcpTest::TearDown();
    }
    test::TestServerLoop server_;
};

// The modules of the list, newest first.
std::string module_names() {
    std::string names;
    // Walks from the head, where new modules are put, so "ipc tcp" means that tcp was added first.
    for (ProtocolModule* m = first_protocol(); m != nullptr; m = m->next) {
        names += names.empty() ? "" : " ";
        names += m->name;
    }
    return names;
}

TEST_F(ProtocolSetup, without_item_231_there_is_no_tcp_module_and_a_connect_finds_none) {
    // Without a registered transport set, the setting on the next line decides whether tcp is
    // offered.
    unregister_transport_set();
    test::set_number_setting(kItemUseTcp.id, 0);
    int32_t index = -1;
    EXPECT_EQ(NetOpenSync(&index, "tcp", "srv", "\\n5000\\z127.0.0.1"),
              make_result(kProtocolNotAvailable));
    // The failed connect must not leave a module behind.
    EXPECT_EQ(protocol_count(), 0);

    ASSERT_EQ(link_external_protocols(), 0);
    EXPECT_EQ(module_names(), "ipc") << "no tcp: the GEN protocol alone";
    unlink_external_protocols();
    EXPECT_EQ(protocol_count(), 0);
}

TEST_F(ProtocolSetup, the_first_external_link_adds_tcp_and_then_ipc_ahead_of_it) {
    unregister_transport_set();
    // No set is registered at this point, so the link itself has to bring tcp in before it adds
    // ipc.
    ASSERT_EQ(link_external_protocols(), 0);
    EXPECT_EQ(module_names(), "ipc tcp");
    ProtocolModule* ipc = find_protocol("ipc");
    ASSERT_NE(ipc, nullptr);
    EXPECT_EQ(ipc->number, 4);
    EXPECT_EQ(ipc->PublishService, IPC_PublishService);
    // The ipc module leaves these two entries null, so code that calls through a module has to
    // test them first.
    EXPECT_EQ(ipc->IdentifyService, nullptr);
    EXPECT_EQ(ipc->Lookup, nullptr);
    unlink_external_protocols();
    EXPECT_EQ(protocol_count(), 0);
}

TEST_F(ProtocolSetup, the_local_module_binds_the_transport_and_names_its_peer) {
    ASSERT_EQ(link_external_protocols(), 0);
    ProtocolModule* tcp = find_protocol("tcp");
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->number, 2);
    // The local form uses the TCP_ functions; the forwarding form in the next test uses tcp_ ones,
    // which differ in case alone.
    EXPECT_EQ(tcp->PublishService, TCP_PublishService);
    EXPECT_EQ(tcp->IdentifyService, TCP_IdentifyService);
    EXPECT_EQ(tcp->Lookup, nullptr);
    unlink_external_protocols();
    EXPECT_EQ(protocol_count(), 0);
}

TEST_F(ProtocolSetup, with_item_233_the_forwarding_adapters_leave_the_peer_unknown) {
    test::set_number_setting(kItemUseTcpKuv.id, 1);
    ASSERT_EQ(link_external_protocols(), 0);
    ProtocolModule* tcp = find_protocol("tcp");
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->PublishService, tcp_PublishService);
    EXPECT_EQ(tcp->IdentifyService, nullptr);
    // They run over GEN index 2 as "ipc" does over 4: results cut to 16 bits, names over
    // 40 and options over 160 characters refused.
    EXPECT_EQ(tcp_TerminateChannel(12345), kBadProtocolId);
    uint32_t channel = 0;
    // 41 and 161 characters are each one over the limit. Both give the same result code, although
    // the second is about the options and not the name.
    EXPECT_EQ(tcp_AccessService(&channel, std::string(41, 'n').c_str(), nullptr),
              kPublishedNameTooLong);
    EXPECT_EQ(tcp_AccessService(&channel, "srv", std::string(161, 'o').c_str()),
              kPublishedNameTooLong);
    EXPECT_EQ(tcp_PublishService(0, std::string(41, 'n').c_str(), "Quarlinde", nullptr),
              kPublishedNameTooLong);
    unlink_external_protocols();

    // A server publishing "tcp" starts the relay in publish mode for its name and brand
    // (the stand-in kuv of the tests' folder) and stops it when it withdraws.
    set_executable_path(QX_KUV_FOLDER);
    // The application type is global to the process, so it is saved here and put back at the end
    // for the tests that follow.
    const uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppSharedMemoryManager;  // attaching the space starts no ticker
    port_ = test::free_port();
    // The port text doubles as the published service name, and the relay's output file is named
    // after it.
    port_text_ = std::to_string(port_);
    ASSERT_EQ(server_.start(0, 1, port_text_.c_str()), 0);
    // Kept in a local because tcp_relay_pid() gives 0 once the server has stopped, and the last
    // check still needs the old pid.
    pid_t relay = tcp_relay_pid();
    EXPECT_GT(relay, 0);
    // The relay is a process of its own, so its file appears some time after start() has returned.
    ASSERT_TRUE(test::wait_until([&] { return install_.exists("kuv_" + port_text_ + ".txt"); }));
    // The count, then the arguments: the name, the protocol, publish mode.
    std::string arguments = install_.read_file("kuv_" + port_text_ + ".txt");
    // With port 5000 the file must begin "5\n5000\ntcp\n1\n". Only this prefix is compared, so the
    // last two of the five arguments are left open.
    EXPECT_EQ(arguments.rfind("5\n" + port_text_ + "\ntcp\n1\n", 0), 0u) << arguments;
    server_.stop();
    EXPECT_EQ(tcp_relay_pid(), 0);
    // Signal 0 sends nothing and just asks whether the pid exists. A process that has ended but
    // was not waited for still counts as existing, so a failure here shows that it was reaped as
    // well.
    EXPECT_NE(::kill(relay, 0), 0) << "stopped and reaped";
    set_executable_path("");
    sql_what_am_i = kind;
}

TEST_F(ProtocolSetup, exit_protocol_removes_the_module_and_returns_item_233) {
    // With 5 as well as 0, the test shows that the setting's own number comes back, not a mere yes
    // or no.
    for (int32_t kuv : {0, 5}) {
        test::set_number_setting(kItemUseTcpKuv.id, kuv);
        Result32 status = 0;
        ProtocolModule* module = add_protocol(&status);
        ASSERT_NE(module, nullptr);
        // Fills the entry that add_protocol has just put in the list; exit_protocol then takes
        // that entry out, which is why the count returns to 0 in each round.
        add_local_tcp_protocol(module);
        EXPECT_EQ(exit_protocol(module), kuv);
        EXPECT_EQ(protocol_count(), 0);
    }
}

}  // namespace
}  // namespace qx
