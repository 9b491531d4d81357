// The error cursor, byte by byte: its header and description, its rows for plain,
// registered and described errors, the client's answer size, and the answers built
// on it (prepare_error_answer, the result answer, SERVER ERROR's cursors).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/error_registry.h"
#include "common/text/message_catalogue.h"
#include "server/answers/error_answers.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_errors.h"
#include "tests/server/error_cursor_rows.h"
#include "tests/server/process_fixture.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// As the other answer builders, the cursor's take only 32-bit results: a bare 16-bit
// code does not compile.
template <typename T>
concept BuildsCursorRows = requires(T value, uint8_t* row, ServerProcess* p) {
    // The concept holds when all three expressions compile for T, so the negated assertions below
    // pass as soon as one of them is refused. They prove that the builders reject a type
    // somewhere, not at which parameter. The second code of prepare_error_desc_answer is not tried
    // here.
    set_error_row(value, row);
    prepare_error_desc_answer(p, nullptr, value, 0, 0);
    prepare_error_desc_answer(p, nullptr, 0, 0, value);
};
static_assert(BuildsCursorRows<Result32>);
static_assert(!BuildsCursorRows<ResultCode>);
// A wider integer is refused as well, so a 64-bit value cannot be narrowed into a result on its
// way in.
static_assert(!BuildsCursorRows<int64_t>);

// Gives each case a fresh error registry, a manager set to running and a SELECT process with room
// for a large answer. The process has to exist before ask(), which writes into its request.
class ErrorCursor : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        // State 1 stands for a running manager. With 0 a lock error is answered with kTmDown as
        // its secondary code, and kTransactionManagerForm gives a row, so cases that need the down
        // state switch to it themselves.
        set_rm_state_for_test(1);
        // A crash code left by an earlier case may be a registered id, which this case's
        // registry would give to a failure of its own.
        tm_crash_error = 0;
        ASSERT_EQ(err_init(), 0);
        process_ = make_process(kStmtSelect);
        // Far above the largest cursor built here (two rows, 488 + 2 * 336 = 1160 bytes), so the
        // client's size limits nothing until a case lowers it.
        ask(100000);
    }
    void TearDown() override {
        // Cleared before the process is killed: a case that points the global at process_ and then
        // leaves early through a failed ASSERT would otherwise leave it pointing at a dead
        // process.
        server_global.current_process = nullptr;
        kill_server_process(process_);
        err_exit();
        set_rm_state_for_test(0);
        ProcessTest::TearDown();
    }
    // The answer size the client holds ready.
    void ask(uint32_t size) {
        // The size lives in the process's request, not in the fixture, so a case that replaces
        // process_ has to call ask() again.
        store_le32(process_request(process_) + statement_header::kAnswerSize, size);
    }
    // A registered failure of `operation` on a file of that purpose and type.
    static Result32 described(ResultCode primary, ResultCode secondary, uint16_t operation, int purpose,
                              int type, const char* path = "/srv/db/dev1", const char* file = "cust.dat") {
        // This block lives only until the function returns, yet the cases later expect its
        // database id in a row. Registration therefore has to take what it needs at once and not
        // hold on to the pointer.
        FileDescriptorBlock fdb;
        // 42 is the database id the rows show for data, index and blob files in current storage.
        // For log and backup files the column is expected null although the id is set here too.
        set_fdb(&fdb, "cust", 42, 0, purpose, type);
        ErrorDescription d;
        d.system = 5;  // EIO
        d.operation = operation;
        d.device = 3;
        // Position and size are set whatever the operation is; the operation decides which of them
        // a row shows. Read and write show both, seek the position alone, grow the size alone and
        // open neither.
        d.offset = 8192;
        d.bytes = 4096;
        d.device_path = path;
        d.file_name = file;
        d.descriptor = reinterpret_cast<const uint8_t*>(&fdb);
        const int32_t id = reg_described_error(primary, secondary, d);
        EXPECT_GE(id, kFirstErrorId);
        EXPECT_LE(id, kLastErrorId);
        // The registered id takes the place of a primary code. Whoever reads the result has to
        // look the id up to get back the real codes and the description, which works while the
        // registry still holds the record.
        return make_result(static_cast<ResultCode>(id));
    }
    // A copy, so the bytes stay readable after a later call builds another answer in the same
    // process. It starts at the transport's 8 bytes, so indexes are offsets into the whole answer.
    std::vector<uint8_t> answer() const {
        return std::vector<uint8_t>(process_->answer, process_->answer + process_->answer_length);
    }

    // Made in SetUp and killed in TearDown. Cases that need a process without an answer kill it
    // and put a new one here, which TearDown then ends.
    ServerProcess* process_ = nullptr;
};

