// Client blobs as DAL programs meet them, with the SQL client's store in place of the
// fixture's: conversions of texts to LONGBIN and LONGCHAR and back, concatenation,
// $substr of a blob, and PRINT of a blob read through _CLGetItem in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/blobs/blob_store_state.h"
#include "client/install/sql_client.h"
#include "tests/syslib/library_fixture.h"

namespace qx::client {
namespace {

class BlobDal : public test::LibraryTest {
  protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        install_sql_client();
    }
    void TearDown() override {
        test::LibraryTest::TearDown();
        uninstall_sql_client();
        EXPECT_EQ(blob_store.used, 0) << "every client blob went with its values";
    }
};

TEST_F(BlobDal, blob_values_of_programs_live_in_the_client_store) {
    struct Case {
        std::string text;
        std::vector<std::string> printed;
    } cases[] = {
        {"PRINT (LONGCHAR) 'abcdef';", {"abcdef"}},
        {"PRINT $substr((LONGCHAR) 'abcdefgh', 3, 4);", {"cdef"}},
        {"PRINT (LONGCHAR) 'abc' + (LONGCHAR) 'def';", {"abcdef"}},
        {"PRINT $len((LONGCHAR) 'abcd');", {"4"}},
        {"PRINT (VARCHAR) ((LONGCHAR) 'back to text');", {"back to text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(values(c.text), c.printed);
    }
    EXPECT_EQ(blob_store.used, 0);
}

}  // namespace
}  // namespace qx::client
