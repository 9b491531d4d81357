// A session of the built-in user on the real data server of the test process over
// "mem" with the model open as its default database ("m"), for the data-definition
// tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/client/client_session_fixture.h"

namespace qx::test {

class DdlSession : public ClientEndToEnd {
  protected:
    void SetUp() override {
        ClientEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        h_ = open("system", password_);
        ASSERT_NE(h_, 0) << errors(0).details;
        const DalRun opened = run(h_, "open database model alias m; use database m; print 'open';");
        ASSERT_EQ(opened.items, std::vector<std::string>{"open"}) << opened.details;
    }

    // Creates the database in a folder of the installation (a fresh installation has no
    // locations for future databases) and makes it the default database as "u".
    void open_user_database(const std::string& name) {
        const std::string folder = install_.path(name + "_files");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const DalRun made = run(h_, "create database " + name + " in location '" + folder + "'; open database " +
                                        name + " alias u; use database u; print 'open';");
        ASSERT_EQ(made.items, std::vector<std::string>{"open"}) << made.details;
    }

    // Runs the text and expects it to end without error.
    DalRun ok(const std::string& text) {
        DalRun r = run(h_, text);
        EXPECT_EQ(r.error, 0) << text << ": " << r.details << " secondary " << r.secondary;
        return r;
    }

    // Each query's printed rows.
    struct QueryRows {
        const char* query;
        std::vector<std::string> rows;
    };
    void expect_rows(const std::vector<QueryRows>& cases) {
        for (const QueryRows& c : cases) EXPECT_EQ(ok(std::string(c.query) + "; printall;").items, c.rows) << c.query;
    }

    int32_t h_ = 0;
};

}  // namespace qx::test
