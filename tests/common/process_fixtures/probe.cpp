// A program for the launcher tests. It appends "pid=<pid>", "argc=<n>" and its
// arguments, one per line, to the file named by $QX_PROBE_RECORD; then it exits at once when
// $QX_PROBE_WAIT is unset, else it waits until its parent has gone.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("QX_PROBE_RECORD")) {
        if (FILE* file = std::fopen(record, "a")) {
            std::fprintf(file, "pid=%d\nargc=%d\n", static_cast<int>(getpid()), argc);
            for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
            std::fclose(file);
        }
    }
    if (std::getenv("QX_PROBE_WAIT") == nullptr) return 0;
    pid_t parent = getppid();
    while (getppid() == parent) usleep(50 * 1000);
    return 0;
}