// The parts follow each other without gaps: 40 bytes of header, the rows, then the 448 bytes of
// description. With two rows the description starts at 40 + 672 = 712 and the answer ends at 1160.
TEST_F(ErrorCursor, header_and_description_are_laid_out_as_the_client_reads_them) {
    // The third code is 0 and adds no row, so two rows are expected.
    prepare_error_desc_answer(process_, "mycursor", make_result(kDuplicateKey), make_result(kDeadlock), 0);
    const std::vector<uint8_t> a = answer();
    ASSERT_EQ(a.size(), cursor_size(2));
    for (size_t i = 8; i < 40; ++i) {
        // These bytes carry values and are checked one by one below; the others from 8 to 39 must
        // be zero. The first 8 bytes belong to the transport and are left out.
        if (i == 22 || (i >= 28 && i < 40)) continue;
        EXPECT_EQ(a[i], 0) << "header byte " << i;
    }
    EXPECT_EQ(a[22], 4);
    EXPECT_EQ(load_le32(&a[28]), 2 * kRow);
    EXPECT_EQ(a[32], 1);
    EXPECT_EQ(a[33], 0);
    EXPECT_EQ(i16(&a[34]), 2);
    EXPECT_EQ(i32(&a[36]), 336);
    const uint8_t* d = &a[40 + 2 * kRow];
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(d[i], 0) << "description byte " << i;
    EXPECT_EQ(object_name(d + 8), "mycursor");
    // "mycursor" fills the first 8 bytes of a 32-byte field that starts at 8, so its padding runs
    // from 16 to 39.
    for (size_t i = 8 + 8; i < 40; ++i) EXPECT_EQ(d[i], 0) << "name padding " << i;
    EXPECT_EQ(i32(d + 40), 336);
    EXPECT_EQ(d[44], 2);
    EXPECT_EQ(d[45], 0);
    EXPECT_EQ(i16(d + 46), 10);
    // The offsets are written out as numbers and match those read_row uses. Moving a column in the
    // builder breaks both, and a client that reads by offset would break with them.
    const struct {
        const char* name;
        uint32_t type;
        int16_t data;
        int16_t null;
    } columns[] = {
        {"PrimaryError", 0x0000200D, 0, 2},     {"SecondaryError", 0x0000200D, 4, 3},
        {"SystemError", 0x0000200D, 6, 8},      {"Time", 0x0000800A, 10, 9},
        {"FunctionName", 0x00021007, 18, 51},   {"DevID", 0x0000400D, 52, 56},
        {"SeekPosition", 0x0000400D, 60, 59},   {"TransferSize", 0x0000400D, 64, 68},
        {"DatabaseID", 0x0000400D, 72, 71},     {"FileName", 0x00101007, 76, 333},
    };
    for (size_t i = 0; i < 10; ++i) {
        // An entry takes 40 bytes: 32 for the name, 4 for the type, 2 for the data offset and 2
        // for the null byte's offset. Ten entries from 48 on end at 48 + 400 = 448, the size of
        // the description.
        const uint8_t* entry = d + 48 + 40 * i;
        EXPECT_EQ(object_name(entry), columns[i].name) << i;
        for (size_t k = std::strlen(columns[i].name); k < 32; ++k) EXPECT_EQ(entry[k], 0) << columns[i].name;
        EXPECT_EQ(load_le32(entry + 32), columns[i].type) << columns[i].name;
        EXPECT_EQ(i16(entry + 36), columns[i].data) << columns[i].name;
        EXPECT_EQ(i16(entry + 38), columns[i].null) << columns[i].name;
    }
    EXPECT_EQ(d + kDescription, a.data() + a.size());
}

