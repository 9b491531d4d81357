// The disk full under a running server: a client commits rows, then the disk fills
// (the host file driver's writes fail with ENOSPC while the test's marker file exists,
// a hook of test builds; the marker's text keeps the fault to the files whose paths
// hold it): the log's write fails (the log's files full) and the next commit is
// refused, or the page writes after it fail (the database's files alone full) and the
// next statement is refused, with the failing operation's error and the host's (ENOSPC)
// and, where the refusal answers the failed write itself, the file and the host's
// text. The transaction manager is then down; the server serves on, answering with
// that error, and stops in order when halted, or stops in order by itself (never
// dies); started again with room on the disk it recovers every acknowledged row,
// nothing of a refused one, and each index gives the full scan's rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/text/message_catalogue.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/system/keyed_table.h"
#include "tests/system/sql_client.h"
#include "tests/system/system_fixture.h"

namespace qx::test {
namespace {

constexpr int kCommitted = 10;

// How the disk fills: the marker's text (empty: every file), and whether the last
// commit's own write fails (the log's) or a later page write (a data file's). Each
// fault is kept to the files whose write it is about: the server writes the pages of
// acknowledged commits when it is idle, which may come before or after the next commit.
struct Filling {
    std::string only;
    bool commit_fails;
};

// Commits rows 0 to kCommitted - 1 ("ack n"), fills the disk, then tries row
// kCommitted ("refused <code> <report>" or "ack n"); when that commit succeeded, reads
// until the manager goes down ("down <code> <report>", at most 60 s); then reads the
// table ("read ..." while the server serves, "bad read ..." once it does not). Each
// row's insert commits in its own request: between the requests of an INSERT and a
// COMMIT an idle server may write the log (its buffer, or before the change's pages),
// and that write would fail instead of the commit's.
int commit_then_fill(int fd, const std::string& open, const std::string& marker, const Filling& filling) {
    ClientSession session;
    const Batch opened = session.run(open + " open database crash alias c; use database c;");
    if (opened.error != 0) {
        report_line(fd, "bad open " + opened.report);
        return 1;
    }
    for (int n = 0; n <= kCommitted; ++n) {
        if (n == kCommitted) {
            // Written whole, then put in place: an empty marker fills every file.
            const std::string written_first = marker + ".new";
            const int made = ::open(written_first.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
            if (made < 0) return 1;
            const bool written = ::write(made, filling.only.data(), filling.only.size()) ==
                                 static_cast<ssize_t>(filling.only.size());
            ::close(made);
            if (!written || ::rename(written_first.c_str(), marker.c_str()) != 0) return 1;
        }
        const Batch done = session.run("insert into t values (" + keyed_row_values(n) + ");");
        report_line(fd, done.error == 0 ? "ack " + std::to_string(n)
                                        : "refused " + std::to_string(done.error) + " " + done.report);
        if (n == kCommitted && done.error == 0) {
            for (int tries = 0; tries < 300; ++tries) {
                const Batch read = session.run(kKeyedReads[0].second);
                if (read.error != 0) {
                    report_line(fd, "down " + std::to_string(read.error) + " " + read.report);
                    break;
                }
                ::usleep(200000);
            }
        }
    }
    report_keyed_reads(session, fd);
    return 0;
}

// After the restart: the reads alone.
int read_only(int fd, const std::string& open) {
    ClientSession session;
    const Batch opened = session.run(open + " open database crash alias c; use database c;");
    if (opened.error != 0) {
        report_line(fd, "bad open " + opened.report);
        return 1;
    }
    return report_keyed_reads(session, fd) ? 0 : 1;
}

class SystemDiskFull : public SystemTest {
  protected:
    // Runs the case: `refused` the texts the refusal of the last commit shows, `halted`
    // the start of the error line of a server that stops with the manager down.
    void fill_and_recover(const Filling& filling, const std::vector<std::string>& refused,
                          const std::string& halted);
};

void SystemDiskFull::fill_and_recover(const Filling& filling, const std::vector<std::string>& refused,
                                      const std::string& halted) {
    const std::string marker = install_.path("disk-full");
    std::unique_ptr<PtyProcess> server = start_server(false, {"QX_WRITE_FAULT=" + marker});
    ASSERT_TRUE(server != nullptr && !HasFatalFailure());
    const pid_t pid = server_pid();
    ASSERT_TRUE(add_client_administrator(*server)) << server->output();
    const std::string open = open_as_client();
    ASSERT_EQ(make_keyed_table(open), "");

    ClientProcess client;
    ASSERT_TRUE(client.start([&](int fd) { return commit_then_fill(fd, open, marker, filling); }));
    ASSERT_EQ(client.finish(180000), 0) << client.reported();
    const std::string& reported = client.reported();
    std::set<int> acked;
    std::string refusal;
    std::istringstream lines(reported);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ack ", 0) == 0) acked.insert(std::stoi(line.substr(4)));
        if (line.rfind("refused ", 0) == 0 || line.rfind("down ", 0) == 0) refusal = line;
    }
    for (int n = 0; n < kCommitted; ++n) ASSERT_EQ(acked.count(n), 1u) << reported;
    if (filling.commit_fails) {
        ASSERT_EQ(acked.count(kCommitted), 0u) << "a commit on a full disk was acknowledged:\n" << reported;
    }
    // The write failed and the transaction manager is down, which the refusal (of the
    // commit, or of a read once a page write failed) says with the host's error.
    for (const std::string& text : refused) EXPECT_NE(refusal.find(text), std::string::npos) << text << "\n" << reported;

    // It serves on (the reads after the refusal were answered: rows, or the same
    // error) and stops in order when halted (its own exit, the error shown), or it
    // stopped in order by itself.
    const bool serving = ::kill(pid, 0) == 0;
    SCOPED_TRACE(serving ? "it served on" : "it stopped");
    if (serving) {
        EXPECT_NE(reported.find("read scan "), std::string::npos) << reported;
        ::unlink(marker.c_str());
        server->type("halt\r");
    } else {
        ::unlink(marker.c_str());
    }
    const int status = server->wait_exit(60000);
    EXPECT_GE(status, 0) << "it did not end:\n" << server->output();
    EXPECT_LT(status, 128) << "killed by a signal:\n" << server->output();
    if (status != 0) {
        EXPECT_NE(server->output().find(halted), std::string::npos) << server->output();
    }

    // Started again with room on the disk: every acknowledged row, nothing of a refused
    // one, each index as the scan.
    std::unique_ptr<PtyProcess> again = start_server();
    ASSERT_TRUE(again != nullptr && !HasFatalFailure());
    ClientProcess reader;
    ASSERT_TRUE(reader.start([&](int fd) { return read_only(fd, open); }));
    ASSERT_EQ(reader.finish(120000), 0) << reader.reported();
    const std::vector<std::string> reads = keyed_reads_of(reader.reported());
    ASSERT_EQ(reads.size(), kKeyedReads.size()) << reader.reported();
    EXPECT_EQ(keyed_ids(reads[0]), acked) << reader.reported();
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i], reads[0]) << kKeyedReads[i].first;
    EXPECT_TRUE(halt(*again)) << again->output();
}

// The host's error as the server's catalogue words it.
std::string host_error() {
    const char* text = get_system_message(ENOSPC);
    return text != nullptr ? text : "?";
}

// The log's files full: the commit's log write fails; the refusal names the log file.
TEST_F(SystemDiskFull, a_commit_on_a_full_disk_is_refused_plainly_and_every_committed_row_survives) {
    fill_and_recover({".LOG", true},
                     {"#-12679 (#28) : ", ".LOG (" + host_error() + ") : ", "System level I/O on a log file failed"},
                     "    ERROR: . -12679 (28) : System level I/O on a log file failed (");
}

// The database's files alone full: the commit reaches the log and is acknowledged;
// the page writes that follow fail, the manager goes down with that error, and the
// next statement is refused with it.
TEST_F(SystemDiskFull, a_page_write_on_a_full_disk_stops_the_manager_and_every_committed_row_survives) {
    fill_and_recover({"/crash/", false}, {"#-12674 (#28) : ", "Cannot flush cache memory"},
                     "    ERROR: . -12674 (28) : Cannot flush cache memory (");
}

}  // namespace
}  // namespace qx::test
