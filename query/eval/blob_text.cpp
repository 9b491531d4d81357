// Reading and searching LONGCHAR texts in their blob files.
#include "query/eval/blob_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "query/eval/text_search.h"
#include "values/conversion_control.h"

namespace qx {

namespace {

// Reads a blob text in pieces, and finds byte strings in it without holding the whole text.
// open_blob_text must fill the BlobText first, since the other functions take the length and
// database from it. find_blob_string runs scan_windows, which fetches each window through
// read_blob_text and hands absolute match positions to a callback that can end the scan.
constexpr uint32_t kWholeBlobWindow = 32767;
constexpr uint32_t kLeastWindow = 32768;

// Counts matches window by window; a match starting in a window's overlap with the
// next is counted by the next, so none is counted twice. Stops when `found` answers
// false.
template <class F>
ResultCode scan_windows(const BlobText& blob, const uint8_t* sought, uint32_t n,
                        const uint8_t* table, F&& found) {
    if (n == 0 || blob.length < n) return 0;
    const uint32_t window =
        blob.length <= kWholeBlobWindow ? blob.length : std::max(2 * n, kLeastWindow);
    std::vector<uint8_t> bytes(window);
    bool more = true;
    // The sum is 64-bit, so it cannot wrap near the 4 GB end. Windows step by less than their
    // size: with n = 4 and a window of 32768 the step is 32765, so a match at 32764 ends on the
    // window's last byte and one at 32765 belongs to the next window.
    for (uint64_t start = 0; more && start + n <= blob.length; start += window - (n - 1)) {
        const auto size = static_cast<uint32_t>(std::min<uint64_t>(window, blob.length - start));
        const ResultCode code = read_blob_text(blob, static_cast<uint32_t>(start), size, bytes.data());
        if (code != 0) return code;
        const bool last = start + size == blob.length;
        const uint32_t starts = last ? size : window - (n - 1);  // positions this window owns
        for_each_match(bytes.data(), std::min(size, starts + n - 1), 1, sought, n, table,
                       [&](uint32_t i) { return more = found(start + i); });
        if (last) break;
    }
    return 0;
}

}  // namespace

void open_blob_text(const uint8_t* value, uint32_t database, BlobText* out) {
    // The database id goes into this copy, so the caller's value stays unchanged.
    std::memcpy(out->reference.bytes, value, sizeof out->reference.bytes);
    store_be32(out->reference.bytes + blob_ref::kDatabase, database);
    out->length = blob_ref_length(out->reference);
}

ResultCode read_blob_text(const BlobText& blob, uint32_t offset, uint32_t n, uint8_t* dest) {
    if (n == 0) return 0;
    if (cc.blob_reader == nullptr) return kIllegalTypeInCalculation;
    // The reader takes the wanted size and returns the size delivered; a short read is an error,
    // because callers search all n bytes.
    uint32_t length = n;
    const int16_t code = cc.blob_reader(blob.reference.bytes, offset, dest, &length);
    if (code < 0) return code;
    return length < n ? kIllegalTypeInCalculation : ResultCode{0};
}

ResultCode find_blob_string(const BlobText& blob, const uint8_t* sought, uint32_t n, int64_t k,
                            const uint8_t* table, int64_t* at) {
    *at = -1;
    if (k == 0) return 0;
    if (k < 0) {
        int64_t total = 0;
        const ResultCode code = scan_windows(blob, sought, n, table, [&](uint64_t) { return ++total, true; });
        if (code != 0) return code;
        // With 5 matches, k = -2 becomes 4, the second from the end; with 1 match it becomes 0,
        // which is reported as not found. A negative k thus reads the blob twice.
        k = total + k + 1;
        if (k <= 0) return 0;
    }
    int64_t seen = 0;
    return scan_windows(blob, sought, n, table, [&](uint64_t i) {
        if (++seen < k) return true;
        *at = static_cast<int64_t>(i);
        return false;
    });
}

}  // namespace qx
