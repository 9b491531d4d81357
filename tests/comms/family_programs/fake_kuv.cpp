// A stand-in for the communications process kuv, started by the launcher tests. It
// writes its arguments and the descriptors it holds above 2 into "kuv_<service>.txt"
// of its working folder, then behaves as its service name (argument 0) says:
//   started   writes status 0 and runs on      eof       ends without writing
//   five      writes status 5 and runs on      silent    writes nothing and runs on
//   stubborn  writes nothing, ignores SIGQUIT and runs on
//   minus3    writes the two-byte status word -3 and runs on
//   <digits>  (a port's number) writes the two-byte status word 0 and runs on
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string service = argc > 0 ? argv[0] : "";
    // The descriptors it was given, before it opens any of its own.
    std::string descriptors;
    DIR* fds = ::opendir("/proc/self/fd");
    int own = fds != nullptr ? ::dirfd(fds) : -1;
    while (fds != nullptr) {
        struct dirent* entry = ::readdir(fds);
        if (entry == nullptr) break;
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
            descriptors += "fd " + std::to_string(fd) + "\n";
        }
    }
    if (fds != nullptr) ::closedir(fds);
    std::ofstream out("kuv_" + service + ".txt");
    out << argc << "\n";
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << descriptors;
    out.close();

    int status_fd = argc > 3 ? std::atoi(argv[3]) : -1;
    int32_t status = -1;
    if (service == "started") status = 0;
    if (service == "five") status = 5;
    if (service == "eof") return 0;
    if (service == "stubborn") ::signal(SIGQUIT, SIG_IGN);
    bool numeric = !service.empty() && service.find_first_not_of("0123456789") == std::string::npos;
    if (service == "minus3" || numeric) {
        int16_t word = numeric ? 0 : -3;
        (void)!::write(status_fd, &word, sizeof word);
    }
    if (status >= 0) (void)!::write(status_fd, &status, sizeof status);
    for (int i = 0; i < 600; ++i) ::usleep(50 * 1000);
    return 0;
}
