// A program run on a pseudo-terminal for a test: keys typed into it, its output read
// until a text appears or a deadline passes, its exit status collected.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::test {

// Console output as the screen shows it: the line editor's backspaces and wipes taken
// out, lines without trailing blanks.
std::string screen_text(const std::string& raw);

class PtyProcess {
  public:
    PtyProcess() = default;
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Starts the program (argv[0] a path) in the folder with extra "NAME=value"
    // environment entries. False when the pty or the fork failed.
    bool start(const std::vector<std::string>& argv, const std::string& folder,
               const std::vector<std::string>& environment = {});
    void type(const std::string& keys);
    // Reads until the output (since the start) holds the text; false at the deadline, or
    // as soon as every writer of the terminal has gone without writing it.
    bool wait_for(const std::string& text, int limit_ms = 10000);
    // Reads until the program ends; its exit status, 128 + signal, or -1 at the deadline.
    int wait_exit(int limit_ms = 10000);
    // Everything read so far, with the line editor's backspaces and wipes taken out.
    std::string output() const;
    const std::string& raw_output() const { return output_; }
    pid_t pid() const { return pid_; }

  private:
    void read_some(int wait_ms);
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool closed_ = false;  // every writer of the terminal has closed it
    std::string output_;
};

}  // namespace qx::test
