/*
 * Collects the DBMSs found by a network lookup and hands them to a cursor as result pages.
 * create_lookup starts the search, found_dbms is its callback and gathers rows, and next_lookup
 * turns the rows so far into a page each time the cursor asks. They share one process-wide record,
 * so a new lookup ends the previous one, and a cursor that no longer owns the record gets no more
 * rows.
 */
#include "client/connections/dbms_lookup.h"

#include <string>
#include <vector>

#include "client/connections/describe_dbms.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "comms/generic/gen_api.h"
#include "dal/errors/runtime_errors.h"

namespace qx::client {

namespace {

constexpr int kErrorClassLocal = 1;

// The process-wide lookup record (rule 1).
struct LookupResult {
    CursorRecord* owner;  // the cursor the rows go to; null when no lookup is owned
    uint16_t setting8;    // the owner's columns were laid out under it
    Result32 error;       // a failed start, raised at the next page
    bool done;            // the network layer's final report came
    std::vector<DbmsRow> rows;  // found and not yet handed over
};

LookupResult lookup_result{};

// setting8 is left as it is, because create_lookup sets it again before rows are built from it.
void release_record() {
    lookup_result.owner = nullptr;
    lookup_result.error = 0;
    lookup_result.done = false;
    lookup_result.rows.clear();
}

}  // namespace

void create_lookup(CursorRecord* cursor, uint16_t setting8, const char* protocol, const char* brand,
                   const char* options, const DbmsRow* first) {
    cancel_lookup(nullptr);
    // Any other lookup ends here, its final report going to its own completion.
    GenLookup(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    // The owner is set between the two GenLookup calls on purpose: the final report of the lookup
    // just ended finds no owner and is ignored, while rows reported as soon as the new one starts
    // are kept.
    lookup_result.owner = cursor;
    lookup_result.setting8 = setting8;
    if (first != nullptr) lookup_result.rows.push_back(*first);
    const Result32 code = GenLookup(protocol != nullptr && protocol[0] != '\0' ? protocol : nullptr, nullptr,
                                    brand, options, kLookupDuration, found_dbms);
    if (result_primary(code) != 0) lookup_result.error = code;
}

void cancel_lookup(CursorRecord* cursor) {
    CursorRecord* owner = lookup_result.owner;
    // Null cancels whichever lookup is owned; a given cursor cancels only its own.
    if (owner == nullptr || (cursor != nullptr && cursor != owner)) return;
    // Released before the network lookup is stopped, so that a report made while stopping is
    // dropped by found_dbms. The owner was copied above because this clears it.
    release_record();
    owner->lookup = 0;
    set_eod_cursor(owner);
    GenLookup(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

void found_dbms(const char* protocol, const char* server, const char* brand, const char* options) {
    if (lookup_result.owner == nullptr) return;
    // A report without a server name is the end mark, not a row.
    if (server == nullptr || server[0] == '\0') {
        lookup_result.done = true;
        return;
    }
    DbmsRow row;
    row.protocol = std::string(protocol != nullptr ? protocol : "").substr(0, kDbmsFieldSize - 1);
    row.server = std::string(server).substr(0, kDbmsFieldSize - 1);
    row.brand = std::string(brand != nullptr ? brand : "").substr(0, kDbmsFieldSize - 1);
    row.zone = dbms_option(options != nullptr ? options : "", 'z');
    // The name is built from the fields as already cut to size, so it agrees with what the row
    // shows.
    row.name = make_dbms_name(lookup_result.setting8, row.server.c_str(), row.protocol.c_str(), row.brand.c_str(),
                              row.zone.c_str());
    lookup_result.rows.push_back(row);
}

int next_lookup(Symbol*, DalObject* object) {
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) return 0;
    // Another lookup has taken the record, or this one has ended; either way the cursor has
    // nothing more to fetch.
    if (lookup_result.owner != cursor) {
        cursor->lookup = 0;
        return 0;
    }
    if (lookup_result.error != 0) {
        const Result32 code = lookup_result.error;
        cancel_lookup(cursor);
        vm::i_sql_error(code, kErrorClassLocal);
        return 0;
    }
    if (lookup_result.rows.empty()) {
        // No rows yet but the search still runs: 1 tells the caller to ask again, though no page
        // was added.
        if (!lookup_result.done) return 1;
        cancel_lookup(cursor);
        return 0;
    }
    // The rows so far as one page; collecting goes on into a fresh one.
    int32_t count = 0;
    uint32_t row_length = 0;
    bool ok = false;
    uint8_t* page = nullptr;
    ColumnDescriptor* columns = dbms_columns(lookup_result.setting8, false, &count, &row_length);
    if (columns != nullptr)
        page = dbms_page(lookup_result.rows, lookup_result.setting8, false, columns, row_length, lookup_result.done,
                         &ok);
    free_memory(columns);
    const bool last = lookup_result.done;
    lookup_result.rows.clear();
    // The page's first four bytes, little-endian, give the length passed on. Missing columns or a
    // missing page both end as kOutOfMemory.
    const int16_t code = page != nullptr ? rp_add_result(cursor, nullptr, page, load_le32(page)) : kOutOfMemory;
    // The final page still returns 1; as the lookup is released here, the following call finds no
    // owner and returns 0.
    if (code != 0 || last) cancel_lookup(cursor);
    if (code != 0) {
        vm::i_error(code);
        return 0;
    }
    return 1;
}

}  // namespace qx::client
