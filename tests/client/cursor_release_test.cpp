// Server cursors released by a client process over TCP: an explicit DESELECT of a
// partly read cursor, and the cursors local to a procedure when it returns. Each is
// released at once: another session of the client sees no SELECT process of the
// reader left. Outside a transaction a partly read cursor's lock belongs to its own
// transaction, which ends with the release, so a writer proceeds at once; inside one,
// the shared lock the SELECT took on the table's data file belongs to the reader's
// transaction (like its row locks) and stays until that transaction ends, whatever
// becomes of the cursor.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/client/dalrun_process.h"
#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

class CursorRelease : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        open_user_database("sales");
        if (HasFatalFailure()) return;
        // Rows of several pages, so that a cursor read by one FETCH keeps its server
        // cursor; a user of its own for the client process.
        ok("create table Common.big (id integer, v varchar(200)); INTEGER n = 1;"
           "insert into big values (0, 'row of the big table');"
           "while (n < 4096) { insert into big select id + :n, v from big; n = n * 2; }"
           "open database Master alias ma; use database ma; add user 'carol' password 'pw1';"
           "use database u; add user 'carol' password 'pw1'; grant select, insert on big to 'carol';");
    }

    // The script of a client process whose first connection reads ("sales" as s) and
    // whose second one, "writer", looks at the server's processes (the Master as wm)
    // and writes ("sales" as w); the body's steps CHECK and WRITE, wherever they stand,
    // are done by the second, which then hands back to the first. Its output lines
    // without trailing blanks, then its errors.
    std::string run_client(std::string body) {
        const std::string check =
            "use 'writer' dbms; use database wm;"
            "select all ID from SysProcesses where ConnectionID = :reader and Statement = 'SELECT'; printall;"
            "print 'checked'; use '" + server_name_ + "' dbms; use database s;";
        const std::string write =
            "use 'writer' dbms; use database w; $locktimeout = 0; errorctl 1 = 1;"
            "insert into big values (-1, 'w'); print $sqlcode; errorctl 1 = 0; commit;"
            "use '" + server_name_ + "' dbms; use database s;";
        for (const auto& [step, text] : {std::pair{"CHECK", check}, std::pair{"WRITE", write}}) {
            const size_t length = std::string(step).size();
            for (size_t at = body.find(step); at != std::string::npos;
                 at = body.find(step, at + text.size())) {
                body.replace(at, length, text);
            }
        }
        const std::string script =
            "open '" + server_name_ + "' dbms user 'carol' password 'pw1' option '\\ptcp';\n"
            "INTEGER reader = $connid; open database sales alias s;\n"
            "open 'writer' dbms user 'carol' password 'pw1' option '\\ptcp\\n" + server_name_ + "';\n"
            "open database sales alias w; open database Master alias wm;\n"
            "use '" + server_name_ + "' dbms; use database s;\n" + body;
        const DalrunResult r = run_dalrun(install_, script);
        EXPECT_TRUE(r.ended) << "the client process did not end";
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out << r.err;
        std::string out;
        for (char ch : r.out) {
            if (ch == '\n') {
                while (!out.empty() && out.back() == ' ') out.pop_back();
            }
            out += ch;
        }
        return out + r.err;
    }
};

// Each script releases the cursors twice. Outside a transaction a partly read cursor
// keeps its own transaction's lock while it lives (a writer meets -10105) and the
// writer proceeds once it is released (0). Inside one, the writer meets the reader's
// lock on the data file (-10105) until the reader commits.
TEST_F(CursorRelease, deselect_of_a_partly_read_cursor_releases_it_at_once) {
    const std::string out = run_client(
        "select all id, v from big into c; fetch next of c; print c->id; WRITE\n"
        "deselect c; print 'deselected'; CHECK WRITE\n"
        "begin; select all id, v from big into c; fetch next of c; print c->id;\n"
        "deselect c; print 'deselected'; CHECK WRITE\n"
        "commit; WRITE print 'done';\n");
    EXPECT_EQ(out,
              "0\n-10105\ndeselected\nchecked\n0\n"
              "0\ndeselected\nchecked\n-10105\n0\ndone\n");
}

TEST_F(CursorRelease, the_cursors_local_to_a_procedure_are_released_at_its_return) {
    const std::string out = run_client(
        "procedure pp() { select all id, v from big into c1; fetch next of c1;\n"
        "  select all id, v from big where id > 100 into c2; fetch next of c2;\n"
        "  print c1->id, c2->id; WRITE }\n"
        "pp(); print 'returned'; CHECK WRITE\n"
        "begin; pp(); print 'returned'; CHECK WRITE\n"
        "commit; WRITE print 'done';\n");
    EXPECT_EQ(out,
              "0 101\n-10105\nreturned\nchecked\n0\n"
              "0 101\n-10105\nreturned\nchecked\n-10105\n0\ndone\n");
}

}  // namespace
}  // namespace qx::test
