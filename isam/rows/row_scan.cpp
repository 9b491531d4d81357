// Scans of a table's records in file order (SeqFirst, SeqNext, SeqClose, SeqErr) over
// the data file's read-ahead scan.
#include <cstring>

#include "common/memory/server_memory.h"
#include "isam/compression/record_compression.h"
#include "isam/rows/row_internal.h"

namespace qx {

namespace {

// Copies or expands the scan's item into the buffer (record length bytes).
ResultCode take_record(IsamScan* scan, uint8_t* buffer) {
    const BlockScan& s = scan->blocks;
    const uint32_t capacity = s.record_length;
    uint32_t length = s.payload_length;
    if (s.compression != 0) {
        // Goes in as the room in the buffer and comes back as the expanded length, which the
        // padding below then uses.
        uint16_t size = static_cast<uint16_t>(capacity);
        const ResultCode code = DSdecomp(s.payload, s.payload_length, buffer, &size);
        if (code != 0) return code;
        length = size;
    } else {
        // Never past the buffer: an item longer than the record length is refused.
        if (length > capacity) return kDecompressedRowTooLarge;
        std::memcpy(buffer, s.payload, length);
    }
    // With a record length of 300 and 40 bytes read, buffer[40] becomes 260 % 256 = 4. A full
    // record gets no such byte, since it would land just past the buffer.
    if (length < capacity) buffer[length] = static_cast<uint8_t>((capacity - length) % 256);
    return kOk;
}

ResultCode next_record(IsamScan* scan, uint8_t* buffer) {
    const ResultCode code = blkseqread(&scan->blocks);
    return code == 0 ? take_record(scan, buffer) : code;
}

void end_scan(IsamScan* scan) {
    // The block scan lives inside the IsamScan, so it must be ended before the memory is freed.
    blkseqread_end(&scan->blocks);
    sql_free(scan);
}

}  // namespace

int SeqFirst(IsamTable* table, IsamScan** scan, uint8_t* buffer) {
    ClrIsErr();
    // Cleared first, so a failed start leaves the caller a null scan and nothing to close.
    if (scan != nullptr) *scan = nullptr;
    ResultCode code = scan == nullptr ? kBadIsamHandle : check_table(table);
    if (code == 0) code = DTroot(table->data_file);
    // An empty table ends here before anything is allocated, with the same code as the end of a
    // scan.
    if (code == 0 && table->data_file->items == 0) code = kBlockScanEnd;
    IsamScan* made = nullptr;
    if (code == 0) {
        made = static_cast<IsamScan*>(sql_calloc(1, sizeof(IsamScan)));
        if (made == nullptr) code = kIsamNoMemory;
    }
    if (code == 0) {
        blkseqread_init(&made->blocks, table->data_file, table->record_length, table->compressed);
        code = next_record(made, buffer);
    }
    if (code != 0) {
        // Reached with a scan when the first read failed; it is closed here because the caller
        // never receives it.
        if (made != nullptr) end_scan(made);
        return SetIsErr(kFnSeqFirst, code);
    }
    *scan = made;
    return 1;
}

int SeqNext(IsamScan* scan, uint8_t* buffer) {
    ClrIsErr();
    // At the end of the file this fails with kBlockScanEnd, but the scan stays open and still
    // needs SeqClose.
    const ResultCode code = scan == nullptr ? kBadIsamHandle : next_record(scan, buffer);
    return is_result(kFnSeqNext, code);
}

int SeqClose(IsamScan* scan) {
    ClrIsErr();
    if (scan == nullptr) return SetIsErr(kFnSeqClose, kBadIsamHandle);
    end_scan(scan);
    return 1;
}

// Reads the error state without clearing it. After SeqNext returns 0, a result of 0 here means the
// records ran out and another code means the scan failed.
ResultCode SeqErr() {
    uint16_t function = 0;
    ResultCode error = 0;
    IsErrReq(&function, &error);
    return error == kBlockScanEnd || error == kEndOfIndex || error == kKeyNotFound ? kOk : error;
}

}  // namespace qx