TEST_F(ErrorCursor, rows_describe_plain_registered_and_described_errors) {
    enum Db { kNoDb, kDb42 };
    const Result32 plain = make_result(kDuplicateKey, kObjectLocked);
    const Result32 registered = make_result(static_cast<ResultCode>(reg_primary_error(kDeadlock)));
    struct Case {
        const char* what;
        Result32 result;
        RowValues want;
    };
    // Only the two codes are set. The defaults of RowValues leave the remaining nullable columns
    // null, which is what a plain code must give.
    auto row = [](int16_t p, int16_t s) {
        RowValues v;
        v.primary = p;
        v.secondary = s;
        return v;
    };
    // A negative seek or size stands for a null column, whose value must then read as 0; a null
    // function works the same way. The host's error 5 is expected in SystemError, while the
    // secondary code stays as it was registered.
    auto file_row = [](int16_t s, const char* function, int seek, int size, bool db, const char* file) {
        RowValues v;
        v.primary = kSystemIoError;
        v.secondary = s;
        v.system_null = false;
        v.system = 5;
        v.time_null = false;
        v.function_null = function == nullptr;
        v.function = function != nullptr ? function : "";
        v.seek_null = seek < 0;
        v.seek = seek < 0 ? 0 : seek;
        v.size_null = size < 0;
        v.size = size < 0 ? 0 : size;
        v.database_null = !db;
        v.database = db ? 42 : 0;
        v.file_null = false;
        v.file = file;
        return v;
    };
    // Registering a code without a description adds its time and nothing else: the row shows the
    // real primary code behind the id, with the file columns null.
    RowValues timed = row(kDeadlock, 0);
    timed.time_null = false;
    const std::string full = "/srv/db/dev1/cust.dat";
    const char* path = full.c_str();
    // The initialisers register all the described errors before the loop reads its first row, so
    // the registry has to hold them all at once. The last case expects the same path as the
    // others: a device path that already ends in a separator gets no second one.
    const Case cases[] = {
        {"plain code", plain, row(kDuplicateKey, kObjectLocked)},
        {"registered without description", registered, timed},
        {"read of a data file", described(kSystemIoError, 0, kOpRead, kCurrentStorage, kFileData),
         file_row(0, "Read", 8192, 4096, true, path)},
        {"write of an index file", described(kSystemIoError, 0, kOpWrite, kCurrentStorage, kFileIndex),
         file_row(0, "Write", 8192, 4096, true, path)},
        {"seek on a blob file", described(kSystemIoError, 0, kOpSeek, kCurrentStorage, kFileBlob),
         file_row(0, "Seek", 8192, -1, true, path)},
        {"grow of a data file", described(kSystemIoError, 0, kOpGrow, kCurrentStorage, kFileData),
         file_row(0, "Grow", -1, 4096, true, path)},
        {"secondary other than the system code stays",
         described(kSystemIoError, kObjectLocked, kOpWrite, kCurrentStorage, kFileData),
         file_row(kObjectLocked, "Write", 8192, 4096, true, path)},
        {"log file has no database", described(kSystemIoError, 0, kOpWrite, kCurrentStorage, kFileLog),
         file_row(0, "Write", 8192, 4096, false, path)},
        {"backup file has no database", described(kSystemIoError, 0, kOpRead, kCurrentBackup, kFileData),
         file_row(0, "Read", 8192, 4096, false, path)},
        {"open has neither position nor size", described(kSystemIoError, 0, kOpOpen, kCurrentStorage, kFileData),
         file_row(0, "Open", -1, -1, true, path)},
        {"last named operation", described(kSystemIoError, 0, 16, kCurrentStorage, kFileData),
         file_row(0, "Delete QXFS", -1, -1, true, path)},
        {"operation without a name", described(kSystemIoError, 0, 17, kCurrentStorage, kFileData),
         file_row(0, nullptr, -1, -1, true, path)},
        {"path that ends in a separator",
         described(kSystemIoError, 0, kOpRead, kCurrentStorage, kFileData, "/srv/db/dev1/"),
         file_row(0, "Read", 8192, 4096, true, path)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t row_bytes[kRow + 4];
        // The filler makes skipped bytes visible. Null columns must be written as zeros, which
        // read_row checks, and the 4 bytes behind the row must keep 0xAB.
        std::memset(row_bytes, 0xAB, sizeof row_bytes);
        // The return value is where the next row goes, which lets a caller chain calls for several
        // codes.
        EXPECT_EQ(set_error_row(c.result, row_bytes), row_bytes + kRow);
        for (size_t i = kRow; i < sizeof row_bytes; ++i) EXPECT_EQ(row_bytes[i], 0xAB) << "written past the row";
        const RowValues got = read_row(row_bytes);
        EXPECT_EQ(got.primary, c.want.primary);
        EXPECT_EQ(got.secondary, c.want.secondary);
        EXPECT_EQ(got.system_null, c.want.system_null);
        EXPECT_EQ(got.system, c.want.system);
        EXPECT_EQ(got.time_null, c.want.time_null);
        EXPECT_EQ(got.function_null, c.want.function_null);
        EXPECT_EQ(got.function, c.want.function);
        // DevID stays null even for described errors, although their description carries device 3.
        EXPECT_TRUE(got.dev_null);
        EXPECT_EQ(got.seek_null, c.want.seek_null);
        EXPECT_EQ(got.seek, c.want.seek);
        EXPECT_EQ(got.size_null, c.want.size_null);
        EXPECT_EQ(got.size, c.want.size);
        EXPECT_EQ(got.database_null, c.want.database_null);
        EXPECT_EQ(got.database, c.want.database);
        EXPECT_EQ(got.file_null, c.want.file_null);
        EXPECT_EQ(got.file, c.want.file);
    }
}

TEST_F(ErrorCursor, a_zero_code_leaves_the_row_untouched_and_long_texts_are_cut_to_their_columns) {
    uint8_t row[kRow];
    std::memset(row, 0x5C, sizeof row);
    // A zero code returns the same position, so the next code's row takes this place and no gap
    // appears.
    EXPECT_EQ(set_error_row(0, row), row);
    for (uint8_t b : row) ASSERT_EQ(b, 0x5C);
    // A device path of 1023 bytes: FileName keeps its first 255 bytes.
    const std::string path = "/" + std::string(1022, 'p');
    // FileName has a 2-byte length at 76 and its text from 78. 255 bytes of text end at 332, just
    // before the null byte at 333, so one byte more would overwrite it.
    set_error_row(described(kSystemIoError, 0, kOpWrite, kCurrentStorage, kFileData, path.c_str()), row);
    EXPECT_EQ(varchar(row + 76), path.substr(0, 255));
    EXPECT_EQ(row[333], 0);
    EXPECT_EQ(row[334], 0);
    EXPECT_EQ(row[335], 0);
}

TEST_F(ErrorCursor, desc_answer_orders_rows_names_the_cursor_and_clears_the_process_error) {
    const Result32 a = described(kSystemIoError, 0, kOpWrite, kCurrentStorage, kFileData);
    const Result32 c = make_result(kDeadlock);
    const std::string long_name(40, 'n');
    // 40 characters do not fit the 32-byte name field: 31 are kept and the last byte stays NUL. A
    // null name gets the default, while an empty one is kept as empty.
    const struct {
        const char* name;
        std::string want;
    } names[] = {{nullptr, "$errorcursor"}, {"", ""}, {long_name.c_str(), long_name.substr(0, 31)}};
    for (const auto& n : names) {
        // Planted anew on each pass, so the check after the call shows that this call cleared it.
        process_->error = static_cast<uint32_t>(make_result(kBadProcessState));
        // The zero in the middle is skipped and the third code moves up to the second row.
        prepare_error_desc_answer(process_, n.name, a, 0, c);
        EXPECT_EQ(process_->error, 0u);
        const std::vector<uint8_t> got = answer();
        ASSERT_EQ(got.size(), cursor_size(2));
        EXPECT_EQ(i16(&got[34]), 2);
        EXPECT_EQ(read_row(&got[40]).function, "Write");
        EXPECT_EQ(read_row(&got[40 + kRow]).primary, kDeadlock);
        EXPECT_EQ(object_name(&got[40 + 2 * kRow + 8]), n.want);
        EXPECT_EQ(got[40 + 2 * kRow + 8 + 31], 0) << "the name keeps its NUL";
    }
}

TEST_F(ErrorCursor, a_client_buffer_or_memory_too_small_gives_a_no_data_answer_with_the_first_code) {
    const Result32 a = make_result(kAbortTimeout);
    const Result32 b = make_result(kDeadlock);
    ask(static_cast<uint32_t>(cursor_size(2)));
    prepare_error_desc_answer(process_, nullptr, a, b, 0);
    EXPECT_EQ(process_->answer_length, cursor_size(2)) << "exactly enough";
    // One byte below the 1160 needed. The cursor is given up as a whole, not cut to the one row
    // that would still fit.
    ask(static_cast<uint32_t>(cursor_size(2) - 1));
    prepare_error_desc_answer(process_, nullptr, a, b, 0);
    ASSERT_EQ(process_->answer_length, sa::kHeaderSize);
    EXPECT_EQ(process_->answer[sa::kType], sa::kResNoData);
    // The no-data answer has room for one result, so the second code is lost. The first is also
    // translated for the client: kAbortTimeout becomes the secondary code of kTransactionAborted.
    EXPECT_EQ(load_le32(process_->answer + sa::kError),
              static_cast<uint32_t>(make_result(kTransactionAborted, kAbortTimeout)));
    // No memory for the cursor: a process without an answer gets one of 24 bytes.
    ask(100000);
    // The old process already has an answer buffer that could be used again. A new one has none,
    // so the cursor has to ask the heap for memory.
    kill_server_process(process_);
    process_ = make_process(kStmtSelect);
    ask(100000);
    ASSERT_EQ(process_->answer, nullptr);
    // The limit is the size of a one-row cursor, 488 + 336 = 824 bytes. The cursor is refused
    // while the 24 bytes of the no-data answer can still be had.
    heap_.refuse_from(cursor_size(1));
    prepare_error_desc_answer(process_, nullptr, b, 0, 0);
    heap_.refuse_from(0);
    ASSERT_NE(process_->answer, nullptr);
    EXPECT_EQ(process_->answer_length, sa::kHeaderSize);
    EXPECT_EQ(process_->answer[sa::kType], sa::kResNoData);
    EXPECT_EQ(load_le32(process_->answer + sa::kError), static_cast<uint32_t>(make_result(kDeadlock)));
}

TEST_F(ErrorCursor, error_answer_is_a_cursor_only_for_described_errors_the_client_can_hold) {
    const Result32 write = described(kSystemIoError, 0, kOpWrite, kCurrentStorage, kFileData);
    // The header's codes differ from the row's: for the failed write the header carries the host's
    // error 5 as its secondary code, where the row keeps 0 and shows the 5 in SystemError. The
    // fallback for a short buffer carries the same header codes as the cursor.
    const struct {
        const char* what;
        Result32 result;
        uint32_t asked;
        int rm;
        bool cursor;
        Result32 header;
    } cases[] = {
        {"failed write on a data file", write, 100000, 1, true, make_result(kSystemIoError, 5)},
        {"buffer one byte short", write, static_cast<uint32_t>(cursor_size(1) - 1), 1, false,
         make_result(kSystemIoError, 5)},
        {"out of memory", make_result(kVmNoMemory), 100000, 1, false, make_result(kServerNoMemory, kVmNoMemory)},
        {"lock error while the manager is down", make_result(kDeadlock), 100000, 0, false,
         make_result(kDeadlock, kTmDown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_rm_state_for_test(c.rm);
        ask(c.asked);
        // Unlike prepare_error_desc_answer, which sets the process's error to 0, this call must
        // leave it alone.
        process_->error = 0x1234;
        prepare_error_answer(process_, c.result);
        EXPECT_EQ(process_->error, 0x1234u) << "the process's error stays for its caller";
        EXPECT_EQ(load_le32(process_->answer + sa::kError), static_cast<uint32_t>(c.header));
        if (!c.cursor) {
            EXPECT_EQ(process_->answer[sa::kType], sa::kResNoData);
            EXPECT_EQ(process_->answer_length, sa::kHeaderSize);
            continue;
        }
        const std::vector<uint8_t> a = answer();
        ASSERT_EQ(a.size(), cursor_size(1));
        EXPECT_EQ(a[sa::kType], sa::kResPage);
        EXPECT_EQ(object_name(&a[40 + kRow + 8]), "$errorcursor");
        const RowValues row = read_row(&a[40]);
        EXPECT_EQ(row.function, "Write");
        EXPECT_EQ(row.seek, 8192);
        EXPECT_EQ(row.size, 4096);
        EXPECT_EQ(row.database, 42);
        EXPECT_EQ(row.file, "/srv/db/dev1/cust.dat");
    }
}

// A statement's failure names the file and the host's error of a registered device
// error in an error answer (type 2) with the decoded codes; anything else is a no-data
// answer.
TEST_F(ErrorCursor, a_failure_answer_names_the_file_of_a_device_error) {
    // Two different numbers on purpose: the secondary code 28 must come back in the answer's
    // codes, while the text for the host's error is made from the description's system code 5.
    const Result32 full = described(kLogFileIoError, 28, kOpWrite, kCurrentStorage, kFileLog, "/srv/logs", "AB000001.LOG");
    const std::string name = "/srv/logs/AB000001.LOG";
    const std::string host = get_system_message(5);  // the described host error, EIO
    ASSERT_FALSE(host.empty());
    // One byte, then each text with its closing NUL: the 22 characters of the name take 23 bytes.
    // The second case asks for one byte less and must get the no-data answer.
    const size_t named = sa::kErrorTexts + 1 + name.size() + 1 + host.size() + 1;
    const struct {
        const char* what;
        Result32 result;
        uint32_t asked;
        bool names;
        Result32 codes;
    } cases[] = {
        {"a failed log write", full, 100000, true, make_result(kLogFileIoError, 28)},
        {"answer size one byte short", full, static_cast<uint32_t>(named - 1), false, make_result(kLogFileIoError, 28)},
        {"a plain code", make_result(kDeadlock), 100000, false, make_result(kDeadlock)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ask(c.asked);
        prepare_failure_answer(process_, c.result);
        const std::vector<uint8_t> a = answer();
        if (!c.names) {
            EXPECT_EQ(a[sa::kType], sa::kResNoData);
            EXPECT_EQ(load_le32(&a[sa::kError]), static_cast<uint32_t>(c.codes));
            continue;
        }
        ASSERT_EQ(a.size(), named);
        EXPECT_EQ(a[sa::kType], sa::kResError);
        // In this answer type the usual error word stays 0, and the codes are in two 16-bit fields
        // of their own.
        EXPECT_EQ(load_le32(&a[sa::kError]), 0u);
        EXPECT_EQ(make_result(static_cast<ResultCode>(load_le16(&a[sa::kErrorPrimary])),
                              static_cast<ResultCode>(load_le16(&a[sa::kErrorSecondary]))),
                  c.codes);
        // Both text offsets count from the start of the text area, not from the start of the
        // answer.
        const size_t text = sa::kErrorTexts + load_le16(&a[sa::kErrorText1]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[text])), name);
        const size_t second = sa::kErrorTexts + load_le16(&a[sa::kErrorText2]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[second])), host);
    }
}

