// Reading records by key and in index order; the record found becomes current.
#include "isam/btree/btree.h"
#include "isam/rows/row_internal.h"

namespace qx {

namespace {

// Reads the position's record into the buffer.
ResultCode read_current(IsamTable* table, uint8_t* buffer, uint32_t size, uint32_t* length) {
    // The block comes from the table's position, so this may run only after a search or step has
    // succeeded.
    return DSread(table, table->position.record, buffer, size, length);
}

// Checks the handle, positions, then reads, and the first failure skips the remaining steps.
// Positioning comes before the read, so when DSread refuses the record, for example because the
// buffer is too small, the search itself has already been done.
ResultCode keyed(IsamTable* table, const uint8_t* key, int index, int mode, uint8_t* buffer, uint32_t size,
                 uint32_t* length) {
    ResultCode code = check_table(table);
    if (code == 0) code = BTKeyRead(table, key, index, mode);
    if (code == 0) code = read_current(table, buffer, size, length);
    return code;
}

ResultCode ends(IsamTable* table, int index, bool first, uint8_t* buffer, uint32_t size, uint32_t* length) {
    ResultCode code = check_table(table);
    // BTfirst and BTlast need somewhere to put the block, but the value is not used afterwards:
    // read_current takes the block from the position.
    int32_t record = -1;
    if (code == 0) code = first ? BTfirst(table, index, &record) : BTlast(table, index, &record);
    if (code == 0) code = read_current(table, buffer, size, length);
    return code;
}

ResultCode steps(IsamTable* table, int32_t n, uint8_t* buffer, uint32_t size, uint32_t* length) {
    ResultCode code = check_table(table);
    if (code != 0) return code;
    // A step is relative to the current index, so without one there is nothing to count from. This
    // is tested after check_table, so a bad handle is reported as such and its position is not
    // looked at.
    if (table->position.index < 0) return kNoCurrentIndex;
    int32_t record = -1;
    code = BTstep(table, n, &record, 0);
    if (code == 0) code = read_current(table, buffer, size, length);
    return code;
}

}  // namespace

int IsRead(IsamTable* table, const uint8_t* key, int index, uint8_t* buffer) {
    ClrIsErr();
    uint32_t length = 0;
    // The argument is evaluated before keyed checks the handle, hence the test for a null table.
    // The buffer must hold record_length bytes, and the length read is dropped; a caller that
    // needs it uses one of the Isn forms.
    return is_result(kFnIsRead, keyed(table, key, index, kReadEqual, buffer, table ? table->record_length : 0, &length));
}

int IsRdGe(IsamTable* table, const uint8_t* key, int index, uint8_t* buffer) {
    ClrIsErr();
    uint32_t length = 0;
    return is_result(kFnIsRdGe, keyed(table, key, index, kReadNotBelow, buffer, table ? table->record_length : 0, &length));
}

int IsFirst(IsamTable* table, int index, uint8_t* buffer) {
    ClrIsErr();
    uint32_t length = 0;
    return is_result(kFnIsFirst, ends(table, index, true, buffer, table ? table->record_length : 0, &length));
}

int IsLast(IsamTable* table, int index, uint8_t* buffer) {
    ClrIsErr();
    uint32_t length = 0;
    return is_result(kFnIsLast, ends(table, index, false, buffer, table ? table->record_length : 0, &length));
}

int IsnLast(IsamTable* table, int index, uint8_t* buffer, uint32_t size, uint32_t* length) {
    ClrIsErr();
    // The caller's own size bounds the read. When the record is longer, DSread gives its length
    // through *length, so the caller can tell how large a buffer is needed.
    return is_result(kFnIsnLast, ends(table, index, false, buffer, size, length));
}

int IsNext(IsamTable* table, uint8_t* buffer) {
    ClrIsErr();
    uint32_t length = 0;
    // A step of 1 through the same path as IsStep, so the current index and position left by the
    // previous read decide which record comes next.
    return is_result(kFnIsNext, steps(table, 1, buffer, table ? table->record_length : 0, &length));
}

int IsnNext(IsamTable* table, uint8_t* buffer, uint32_t size, uint32_t* length) {
    ClrIsErr();
    return is_result(kFnIsnNext, steps(table, 1, buffer, size, length));
}

int IsStep(IsamTable* table, int32_t n, uint8_t* buffer) {
    ClrIsErr();
    uint32_t length = 0;
    return is_result(kFnIsStep, steps(table, n, buffer, table ? table->record_length : 0, &length));
}

int IsnStep(IsamTable* table, int32_t n, uint8_t* buffer, uint32_t size, uint32_t* length) {
    ClrIsErr();
    return is_result(kFnIsnStep, steps(table, n, buffer, size, length));
}

int IsKeyRead(IsamTable* table, const uint8_t* key, int index, int mode, uint8_t* key_out) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0) code = BTKeyRead(table, key, index, mode);
    // The key is taken from the index that is current after positioning, and no record is read.
    // key_out is not sized here, so it must have room for a whole key of that index; it is left
    // alone when positioning fails.
    if (code == 0) code = BTgetkey(table, table->position.index, key_out);
    return is_result(kFnIsKeyRead, code);
}

}  // namespace qx
