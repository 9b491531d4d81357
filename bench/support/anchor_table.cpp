/*
 * Fills a benchmark table whose contents depend on nothing but the row number, so separate runs
 * and the embedded SQL engine's loader hold equal values. The table is created through the client
 * as an ordinary statement. Its rows then bypass the client: load_rows inserts them directly,
 * inside the single transaction that as_server_statement puts around it.
 */
#include "bench/support/anchor_table.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "bench/support/data_server.h"
#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/cache/table_cache.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/memory/table_description.h"
#include "isam/rows/row_operations.h"
#include "tests/datadic/ddl/definition_statements.h"

namespace qx::bench {

namespace {

namespace sh = statement_header;

const TypeWord kChar60 = make_type_word(kTypeChar, 0, 60);

struct Load {
    int32_t database;
    int32_t table;
    int columns;
};

// The rows written into the table's files in one server transaction.
ResultCode load_rows(void* argument) {
    const auto* load = static_cast<const Load*>(argument);
    const void* description = nullptr;
    ResultCode code = dd::describe_dictionary_table(
        load->database, dic::object_word(dic::kKindTable, static_cast<uint32_t>(load->table)), &description);
    if (code != 0) return code;
    // Room for id, k, c and pad, so load->columns must not exceed 4.
    RowColumn columns[4] = {};
    for (int c = 0; c < load->columns; ++c) {
        if (dd::dictionary_row_column(description, c, &columns[c]) != 1) return make_result(kQueryStructureBad);
    }
    IsamTable* t = nullptr;
    const Result32 opened = dd::open_table(&t, load->database, load->table, 5);
    if (opened != 0) return result_primary(opened);
    std::vector<uint8_t> row(t->record_length);
    char text[60];
    for (int i = 0; i < kAnchorRows && code == 0; ++i) {
        std::memset(row.data(), 0, row.size());
        store_le32(&row[columns[0].value_offset], static_cast<uint32_t>(anchor_id(i)));
        store_le32(&row[columns[1].value_offset], static_cast<uint32_t>(anchor_k(i)));
        for (int c = 2; c < load->columns; ++c) {
            anchor_text(i, c, text);
            std::memcpy(&row[columns[c].value_offset], text, 60);
        }
        // An answer other than 1 ends the loop, and the non-zero code makes as_server_statement
        // roll back the rows already written.
        if (IsNew(t, row.data()) != 1) code = make_result(kBadRecordHeader);
    }
    dd::close_table(load->database, load->table);
    return code;
}

}  // namespace

// An odd factor gives distinct rows distinct 32-bit products. The shift keeps ids non-negative and
// could merge only rows 244002641 apart, far beyond kAnchorRows. Row 1 gets 1327217880, row 2 gets
// 506952113.
int32_t anchor_id(int i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u >> 1); }
// Row 1 gets 503 and row 2 gets 6 (81006 % 1000). Rows 0 to 999 take each value once; from row
// 106041 the unsigned product wraps, which still leaves 0 to 999.
int32_t anchor_k(int i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % kAnchorKeyValues); }

void anchor_text(int i, int column, char* text) {
    std::memset(text, ' ', 60);
    // Columns 2 and 3 of row 0 seed with 2 and 3, those of row 1 with 4 and 5, so no two texts
    // share a seed. Plain remainders are used because the standard fixes the generator's output
    // but not that of its distributions.
    std::mt19937 random(static_cast<uint32_t>(i) * 2u + static_cast<uint32_t>(column));
    const int words = 1 + static_cast<int>(random() % 5);
    int at = 0;
    // Five words of at most 9 letters with 4 blanks between them reach 49 bytes, so the limits 55
    // and 60 matter only if those ranges grow. No terminating null is written.
    for (int w = 0; w < words && at < 55; ++w) {
        const int length = 2 + static_cast<int>(random() % 8);
        for (int c = 0; c < length && at < 60; ++c) text[at++] = static_cast<char>('a' + random() % 26);
        ++at;
    }
}

bool make_resource_user(MemClient& admin, int32_t database, const char* login, const char* password) {
    // The vector starts zeroed and each copy stops one byte short of its field's end, so longer
    // names and passwords are cut but stay terminated.
    std::vector<uint8_t> user(sh::kBody + 12 + 84);
    store_le32(user.data() + sh::kLength, static_cast<uint32_t>(user.size()));
    user[sh::kStatementCode] = kStmtCreateUser;
    uint8_t* body = user.data() + sh::kBody;
    store_le32(body, static_cast<uint32_t>(database));
    store_le16(body + 8, 1);
    std::strncpy(reinterpret_cast<char*>(body + 12), login, 31);
    std::strncpy(reinterpret_cast<char*>(body + 12 + 36), login, 31);
    std::strncpy(reinterpret_cast<char*>(body + 12 + 72), password, 11);
    std::vector<uint8_t> grant(sh::kBody + 64);
    store_le32(grant.data() + sh::kLength, static_cast<uint32_t>(grant.size()));
    grant[sh::kStatementCode] = kStmtGrant;
    body = grant.data() + sh::kBody;
    store_le32(body, static_cast<uint32_t>(database));
    store_le32(body + 12, dd::kResourcePrivilege);
    store_le16(body + 28, 1);
    std::strncpy(reinterpret_cast<char*>(body + 32), login, 31);
    return mem_request(admin, user) && mem_request(admin, grant);
}

int32_t make_anchor_table(MemClient& c, int32_t database, const char* name, int columns, const char* program) {
    std::vector<test::Def> defs{{"id"}, {"k"}, {"c", dic::kSourceBuiltIn, kChar60}};
    if (columns == 4) defs.push_back({"pad", dic::kSourceBuiltIn, kChar60});
    if (!mem_request(c, test::create_table(database, name, defs, false, true))) {
        std::fprintf(stderr, "%s: CREATE TABLE %s: 0x%08x\n", program, name, static_cast<unsigned>(mem_error(c)));
        return 0;
    }
    // The new table's id is at byte 24 of the CREATE TABLE answer; read it before another request
    // on this client.
    Load load{database, static_cast<int32_t>(load_le32(c.answer.data() + 24)), columns};
    const Result32 loaded = as_server_statement(load_rows, &load);
    if (loaded != 0) {
        std::fprintf(stderr, "%s: rows of %s: 0x%08x\n", program, name, static_cast<unsigned>(loaded));
        return 0;
    }
    return load.table;
}

}  // namespace qx::bench
