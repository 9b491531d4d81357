// The relay kuv against a direct TCP connection: a child publishes the same echo
// service on TCP and on GEN index 2, kuv (publish mode) relays a second port to the
// latter, and blocking loopback clients time round trips through both, interleaved in
// one run on the wall clock: 64-byte messages (target 3x: two hops, the GEN hop
// measured at 1.9x TCP) and 1 MiB messages (target 1.5x). Then the data server: two
// children run it, each with the same 100000 rows, one publishing "tcp" through the
// kuv it starts (item 233) and one directly; a client process forked first logs in
// to both over TCP and reads the whole SELECT from each in turn (figures only).
//
// Runs in folders of its own with homes of its own, so it never meets a real space.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "bench/support/bench_root.h"
#include "bench/support/client_session.h"
#include "bench/support/data_server.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "client/install/sql_client.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"
#include "common/settings/setting_items.h"
#include "comms/setup/com_object_launch.h"
#include "dal/api/call_level_api.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "syslib/install/system_library.h"
#include "tests/kuv/echo_service.h"

namespace {

using qx::bench::Report;

constexpr char kProgram[] = "kuv_relay";

struct Size {
    size_t bytes;
    int rounds;
    int per_round;
    double target;
    const char* label;
};

const Size kSizes[] = {
    {64, 15, 2000, 3.0, "64-byte round trip"},
    {1024 * 1024, 9, 20, 1.5, "1 MiB round trip"},
};

int connect_to(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
            int on = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return s;
        }
        ::close(s);
        ::usleep(20000);
    }
    return -1;
}

