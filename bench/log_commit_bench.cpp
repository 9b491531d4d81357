// Group commit of the write-ahead log: commits per second and fsyncs per commit with
// 1 and with 8 committers, against a plain write + fsync of the same bytes per commit.
//
// A committer begins a transaction, logs a 4-byte user record, commits and waits for
// its commit record (tm_wait_durable); with 8 committers all eight commit within one
// service pass, and the pass (tm_service) writes and forces the log once for them. The
// peer appends the same 72 bytes per commit to a file and calls fsync after each.
// Batches of ours and the peer's alternate, round after round, on the wall clock (the
// time is spent waiting on the disk). The files live in a fresh folder under /var/tmp
// (or $QX_BENCH_DIR), on a disk rather than in memory where the host allows, with the
// restart file's two copies in folders beside the log's.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/files/file_api.h"
#include "common/files/file_driver.h"
#include "common/files/host_file_guards.h"
#include "common/hooks/settings_access.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace {

constexpr int kCommitsPerBatch = 240;  // a multiple of every committer count
constexpr int kRounds = 7;
constexpr int32_t kRecordBytes = 44 + 28;  // a user record of 4 bytes and its commit

int64_t fsyncs = 0;
int counting_flush(int32_t handle) {
    ++fsyncs;
    return qx::stdfs_force_flush(handle);
}

int answered = 0;
void commit_answered(void*, qx::ResultCode code) {
    if (code == 0) ++answered;
}

void no_signal(void*, qx::ResultCode) {}

// Settings: the restart file's two copies in folders of the bench's; everything else
// at its default, and what the restart file records of its folders is accepted.
std::string restart_copies[2];
int32_t restart_folder(int16_t id, char* buffer, uint16_t size) {
    const int copy = id == qx::kItemRestartFolder1.id ? 0 : id == qx::kItemRestartFolder2.id ? 1 : -1;
    if (copy < 0) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    const int n = std::snprintf(buffer, size, "%s", restart_copies[copy].c_str());
    return n >= 0 && n < size ? 0 : -1;
}

bool start_log(const std::string& folder) {
    using namespace qx;
    if (dev_init() != 0) return false;
    register_file_driver({.flush = counting_flush, .force_flush = counting_flush});
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk("logs", kDeviceFileSystem, 4, 0, 0, 0, "", folder.c_str(), &code);
    if (code != 0 || mount_device(1, d) != 0 || loc_init() != 0 ||
        add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0) {
        return false;
    }
    for (const std::string& copy : restart_copies) ::mkdir(copy.c_str(), 0700);
    register_settings_access({[](int16_t, int32_t value) { return value; }, restart_folder,
                              [](int16_t, int32_t) { return int32_t{0}; },
                              [](int16_t, const char*) { return int32_t{0}; }});
    int cold = 0;
    return tm_init(no_signal) == 0 && rm_startup(1, &cold, nullptr) == 0 && rm_activate(1, 1) == 0;
}

void stop_log() {
    qx::tm_exit();
    qx::unregister_settings_access();
    qx::loc_exit();
    qx::dev_exit();
    qx::unregister_file_driver();
}

std::string root;  // the bench's folder

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void remove_root() {
    if (::chdir("/") == 0) nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] void fail(const char* what, int code) {
    std::fprintf(stderr, "log_commit_bench: %s failed: %d\n", what, code);
    remove_root();
    std::exit(3);
}

// `committers` transactions commit, then one idle service pass makes them durable.
void commit_batch(int committers) {
    using namespace qx;
    std::vector<TransactionHandle> handles(static_cast<size_t>(committers));
    const uint32_t data = 0x5A5A5A5A;
    for (int done = 0; done < kCommitsPerBatch; done += committers) {
        for (TransactionHandle& h : handles) {
            ResultCode code = tm_begin(&h, nullptr, -1, -1);
            if (code != 0) fail("tm_begin", code);
            if (!log_user(&tran->slots[handle_slot(h)], 7, sizeof(data), &data)) fail("log_user", tm_global_error);
            if ((code = tm_commit(h)) != 0) fail("tm_commit", code);
            if (tm_wait_durable(tm_last_commit_lsn, nullptr, commit_answered) == 0) ++answered;
        }
        tm_service(1);
    }
    if (answered != kCommitsPerBatch) fail("answering every commit once durable", answered);
    answered = 0;
}

