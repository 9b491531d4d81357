// A session of the built-in user on the data server of the test process (over "mem")
// with a user database "answers" made by CREATE DATABASE, beside an SQLite database in
// memory that holds the same tables: what the session defines and inserts as DAL text,
// SQLite gets as its own SQL. SELECTs are asked many to a DAL run, each answer read back
// as rows of canonical values; a share is asked again by the client program dalrun over
// TCP.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/client/ddl_fixture.h"

namespace qx::test {

// A value as both sides are compared: NULL as "<null>", a number in one form whatever
// its type ("2", "0.25", "-0.166666667"), a text without trailing blanks.
inline constexpr const char* kNull = "<null>";
std::string canonical_value(const std::string& text);
// A row: its canonical values joined by "|" (no stored text holds one).
std::vector<std::string> split_row(const std::string& row);

// Our answer to one statement.
struct Answer {
    int32_t error = 0;  // the statement's error code, 0 when it gave rows
    std::vector<std::string> rows;
};

class AnswersSession : public DdlSession {
  protected:
    void SetUp() override;
    void TearDown() override;

    // DAL text that must run without error (definitions, INSERTs) and the SQL that SQLite
    // must run for the same data.
    void define(const std::string& ours, const std::string& reference);

    // Our answers to SELECTs typed as text, one per statement, from one DAL run (split
    // when a statement does not compile).
    std::vector<Answer> ask(const std::vector<std::string>& selects);
    // The same from dalrun, logged in over TCP.
    std::vector<Answer> ask_over_tcp(const std::vector<std::string>& selects);

    // SQLite's rows of a query; false with *error when SQLite refuses it or it takes
    // more than its budget of steps or gives more than its budget of rows.
    bool reference_rows(const std::string& sql, std::vector<std::string>* rows, std::string* error);

    sqlite3* db_ = nullptr;

  private:
    void ask_part(const std::vector<std::string>& selects, size_t from, size_t to, std::vector<Answer>* out);
};

}  // namespace qx::test
