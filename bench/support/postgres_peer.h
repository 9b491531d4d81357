// The PostgreSQL peer of the SQL client's benchmarks: a private cluster under the
// bench root (its own port on 127.0.0.1 and its own socket folder), reached through
// libpq. Only benchmarks that link libpq include this header (QX_BENCH_HAVE_LIBPQ).
#pragma once

#if defined(QX_BENCH_HAVE_LIBPQ)

#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/loopback_port.h"

namespace qx::bench {

// A private cluster under the bench root, run by this user or, for root (which the
// server refuses), by the "postgres" account; stopped and removed at the end.
class PostgresPeer {
  public:
    ~PostgresPeer() { stop(); }

    // False with the reason in why(). Durable: fsync on (the default settings of a
    // server that keeps its commits) and the extra "-c" settings given.
    bool start(const std::string& root, bool durable = false, const std::vector<std::string>& settings = {}) {
        const std::string bin = server_programs();
        if (bin.empty()) return fail("the PostgreSQL server programs are not installed");
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (uid == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (pw == nullptr) return fail("running as root without a postgres account");
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        folder_ = root + "/pg";
        data_ = folder_ + "/data";
        sockets_ = folder_ + "/sockets";
        if (::mkdir(folder_.c_str(), 0700) != 0 || ::mkdir(sockets_.c_str(), 0700) != 0 ||
            ::chown(folder_.c_str(), uid, gid) != 0 || ::chown(sockets_.c_str(), uid, gid) != 0)
            return fail("cannot make the cluster's folder");
        // The bench root is 0700: the account needs to pass through it.
        ::chmod(root.c_str(), 0711);
        if (run_as(uid, gid, {bin + "/initdb", "-D", data_, "-A", "trust", "-U", "bench", "--no-sync", "-E", "UTF8"},
                   true) != 0)
            return fail("initdb failed");
        port_ = free_loopback_port();
        if (port_ == 0) return fail("no free port");
        std::vector<std::string> args{bin + "/postgres", "-D", data_, "-p", std::to_string(port_), "-k", sockets_,
                                      "-c", "listen_addresses=127.0.0.1", "-c", durable ? "fsync=on" : "fsync=off",
                                      "-c", "logging_collector=off"};
        for (const std::string& setting : settings) {
            args.push_back("-c");
            args.push_back(setting);
        }
        server_ = spawn_as(uid, gid, args);
        if (server_ <= 0) return fail("the server did not start");
        for (int i = 0; i < 300; ++i) {  // up to 30 s
            PGconn* c = connect_tcp();
            const bool up = PQstatus(c) == CONNECTION_OK;
            PQfinish(c);
            if (up) return true;
            ::usleep(100 * 1000);
        }
        return fail("the server did not accept connections");
    }
    void stop() {
        if (server_ > 0) {
            ::kill(server_, SIGINT);  // fast shutdown
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }
    PGconn* connect_tcp() const {
        return PQconnectdb(("host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=bench").c_str());
    }
    PGconn* connect_socket() const {
        return PQconnectdb(("host=" + sockets_ + " port=" + std::to_string(port_) + " dbname=postgres user=bench").c_str());
    }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    const std::string& sockets() const { return sockets_; }
    pid_t postmaster() const { return server_; }

  private:
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    // The newest installed server's folder of programs, "" when none.
    static std::string server_programs() {
        glob_t g{};
        std::string found;
        if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
            std::vector<std::string> all(g.gl_pathv, g.gl_pathv + g.gl_pathc);
            std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
            found = all.back().substr(0, all.back().size() - std::string("/postgres").size());
        }
        ::globfree(&g);
        return found;
    }
    static pid_t spawn_as(uid_t uid, gid_t gid, const std::vector<std::string>& args, bool quiet = true) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
        }
        if (::getuid() != uid && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    static int run_as(uid_t uid, gid_t gid, const std::vector<std::string>& args, bool quiet) {
        const pid_t pid = spawn_as(uid, gid, args, quiet);
        if (pid < 0) return -1;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_, data_, sockets_, why_;
    int port_ = 0;
    pid_t server_ = -1;
};

}  // namespace qx::bench

#endif