bool write_full(int s, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(s, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// n bytes of a socket or a pipe, however the writer split them.
bool read_full(int s, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(s, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One framed message out and its echo back (keep-alive bytes skipped).
bool round_trip(int s, std::vector<uint8_t>& frame, std::vector<uint8_t>& back) {
    if (!write_full(s, frame.data(), frame.size())) return false;
    uint8_t header[4];
    do {
        if (!read_full(s, header, 1)) return false;
    } while (header[0] == 0xA0);
    if (!read_full(s, header + 1, 3)) return false;
    const size_t length = qx::load_be32(header) & 0x3FFFFFFF;
    back.resize(length);
    return read_full(s, back.data(), length);
}

// Medians of both contenders, the order alternating round by round.
bool time_both(const Size& size, int relayed, int direct, double* through, double* plain) {
    std::vector<uint8_t> frame(4 + size.bytes, 'k');
    qx::store_be32(frame.data(), static_cast<uint32_t>(size.bytes));
    std::vector<uint8_t> back;
    std::vector<double> ours, peer;
    for (int round = 0; round <= size.rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            bool relay_first = round % 2 == 0;
            int s = (turn == 0) == relay_first ? relayed : direct;
            int64_t start = qx::bench::wall_ns();
            for (int i = 0; i < size.per_round; ++i) {
                if (!round_trip(s, frame, back) || back.size() != size.bytes) return false;
            }
            double per = static_cast<double>(qx::bench::wall_ns() - start) / size.per_round;
            if (round > 0) (s == relayed ? ours : peer).push_back(per);  // round 0 warms up
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    *through = ours[ours.size() / 2];
    *plain = peer[peer.size() / 2];
    return true;
}

// ---- The 100000-row SELECT against the data server, through kuv and direct ----

constexpr int kSelectRows = 100000;
constexpr int kSelectRounds = 5;
constexpr int kSelectLimitMs = 600000;
constexpr char kSelectUser[] = "relayer";
constexpr char kSelectPassword[] = "relayer7";
constexpr char kSelectDatabase[] = "Relayed";

// The pipe ends this process keeps of its children; a child forked later closes them,
// so that only this process holds them (an end of file then means the child ended).
std::vector<int> g_held;

void close_held() {
    for (int fd : g_held) ::close(fd);
    g_held.clear();
}

// Waits up to limit_ms for n bytes of the pipe; false on its end or the time passing.
bool read_within(int fd, void* into, size_t n, int limit_ms) {
    auto* p = static_cast<uint8_t*>(into);
    const int64_t deadline = qx::bench::wall_ns() + int64_t{limit_ms} * 1000000;
    while (n > 0) {
        const int64_t left = (deadline - qx::bench::wall_ns()) / 1000000;
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
        if (!read_full(fd, p, 1)) return false;
        ++p;
        --n;
    }
    return true;
}

// A forked child and this process's ends of its two pipes.
struct Child {
    pid_t pid = -1;
    int to = -1;    // written here, read by the child
    int from = -1;  // written by the child, read here
};

// Forks a child that runs `body` with its ends (from this process, to it) and exits
// with its status; the child closes every end held here before.
Child fork_child(const std::function<int(int from_parent, int to_parent)>& body) {
    Child c;
    int down[2], up[2];
    if (::pipe(down) != 0) return c;
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return c;
    }
    std::fflush(nullptr);
    c.pid = ::fork();
    if (c.pid == 0) {
        close_held();
        ::close(down[1]);
        ::close(up[0]);
        ::_exit(body(down[0], up[1]));
    }
    ::close(down[0]);
    ::close(up[1]);
    c.to = down[1];
    c.from = up[0];
    g_held.push_back(c.to);
    g_held.push_back(c.from);
    return c;
}

// What the server of the child makes and serves (one child, one server).
struct ServerPlan {
    bool relayed = false;
    int stop = -1;
    int ready = -1;
    std::string name;
} g_plan;

// The user of the client's logins, and 100000 rows made a thousand a statement (one
// transaction each, well inside the log), in a database made by CREATE DATABASE.
std::string select_table_text() {
    std::string text = std::string("open database Master alias ma; use database ma; add user '") + kSelectUser +
                       "' password '" + kSelectPassword + "'; open database " + kSelectDatabase +
                       " alias b; use database b; add user '" + kSelectUser + "' password '" + kSelectPassword +
                       "'; create table Common.digits (v integer);";
    for (int d = 0; d < 10; ++d) text += " insert into digits values (" + std::to_string(d) + ");";
    text += " create table Common.t (n integer, s char(6));";
    for (int thousand = 0; thousand < kSelectRows / 1000; ++thousand) {
        text += " insert into t select a.v + 10 * b.v + 100 * c.v + " + std::to_string(thousand * 1000) +
                ", 'row' from digits a, digits b, digits c;";
    }
    return text + " grant select on t to public; close database b; close database ma;";
}

// Serves until the stop pipe gives a byte or ends; an idle pass waits for input.
void serve_until_stopped(int stop) {
    for (;;) {
        if (qx::Service_Server(nullptr) == 0) qx::go_to_sleep(1);
        pollfd wait{stop, POLLIN, 0};
        if (::poll(&wait, 1, 0) > 0) return;
    }
}

// The server of a child: "tcp" under the port's name, with item 233 through the kuv it
// starts, else directly; the rows made, its status word written, served until stopped.
int run_select_server(const std::string& root) {
    if (g_plan.relayed) {
        // kuv starts the ticker of the server's space from the installation's bin.
        const std::string bin = root + "/home/bin";
        ::mkdir(bin.c_str(), 0700);
        if (::symlink(QX_BENCH_TIKM_PROGRAM, (bin + "/tikm").c_str()) != 0 ||
            qx::put_setting_value(qx::kItemUseTcpKuv, 1) != 0) {
            return 1;
        }
    }
    if (!qx::bench::start_data_server(root, kProgram, true)) return 1;
    int32_t status = 1;
    if (qx::bench::create_database_as_system(kSelectDatabase, kProgram)) {
        const int32_t h = qx::bench::open_client_session(kProgram, g_plan.name.c_str());
        if (h != 0 && qx::bench::run_session_text(h, select_table_text(), kProgram)) status = 0;
        qx::bench::close_client_session(h);
    }
    const bool told = ::write(g_plan.ready, &status, sizeof status) == static_cast<ssize_t>(sizeof status);
    if (status == 0 && told) serve_until_stopped(g_plan.stop);
    qx::exit_server();
    return status;
}

// A server child: a byte from this process or the end of its pipe stops it; it
// writes its status word (0 once the rows are made).
Child start_select_server(int port, bool relayed) {
    return fork_child([&](int stop, int ready) {
        g_plan = ServerPlan{relayed, stop, ready, std::to_string(port)};
        return qx::bench::run_in_server_root(kProgram, relayed ? "qxkuvrelayed" : "qxkuvdirect",
                                             g_plan.name.c_str(), run_select_server);
    });
}

void stop_select_server(Child& s) {
    if (s.pid <= 0) return;
    (void)!::write(s.to, "q", 1);
    ::waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

// The client's medians: nanoseconds per SELECT read to its end (< 0 on a failure).
struct SelectFigures {
    double relayed = -1;
    double direct = -1;
};

// A login over "tcp" to the server of the port, its database open (0 on a failure).
int32_t open_select_session(int port) {
    int32_t h = 0;
    const std::string name = std::to_string(port);
    if (qx::_CLInit(&h, name.c_str(), kSelectUser, kSelectPassword, "\\ptcp") != 0) {
        std::fprintf(stderr, "%s: the login to %s did not succeed\n", kProgram, name.c_str());
        return 0;
    }
    // $selectdistinct is TRUE by default: the SELECT keeps every row without a sort.
    if (!qx::bench::run_session_text(h, std::string("open database ") + kSelectDatabase +
                                            " alias b; use database b; $selectdistinct = $false; integer rows;",
                                     kProgram)) {
        qx::_CLEnd(h);
        return 0;
    }
    return h;
}

// Every row of the SELECT through its cursor, page by page, counted; the time or < 0.
double read_every_row(int32_t h) {
    std::string counted;
    const int64_t start = qx::bench::wall_ns();
    const bool ran = qx::bench::run_session_text(
        h, "rows = 0; select n, s from t into f; for each f rows = rows + 1; print rows;", kProgram, nullptr,
        &counted);
    const double ns = static_cast<double>(qx::bench::wall_ns() - start);
    if (!ran || counted != std::to_string(kSelectRows)) {
        std::fprintf(stderr, "%s: the SELECT read %s rows\n", kProgram, counted.c_str());
        return -1;
    }
    return ns;
}

// Both servers' SELECTs, the order alternating round by round (round 0 warms up).
SelectFigures time_selects(int relay_port, int direct_port) {
    SelectFigures figures;
    qx::install_sql_client();
    qx::syslib::install_system_library();
    const int32_t relayed = open_select_session(relay_port);
    const int32_t direct = open_select_session(direct_port);
    std::vector<double> ours, peer;
    bool ok = relayed != 0 && direct != 0;
    for (int round = 0; ok && round <= kSelectRounds; ++round) {
        for (int turn = 0; ok && turn < 2; ++turn) {
            const bool relay_turn = (turn == 0) == (round % 2 == 0);
            const double ns = read_every_row(relay_turn ? relayed : direct);
            ok = ns > 0;
            if (round > 0) (relay_turn ? ours : peer).push_back(ns);
        }
    }
    if (ok) {
        std::sort(ours.begin(), ours.end());
        std::sort(peer.begin(), peer.end());
        figures.relayed = ours[ours.size() / 2];
        figures.direct = peer[peer.size() / 2];
    }
    if (relayed != 0) qx::_CLEnd(relayed);
    if (direct != 0) qx::_CLEnd(direct);
    qx::uninstall_sql_client();
    return figures;
}

// The client of the SELECT rows, forked before anything is set up here (a process that
// publishes "tcp" is no TCP client of another server): it waits for the go (a byte 1;
// the end of the pipe: give up), times, and writes its SelectFigures.
Child start_select_client(int relay_port, int direct_port) {
    return fork_child([=](int go, int out) {
        char word = 0;
        SelectFigures f;
        if (::read(go, &word, 1) == 1 && word == 1) f = time_selects(relay_port, direct_port);
        const bool written = ::write(out, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        return written && f.relayed > 0 ? 0 : 1;
    });
}

// Starts both servers, lets the client time them, stops them; the client's figures.
SelectFigures select_through_both(Child& client, int relay_port, int direct_port) {
    SelectFigures figures;
    Child relayed = start_select_server(relay_port, true);
    Child direct = start_select_server(direct_port, false);
    int32_t relayed_status = -1, direct_status = -1;
    const bool ready = relayed.pid > 0 && direct.pid > 0 &&
                       read_within(relayed.from, &relayed_status, sizeof relayed_status, kSelectLimitMs) &&
                       read_within(direct.from, &direct_status, sizeof direct_status, kSelectLimitMs) &&
                       relayed_status == 0 && direct_status == 0;
    const char go = 1;
    if (!ready) {
        Report::note("kuv_relay: the SELECT's servers did not start (" + std::to_string(relayed_status) + ", " +
                     std::to_string(direct_status) + ")");
    } else if (::write(client.to, &go, 1) != 1 ||
               !read_within(client.from, &figures, sizeof figures, kSelectLimitMs)) {
        figures = SelectFigures{};
        if (client.pid > 0) ::kill(client.pid, SIGKILL);
    }
    ::close(client.to);
    client.to = -1;
    stop_select_server(relayed);
    stop_select_server(direct);
    if (client.pid > 0) ::waitpid(client.pid, nullptr, 0);
    client.pid = -1;
    return figures;
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    Report::note("kuv_relay: figures only from an optimised build without the sanitizers");
    return 0;
#endif
    const int select_relay_port = qx::test::free_port();
    const int select_direct_port = qx::test::free_port();
    Child select_client = start_select_client(select_relay_port, select_direct_port);
    if (!qx::bench::make_bench_root("kuv_relay")) return 1;
    qx::set_executable_path(QX_BENCH_KUV_FOLDER);
    // kuv starts the ticker of the space from the installation's bin.
    const std::string bin = qx::bench::bench_root() + "/home/bin";
    ::mkdir(bin.c_str(), 0700);
    if (::symlink(QX_BENCH_TIKM_PROGRAM, (bin + "/tikm").c_str()) != 0) return 1;
    Report report;
    const int direct_port = qx::test::free_port();
    const int relay_port = qx::test::free_port();
    const std::string direct_name = std::to_string(direct_port);
    const std::string relay_name = std::to_string(relay_port);
    Child echo = fork_child([&](int control, int ready) -> int {
        qx::test::run_echo(relay_name, direct_name, qx::test::EchoOn::gen_and_tcp, control, ready);
    });
    // The child writes its status and its relay's pid one word at a time.
    int32_t words[2] = {-1, 0};
    bool published = echo.pid > 0 && read_full(echo.from, reinterpret_cast<uint8_t*>(words), sizeof words) &&
                     words[0] == 0;
    pid_t kuv = 0;
    int status = published ? qx::start_com_object("tcp", relay_name.c_str(), "Quarlinde", &kuv, 1)
                           : -1;
    int relayed = status == 0 ? connect_to(relay_port) : -1;
    int direct = published ? connect_to(direct_port) : -1;
    if (relayed < 0 || direct < 0) {
        Report::note("kuv_relay: the echo service or the relay did not start (" +
                     std::to_string(status) + ")");
    } else {
        for (const Size& size : kSizes) {
            double through = 0, plain = 0;
            if (!time_both(size, relayed, direct, &through, &plain)) {
                Report::note(std::string("kuv_relay: ") + size.label + " failed");
                continue;
            }
            report.add({"kuv relay", std::string(size.label) + ", median (wall clock)", through,
                        "direct TCP to the same echo", plain, size.target});
        }
    }
    if (relayed >= 0) ::close(relayed);
    if (direct >= 0) ::close(direct);
    if (kuv > 0) {
        ::kill(kuv, SIGINT);
        ::waitpid(kuv, nullptr, 0);
    }
    if (echo.pid > 0) {
        (void)!::write(echo.to, "q", 1);
        ::waitpid(echo.pid, nullptr, 0);
    }
    qx::bench::remove_bench_root();
    const SelectFigures selects = select_through_both(select_client, select_relay_port, select_direct_port);
    if (selects.relayed > 0 && selects.direct > 0) {
        report.add({"kuv relay", "SELECT n, s FROM t of 100000 rows read to the end by FOR EACH, median (wall clock)",
                    selects.relayed, "direct TCP to a server of the same rows", selects.direct, 0});
        Report::note("kuv_relay: SELECT rows per second through kuv " +
                     std::to_string(static_cast<int64_t>(kSelectRows * 1e9 / selects.relayed)) + ", direct " +
                     std::to_string(static_cast<int64_t>(kSelectRows * 1e9 / selects.direct)));
    } else {
        Report::note("kuv_relay: the 100000-row SELECT failed; no SELECT row");
    }
    return report.finish();
}
