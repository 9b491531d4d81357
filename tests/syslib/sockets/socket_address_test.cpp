// The class text and its name tables, setAddress's parse, the options, and the
// static methods.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "syslib/sockets/socket_class.h"
#include "syslib/sockets/socket_record.h"
#include "tests/support/free_port.h"
#include "tests/syslib/sockets/socket_fixture.h"

namespace qx::test {
namespace {

using syslib::SocketRecord;

TEST(SocketClassText, every_native_of_the_text_is_bound_and_names_match_whole) {
    const std::string text = syslib::create_system_socket_class();
    EXPECT_EQ(text.rfind("class Socket extends Object {\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    int members = 0;
    for (size_t at = text.find('\t'); at != std::string::npos; at = text.find('\t', at + 1)) {
        const size_t end = text.find(";\n", at);
        const std::string native = text.substr(text.rfind(' ', end) + 1, end - text.rfind(' ', end) - 1);
        if (native[0] == '$')
            EXPECT_NE(syslib::socket_hook(native.c_str()), nullptr) << native;
        else
            EXPECT_NE(syslib::socket_method(native.c_str()), nullptr) << native;
        ++members;
    }
    EXPECT_EQ(members, 20);
    EXPECT_NE(text.find("\tpublic native static boolean isPortFree(integer port) Socket_isPortFree;\n"), std::string::npos);
    EXPECT_EQ(syslib::socket_method("socket_flush"), nullptr);
    EXPECT_EQ(syslib::socket_method("Socket_flush "), nullptr);
    EXPECT_EQ(syslib::socket_hook("Socket_sys_init"), nullptr);
}

struct AddressCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int port;
    bool too_long;
    bool in_range = true;
};

const std::string k52(52, 'h');
const std::string k53(53, 'h');

TEST(SocketAddress, parse_splits_scheme_user_password_host_and_port) {
    const std::string long_host = k52 + ":7";
    const std::string longer_host = k53 + ":7";
    const std::string longer_user = k53 + "@h:7";
    const AddressCase cases[] = {
        {"mailhost", "", "", "", "mailhost", 0, false},
        {"10.1.2.3:8080", "", "", "", "10.1.2.3", 8080, false},
        {"joe@example.org", "", "joe", "", "example.org", 0, false},
        {"joe:secret@example.org:25", "", "joe", "secret", "example.org", 25, false},
        {"http://joe:secret@example.org:81/path?x=1", "http", "joe", "secret", "example.org", 81, false},
        {"http://example.org/index.html", "http", "", "", "example.org", 0, false},
        {"host;rest:9", "", "", "", "host", 0, false},
        {"host:port", "", "", "", "host", 0, false},
        {"", "", "", "", "", 0, false},
        {long_host.c_str(), "", "", "", k52.c_str(), 7, false},
        {longer_host.c_str(), "", "", "", k52.c_str(), 7, true},
        {longer_user.c_str(), "", k52.c_str(), "", "h", 7, true},
        // Ports: the highest, then values beyond either end, refused whole.
        {"h:65535", "", "", "", "h", 65535, false},
        {"h:0", "", "", "", "h", 0, false},
        {"h:116441", "", "", "", "h", 65536, false, false},
        {"h:65536", "", "", "", "h", 65536, false, false},
        {"h:-1", "", "", "", "h", -1, false, false},
        {"u:p@h:99999999999999999999", "", "u", "p", "h", 65536, false, false},
    };
    for (const AddressCase& c : cases) {
        SocketRecord rec{};
        std::strcpy(rec.host, "old");
        rec.port = 99;
        EXPECT_EQ(syslib::parse_socket_address(&rec, c.text, static_cast<uint32_t>(std::strlen(c.text))),
                  c.in_range)
            << c.text;
        EXPECT_STREQ(rec.scheme, c.scheme) << c.text;
        EXPECT_STREQ(rec.user, c.user) << c.text;
        EXPECT_STREQ(rec.password, c.password) << c.text;
        EXPECT_STREQ(rec.host, c.host) << c.text;
        EXPECT_EQ(rec.port, c.port) << c.text;
        EXPECT_EQ(rec.address_too_long != 0, c.too_long) << c.text;
    }
}

TEST_F(SocketTest, address_and_options_as_the_methods_give_them) {
    const std::string local = run_alone("PRINT Socket:getLocalHost();").at(0);
    EXPECT_NE(local.find('.'), std::string::npos);
    struct Case {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"Socket s = NEW Socket(); PRINT s:getAddress(); PRINT s:getOptions();",
         {"$NULL", "LocalHost=" + local + ";BlockOnListen=true"}},
        {"Socket s = NEW Socket(); s:setAddress('a:1'); s:setAddress(NULL); PRINT s:getAddress();", {"a:1"}},
        {"Socket s = NEW Socket(); "
         "s:setOptions('listenport=5;DefaultPort=7;ConnectTimeout=300;BlockOnListen=FALSE;Other=1'); "
         "PRINT s:getOptions();",
         {"ListenPort=5;LocalHost=" + local + ";DefaultPort=7;ConnectTimeout=300;BlockOnListen=false"}},
        {"Socket s = NEW Socket(); s:setOptions('BlockOnListen=false;BlockOnListen=no;ListenPort'); "
         "PRINT s:getOptions();",
         {"LocalHost=" + local + ";BlockOnListen=true"}},
        // A copy has the address and nothing else.
        {"Socket s = NEW Socket(); s:setAddress('h:5'); s:setOptions('DefaultPort=9'); "
         "Socket t = s:clone(); PRINT t:getAddress(); PRINT t:getOptions();",
         {"h:5", "LocalHost=" + local + ";BlockOnListen=true"}},
        {"Socket s = NEW Socket(); Socket t = s:clone(); PRINT t:getAddress();", {"$NULL"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_alone(c.text), c.items) << c.text;
}

TEST_F(SocketTest, is_port_free_only_for_ports_in_range_that_bind) {
    PlainPeer busy;
    const int taken = busy.listen();
    const int open = free_port();
    const std::string text = "PRINT Socket:isPortFree(0), Socket:isPortFree(65536), Socket:isPortFree(-1), "
                             "Socket:isPortFree(NULL), Socket:isPortFree(" +
                             std::to_string(taken) + "), Socket:isPortFree(" + std::to_string(open) + ");";
    EXPECT_EQ(run_alone(text), (std::vector<std::string>{"$FALSE", "$FALSE", "$FALSE", "$FALSE", "$FALSE", "$TRUE"}));
    EXPECT_EQ(run_alone("PRINT Socket:isPortFree('x');"), (std::vector<std::string>{"!-10150"}));
}

TEST_F(SocketTest, open_fails_without_a_port_with_a_long_word_and_when_refused) {
    const int closed = free_port();
    PlainPeer peer;
    const int listening = peer.listen();
    struct Case {
        std::string address;
        std::string options;
        std::string code;
    } cases[] = {
        {"127.0.0.1", "", "!-12986"},
        {k53 + ":80", "", "!-12986"},
        {"127.0.0.1:" + std::to_string(closed), "", "!-12996"},
        {"127.0.0.1", "DefaultPort=" + std::to_string(closed), "!-12996"},
        // A backslash in the host word stays in the host: it cannot move the
        // connection to the listening port.
        {"127.0.0.1\\n" + std::to_string(listening) + ":" + std::to_string(closed), "", "!-12996"},
    };
    for (const Case& c : cases) {
        const std::string text = "Socket s = NEW Socket(); s:setAddress('" + c.address + "'); s:setOptions('" +
                                 c.options + "'); s:open(); PRINT 'open';";
        EXPECT_EQ(run_alone(text), (std::vector<std::string>{c.code})) << c.address;
    }
    // The connect limit is in hundredths: a listener whose queue is full leaves the
    // connect unanswered until the limit.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run_alone("Socket s = NEW Socket(); s:setAddress('127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                        "'); s:setOptions('ConnectTimeout=50'); s:open();"),
              (std::vector<std::string>{"!-12996"}));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GT(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(4));
    for (int s : queued) ::close(s);
    ::close(full);
    EXPECT_FALSE(peer.accept(100));
    EXPECT_NE(run_alone("Socket s = NEW Socket(); s:setAddress('127.0.0.1'); s:setOptions('DefaultPort=" +
                        std::to_string(listening) + "'); s:open(); PRINT s:getOptions();")
                  .at(0)
                  .find("RemoteHost=127.0.0.1;RemotePort=" + std::to_string(listening)),
              std::string::npos);
}

TEST_F(SocketTest, listen_without_a_port_fails) {
    EXPECT_EQ(run_alone("Socket s = NEW Socket(); s:listen();"), (std::vector<std::string>{"!-12986"}));
}

// A port outside 0-65535 is refused: setAddress's with -12986 naming the port, the
// address staying as it was; an option's when the socket opens or listens.
TEST_F(SocketTest, ports_out_of_range_are_refused) {
    for (const char* address : {"127.0.0.1:116441", "127.0.0.1:65536", "127.0.0.1:-80"}) {
        EXPECT_EQ(run_alone(std::string("Socket s = NEW Socket(); s:setAddress('a:1'); errorctl 1 = 1; s:setAddress('") +
                            address + "'); PRINT $sqlcode; PRINT s:getAddress();"),
                  (std::vector<std::string>{"-12986", "a:1"}))
            << address;
        EXPECT_EQ(run_alone(std::string("Socket s = NEW Socket(); s:setAddress('") + address + "'); s:open();"),
                  (std::vector<std::string>{"!-12986"}))
            << address;
    }
    EXPECT_EQ(run_alone("Socket s = NEW Socket(); s:setAddress('127.0.0.1'); s:setOptions('DefaultPort=116441'); "
                        "s:open();"),
              (std::vector<std::string>{"!-12986"}));
    EXPECT_EQ(run_alone("Socket s = NEW Socket(); s:setOptions('ListenPort=70000'); s:listen();"),
              (std::vector<std::string>{"!-12986"}));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// A second process reaching a socket that another one waits on: its read, write and
// available are refused with -12982 and the first operation goes on untouched.
TEST_F(SocketTest, an_operation_beside_one_in_progress_is_refused) {
    init();  // the runtime runs
    SocketRecord rec{};
    DalObject object{};
    object.kind = syslib::kObjectSocket;
    object.payload = &rec;
    alignas(8) uint8_t area[kLiteralHeader + kLiteralReferenceArea] = {};
    auto* instance = reinterpret_cast<Literal*>(area);
    instance->count_word = kLiteralObjectKind | 1;
    set_literal_object(instance, &object);
    const InterpreterContext saved = current;
    current.process = nullptr;  // the error goes to the global result
    for (int16_t operation : {syslib::kSocketRead, syslib::kSocketWrite, syslib::kSocketAvailable}) {
        using Method = Literal* (*)(Literal*, LiteralListNode*);
        for (Method method : {Method{syslib::Socket_read}, Method{syslib::Socket_write}, Method{syslib::Socket_available}}) {
            rec.operation = operation;
            rec.status = syslib::kSocketWaiting;
            rec.done = 7;
            global_session.error = 0;
            LiteralListNode* arguments = append_literal_list(nullptr, new_int4_literal(3));
            EXPECT_EQ(method(instance, arguments), nullptr);
            EXPECT_EQ(global_session.error, kBadProtocolState) << operation;
            EXPECT_EQ(rec.operation, operation);
            EXPECT_EQ(rec.status, syslib::kSocketWaiting);
            EXPECT_EQ(rec.done, 7);
        }
    }
    current = saved;
}

}  // namespace
}  // namespace qx::test
