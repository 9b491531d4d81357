// The client process of the program runs: dalrun reading its standard input from a
// pipe, its output and its errors going to files of the working folder. Each batch is
// sent with "go" after it, so dalrun runs it and flushes what it printed.
#pragma once

#include <sys/types.h>

#include <string>

namespace qx::test {

class DalrunClient {
  public:
    DalrunClient() = default;
    ~DalrunClient();
    DalrunClient(const DalrunClient&) = delete;
    DalrunClient& operator=(const DalrunClient&) = delete;

    // Starts dalrun; `name` names its output files ("<name>.out", "<name>.err").
    bool start(const std::string& name);
    // Sends one batch and its "go".
    bool run(const std::string& text);
    // Waits until the output holds the text; false after limit_ms or at dalrun's end.
    bool wait_out(const std::string& text, int limit_ms);
    // Ends the input and waits for dalrun's end: its exit status, -1 (killed) after
    // limit_ms.
    int finish(int limit_ms);
    std::string out() const;
    std::string err() const;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    std::string out_path_;
    std::string err_path_;
};

// dalrun with one script: its exit status, output and errors.
struct DalrunOutcome {
    int status = -1;
    std::string out;
    std::string err;
};
DalrunOutcome run_script(const std::string& name, const std::string& script, int limit_ms);

}  // namespace qx::test