TEST_F(ErrorCursor, result_answers_take_the_client_size_within_24_to_99_bytes) {
    // 0 means no size was given and yields the full 100 bytes. Sizes below the 24-byte header are
    // raised to it, and sizes above 100 are held at 100.
    const struct {
        uint32_t asked;
        uint32_t size;
    } cases[] = {{0, 100}, {1, 24}, {23, 24}, {24, 24}, {60, 60}, {99, 99}, {100, 100}, {70000, 100}};
    StatementResult record;
    record.result = make_result(kAbortTimeout);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        ask(c.asked);
        // Dirties what the previous pass left, from behind the transport's 8 bytes on, so the zero
        // check below fails if a reused buffer is not cleared.
        if (process_->answer != nullptr) std::memset(process_->answer + 8, 0xEE, process_->answer_size - 8);
        prepare_result_answer(process_, &record);
        ASSERT_EQ(process_->answer_length, c.size);
        EXPECT_EQ(process_->answer[sa::kType], sa::kResResult);
        EXPECT_EQ(load_le32(process_->answer + sa::kError),
                  static_cast<uint32_t>(make_result(kTransactionAborted, kAbortTimeout)));
        for (size_t i = 24; i < c.size; ++i) ASSERT_EQ(process_->answer[i], 0) << i;
    }
    // Without memory for it: a no-data answer with the process's own error.
    kill_server_process(process_);
    // The new process has no answer to fall back on. The size asked is 90 and the heap refuses
    // from 90 on, so the result answer fails while the 24-byte one still succeeds.
    process_ = make_process(kStmtSelect);
    ask(90);
    heap_.refuse_from(90);
    prepare_result_answer(process_, &record);
    heap_.refuse_from(0);
    ASSERT_NE(process_->answer, nullptr);
    EXPECT_EQ(process_->answer[sa::kType], sa::kResNoData);
    // The failure to get memory replaces the record's own result, which the client does not see
    // here.
    EXPECT_EQ(load_le32(process_->answer + sa::kError), static_cast<uint32_t>(make_result(kServerNoMemory)));
}

