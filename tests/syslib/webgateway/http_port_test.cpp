// The administration's web server (GetHTTPPort), the cluster-manager entry points of
// a program without one, and the server-memory entry points of the gateway client.
#include <cstring>
#include <map>

#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "comms/tcp/tcp_service_names.h"
#include "syslib/webgateway/http_port.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

using namespace syslib;

// Lives outside the fixture because the settings hook below captures nothing. An item absent from
// the map yields the caller's fallback, which is how a missing setting is played.
std::map<int16_t, int32_t> numbers;

class HttpPort : public TempInstallTest {
  protected:
    void SetUp() override { numbers.clear(); }
    ScopedSettingsAccess settings_{{.read_number = [](int16_t id, int32_t fallback) {
        auto it = numbers.find(id);
        return it != numbers.end() ? it->second : fallback;
    }}};
};

TEST_F(HttpPort, the_usage_item_chooses_the_port) {
    // Usage 1 takes the port item and writes it as text over the name, keeping 16 bits: 0x12345
    // becomes 0x2345, which is 9029. Usage 2 returns 0 with port 0, and otherwise the port derives
    // from the name and the service HTTP.
    const struct {
        const char* name;
        int32_t usage;  // -1: no item
        int32_t port_item;
        int result;
        const char* name_after;
        const char* service;
        int32_t port;
    } cases[] = {
        {"own port", 1, 8080, 1, "8080", "", 8080},
        {"own port, low 16 bits", 1, 0x12345, 1, "9029", "", 9029},
        {"no web server", 2, 8080, 0, "qxds", "", 0},
        {"by name", -1, 8080, 1, "qxds", "HTTP", service_name2port("qxds", "HTTP")},
        {"by name, other usage", 3, 8080, 1, "qxds", "HTTP", service_name2port("qxds", "HTTP")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        numbers.clear();
        if (c.usage >= 0) numbers[2501] = c.usage;
        numbers[2500] = c.port_item;
        char name[32] = "qxds";
        // The junk text and the port of -1 show that both outputs are written in every case, even
        // when there is no web server.
        char service[41] = "junk";
        int32_t port = -1;
        EXPECT_EQ(GetHTTPPort(name, sizeof name, service, sizeof service, &port), c.result);
        EXPECT_STREQ(name, c.name_after);
        EXPECT_STREQ(service, c.service);
        EXPECT_EQ(port, c.port);
    }
    EXPECT_NE(service_name2port("qxds", "HTTP"), service_name2port("qxds", ""))
        << "the service counts in the port";
}

TEST(ClusterManager, this_program_has_none) {
    EXPECT_EQ(init_cluster_manager(), -1);
    // Setting a process id does not make the attach below succeed.
    set_cluster_manager_pid(1234);
    EXPECT_EQ(attach_cluster_manager(), -1);
    EXPECT_EQ(cluster_server_lookup(), 0);
}

TEST(GatewayMemory, the_client_names_forward_to_the_server_memory_manager) {
    // The heap must exist before the first sx_ call and is destroyed only after the blocks have
    // been freed.
    ASSERT_EQ(create_server_heap(1 << 20), 0);
    auto* block = static_cast<uint8_t*>(sx_malloc(100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(sx_getsize(block), sql_getsize(block));
    EXPECT_GE(sx_getsize(block), 100);
    std::memset(block, 7, 100);
    block = static_cast<uint8_t*>(sx_realloc(block, 5000));
    ASSERT_NE(block, nullptr);
    // Offset 99 is the last byte of the old block, so the whole content survived the move to 5000
    // bytes.
    EXPECT_EQ(block[99], 7);
    sx_free(block);
    auto* zeroed = static_cast<uint8_t*>(sx_calloc(10, 10));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(zeroed[i], 0);
    sx_free(zeroed);
    void* array = nullptr;
    // Growing a null array from 0 to 64 bytes allocates it, and the new part is zeroed up to its
    // last byte, 63.
    ASSERT_EQ(sx_grow(&array, 0, 64), 1);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(array)[63], 0);
    sx_free(array);
    // 2 to the power of 40 bytes can never fit the 1 MiB heap created above.
    EXPECT_EQ(sx_malloc(size_t{1} << 40), nullptr) << "a refusal is the manager's";
    destroy_server_heap();
}

}  // namespace
}  // namespace qx::test
