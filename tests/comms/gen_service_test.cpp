// The GEN protocol: publishing and withdrawing services, the environment they hold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "comms/gen/gen_protocol.h"
#include "comms/gen/ipc_channels.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "common/base/result_code.h"
#include "tests/comms/gen_fixture.h"

namespace qx {
namespace {

using gen::gen_process;
using test::GenTest;
using test::Peer;

// Adds only a suite name to GenTest. The tests read gen_process, which the whole test process
// shares, so a test that publishes also withdraws its services and checks that the environment
// count is back at 0.
class GenService : public GenTest {};

// Only the success of stat counts: a file of another type would pass too, and a path that cannot
// be examined looks the same as a missing one.
bool fifo_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST_F(GenService, publishing_sets_the_environment_up_once_and_records_a_service_of_its_index) {
    // Capturing starts first because the text searched for below is logged during the publication.
    capture_log(4);
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 7, "srv", "Quarlinde", test::gen_accepted), 0);
    EXPECT_EQ(gen_process.init_env_cnt, 1);
    EXPECT_NE(gen_process.my_msg_q, -1);
    EXPECT_TRUE(fifo_exists(own_fifo()));
    ServiceError error{};
    // An id of 0 means that no such service is recorded. The lookup needs the brand with NBP002 in
    // front, so Quarlinde is found as NBP002Quarlinde.
    int32_t id = get_service_id(0, "srv", "NBP002Quarlinde", kGenIndexIpc, &error);
    ASSERT_NE(id, 0) << "published under the brand's published form";
    int32_t queue = 0;
    ASSERT_EQ(get_service_info(id, nullptr, nullptr, nullptr, nullptr, &queue, &error), 1);
    EXPECT_EQ(queue, gen_process.my_msg_q);
    EXPECT_NE(captured_log().find("Service Published: srv, 4, NBP002Quarlinde, my Q id: " +
                                  std::to_string(gen_process.my_msg_q)),
              std::string::npos)
        << captured_log();

    // A second index raises server to 2 while init_env_cnt stays at 1: the environment is counted
    // once for both services.
    ASSERT_EQ(GEN_PublishService(kGenIndexAdm, 0, "ProcID_1#", "Admin", test::gen_accepted), 0);
    EXPECT_EQ(gen_process.init_env_cnt, 1) << "the services hold one reference";
    EXPECT_EQ(gen_process.server, 2);

    // The first withdrawal removes its own record but must leave queue and pipe for the other
    // service. The second brings the count from 1 to 0, which resets the queue to -1 and deletes
    // the pipe.
    EXPECT_EQ(GEN_TerminateService(kGenIndexIpc), 0);
    EXPECT_EQ(get_service_id(0, "srv", "NBP002Quarlinde", kGenIndexIpc, &error), 0);
    EXPECT_EQ(gen_process.init_env_cnt, 1) << "one service is still published";
    EXPECT_EQ(GEN_TerminateService(kGenIndexAdm), 0);
    EXPECT_EQ(gen_process.init_env_cnt, 0);
    EXPECT_EQ(gen_process.my_msg_q, -1);
    EXPECT_FALSE(fifo_exists(own_fifo())) << "the last service takes the wake-up pipe";
    EXPECT_EQ(shared_resource_references(), 1) << "only the fixture's own reference is left";
}

TEST_F(GenService, a_refused_publication_sets_nothing_up_and_records_nothing) {
    const std::string long_name(41, 'n');
    // The rows hold a null name, a name of 41 characters and an index on either side of the
    // accepted range. Each name error has a code of its own, while a bad index gives the general
    // kPublishFailed.
    struct {
        int32_t index;
        const char* name;
        int32_t expected;
    } cases[] = {
        {kGenIndexIpc, nullptr, kBadServerName},
        {kGenIndexIpc, long_name.c_str(), kPublishedNameTooLong},
        {11, "srv", kPublishFailed},
        {-1, "srv", kPublishFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GEN_PublishService(c.index, 0, c.name, "Quarlinde", test::gen_accepted),
                  c.expected)
            << c.index;
        EXPECT_EQ(gen_process.init_env_cnt, 0);
        EXPECT_EQ(gen_process.server, 0);
    }
}

TEST_F(GenService, a_second_publisher_of_the_same_service_is_refused_and_gives_its_environment_up) {
    Peer& other = start_echo();
    EXPECT_EQ(GEN_PublishService(kGenIndexIpc, 0, "SRV", "Quarlinde", test::gen_accepted),
              kPublishFailed)
        << "names compare without regard to case";
    EXPECT_EQ(gen_process.init_env_cnt, 0);
    EXPECT_EQ(gen_process.my_msg_q, -1);
    EXPECT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Drovik", test::gen_accepted), 0)
        << "another brand is another service";
    EXPECT_EQ(GEN_TerminateService(kGenIndexIpc), 0);
    EXPECT_EQ(stop(other), 0);
}

TEST_F(GenService, publishing_an_index_again_renames_it_without_counting_a_second_service) {
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 0, "first", "Quarlinde", test::gen_accepted), 0);
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 0, "second", "Quarlinde", test::gen_accepted), 0);
    ServiceError error{};
    EXPECT_EQ(get_service_id(0, "first", "NBP002Quarlinde", kGenIndexIpc, &error), 0);
    EXPECT_NE(get_service_id(0, "second", "NBP002Quarlinde", kGenIndexIpc, &error), 0);
    // Reusing the index replaces the record, so server stays at 1 and the single withdrawal below
    // is enough to reach 0.
    EXPECT_EQ(gen_process.server, 1);
    GEN_TerminateService(kGenIndexIpc);
    EXPECT_EQ(gen_process.init_env_cnt, 0);
}

TEST_F(GenService, withdrawing_drops_the_index_channels_without_telling_their_peers) {
    // The child starts before the publication and waits in peer_hear, so it looks for the service
    // only once it exists. Its return value tells the failures apart: 1 for no access, 2 for a
    // failed send.
    Peer& client = start_peer([](const Peer& self) {
        self.peer_hear();
        uint32_t channel = 0;
        if (GEN_AccessService(kGenIndexIpc, &channel, "srv", "") != 0) return 1;
        self.peer_tell(1);
        self.peer_hear();
        // The server said nothing: the channel still looks open here.
        int32_t sent = GEN_SendData(channel, 0, const_cast<char*>("x"), 1, nullptr, 0);
        GEN_TerminateChannel(channel);
        return sent == 0 ? 0 : 2;
    });
    ASSERT_EQ(GEN_PublishService(kGenIndexIpc, 0, "srv", "Quarlinde", test::gen_accepted), 0);
    client.tell(0);
    // The accept is awaited by polling; only then does the test block in hear, for the word the
    // child sends after its access has returned.
    ASSERT_TRUE(test::gen_poll_until([&] { return !test::gen_record().accepted.empty(); }));
    EXPECT_EQ(client.hear(), 1);
    EXPECT_EQ(GEN_TerminateService(kGenIndexIpc), 0);
    EXPECT_EQ(gen_process.records, nullptr);
    EXPECT_EQ(gen_process.init_env_cnt, 0);
    client.tell(0);
    EXPECT_EQ(result_of(client), 0);
}

}  // namespace
}  // namespace qx
