/*
 * Starts and stops the real SMTP and POP3 servers that the mail tests talk to, as child processes.
 * A start first checks that the programs are there, then prepares the folder, asks for a free
 * port, launches the process and waits until the port takes a connection. ServerProcess holds the
 * child's pid, where -1 means there is nothing to stop, and its destructor ends the child. Apart
 * from the sockets, servers and tests exchange everything through files in the folder: output,
 * logs, the ready mark and the stored messages.
 */
#include "tests/syslib/mail/real_mail_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace qx::syslib::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so callers can poll for one that does not
// exist yet.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

bool wait_for_text(const std::string& path, const std::string& text) {
    // The 500 rounds of 20 ms make up the 10 s. The whole file is read again each round, so text
    // written in two parts is still found.
    for (int i = 0; i < 500; ++i) {
        if (read_all(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServerProcess::start(const std::vector<std::string>& argv, const std::string& output) {
    pid = ::fork();
    if (pid == 0) {
        // Reopening with "w" drops the output of an earlier run. Stderr is then made a copy of the
        // same descriptor, so both streams share one file offset and do not overwrite each other.
        FILE* out = std::freopen(output.c_str(), "w", stdout);
        (void)out;
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        qx::test::exec_or_exit(argv);
    }
    // True means that the fork worked, not that the program runs. A program that ends early is
    // noticed later, by running() in wait_for_port().
    return pid > 0;
}

void ServerProcess::stop() {
    // Makes a second stop harmless, as when a test stops the server and the destructor follows. It
    // also keeps -1 away from kill(), which would signal every process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // The server gets 500 rounds of 10 ms, about 5 s, to end on SIGTERM before SIGKILL. Either way
    // the child is waited for, so no zombie is left.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool ServerProcess::running() const {
    // With WNOHANG, waitpid() returns 0 for a child that has not ended.
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
}

bool wait_for_port(int port, const ServerProcess& server) {
    // The server is checked before each try, so one that died at startup ends the wait at once
    // instead of using up the 10 s. Each try needs a new socket, since one whose connect failed
    // cannot be relied on for another.
    for (int i = 0; i < 500 && server.running(); ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up =
            ::connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int run_to_end(const std::vector<std::string>& argv, const std::string& output) {
    ServerProcess child;
    if (!child.start(argv, output)) return -1;
    int status = 0;
    const pid_t pid = child.pid;
    // The pid is taken out of the struct before the wait, so the destructor finds -1 and does not
    // signal a process that is already reaped.
    child.pid = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

ServerStart SmtpTestServer::start(const std::string& where, const std::string& refused,
                                  std::string* reason) {
    folder = where;
    // The folder must exist before the probe below, whose output file goes into it.
    fs::create_directories(folder);
    if (::access("/usr/bin/python3", X_OK) != 0 ||
        run_to_end({"/usr/bin/python3", "-c", "import aiosmtpd"}, folder + "/probe.out") != 0) {
        *reason = "python3-aiosmtpd is not installed";
        return ServerStart::kAbsent;
    }
    port = ::qx::test::free_port();
    // The script gets the port, the folder for its files and the refused recipients as its
    // arguments, in this order.
    process.start({"/usr/bin/python3", QX_SMTP_HANDLER, std::to_string(port), folder, refused},
                  folder + "/smtp.out");
    // The script writes "ready" once its controller has started.
    if (!wait_for_port(port, process) || !wait_for_text(folder + "/ready", "ready")) {
        *reason = "the SMTP test server did not start: " + read_all(folder + "/smtp.out");
        return ServerStart::kFailed;
    }
    return ServerStart::kStarted;
}

std::string SmtpTestServer::output() const {
    return read_all(folder + "/smtp.out");
}

std::vector<std::string> SmtpTestServer::messages() const {
    std::vector<std::string> found;
    // Counts up from 1 and stops at the first number without a file: with 1.msg, 2.msg and 4.msg
    // it returns two messages.
    for (int n = 1; fs::exists(folder + "/" + std::to_string(n) + ".msg"); ++n) {
        found.push_back(read_all(folder + "/" + std::to_string(n) + ".msg"));
    }
    return found;
}

ServerStart PopTestServer::start(const std::string& folder, bool apop, std::string* reason) {
    struct passwd* mail_user = ::getpwnam("dovenull");
    if (::access("/usr/sbin/dovecot", X_OK) != 0 || ::access("/usr/lib/dovecot/pop3", X_OK) != 0 ||
        mail_user == nullptr) {
        *reason = "dovecot-pop3d is not installed";
        return ServerStart::kAbsent;
    }
    // Reported as absent, so that a run without root skips the POP3 tests instead of failing them.
    if (::getuid() != 0) {
        *reason = "the POP3 test server runs its mail as another user: needs root";
        return ServerStart::kAbsent;
    }
    fs::create_directories(folder + "/home/joe");
    fs::create_directories(folder + "/home/empty");
    // The login processes run as dovenull: the folders on the way must be open.
    for (fs::path p = folder; p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
        // 0055 is read and search permission for group and others. A folder with mode 0700 becomes
        // 0755, while one with 0755 is left alone. The walk goes from the test's folder towards
        // the root and ends at the shared temporary folders.
        struct stat info;
        // Group bits too: the mail processes may keep the root group.
        if (::stat(p.c_str(), &info) == 0 && (info.st_mode & 0055) != 0055) {
            ::chmod(p.c_str(), (info.st_mode & 07777) | 0055);
        }
        if (p.string() == "/tmp" || p.string() == "/dev/shm") break;
    }
    {
        // The block closes the three streams, so their text is in the files before the server
        // starts. In the mbox format a "From " line opens each message, which makes two here. The
        // line ".dotted" begins with a dot, which POP3 has to double on the wire.
        std::ofstream inbox(folder + "/home/joe/inbox");
        inbox << "From a@b Mon Dec 14 10:00:00 2026\nSubject: one\nFrom: a@b\n\n"
                 "body one\n.dotted\n\nFrom c@d Mon Dec 14 10:01:00 2026\nSubject: two\n\n"
                 "body two\n";
        std::ofstream empty(folder + "/home/empty/inbox");
        std::ofstream passwd(folder + "/passwd");
        passwd << "joe:{PLAIN}secret\nempty:{PLAIN}nothing\n";
    }
    // The files were created by root, but the userdb below runs the mail processes as dovenull,
    // which must own the mailboxes to work on them.
    for (const char* home :
         {"/home", "/home/joe", "/home/empty", "/home/joe/inbox", "/home/empty/inbox"}) {
        ::chown((folder + home).c_str(), mail_user->pw_uid, mail_user->pw_gid);
    }
    port = ::qx::test::free_port();
    // Run folder, state and log all lie in the test's folder, and the port makes the instance name
    // differ between servers. The login name fills %u in the mail path, so joe reads
    // home/joe/inbox.
    std::ofstream conf(folder + "/dovecot.conf");
    conf << "base_dir = " << folder << "/run\n"
         << "state_dir = " << folder << "/state\n"
         << "log_path = " << folder << "/dovecot.log\n"
         << "instance_name = qxtest" << port << "\n"
         << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain" << (apop ? " apop" : "") << "\n"
         // A refused login answers at once, and the next login from the address is not
         // held back as a guess (the default delays: two seconds, then four).
         << "auth_failure_delay = 0\n"
         << "first_valid_uid = 1\n"
         << "default_internal_user = root\ndefault_internal_group = root\n"
         << "default_login_user = dovenull\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
         << "    port = " << port << "\n  }\n  chroot =\n}\n"
         << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << folder
         << "/passwd\n}\n"
         << "userdb {\n  driver = static\n  args = uid=dovenull gid=dovenull home=" << folder
         << "/home/%u\n}\n"
         << "mail_location = mbox:" << folder << "/home/%u:INBOX=" << folder << "/home/%u/inbox\n";
    // Closing flushes the text, which dovecot must find complete when it starts.
    conf.close();
    log = folder + "/dovecot.log";
    // With -F dovecot stays in the foreground, so the forked pid remains the server's own and
    // running() and stop() act on the right process.
    process.start({"/usr/sbin/dovecot", "-F", "-c", folder + "/dovecot.conf"},
                  folder + "/dovecot.out");
    if (!wait_for_port(port, process)) {
        *reason = "the POP3 test server did not start: " + read_all(folder + "/dovecot.out") +
                  read_all(log);
        return ServerStart::kFailed;
    }
    return ServerStart::kStarted;
}

}  // namespace qx::syslib::test
