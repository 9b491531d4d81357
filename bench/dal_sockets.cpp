// The Socket class between two DAL sessions of one process over loopback, each turn one
// _CLGetItem without waiting, as the scheduler alternates between sessions:
//   bulk:  64 MiB written in 32 KiB `write` calls and read with `read(1000000)` (its
//          results past 65535 bytes are blobs of the client blob store), against a
//          plain pair of blocking sockets moving the same bytes in the same chunks
//          (the writer a thread), target: at most twice its time
//   lines: 10^4 `writeLine`/`readLine` round trips, against the plain pair echoing
//          lines; printed, no target
// Wall-clock times (two parties wait on each other), the median of interleaved rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "client/install/sql_client.h"
#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"

namespace {

using qx::bench::Report;

// Must be a whole multiple of kChunk: 67108864 / 32768 is exactly 2048 writes. With a remainder
// the DAL writer, which divides, would send too little, and the plain writer, which counts up, too
// much; both checks of the total would then fail.
constexpr int64_t kBulkBytes = 64LL << 20;
// Has to be 16 times a power of two, because the DAL writer builds its chunk by doubling a
// 16-character string: 16 doubled 11 times is 32768. Any other size would overshoot, and the two
// sides would no longer send equal chunks.
constexpr size_t kChunk = 32768;
constexpr int kLines = 10000;
constexpr int kRounds = 3;

// A free loopback port (bound to 0 and released).
int free_loopback_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    // Port 0 lets the kernel choose, so the number is known only from getsockname after the bind.
    // It comes in network byte order. Any failing step leaves -1.
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// Both programs run side by side to their ends; the items of the first, or empty
// when either failed.
std::vector<std::string> run_pair(const std::string& first, const std::string& second) {
    // Zero marks a session that was never opened; the closing loop at the end skips it.
    int32_t handles[2] = {0, 0};
    std::vector<std::string> items;
    bool failed = false;
    const std::string* texts[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        // Each step runs only if the one before it returned 0. The listening program is given
        // first, so it is index 0 and is started and polled ahead of the connecting one.
        if (qx::_CLInit(&handles[i], "", nullptr, nullptr, "") != 0 ||
            qx::_CLSend(handles[i], texts[i]->c_str(), static_cast<int32_t>(texts[i]->size())) != 0 ||
            qx::_CLExec(handles[i]) != 0)
            failed = true;
    }
    // If either session failed to start, neither is polled, since the other could wait for a
    // partner that never comes.
    bool ended[2] = {failed, failed};
    std::vector<char> buffer(1024);
    // Both sessions are driven from this one thread, so each pass gives every unfinished session
    // one turn. Waiting inside one of them would stall the other, whose bytes it needs.
    while (!ended[0] || !ended[1]) {
        for (int i = 0; i < 2; ++i) {
            if (ended[i]) continue;
            // These variables are passed by address and length is read back as the size of the
            // item, so they are set afresh for each call. The 1000 asked for stays below the 1024
            // bytes of the buffer.
            int32_t type = qx::kClAnyType;
            int32_t length = 1000;
            int32_t scale = 0;
            int32_t flags = 0;
            const int32_t r = qx::_CLGetItem(handles[i], 0, &type, &length, &scale, &flags, buffer.data());
            if (r == 0) {
                // Items of the second program, such as the count printed by the ping text, are
                // read and dropped.
                if (i == 0) items.emplace_back(buffer.data(), static_cast<size_t>(length));
            } else if (r != qx::kClStillRunning && r != qx::kClRunning) {
                // The two running codes mean no item yet, so the session gets another turn.
                // Anything else ends it, and only kClDone counts as success.
                ended[i] = true;
                if (r != qx::kClDone) failed = true;
            }
        }
    }
    for (int32_t h : handles)
        if (h != 0) qx::_CLEnd(h);
    // An empty result can never equal the single item main expects, so a failure in either session
    // fails the check.
    if (failed) items.clear();
    return items;
}

std::string reader_text(int port) {
    return "Socket s = NEW Socket(); s:setOptions('ListenPort=" + std::to_string(port) +
           "'); s:listen(); INTEGER i, n = 0; generic r; "
           "FOR (i = 0; n < " + std::to_string(kBulkBytes) + " AND i < 100000; i++) { r = s:read(1000000); "
           "n = n + $len(r); } PRINT n;";
}

std::string writer_text(int port) {
    return "Socket c = NEW Socket(); c:setAddress('127.0.0.1:" + std::to_string(port) +
           "'); INTEGER i; VARCHAR v = 'xxxxxxxxxxxxxxxx'; WHILE ($len(v) < " + std::to_string(kChunk) +
           ") v = v + v; c:open(); FOR (i = 0; i < " + std::to_string(kBulkBytes / kChunk) +
           "; i++) c:write(v); c:close();";
}

// Both line programs count to kLines, so neither depends on seeing the other close. The printed i
// is the item main compares with 10000.
std::string echo_text(int port) {
    return "Socket s = NEW Socket(); s:setOptions('ListenPort=" + std::to_string(port) +
           "'); s:listen(); INTEGER i; generic l; FOR (i = 0; i < " + std::to_string(kLines) +
           "; i++) { l = s:readLine(); s:writeLine(l); } PRINT i;";
}

std::string ping_text(int port) {
    return "Socket c = NEW Socket(); c:setAddress('127.0.0.1:" + std::to_string(port) +
           "'); c:open(); INTEGER i; generic l; FOR (i = 0; i < " + std::to_string(kLines) +
           "; i++) { c:writeLine('ping'); l = c:readLine(); } PRINT i;";
}

// A connected pair of blocking loopback sockets; false when it cannot be made.
bool plain_pair(int* a, int* b) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    *a = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    // One thread can connect and then accept, because the kernel completes the handshake for a
    // listening socket and queues the connection until accept4 takes it.
    ok = ok && *a >= 0 && ::connect(*a, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    *b = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0) ::close(listener);
    return ok && *b >= 0;
}

