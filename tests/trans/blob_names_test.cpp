/*
 * Checks that an object id turns into a blob file name of eight lowercase hex digits plus .tmp or
 * .bin, and that parsing accepts that exact form alone.
 */
#include "trans/files/blob_names.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(BlobNames, names_round_trip_and_only_exact_forms_parse) {
    FileDescriptorBlock fdb;
    set_fdb(&fdb, nullptr, 7, 0, kCurrentStorage, kFileBlob);
    set_blob_name(&fdb, 1, 0x1f);
    EXPECT_STREQ(fdb.name, "0000001f.tmp");
    EXPECT_EQ(fdb.object_id, 0x1fu);
    set_blob_name(&fdb, 0, 0xDEADBEEF);
    EXPECT_STREQ(fdb.name, "deadbeef.bin");

    struct Case {
        const char* name;
        int result;
        int temporary;
        uint32_t id;
    };
    const Case cases[] = {
        {"0000001f.bin", 1, 0, 0x1f}, {"deadbeef.tmp", 1, 1, 0xdeadbeef}, {"123.bin", 0, 0, 0},
        {"0000001F.bin", 0, 0, 0},    {"0000001f.BIN", 0, 0, 0},          {"0000001f.dat", 0, 0, 0},
        {"0000001f.bin2", 0, 0, 0},   {"0000x01f.bin", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The starting values -1 and 99 match no expected result, so an output that a successful
        // parse forgot to set would show. For rejected names the outputs are not checked.
        int temporary = -1;
        uint32_t id = 99;
        EXPECT_EQ(get_blob_name(c.name, &temporary, &id), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(temporary, c.temporary) << c.name;
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
}

}  // namespace
}  // namespace qx
