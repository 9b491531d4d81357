/*
 * Compares whole blocks of the error log, byte for byte, with the text expected for registered
 * errors. The fixture starts the error registry, turns on logging of errors and stores a text
 * under an item numbered like an error code, which the log then prints behind that code. Tests
 * register or qualify a record and read the log file back, relying on the fixed time of the log
 * fixture for the first line of a block.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/settings/environment_file.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "tests/common/log_fixture.h"

namespace qx {
namespace {

const char* const kLog = "db/setup/qxds.log";

class ErrorBlock : public test::LogTest {
  protected:
    // The registry and the environment have to be ready before a test logs: one gives the ids, the
    // other the texts. The environment file may or may not exist yet, so both answers are
    // accepted.
    void SetUp() override {
        LogTest::SetUp();
        ASSERT_EQ(err_init(), 0);
        set_logging_stat(kDefaultLogName, kLogError);
        // The item numbered like the code gives the text after it.
        int32_t created = QXInitEnv(nullptr, 2, 0, nullptr, nullptr);
        ASSERT_TRUE(created == 0 || created == kEnvCreated) << created;
        ASSERT_EQ(IDPutEnv(-10108, "disk trouble"), 0);
    }
    // Closes the environment before the base fixture takes down what lies under it.
    void TearDown() override {
        DeInitEnv();
        LogTest::TearDown();
    }
    std::string log_text() { return install_.read_file(kLog); }

    // Varies the codes and the operation; device, offset, size and names stay fixed so the
    // expected lines can be written out.
    static int32_t described(int16_t primary, int16_t system, uint16_t operation) {
        ErrorDescription d;
        d.system = system;
        d.operation = operation;
        d.device = 3;
        d.offset = 8192;
        d.bytes = 512;
        d.device_path = "/data/";
        d.file_name = "t1.dat";
        return reg_described_error(primary, 0, d);
    }
};

const char* const kHead = "12/25/2002 10:11:12 *** ERROR ***\n";

TEST_F(ErrorBlock, qualified_device_error_is_logged_at_every_call) {
    int32_t id = described(5, 5, kOpWrite);
    // Code 0 changes nothing and logs nothing.
    qualify_device_error(id, 0);
    EXPECT_EQ(log_text(), "");
    qualify_device_error(id, -10108);
    // The old primary code 5 is now the secondary one, but it equals the system code and gets no
    // line of its own. Codes are left-aligned in six columns, hence the blanks behind the 5.
    std::string block = std::string(kHead) +
                        "* Primary Error: -10108 - disk trouble\n"
                        "* System Error:  5     \n"
                        "* Operation:     WRITE, Device: 3, Offset: 8192, Bytes: 512\n"
                        "* Path/File:     /data/t1.dat\n";
    EXPECT_EQ(log_text(), block);
    qualify_device_error(id, -999);  // unchanged record, logged again
    EXPECT_EQ(log_text(), block + block);
}

TEST_F(ErrorBlock, secondary_line_has_no_star_and_shows_only_a_new_code) {
    int32_t plain = set_secondary_error(reg_primary_error(-10108), 13);
    log_error(plain);
    // The secondary code repeats the primary one here, so its line is left out; -7 has no item and
    // is printed without a text.
    int32_t same = set_secondary_error(reg_primary_error(-7), -7);
    log_error(same);
    // Growing a file shows the byte count as the file size and leaves out the offset.
    int32_t described_id = described(-7, 28, kOpGrow);
    set_secondary_error(described_id, 4);
    log_error(described_id);
    EXPECT_EQ(log_text(), std::string(kHead) +
                              "* Primary Error: -10108 - disk trouble\n"
                              "Secondary Error: 13    \n" +
                              kHead + "* Primary Error: -7    \n" + kHead +
                              "* Primary Error: -7    \n"
                              "Secondary Error: 4     \n"
                              "* System Error:  28    \n"
                              "* Operation:     GROW,  Device: 3, File Size: 512\n"
                              "* Path/File:     /data/t1.dat\n");
}

struct OperationCase {
    uint16_t operation;
    const char* line;
};

TEST_F(ErrorBlock, operation_lines) {
    // Primary and system code are 0 in this test, so neither has a line. Read and seek show an
    // offset, read also a size, and the rest just the device. Operation 14 has no label and its
    // line is dropped, while the path line stays.
    const OperationCase cases[] = {
        {kOpRead, "* Operation:     READ,  Device: 3, Offset: 8192, Bytes: 512\n"},
        {kOpSeek, "* Operation:     SEEK,  Device: 3, Offset: 8192\n"},
        {kOpFlush, "* Operation:     FLUSH, Device: 3\n"},
        {kOpCreate, "* Operation:     CREATE, Device: 3\n"},
        {kOpOpen, "* Operation:     OPEN,  Device: 3\n"},
        {kOpDelete, "* Operation:     DELETE, Device: 3\n"},
        {kOpRename, "* Operation:     RENAME, Device: 3\n"},
        {kOpMakeDirectory, "* Operation:     MAKE DIRECTORY, Device: 3\n"},
        {kOpRemoveDirectory, "* Operation:     REMOVE DIRECTORY, Device: 3\n"},
        {kOpAccessDirectory, "* Operation:     ACCESS DIRECTORY, Device: 3\n"},
        {kOpClose, "* Operation:     CLOSE, Device: 3\n"},
        {kOpAccess, "* Operation:     ACCESS, Device: 3\n"},
        {14, ""},
    };
    for (const auto& c : cases) {
        // Removes the log so that the text read below is the block of this case alone; the next
        // error creates it again.
        std::remove(kLog);
        log_error(described(0, 0, c.operation));
        EXPECT_EQ(log_text(), std::string(kHead) + c.line + "* Path/File:     /data/t1.dat\n")
            << c.operation;
    }
}

TEST_F(ErrorBlock, db_error_shows_a_read_of_zeros_and_unknown_ids_nothing) {
    // The record carries operation 0, which is printed as READ, with zeros and empty names for
    // what was not given.
    log_error(reg_db_error(-10108, 77));
    // No record was registered under this id, so nothing is added to the log.
    log_error(kFirstErrorId + 500);
    EXPECT_EQ(log_text(), std::string(kHead) +
                              "* Primary Error: -10108 - disk trouble\n"
                              "* Operation:     READ,  Device: 0, Offset: 0, Bytes: 0\n"
                              "* Path/File:     \n");
}

}  // namespace
}  // namespace qx