// A send may take only part of the bytes, so the loop advances by what was taken. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the process.
bool send_all(int s, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(s, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// 64 MiB from a writer thread in 32 KiB sends, received in reads of up to 10^6 bytes.
bool plain_bulk() {
    int a = -1;
    int b = -1;
    if (!plain_pair(&a, &b)) return false;
    // The thread owns socket a and closes it when done; that close is what makes the reader's recv
    // return 0 and leave its loop.
    std::thread writer([a] {
        const std::string chunk(kChunk, 'x');
        for (int64_t sent = 0; sent < kBulkBytes; sent += static_cast<int64_t>(kChunk))
            if (!send_all(a, chunk.data(), chunk.size())) break;
        ::close(a);
    });
    std::vector<char> buffer(1000000);
    int64_t got = 0;
    for (;;) {
        const ssize_t n = ::recv(b, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += n;
    }
    writer.join();
    ::close(b);
    // A send that broke off early shows up here as a short count.
    return got == kBulkBytes;
}

// Reads one line (up to its line feed) byte run by byte run; false at the close.
bool read_line(int s, std::string* pending, std::string* line) {
    for (;;) {
        // The search comes before recv, so a line already received is returned without blocking.
        // With "ping\r\nab" pending, the line is "ping\r\n" and "ab" stays for the next call.
        const size_t at = pending->find('\n');
        if (at != std::string::npos) {
            *line = pending->substr(0, at + 1);
            pending->erase(0, at + 1);
            return true;
        }
        char buffer[512];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        // Bytes left without a line feed at the close are not returned as a line.
        if (n <= 0) return false;
        pending->append(buffer, static_cast<size_t>(n));
    }
}

bool plain_lines() {
    int a = -1;
    int b = -1;
    if (!plain_pair(&a, &b)) return false;
    std::thread echo([b] {
        std::string pending;
        std::string line;
        while (read_line(b, &pending, &line))
            if (!send_all(b, line.data(), line.size())) break;
        ::close(b);
    });
    std::string pending;
    std::string line;
    bool ok = true;
    // Each ping waits for its echo, so only one line is under way at a time, as in the DAL
    // programs.
    for (int i = 0; i < kLines && ok; ++i) ok = send_all(a, "ping\r\n", 6) && read_line(a, &pending, &line);
    ::shutdown(a, SHUT_RDWR);
    // The shutdown before this makes the echo thread's blocked recv return, which ends its loop;
    // without it the join would wait forever.
    echo.join();
    ::close(a);
    return ok;
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; with
// three rounds index 1 is the middle value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "dal_sockets: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "build build-release (make bench) for figures\n");
#endif
    if (!qx::bench::make_bench_root("qxdalsockets")) {
        std::fprintf(stderr, "dal_sockets: cannot make %s\n", qx::bench::bench_root().c_str());
        return 1;
    }
    qx::install_sql_client();
    qx::syslib::install_system_library();
    Report report;
    int status = 0;
    std::vector<double> dal_bulk, peer_bulk, dal_lines, peer_lines;
    for (int round = 0; round < kRounds; ++round) {
        // The order alternates so that neither always runs on a warmer machine.
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs DAL first, round 1 the plain pair, round 2 DAL again.
            if ((round + k) % 2 == 0) {
                // The port is found before the clock starts. Opening the sessions and sending the
                // program texts are inside the timed span, as are connecting and starting the
                // thread for the plain pair.
                const int port = free_loopback_port();
                const int64_t start = qx::bench::wall_ns();
                const std::vector<std::string> items = run_pair(reader_text(port), writer_text(port));
                dal_bulk.push_back(static_cast<double>(qx::bench::wall_ns() - start));
                // The time is recorded even for a failed run; the failure reaches the exit status
                // instead.
                if (items != std::vector<std::string>{std::to_string(kBulkBytes)}) status = 1;
            } else {
                const int64_t start = qx::bench::wall_ns();
                if (!plain_bulk()) status = 1;
                peer_bulk.push_back(static_cast<double>(qx::bench::wall_ns() - start));
            }
        }
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                const int port = free_loopback_port();
                const int64_t start = qx::bench::wall_ns();
                const std::vector<std::string> items = run_pair(echo_text(port), ping_text(port));
                dal_lines.push_back(static_cast<double>(qx::bench::wall_ns() - start));
                if (items != std::vector<std::string>{std::to_string(kLines)}) status = 1;
            } else {
                const int64_t start = qx::bench::wall_ns();
                if (!plain_lines()) status = 1;
                peer_lines.push_back(static_cast<double>(qx::bench::wall_ns() - start));
            }
        }
    }
    const double mib = static_cast<double>(kBulkBytes) / (1 << 20);
    char line[200];
    // Medians are in nanoseconds: 320 ms for 64 MiB would be 64 / 0.32, or 200 MiB/s.
    std::snprintf(line, sizeof line, "64 MiB: DAL sessions %.0f MiB/s, plain sockets %.0f MiB/s",
                  mib / (median(dal_bulk) / 1e9), mib / (median(peer_bulk) / 1e9));
    Report::note(line);
    std::snprintf(line, sizeof line, "line round trips: DAL sessions %.0f/s, plain sockets %.0f/s",
                  kLines / (median(dal_lines) / 1e9), kLines / (median(peer_lines) / 1e9));
    Report::note(line);
    const std::string routine = "Socket class";
    // The table holds nanoseconds per MiB, so lower is better, and 2.0 is the highest accepted
    // ratio to the plain pair. The row for lines passes 0, which means no target.
    report.add({routine, "64 MiB write/read(1000000), per MiB", median(dal_bulk) / mib,
                "blocking socket pair, 32 KiB sends", median(peer_bulk) / mib, 2.0});
    report.add({routine, "writeLine/readLine round trip", median(dal_lines) / kLines, "blocking pair echoing lines",
                median(peer_lines) / kLines, 0});
    if (status != 0) Report::note("a run failed");
    qx::bench::remove_bench_root();
    // The exit code is 1 when either the report or one of the runs failed.
    return report.finish() != 0 ? 1 : status;
}
