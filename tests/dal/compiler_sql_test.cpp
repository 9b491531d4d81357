// SQL, data-definition and administrative statements: source to listing (one row per
// StatementCode and the forms whose operands matter), compile errors, call-scope flags
// and the session setting that extracts every SELECT. Expected listings come from the
// statement table of the language: op, code, cursor kind and INTO offset (offsets count
// from the list's first byte).
#include "dal/settings/session_settings.h"
#include "tests/dal/compiler_fixture.h"

namespace qx::test {
namespace {

struct SqlCase {
    bool strict;
    const char* source;
    // After the op come the code, then [kind offset], then the token list. The offset is that of
    // the name after INTO: in DESCRIBE TABLES INTO c; three one-byte keywords fill 0 to 2, so c is
    // at 3, and OPEN DBMS in place of TABLES moves it to 4. 0xFFFF means no INTO was given.
    // Statements without a cursor operand print no brackets.
    const char* listing;
};

// GoogleTest ties a suite name to one fixture class within a program, so a table with another row
// type needs a class and name of its own.
class SqlListingTest : public CompilerTest, public ::testing::WithParamInterface<SqlCase> {};

TEST_P(SqlListingTest, compiles_to_its_statement_instruction) {
    const SqlCase& c = GetParam();
    const Compiled compiled = compile_text(c.source, c.strict);
    // The source is printed with the error because the default test name shows just the index of
    // the row.
    ASSERT_TRUE(compiled.ok) << c.source << " failed: " << compiled.error << " "
                             << compiled.message;
    EXPECT_EQ(compiled.listing, c.listing) << c.source;
}

// In non-strict syntax a name can carry its role in the list, c: for a column and o: for an
// object, while the strict row at the end has plain names. Keywords are stored as units, and words
// that share a unit are listed in one spelling: RECOVER as ZONES, SHARED as SCROLLING, EXCLUSIVE
// as IMMEDIATE. DROP TABLE a, b; becomes two try/26 instructions, one for each name. The code can
// depend on later words: ADD USER is 48 with PASSWORD but 51 with TO.
const SqlCase kStatements[] = {
    // Queries and data changes.
    {false, "SELECT x FROM t;", "try/57 [1 0xFFFF] {SELECT c:x FROM o:t ;}; halt"},
    {false, "SELECT x FROM t FOR EXTRACT INTO c;",
     "try/57 [2 11] {SELECT c:x FROM o:t FOR EXTRACT INTO c ;}; rest/64 {INTO c}; halt"},
    {false, "SELECT 1+1;", "push int:1; push int:1; try/57 [1 0xFFFF] {SELECT ? + ? ;}; halt"},
    {false, "SELECT x FROM t", "try/57 [1 0xFFFF] {SELECT c:x FROM o:t}; halt"},
    {false, "SELECT a FROM t ORDER BY a DESC, 2 INTO c FOR READONLY UPDATE OF a;",
     "push int:2; try/57 [1 17] {SELECT c:a FROM o:t ORDER BY c:a DESC , ? INTO c FOR "
     "READONLY UPDATE OF a ;}; halt"},
    {false, "INSERT INTO t VALUES (1, NULL, , 'a') RETURNING INTO c;",
     "push int:1; push varchar:\"a\"; try/63 [2 16] {INSERT INTO o:t VALUES ( ? , NULL , , ? ) "
     "RETURNING INTO c ;}; halt"},
    {false, "INSERT t (a) SELECT b FROM u", "try/63 {INSERT o:t ( a ) SELECT c:b FROM o:u}; halt"},
    {false, "UPDATE t SET a = NULL, b = b + 1 WHERE CURRENT OF c;",
     "push int:1; try/61 {UPDATE o:t SET a = NULL , b = c:b + ? WHERE CURRENT OF c ;}; halt"},
    {false, "DELETE FROM t WHERE a = 1;",
     "push int:1; try/62 {DELETE FROM o:t WHERE c:a = ? ;}; halt"},
    {false, "FETCH ABSOLUTE 5 OF c;", "push int:5; rest/59 {FETCH ABSOLUTE ? OF c ;}; halt"},
    {false, "DESELECT c;", "doit/60 {DESELECT c ;}; halt"},
    // Connections, databases and transactions.
    {false, "OPEN 'sales' DBMS;", "push varchar:\"sales\"; doit/1 {OPEN ? DBMS ;}; halt"},
    {false, "CLOSE DBMS;", "doit/2 {CLOSE DBMS ;}; halt"},
    {false, "USE sales DBMS;", "doit/3 {USE o:sales DBMS ;}; halt"},
    {false, "OPEN DATABASE d ALIAS x IN LOCATION '/p' USER 'u' PASSWORD 'w' FOR SHARED UPDATE;",
     "push varchar:\"/p\"; push varchar:\"u\"; push varchar:\"w\"; doit/4 {OPEN DATABASE o:d "
     "ALIAS x IN LOCATION ? USER ? PASSWORD ? FOR SCROLLING UPDATE ;}; halt"},
    {false, "CLOSE DATABASE x;", "doit/5 {CLOSE DATABASE o:x ;}; halt"},
    {false, "USE DATABASE x;", "doit/6 {USE DATABASE o:x ;}; halt"},
    {false, "USE LOCATION '/x';", "push varchar:\"/x\"; pop; halt"},
    {false, "BEGIN TRANSACTION;", "doit/88 {BEGIN TRANS ;}; halt"},
    {false, "COMMIT WORK FOR b;", "doit/86 {COMMIT WORK FOR o:b ;}; halt"},
    {false, "ROLLBACK;", "doit/87 {ROLLBACK ;}; halt"},
    // DESCRIBE: kind 2, the INTO cursor or the current one.
    {false, "DESCRIBE DBMS;", "doit/13 [2 0xFFFF] {DESCRIBE DBMS ;}; halt"},
    {false, "DESCRIBE OPEN DBMS INTO c;", "doit/14 [2 4] {DESCRIBE OPEN DBMS INTO c ;}; halt"},
    {false, "DESCRIBE DATABASES IN LOCATION '/d';",
     "push varchar:\"/d\"; try/15 [2 0xFFFF] {DESCRIBE DATABASES IN LOCATION ? ;}; halt"},
    {false, "DESCRIBE OPEN DATABASES;", "doit/16 [2 0xFFFF] {DESCRIBE OPEN DATABASES ;}; halt"},
    {false, "DESCRIBE TABLES INTO c;", "try/17 [2 3] {DESCRIBE TABLES INTO c ;}; halt"},
    {false, "DESCRIBE COLUMNS OF t;", "try/18 [2 0xFFFF] {DESCRIBE COLUMNS OF o:t ;}; halt"},
    {false, "DESCRIBE PRIVILEGES OF db;",
     "try/19 [2 0xFFFF] {DESCRIBE PRIVILEGES OF o:db ;}; halt"},
    {false, "DESCRIBE RECOVER;", "try/19 [2 0xFFFF] {DESCRIBE ZONES ;}; halt"},
    {false, "DESCRIBE COLUMN PRIVILEGES t;",
     "try/20 [2 0xFFFF] {DESCRIBE COLUMN PRIVILEGES o:t ;}; halt"},
    {false, "DESCRIBE LINKSETS;", "try/21 [2 0xFFFF] {DESCRIBE LINKSETS ;}; halt"},
    // Definitions.
    {false, "COMMENT ON COLUMN t.a IS 'x';",
     "push varchar:\"x\"; try/22 {COMMENT ON COLUMN o:t . a IS ? ;}; halt"},
    {false, "CREATE DOMAIN d INTEGER NOT NULL, ARITHMETIC APPLICABLE ORDER AS NORMAL, CASE "
            "INSENSITIVE;",
     "try/23 {CREATE DOMAIN o:d INTEGER NOT NULL , ARITHMETIC APPLICABLE ORDER AS NORMAL , CASE "
     "INSENSITIVE ;}; halt"},
    {false, "CREATE TABLE t (a INTEGER NOT NULL)",
     "try/25 {CREATE TABLE o:t ( a INTEGER NOT NULL )}; halt"},
    {false, "CREATE TABLE t (a INTEGER, b d, c (a, b) p, e (a, b))",
     "try/25 {CREATE TABLE o:t ( a INTEGER , b o:d , c ( a , b ) o:p , e ( a , b ) )}; halt"},
    {false, "ALTER TABLE t ADD COLUMN b CHAR(10);",
     "push int:10; try/27 {ALTER TABLE o:t ADD COLUMN b CHAR [ ? ] ;}; halt"},
    {false, "ALTER TABLE t ADD c (a, b) p; ALTER TABLE t APPEND COLUMN e (a, b);",
     "try/27 {ALTER TABLE o:t ADD c ( a , b ) o:p ;}; try/27 {ALTER TABLE o:t APPEND COLUMN e ( a , b ) ;}; halt"},
    {false, "REORG TABLE t;", "try/28 {REORG TABLE o:t ;}; halt"},
    {false, "BACKUP TABLE t;", "try/29 {BACKUP TABLE o:t ;}; halt"},
    {false, "CHECK TABLE t;", "try/30 {CHECK TABLE o:t ;}; halt"},
    {false, "OPEN TABLE t FOR EXCLUSIVE IMPORT;",
     "try/31 {OPEN TABLE o:t FOR IMMEDIATE IMPORT ;}; halt"},
    {false, "CLOSE TABLE t;", "try/32 {CLOSE TABLE o:t ;}; halt"},
    {false, "CREATE FOREIGN KEY k ON t.a REFERENCES u ON DELETE CASCADE;",
     "try/33 {CREATE FOREIGN KEY o:k ON o:t . a REFERENCES o:u ON DELETE CASCADE}; halt"},
    {false, "CREATE DEFAULT d ON t.a AS 0;",
     "push int:0; creat/35 {CREATE DEFAULT o:d ON o:t . a AS ? ;} "
     "\"CREATE DEFAULT d ON t.a AS 0;\"; halt"},
    {false, "CREATE INDEX SUPPRESS NULL i ON TABLE t (a, b);",
     "try/37 {CREATE INDEX SUPPRESS NULL o:i ON TABLE o:t ( a , b ) ;}; halt"},
    {false, "CREATE RULE r ON TABLE t CHECK a > 0;",
     "push int:0; creat/39 {CREATE RULE o:r ON TABLE o:t CHECK c:a > ? ;} "
     "\"CREATE RULE r ON TABLE t CHECK a > 0;\"; halt"},
    {false, "CREATE VIEW v AS SELECT a FROM t;",
     "creat/41 {CREATE VIEW o:v AS SELECT c:a FROM o:t ;} \"CREATE VIEW v AS SELECT a FROM t;\"; "
     "halt"},
    {false, "CREATE VIEW v AS SELECT a FROM t; PRINT 1;",
     "creat/41 {CREATE VIEW o:v AS SELECT c:a FROM o:t ;} \"CREATE VIEW v AS SELECT a FROM t;\"; "
     "push int:1; print 1 0; halt"},
    {false, "CREATE VARIABLE INTEGER n = 5;",
     "push int:5; creat/43 {CREATE VARIABLE INTEGER o:n = ? ;} "
     "\"CREATE VARIABLE INTEGER n = 5;\"; halt"},
    {false, "SET VARIABLE n = 6;", "push int:6; try/44 {SET VARIABLE o:n = ? ;}; halt"},
    {false, "DROP TABLE a, b;", "try/26 {DROP o:a}; try/26 {DROP o:b}; halt"},
    {false, "DROP x;", "try/46 {DROP o:x}; halt"},
    {false, "DROP DOMAIN d; DROP KEY k; DROP DEFAULT f; DROP INDEX i; DROP RULE r; DROP VIEW v; "
            "DROP VARIABLE n;",
     "try/24 {DROP o:d}; try/34 {DROP o:k}; try/36 {DROP o:f}; try/38 {DROP o:i}; "
     "try/40 {DROP o:r}; try/42 {DROP o:v}; try/45 {DROP o:n}; halt"},
    {false, "RENAME TABLE t TO u;", "try/47 {RENAME TABLE o:t TO u ;}; halt"},
    // Users, groups and privileges.
    {false, "ADD USER 'a' PASSWORD 'p';",
     "push varchar:\"a\"; push varchar:\"p\"; try/48 {ADD USER ? PASSWORD ? ;}; halt"},
    {false, "ALTER USER 'a' ABORT TIME 60;",
     "push varchar:\"a\"; push int:60; try/49 {ALTER USER ? ABORT TIME ? ;}; halt"},
    {false, "REMOVE USER 'a', 'b';",
     "push varchar:\"a\"; push varchar:\"b\"; try/50 {REMOVE USER ? , ? ;}; halt"},
    {false, "ADD USER 'a' TO 'g';",
     "push varchar:\"a\"; push varchar:\"g\"; try/51 {ADD USER ? TO ? ;}; halt"},
    {false, "REMOVE USER 'a' FROM 'g';",
     "push varchar:\"a\"; push varchar:\"g\"; try/52 {REMOVE USER ? FROM ? ;}; halt"},
    {false, "CREATE GROUP 'g';", "push varchar:\"g\"; try/53 {CREATE GROUP ? ;}; halt"},
    {false, "DROP GROUP 'g';", "push varchar:\"g\"; try/54 {DROP GROUP ? ;}; halt"},
    {false, "GRANT SELECT, UPDATE ON t (a) TO PUBLIC, 'u' WITH GRANT OPTION;",
     "push varchar:\"u\"; try/55 {GRANT SELECT , UPDATE ON o:t ( a ) TO PUBLIC , ? WITH GRANT "
     "OPTION ;}; halt"},
    {false, "REVOKE DBA FROM 'u';", "push varchar:\"u\"; try/56 {REVOKE DBA FROM ? ;}; halt"},
    {false, "GRANT DBA, RESOURCE TO 'u';", "push varchar:\"u\"; try/55 {GRANT DBA , RESOURCE TO ? ;}; halt"},
    {false, "REVOKE SELECT ON t FROM PUBLIC, 'u';",
     "push varchar:\"u\"; try/56 {REVOKE SELECT ON o:t FROM PUBLIC , ? ;}; halt"},
    {false, "SUPPRESS INDEX i;", "try/89 {SUPPRESS INDEX i ;}; halt"},
    // What the data server parses itself (code 0).
    {false, "CREATE DATABASE d DATA LOCATION 'x' INDEX LOCATION 'y';",
     "push varchar:\"x\"; push varchar:\"y\"; send/0 {CREATE DATABASE o:d DATA LOCATION ? INDEX "
     "LOCATION ? ;}; halt"},
    {false, "DROP DATABASE d;", "send/0 {DROP DATABASE o:d ;}; halt"},
    {false, "MOUNT DATABASE d; UNMOUNT DATABASE d;",
     "send/0 {MOUNT DATABASE o:d ;}; send/0 {UNMOUNT DATABASE o:d ;}; halt"},
    {false, "BACKUP DATABASE d LOCATION 'b' REPLACE PREVIOUS WITH INDEX;",
     "push varchar:\"b\"; send/0 {BACKUP DATABASE o:d LOCATION ? REPLACE PREVIOUS WITH INDEX ;}; "
     "halt"},
    {false, "RESTORE DATABASE d FROM 'b' UNTIL LOG {1, 2};",
     "push varchar:\"b\"; push int:1; push int:2; send/0 {RESTORE DATABASE o:d FROM ? UNTIL LOG "
     "{ ? , ? } ;}; halt"},
    {false, "RECOVER DATABASE d COLD;", "send/0 {ZONES DATABASE o:d COLD ;}; halt"},
    {false, "SERVER ERROR INTO c;", "send/0 [2 5] {SERVER ERROR INTO c ;}; halt"},
    {false, "SERVER RESTART COLD IN LOCATION 'a', , 'c';",
     "push varchar:\"a\"; push varchar:\"c\"; send/0 {SERVER RESTART COLD IN LOCATION ? , , ? ;}; "
     "halt"},
    {false, "TRANSACTION SHUTDOWN 10;", "push int:10; send/0 {TRANS SHUTDOWN ? ;}; halt"},
    {false, "MOUNT myproc(1);", "push int:1; send/0 {MOUNT myproc ( ? ) ;}; halt"},
    {false, "run proc(:v = 1) INTO c FOR EXTRACT;",
     "push int:1; load -1 v; send/0 [2 20] {run proc ( : v = ? ) INTO c FOR EXTRACT ;}; "
     "rest/64 {INTO c}; halt"},
    {false, "REMOTE DELETE FROM t WHERE b = 5;",
     "push int:5; send/0 {REMOTE DELETE FROM o:t WHERE c:b = ? ;}; halt"},
    // Strict syntax: names are plain.
    {true, "VOID { SELECT t.a FROM t; }", "try/57 [1 0xFFFF] {SELECT t . a FROM t ;}; halt"},
};

// Literals leave the token list and are pushed in source order. In INSERT INTO t VALUES (1, NULL,
// , 'a') the 1 and 'a' are pushed and replaced by ?, while NULL and the omitted value stay in the
// list as written, so two pushes match two ? marks. A row whose pushes and marks disagree is
// wrong.
INSTANTIATE_TEST_SUITE_P(statements, SqlListingTest, ::testing::ValuesIn(kStatements));

// A source that must not compile, with the error it must leave behind.
struct SqlErrorCase {
    bool strict;
    const char* source;
    // The numbers are negative and, like -12432, fit the 16-bit range that ends at -32768.
    int16_t code;
    // Must not be null, because the test reads the first character to decide whether to compare
    // the text.
    const char* message;  // empty: not checked
};

class SqlErrorTest : public CompilerTest, public ::testing::WithParamInterface<SqlErrorCase> {};

TEST_P(SqlErrorTest, fails_with_the_statements_error) {
    const SqlErrorCase& c = GetParam();
    const Compiled compiled = compile_text(c.source, c.strict);
    // If the source compiles after all, its listing is printed and shows how the compiler read it.
    ASSERT_FALSE(compiled.ok) << c.source << " compiled to " << compiled.listing;
    EXPECT_EQ(compiled.error, c.code) << c.source << ": " << compiled.message;
    // A given text is compared letter for letter, including the token quoted in it. For the other
    // rows the number alone decides.
    if (c.message[0] != '\0') {
        EXPECT_EQ(compiled.message, c.message) << c.source;
    }
}

// Several rows are close to sources that compile. SELECT x FROM t may stop at the end of the
// program, but SELECT 1+1 needs its semicolon, as does the SELECT in a strict body. WITH GRANT
// OPTION is accepted after GRANT SELECT and refused with -12369 after GRANT DBA. A second PASSWORD
// or DATA LOCATION clause gives -12432, while NORMAL repeated in an ORDER list has its own number,
// -12366. A SELECT placed directly in a class body gives -84, the same as the unknown SERVER FOO.
const SqlErrorCase kErrors[] = {
    {false, "SELECT 1+1", -10005, "';' token expected in place of end of program"},
    {true, "VOID { SELECT t.x FROM t }", -10005, ""},
    {false, "CREATE DATABASE d DATA LOCATION 'x' DATA LOCATION 'y';", -12432,
     "Illegal repitition of 'DATA'"},
    {false, "BACKUP DATABASE d INDEX LOCATION 'i' WITHOUT INDEX;", -12364, ""},
    {false, "CREATE DOMAIN d INTEGER ORDER;", -12365, ""},
    {false, "CREATE DOMAIN d INTEGER ORDER AS NORMAL, NORMAL;", -12366, ""},
    {false, "CREATE DOMAIN d INTEGER NULL NOT NULL;", -12432, ""},
    {false, "GRANT DBA TO 'u' WITH GRANT OPTION;", -12369, ""},
    {false, "ALTER USER 'u';", -12361, ""},
    {false, "ADD USER 'a' PASSWORD 'p' PASSWORD 'q';", -12432, ""},
    {false, "SELECT x FROM t FOR FOO;", -12268, "Select mode expected in place of 'FOO'"},
    {false, "DROP DATABASE FOR;", -12363, "Database name expected in place of 'FOR'"},
    {false, "USE DATABASE 5;", -12368, ""},
    {false, "SERVER FOO;", -84, ""},
    {false, "TRANSACTION RESTORE;", -84, ""},
    {false, "OPEN DATABASE d FOR PROTECTED;", -10005,
     "';' token expected in place of 'PROTECTED'"},
    {false, "SELECT *, * FROM t;", -12269, ""},
    {false, "UPDATE SET a = 1;", -10005, ""},
    {false, "CLASS C { SELECT x FROM t; }", -84, ""},
};

// Some messages name the token the compiler stopped at: SELECT x FROM t FOR FOO; reports 'FOO',
// and DROP DATABASE FOR; reports 'FOR', a keyword standing where a name is due.
INSTANTIATE_TEST_SUITE_P(errors, SqlErrorTest, ::testing::ValuesIn(kErrors));

// The call-scope flags of a body (push_locals' second operand).
TEST_F(CompilerTest, cursor_statements_mark_their_body) {
    // Each body holds a single statement, so the flags come from it alone. None of them declares a
    // local, hence the first operand of 0.
    const struct {
        bool strict;
        const char* source;
        // FETCH gives 0x4. MOUNT with RETURNING gives 0xC, which is 0x4 + 0x8, so it sets the same
        // flag and one more. DESELECT gives 0, so naming a cursor is not enough to set a flag.
        const char* push_locals;
    } cases[] = {
        {true, "PROCEDURE p() { FETCH OF c; }", "push_locals 0 0x4"},
        {true, "PROCEDURE p() { DESELECT c; }", "push_locals 0 0x0"},
        {true, "PROCEDURE p() { MOUNT sp(1) RETURNING a; }", "push_locals 0 0xC"},
    };
    // Unlike the rows of a parameterised test, these stop at the first one that fails to compile,
    // and the source in the message tells which it was.
    for (const auto& c : cases) {
        const Compiled compiled = compile_text(c.source, c.strict);
        ASSERT_TRUE(compiled.ok) << c.source << ": " << compiled.message;
        // Only push_locals is searched for, so the rest of the listing may change without touching
        // this test.
        EXPECT_NE(compiled.listing.find(c.push_locals), std::string::npos)
            << c.source << " gave " << compiled.listing;
    }
}

TEST_F(CompilerTest, session_setting_13_extracts_every_select) {
    // The setting adds the same rest/64 that a written FOR EXTRACT does, but the cursor kind stays
    // 1, where FOR EXTRACT gives 2.
    process.settings.flag_byte |= kFlagAutoExtract;
    // Without INTO the offset is 0xFFFF and the rest list is empty.
    EXPECT_EQ(compile_text("SELECT x FROM t;").listing,
              "try/57 [1 0xFFFF] {SELECT c:x FROM o:t ;}; rest/64 {}; halt");
    // The INTO clause is repeated in the rest list. Its name is at 9 here and at 11 when FOR
    // EXTRACT is written before INTO, because those two keywords take one byte each.
    EXPECT_EQ(compile_text("SELECT x FROM t INTO c;").listing,
              "try/57 [1 9] {SELECT c:x FROM o:t INTO c ;}; rest/64 {INTO c}; halt");
    // Only this bit is cleared, so other settings in the byte survive. The ~ operator works on
    // int, so its result is cast back to uint8_t.
    process.settings.flag_byte &= static_cast<uint8_t>(~kFlagAutoExtract);
}

TEST_F(CompilerTest, create_text_is_kept_only_from_the_item_it_started_in) {
    // A literal sent as an item of its own starts a new send item.
    const Compiled split = compile_pieces(
        {{"CREATE VIEW v AS SELECT a FROM t WHERE a = "}, {";", new_int4_literal(5)}}, false);
    ASSERT_TRUE(split.ok) << split.message;
    // The token list spans both items and is complete, with 5 as its ?, while the quoted source is
    // empty rather than a fragment such as the lone semicolon. A CREATE VIEW sent as one text
    // keeps its source, as the rows of kStatements show.
    EXPECT_EQ(split.listing,
              "push int:5; creat/41 {CREATE VIEW o:v AS SELECT c:a FROM o:t WHERE c:a = ? ;} \"\"; "
              "halt");
}

}  // namespace
}  // namespace qx::test
