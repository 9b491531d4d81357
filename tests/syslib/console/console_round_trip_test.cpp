// The console functions of DAL programs against a service that publishes its console
// in a resource space of the test's own: attach, the text written before, a console
// word typed and its answer read, a console held by another live process, detaching.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "comms/consoles/console_channels.h"
#include "comms/consoles/console_rings.h"
#include "comms/remote/remote_console.h"
#include "comms/services/services.h"
#include "dal/literals/literal_lists.h"
#include "syslib/console/console_functions.h"
#include "tests/comms/shm_peers.h"
#include "values/literal.h"

namespace qx::test {
namespace {

constexpr const char* kEarly = "written before anyone attached\n";

// The data server: its service "x" with a console; answers every word typed into it.
int console_server(const Peer& self) {
    const int32_t id = add_service(0, "x", "Quarlinde", 7, nullptr);
    int32_t input = 0;
    int32_t output = 0;
    if (id == 0 || publish_console(id, &input, &output, nullptr) != 1) return 1;
    console_ring_write(output, kEarly, static_cast<int32_t>(std::strlen(kEarly)));
    self.peer_tell(1);
    for (;;) {
        char typed[64] = {};
        const int32_t n = console_ring_read(input, typed, 63);
        if (n > 0) {
            const std::string answer = std::string("answer ") + typed + "\n";
            console_ring_write(output, answer.data(), static_cast<int32_t>(answer.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LiteralListNode* texts(std::initializer_list<const char*> values) {
    LiteralListNode* list = nullptr;
    for (const char* v : values) {
        LiteralListNode* node = append_literal_list(list, new_varchar_literal(v, -1));
        if (list == nullptr) list = node;
    }
    return list;
}

// The text of a VARCHAR result (freed), or the integer of an INTEGER one as text.
std::string text_of(Literal* result) {
    if (result == nullptr) return "(none)";
    std::string out;
    if (type_code(result->type) == kTypeVarchar) {
        out.assign(reinterpret_cast<const char*>(literal_value(result) + 2), load_value<uint16_t>(literal_value(result)));
        while (!out.empty() && out.back() == '\0') out.back() = ' ';
    } else {
        out = std::to_string(load_value<int32_t>(literal_value(result)));
    }
    free_literal(result);
    return out;
}

class ConsoleRoundTrip : public ShmTest {
  protected:
    void TearDown() override {
        scon_disconnect();
        ShmTest::TearDown();
    }
    // $ConsoleRead until it gives something (at most 10 s).
    static std::string read_some() {
        for (int i = 0; i < 5000; ++i) {
            const std::string got = text_of(syslib::dal_ConsoleRead(nullptr, nullptr));
            if (!got.empty()) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return "";
    }
};

TEST_F(ConsoleRoundTrip, attach_type_read_hand_over_and_detach) {
    Peer& server = start_peer(console_server);
    ASSERT_EQ(server.hear(), 1);
    EXPECT_EQ(text_of(syslib::dal_ConsoleConnect(nullptr, texts({"x", "Quarlinde"}))), "0");
    EXPECT_EQ(text_of(syslib::dal_ConsoleError(nullptr, nullptr)), "");
    EXPECT_EQ(read_some(), kEarly);
    EXPECT_EQ(text_of(syslib::dal_ConsoleWrite(nullptr, texts({"status"}))), "6");
    EXPECT_EQ(read_some(), "answer status\n");
    syslib::dal_ConsoleDisconnect(nullptr, nullptr);
    EXPECT_EQ(text_of(syslib::dal_ConsoleWrite(nullptr, texts({"status"}))), "-1");
    EXPECT_EQ(text_of(syslib::dal_ConsoleError(nullptr, nullptr)), "The console is not attached to a service.");

    // Another live process holds the console.
    Peer& other = start_peer([](const Peer& self) {
        self.peer_tell(scon_connect(0, "x", "Quarlinde"));
        self.peer_hear();
        scon_disconnect();
        return 0;
    });
    ASSERT_EQ(other.hear(), 0);
    EXPECT_EQ(text_of(syslib::dal_ConsoleConnect(nullptr, texts({"x", "Quarlinde"}))), "1");
    other.tell(0);
    EXPECT_EQ(result_of(other), 0);
    EXPECT_EQ(text_of(syslib::dal_ConsoleConnect(nullptr, texts({"x", "Quarlinde"}))), "0")
        << "free again once the other let go";
    EXPECT_EQ(text_of(syslib::dal_ConsoleConnect(nullptr, texts({"nosuch", "Quarlinde"}))), "-1")
        << "connecting detaches first";
    EXPECT_EQ(text_of(syslib::dal_ConsoleError(nullptr, nullptr)), "Could not attach to server \"nosuch\" brand \"Quarlinde\"");
}

}  // namespace
}  // namespace qx::test