TEST_F(ErrorCursor, send_result_to_client_resets_the_process_after_sending) {
    StatementResult record;
    record.result = 0;
    ask(50);
    send_result_to_client(process_, &record);
    EXPECT_EQ(process_->state, kStateResetProcess);
    EXPECT_EQ(process_->answer[sa::kSent], 1);
    EXPECT_EQ(process_->answer_length, 50u);
    EXPECT_EQ(load_le32(process_->answer + sa::kError), 0u);
}

TEST_F(ErrorCursor, prev_result_counts_only_registrations_still_valid) {
    EXPECT_EQ(prev_result(0), 0) << "nothing registered";
    std::vector<ResultCode> ids;
    // prev_result(n) counts back from the newest, so after 130 registrations it gives ids[129 -
    // n]. Index 127 reaches ids[2], and ids[1] at 128 is the first one forgotten.
    for (int i = 0; i < 130; ++i) ids.push_back(static_cast<ResultCode>(reg_primary_error(kDeadlock)));
    EXPECT_EQ(prev_result(0), ids[129]);
    EXPECT_EQ(prev_result(2), ids[127]);
    EXPECT_EQ(prev_result(127), ids[2]);
    EXPECT_EQ(prev_result(128), 0) << "forgotten after 128 further registrations";
    // Described errors with long paths reuse the ring's bytes of the older records.
    const std::string path = "/" + std::string(1000, 'q');
    // The paths alone take 8 * 1001 = 8008 bytes, enough to overwrite older records in the ring
    // long before 128 newer registrations have pushed them out.
    for (int i = 0; i < 8; ++i) described(kSystemIoError, 0, kOpRead, kCurrentStorage, kFileData, path.c_str());
    // Counts from the newest back to the first 0. Without the check for overwritten bytes the
    // count would reach 128, while at least three of the newest must survive.
    int valid = 0;
    while (prev_result(valid) != 0) ++valid;
    EXPECT_GE(valid, 3);
    EXPECT_LT(valid, 128) << "records whose bytes were reused still count";
}

