// What the administrator meets at the console of a running server: REORG TABLE while
// the database is open and in use, rows whose text does not compress read back, a
// second start of the same installation that fails and leaves the running server's
// pid file, and DROP DATABASE, after which no file of the database stays.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/system/system_fixture.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

class SystemConsoleAnswers : public SystemTest {};

// The row lines of a batch, or its whole text when it reported an error.
std::vector<std::string> rows_of(const std::vector<std::string>& shown) {
    std::vector<std::string> rows;
    for (const std::string& line : shown) {
        if (line.find("ERROR>") != std::string::npos) {
            std::string all;
            for (const std::string& l : shown) all += l + "\n";
            return {"error: " + all};
        }
        if (line.rfind("      > ", 0) == 0) rows.push_back(line.substr(8));
    }
    return rows;
}

// The files below the installation whose folder names the database.
std::vector<std::string> files_of(const std::string& home, const std::string& database) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        if (!e.is_regular_file()) continue;
        const std::string folder = e.path().parent_path().filename().string();
        std::string lower;
        for (char c : folder) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == database) found.push_back(e.path().string());
    }
    return found;
}

TEST_F(SystemConsoleAnswers, reorg_incompressible_rows_a_second_start_and_drop_database) {
    std::unique_ptr<PtyProcess> server = start_server();
    ASSERT_TRUE(server != nullptr && !HasFatalFailure());
    ASSERT_TRUE(console_login(*server, "system", password_)) << server->output();
    // Letters and digits in no order: the compressed row is longer than the row.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "q7Xk2mZ9aB"[(i * 7 + i / 3) % 10];
    EXPECT_EQ(rows_of(typed(*server, {"create database shop;", "open database shop alias s; use database s;",
                                      "create table t (a integer, c char(300));",
                                      "insert into t values (1, '" + text + "');",
                                      "insert into t values (2, '" + std::string(150, 'a') + std::string(150, 'b') + "');"})),
              std::vector<std::string>{});
    const std::vector<std::string> read = rows_of(typed(*server, {"reorg table t;", "select all a, c from t order by a; printall;"}));
    ASSERT_EQ(read.size(), 2u) << (read.empty() ? server->output() : read[0]);
    EXPECT_NE(read[0].find(text), std::string::npos) << read[0];
    EXPECT_NE(read[1].find(std::string(150, 'a') + std::string(150, 'b')), std::string::npos) << read[1];

    // A second start of this installation fails (the name is taken) and leaves the pid
    // file of the running server.
    const std::string pid_file = install_.read_file("home/.DS.pid");
    ASSERT_FALSE(pid_file.empty());
    EXPECT_NE(run_program({install_.home() + "/bin/qxds", "-b", "-r", install_.home()}), 0);
    EXPECT_EQ(install_.read_file("home/.DS.pid"), pid_file);

    ASSERT_FALSE(files_of(install_.home(), "shop").empty()) << "the database's folder was not found";
    EXPECT_EQ(rows_of(typed(*server, {"close database s;", "drop database shop;"})), std::vector<std::string>{});
    EXPECT_EQ(files_of(install_.home(), "shop"), std::vector<std::string>{});
    EXPECT_TRUE(halt(*server)) << server->output();
}

}  // namespace
}  // namespace qx::test
