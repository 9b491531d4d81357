// The relay kuv against a direct TCP connection: a child publishes the same echo
// service on TCP and on GEN index 2, kuv (publish mode) relays a second port to the
// latter, and blocking loopback clients time round trips through both, interleaved in
// one run on the wall clock: 64-byte messages (target 3x: two hops, the GEN hop
// measured at 1.9x TCP) and 1 MiB messages (target 1.5x).
//
// Runs in a folder of its own with a home of its own, so it never meets a real space.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "bench/support/bench_root.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/settings/install_home.h"
#include "comms/setup/com_object_launch.h"
#include "tests/kuv/echo_service.h"

namespace {

using qx::bench::Report;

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

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    Report::note("kuv_relay: figures only from an optimised build without the sanitizers");
    return 0;
#endif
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
    int control[2], ready[2];
    if (::pipe(control) != 0 || ::pipe(ready) != 0) return 1;
    pid_t echo = ::fork();
    if (echo == 0) {
        ::close(control[1]);
        qx::test::run_echo(relay_name, direct_name, qx::test::EchoOn::gen_and_tcp, control[0],
                           ready[1]);
    }
    ::close(control[0]);
    // The child writes its status and its relay's pid one word at a time.
    int32_t words[2] = {-1, 0};
    bool published = read_full(ready[0], reinterpret_cast<uint8_t*>(words), sizeof words) &&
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
    Report::note("kuv_relay: no SELECT against a real qxds here: it needs a laid-out installation, "
                 "a Master user made at the server's console and a table of 100000 rows "
                 "(tests/kuv/data_server runs that SELECT through kuv and directly)");
    if (relayed >= 0) ::close(relayed);
    if (direct >= 0) ::close(direct);
    if (kuv > 0) {
        ::kill(kuv, SIGINT);
        ::waitpid(kuv, nullptr, 0);
    }
    (void)!::write(control[1], "q", 1);
    ::waitpid(echo, nullptr, 0);
    qx::bench::remove_bench_root();
    return report.finish();
}