TEST_F(ErrorCursor, server_error_answers_the_recent_errors_or_why_the_manager_is_down) {
    // server_error takes no process argument and answers whichever process this global names.
    server_global.current_process = process_;
    described(kSystemIoError, 0, kOpWrite, kCurrentStorage, kFileData);
    reg_primary_error(kDeadlock);
    ASSERT_EQ(server_error(kServerErrorForm, "errs"), 0);
    EXPECT_EQ(process_->state, kStateResetProcess);
    std::vector<uint8_t> a = answer();
    ASSERT_EQ(a.size(), cursor_size(2));
    EXPECT_EQ(a[sa::kSent], 1);
    EXPECT_EQ(object_name(&a[40 + 2 * kRow + 8]), "errs");
    EXPECT_EQ(read_row(&a[40]).primary, kDeadlock) << "newest first";
    EXPECT_EQ(read_row(&a[40 + kRow]).function, "Write");

    ASSERT_EQ(server_error(kTransactionManagerForm, nullptr), 0);
    a = answer();
    // Without rows the answer is still a full cursor of 488 bytes, and the description follows the
    // header directly, which puts the name at 40 + 8.
    ASSERT_EQ(a.size(), cursor_size(0)) << "no row while the manager runs";
    EXPECT_EQ(object_name(&a[40 + 8]), "$errorcursor");

    // With the manager down the same form gives one row, whose primary code is the reason
    // rm_down_error() reports.
    set_rm_state_for_test(0);
    ASSERT_EQ(server_error(kTransactionManagerForm, nullptr), 0);
    a = answer();
    ASSERT_EQ(a.size(), cursor_size(1));
    EXPECT_EQ(read_row(&a[40]).primary, rm_down_error());

    // With no current process there is nobody to answer, so the call has to report this through
    // its return value.
    server_global.current_process = nullptr;
    EXPECT_EQ(server_error(kServerErrorForm, nullptr), kBadProcessState);
}

}  // namespace
}  // namespace qx::test