struct Peer {
    int fd = -1;
    off_t end = 0;
};

void peer_batch(Peer& peer) {
    char record[kRecordBytes] = {};
    for (int i = 0; i < kCommitsPerBatch; ++i) {
        if (::pwrite(peer.fd, record, sizeof(record), peer.end) != static_cast<ssize_t>(sizeof(record)) ||
            ::fsync(peer.fd) != 0) {
            fail("the peer's write and fsync", errno);
        }
        peer.end += static_cast<off_t>(sizeof(record));
    }
}

// Median wall nanoseconds per commit of ours and the peer's, alternating who goes
// first; *fsyncs_per_commit counts ours over the timed rounds.
std::vector<double> time_commits(int committers, Peer& peer, double* fsyncs_per_commit) {
    std::vector<double> ours, theirs;
    commit_batch(committers);  // warm-up
    peer_batch(peer);
    const int64_t fsyncs_before = fsyncs;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool our_turn = (k + round) % 2 == 0;
            const int64_t start = qx::bench::wall_ns();
            if (our_turn) {
                commit_batch(committers);
            } else {
                peer_batch(peer);
            }
            const double ns = static_cast<double>(qx::bench::wall_ns() - start) / kCommitsPerBatch;
            (our_turn ? ours : theirs).push_back(ns);
        }
    }
    *fsyncs_per_commit = static_cast<double>(fsyncs - fsyncs_before) / (kRounds * kCommitsPerBatch);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    return {ours[ours.size() / 2], theirs[theirs.size() / 2]};
}

std::string per_second(double ns) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f", 1e9 / ns);
    return text;
}

}  // namespace

int main() {
    const char* base = std::getenv("QX_BENCH_DIR");
    root = std::string(base != nullptr ? base : "/var/tmp") + "/qxlogbench.XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "log_commit_bench: cannot make a folder under %s\n", root.c_str());
        return 1;
    }
    const std::string home = root + "/home";
    const std::string logs = root + "/logs";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(logs.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    restart_copies[0] = root + "/r0";
    restart_copies[1] = root + "/r1";
    if (::chdir(root.c_str()) != 0 || !start_log(logs)) fail("starting the log", 0);
    Peer peer;
    const std::string peer_path = root + "/peer.log";
    peer.fd = ::open(peer_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (peer.fd < 0) fail("creating the peer's file", errno);

    using qx::bench::Report;
    Report::note("log_commit_bench: files in " + root + ", " + std::to_string(kCommitsPerBatch) +
                 " commits per batch, " + std::to_string(kRounds) + " rounds");
    Report report;
    const struct {
        int committers;
        double target;
    } cases[] = {{1, 1.2}, {8, 0.5}};
    for (const auto& c : cases) {
        double fsyncs_per_commit = 0;
        const std::vector<double> t = time_commits(c.committers, peer, &fsyncs_per_commit);
        const std::string who = std::to_string(c.committers) + (c.committers == 1 ? " committer" : " committers");
        report.add({"group commit (tm_commit, tm_wait_durable, tm_service)", who + ", per commit", t[0],
                    "write + fsync per commit", t[1], c.target});
        char line[160];
        std::snprintf(line, sizeof(line), "%s: %s commits/s, %.3f fsyncs per commit; peer %s commits/s",
                      who.c_str(), per_second(t[0]).c_str(), fsyncs_per_commit, per_second(t[1]).c_str());
        Report::note(line);
    }
    ::close(peer.fd);
    stop_log();
    remove_root();
    return report.finish();
}
