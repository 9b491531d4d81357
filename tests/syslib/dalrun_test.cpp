// The test runner dalrun: the built program run on texts and on the acceptance
// scripts, its standard output, standard error and exit status compared.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

// Starts the dalrun program as a child process for each case and compares what it wrote and how it
// ended. Input and outputs pass through files in the temporary installation: the input is written
// first, the child is waited for, and then both output files are read into an Outcome. A status of
// -1 remains when the child could not be started or did not exit by itself. The cases come from a
// table of short texts and from script files with their expected outputs beside them.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// A file that cannot be opened gives an empty text, so a script with no .err file counts as one
// that must write no errors.
std::string data_file(const std::string& name) {
    std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/dal_scripts/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs dalrun with the argument (none when empty) and the input on standard input;
// the outputs go to files so that neither pipe can fill while the other is read.
Outcome dalrun(const TempInstall& install, const std::string& argument, const std::string& input) {
    install.write_file("input.txt", input);
    const std::string program = std::string(QX_DALRUN_PROGRAM);
    const std::string out_path = install.path("stdout.txt");
    const std::string err_path = install.path("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(install.path("input.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive the exec
        // while the three opened here close. Exit status 127 marks a failed setup or exec and
        // differs from the 0, 1 and 2 the cases expect.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        if (argument.empty())
            ::execl(program.c_str(), "dalrun", static_cast<char*>(nullptr));
        else
            ::execl(program.c_str(), "dalrun", argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    // Waiting comes before reading the files, because only then has the child finished writing
    // them.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = install.read_file("stdout.txt");
    outcome.err = install.read_file("stderr.txt");
    return outcome;
}

class DalrunTest : public TempInstallTest {};

// A null err means that some error text is required but its wording is left open.
struct RunnerCase {
    const char* name;
    const char* argument;
    const char* input;
    const char* out;
    const char* err;
    int status;
};

// A line holding just "go", blanks around it allowed, ends a block, and the remaining text runs at
// the end of input. PRINTF adds no line end of its own: '%d-' with 4 and '%d\n' with 5 print "4-5"
// on one line.
const RunnerCase kRunnerCases[] = {
    {"a line from standard input", "", "PRINT 1 + 1;\n", "2\n", "", 0},
    {"a dash reads standard input", "-", "PRINT 'a', 'b';", "a b\n", "", 0},
    {"go runs what came before it", "", "PRINT 1;\n  go \nPRINT 2;\nPRINT 3;\n", "1\n2\n3\n", "", 0},
    {"NULL items and formatted output", "",
     "PRINTCTL 12 = 12; PRINT NULL, 'x';\nPRINTF('%d-', 4);\nPRINTF('%d\\n', 5);\n", "$null x\n4-5\n", "", 0},
    {"typed values print by their type", "", "PRINTCTL 3 = 3, 1 = 1; PRINT 7, $true, $maybe;\n", "7 $true $maybe\n",
     "", 0},
    {"an error is reported and later blocks still run", "", "PRINT x;\ngo\nPRINT 'next';\n", "next\n",
     "#-10004 : x : \"[API]\"@client line 1: No such symbol 'x'.\n", 1},
    {"a compile error", "", "PRINT 1", "", "#-10005 : ';' (end of program) : \"[API]\"@client line 1: ';' token expected in place of end of program.\n", 1},
    {"a file that cannot be read", "no_such_file.dal", "", "", nullptr, 2},
};

TEST_F(DalrunTest, runs_texts_as_the_console_prints_them) {
    for (const RunnerCase& c : kRunnerCases) {
        SCOPED_TRACE(c.name);
        const Outcome o = dalrun(install_, c.argument, c.input);
        EXPECT_EQ(o.out, c.out);
        if (c.err != nullptr) {
            EXPECT_EQ(o.err, c.err);
        } else {
            EXPECT_NE(o.err, "");
        }
        EXPECT_EQ(o.status, c.status);
    }
}

TEST_F(DalrunTest, the_acceptance_scripts) {
    for (const char* script : {"c1", "c2", "c4", "c5", "f1", "f2"}) {
        SCOPED_TRACE(script);
        const Outcome o = dalrun(install_, std::string(QX_TEST_DATA_DIR) + "/dal_scripts/" + script + ".dal", "");
        EXPECT_EQ(o.out, data_file(std::string(script) + ".out"));
        EXPECT_EQ(o.err, data_file(std::string(script) + ".err"));
        // The status follows from the error output: 0 when there is none, otherwise 1.
        EXPECT_EQ(o.status, o.err.empty() ? 0 : 1);
    }
}

}  // namespace
}  // namespace qx::test
