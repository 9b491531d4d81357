// An in-memory dictionary for the tests: system tables with typed columns, keys of
// index 0, scans in key order, and new, update and delete of rows, registered as the
// transaction system's row access. Later tests build the tables their code reads.
//
// Made transactional (make_transactional), writes done as the work of a transaction
// (the current server process's) are undone when it rolls back, and the committed
// tables are kept in a file at each commit, so that a test reads them back (load)
// after killing the process that wrote them.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {

// Just kInt is enforced: the integer accessors refuse a column of another type, while the text and
// time accessors check only that the column exists.
enum class ColumnType { kInt, kText, kTime };

// The size matters to the setters. An integer column of size 1 or 2 keeps the low 8 or 16 bits
// with their sign, and one of another size keeps all 32; a text column cuts longer text at that
// many bytes.
struct FakeColumn {
    int number;
    ColumnType type;
    int size;  // bytes of an integer (1, 2, 4) or of a text
};

// The registered callbacks are static and get no fake object, so tables, journals, file name and
// injected failure are static too and shared by all instances: use one fake at a time. A row is
// read and changed as a copy in the cursor of its context; the table changes when new_row,
// update_row or delete_row is called. Each successful one of these also passes through journal(),
// which is what makes rollback and the file possible.
class FakeDictionary {
  public:
    // The parts for all column types lie side by side. The null mark hides the others from the
    // readers but does not erase them, so clearing the mark brings the old value back.
    struct Value {
        bool null = true;
        int64_t number = 0;
        std::string text;
        uint32_t stamp[2] = {0, 0};
    };
    using Row = std::map<int, Value>;
    // Key columns have to be integer columns: key_of reads the number of a value, which
    // set_str_col and set_time_col leave alone, so text or times would all give the same key.
    struct Table {
        std::vector<FakeColumn> columns;
        std::vector<int> key_columns;  // index 0: these columns, as 32-bit key values
        std::vector<Row> rows;         // kept in key order
    };

    // What the fake registers.
    static DictionaryServices services_record() {
        DictionaryServices services;
        services.init_table = init_table;
        services.exit_table = exit_table;
        // There is no locking here: unlocking a table and locking a row succeed without doing
        // anything, so a test cannot see lock conflicts through this fake.
        services.unlock_table = [](RowContext*) -> ResultCode { return kOk; };
        services.find_row = find_row;
        services.next_row = next_row;
        services.get_int_col = get_int_col;
        services.get_str_col = get_str_col;
        services.get_time_col = get_time_col;
        services.set_int_col = set_int_col;
        services.set_str_col = set_str_col;
        services.set_time_col = set_time_col;
        services.set_mark_col = set_mark_col;
        // Only the row copy is emptied; the position stays. Columns not set afterwards are absent
        // and read as null, and in a key they count as 0.
        services.clear_row = [](RowContext* c) { cursor(c)->current.clear(); };
        services.lock_row = [](RowContext*) -> ResultCode { return kOk; };
        services.update_row = update_row;
        services.new_row = new_row;
        services.delete_row = delete_row;
        services.init_sysdatabases = [](int mode, ResultCode* error) { return init_table(1, 20, mode, error); };
        services.init_systables = [](int32_t db, int mode, ResultCode* error) { return init_table(db, 7, mode, error); };
        services.find_sysdatabase = find_sysdatabase;
        services.find_database = find_database;
        // The test's function is looked up at each call, not at registration, so a test may set or
        // replace it after the fake has been built. Until then describe and open answer
        // kUnknownDatabaseObject and close does nothing.
        services.get_object_description = [](int32_t db, uint32_t object, void** holder, ObjectDescription** d) {
            return object_services().describe ? object_services().describe(db, object, holder, d) : kUnknownDatabaseObject;
        };
        services.open_table = [](OpenTable** table, int32_t db, int32_t number, int mode) {
            return object_services().open ? object_services().open(table, db, number, mode) : kUnknownDatabaseObject;
        };
        services.close_table = [](int32_t db, int32_t number) {
            if (object_services().close) object_services().close(db, number);
        };
        return services;
    }

    // Leftovers of an earlier test would be visible through the static state, so the tables and a
    // pending write failure are reset at the start as well.
    FakeDictionary() {
        tables().clear();
        write_failure() = {0, 0};
    }
    // Emptying the file name turns transactional mode off, so a completion callback that runs
    // later finds no journal and writes no file.
    ~FakeDictionary() {
        tables().clear();
        journals().clear();
        file() = "";
        object_services() = ObjectServices{};
    }

    // Descriptions and open tables, answered by the test's own functions.
    struct ObjectServices {
        ResultCode (*describe)(int32_t, uint32_t, void**, ObjectDescription**) = nullptr;
        ResultCode (*open)(OpenTable**, int32_t, int32_t, int) = nullptr;
        void (*close)(int32_t, int32_t) = nullptr;
    };
    static ObjectServices& object_services() {
        static ObjectServices value;
        return value;
    }

    // Writes follow transactions from now on; committed tables go to the file.
    static void make_transactional(const std::string& path) {
        file() = path;
        // Writing at once gives load() a file to read even if the writing process dies before its
        // first commit.
        persist();
    }
    // The committed tables as the file holds them (after a crash of their writer).
    static void load() {
        std::ifstream in(file());
        journals().clear();
        // Only the rows are dropped. The columns and keys are not in the file, so the test must
        // have added the same tables before loading.
        for (auto& [key, table] : tables()) table.rows.clear();
        std::string word;
        Table* table = nullptr;
        while (in >> word) {
            if (word == "T") {
                int32_t db = 0;
                int number = 0;
                in >> db >> number;
                // at() throws for a table that was not added, so a file that does not fit the
                // test's dictionary is noticed instead of being read in part.
                table = &tables().at({db, number});
            } else if (word == "R") {
                table->rows.emplace_back();
            } else if (word == "C") {
                int column = 0;
                Value v;
                size_t length = 0;
                in >> column >> v.null >> v.number >> v.stamp[0] >> v.stamp[1] >> length;
                // Skips the one blank between the length and the text. The text is then read by
                // its length, so blanks and line breaks in it survive: "a b" in column 2 is stored
                // as "C 2 0 0 0 0 3 a b".
                in.get();
                v.text.resize(length);
                in.read(v.text.data(), static_cast<std::streamsize>(length));
                table->rows.back()[column] = v;
            }
        }
    }
    FakeDictionary(const FakeDictionary&) = delete;
    FakeDictionary& operator=(const FakeDictionary&) = delete;

    // Adding a table that exists already replaces it and drops its rows.
    void add_table(int32_t database, int table, std::vector<FakeColumn> columns, std::vector<int> key_columns) {
        tables()[{database, table}] = Table{std::move(columns), std::move(key_columns), {}};
    }
    Table& table(int32_t database, int number) { return tables().at({database, number}); }
    // The next `count` row writes (new, update, delete) fail with the code.
    static void fail_writes(ResultCode code, int count) {
        write_failure() = {code, count};
    }

  private:
    // Table pointers stay valid while other tables are added, because std::map does not move its
    // elements. The position is an index into the rows, so it counts from 0.
    struct Cursor {
        Table* table;
        Row current;
        long position = -1;  // row of the last find or next; -1 before the first
    };
    static std::pair<ResultCode, int>& write_failure() {
        static std::pair<ResultCode, int> value{0, 0};
        return value;
    }
    // Called first in each row write, so a failing write leaves table, cursor and journal
    // untouched. With a count of 2 the next two writes return the code and the third goes through.
    static ResultCode injected() {
        auto& [code, count] = write_failure();
        if (count <= 0) return kOk;
        --count;
        return code;
    }
    static std::map<std::pair<int32_t, int>, Table>& tables() {
        static std::map<std::pair<int32_t, int>, Table> value;
        return value;
    }
    static Cursor* cursor(RowContext* context) { return static_cast<Cursor*>(context->owner); }
    // A key column absent from the row counts as 0, and the null mark is not looked at. The values
    // are compared in the order of key_columns, so the first one weighs most.
    static std::vector<int64_t> key_of(const Table& table, const Row& row) {
        std::vector<int64_t> key;
        for (int column : table.key_columns) {
            auto it = row.find(column);
            key.push_back(it == row.end() ? 0 : it->second.number);
        }
        return key;
    }
    static const FakeColumn* column_of(const Table& table, int number) {
        for (const FakeColumn& column : table.columns) {
            if (column.number == number) return &column;
        }
        return nullptr;
    }
    // A missing table is not reported as an error: the context comes back with code kOk but
    // without a table and cursor. The row and column functions use the cursor unchecked, so they
    // need a context whose table was found.
    static RowContext* init_table(int32_t database, int number, int, ResultCode* error) {
        *error = kOk;
        auto it = tables().find({database, number});
        auto* context = new RowContext{};
        if (it != tables().end()) {
            context->table = &it->second;
            context->owner = new Cursor{&it->second, {}, -1};
        }
        return context;
    }
    static void exit_table(RowContext* context) {
        // The cursor is reached through the context, so it has to be freed first.
        delete cursor(context);
        delete context;
    }
    // The caller packs one 32-bit value per key column without gaps: with two key columns, bytes 0
    // to 3 and 4 to 7. The whole key must match, and the index number is ignored. A hit places the
    // cursor so that next_row goes on behind it; a miss leaves row copy and position as they were.
    static int find_row(RowContext* context, int, const void* key, ResultCode* error) {
        *error = kOk;
        Cursor* c = cursor(context);
        std::vector<int64_t> wanted;
        for (size_t i = 0; i < c->table->key_columns.size(); ++i) {
            int32_t value;
            std::memcpy(&value, static_cast<const char*>(key) + 4 * i, 4);
            wanted.push_back(value);
        }
        for (size_t i = 0; i < c->table->rows.size(); ++i) {
            if (key_of(*c->table, c->table->rows[i]) == wanted) {
                c->current = c->table->rows[i];
                c->position = static_cast<long>(i);
                return 1;
            }
        }
        return 0;
    }
    // Starting at -1, the first call gives row 0. With three rows and position 2 the call returns
    // 0 and moves nothing, so calling again at the end gives 0 again.
    static int next_row(RowContext* context, ResultCode* error) {
        *error = kOk;
        Cursor* c = cursor(context);
        if (c->position + 1 >= static_cast<long>(c->table->rows.size())) return 0;
        c->current = c->table->rows[static_cast<size_t>(++c->position)];
        return 1;
    }
    // Null and an error both return 0, so only the code tells a failure from a value.
    static int32_t get_int_col(RowContext* context, int number, ResultCode* error) {
        Cursor* c = cursor(context);
        const FakeColumn* column = column_of(*c->table, number);
        *error = column == nullptr ? kIntegrityColumnNotFound
                 : column->type != ColumnType::kInt ? kIllegalTypeInCalculation
                                                    : kOk;
        if (*error != 0) return 0;
        const Value& value = c->current[number];
        return value.null ? 0 : static_cast<int32_t>(value.number);
    }
    // The buffer needs at least one byte for the terminator: a size of 8 gives up to 7 characters.
    // Longer text is cut without an error, and null reads as an empty string.
    static ResultCode get_str_col(RowContext* context, int number, char* buffer, size_t size) {
        Cursor* c = cursor(context);
        if (column_of(*c->table, number) == nullptr) return kIntegrityColumnNotFound;
        const Value& value = c->current[number];
        const std::string text = value.null ? "" : value.text.substr(0, size - 1);
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return kOk;
    }
    static ResultCode get_time_col(RowContext* context, int number, uint32_t stamp[2]) {
        Cursor* c = cursor(context);
        if (column_of(*c->table, number) == nullptr) return kIntegrityColumnNotFound;
        const Value& value = c->current[number];
        stamp[0] = value.null ? 0 : value.stamp[0];
        stamp[1] = value.null ? 0 : value.stamp[1];
        return kOk;
    }
    // Returns 1 for success and 0 for an unknown or non-integer column, unlike the other setters,
    // which return a result code.
    static int set_int_col(RowContext* context, int number, int32_t v) {
        Cursor* c = cursor(context);
        const FakeColumn* column = column_of(*c->table, number);
        if (column == nullptr || column->type != ColumnType::kInt) return 0;
        Value& value = c->current[number];
        value.null = false;
        // The cast imitates the narrow column: 200 in a one-byte column becomes -56, and 40000 in
        // a two-byte column becomes -25536.
        value.number = column->size == 1 ? static_cast<int8_t>(v) : column->size == 2 ? static_cast<int16_t>(v) : v;
        return 1;
    }
    // A null pointer makes the column null; an empty string is a value that is not null.
    static ResultCode set_str_col(RowContext* context, int number, const char* text) {
        Cursor* c = cursor(context);
        const FakeColumn* column = column_of(*c->table, number);
        if (column == nullptr) return kIntegrityColumnNotFound;
        Value& value = c->current[number];
        value.null = text == nullptr;
        value.text = text == nullptr ? "" : std::string(text).substr(0, static_cast<size_t>(column->size));
        return kOk;
    }
    static ResultCode set_time_col(RowContext* context, int number, uint32_t first, uint32_t second) {
        Cursor* c = cursor(context);
        if (column_of(*c->table, number) == nullptr) return kIntegrityColumnNotFound;
        Value& value = c->current[number];
        value.null = false;
        value.stamp[0] = first;
        value.stamp[1] = second;
        return kOk;
    }
    // Flag 1 sets null and any other flag removes it, so a column marked not null without a value
    // set reads as 0 or as empty text.
    static ResultCode set_mark_col(RowContext* context, int number, int flag) {
        Cursor* c = cursor(context);
        if (column_of(*c->table, number) == nullptr) return kIntegrityColumnNotFound;
        c->current[number].null = flag == 1;
        return kOk;
    }
    static long index_of(const Table& table, const std::vector<int64_t>& key) {
        for (size_t i = 0; i < table.rows.size(); ++i) {
            if (key_of(table, table.rows[i]) == key) return static_cast<long>(i);
        }
        return -1;
    }
    // The duplicate check uses the key of the row copy, so its key columns must be set before the
    // call. The row goes before the first one with a greater key: 4 among 1, 3, 5 lands at index
    // 2. The cursor then stands on the new row.
    static ResultCode new_row(RowContext* context) {
        if (const ResultCode code = injected()) return code;
        Cursor* c = cursor(context);
        Table& t = *c->table;
        const std::vector<int64_t> key = key_of(t, c->current);
        if (index_of(t, key) >= 0) return kDuplicateKey;
        journal(&t, Change{Change::kInserted, key, {}});
        size_t at = 0;
        while (at < t.rows.size() && key_of(t, t.rows[at]) < key) ++at;
        t.rows.insert(t.rows.begin() + static_cast<long>(at), c->current);
        c->position = static_cast<long>(at);
        return kOk;
    }
    // Needs a cursor placed on a row by a find, a next or new_row; otherwise it answers
    // kEndOfData. The whole row is replaced by the copy, so columns missing from the copy are
    // lost.
    static ResultCode update_row(RowContext* context) {
        if (const ResultCode code = injected()) return code;
        Cursor* c = cursor(context);
        if (c->position < 0 || c->position >= static_cast<long>(c->table->rows.size())) return kEndOfData;
        const Row before = c->table->rows[static_cast<size_t>(c->position)];
        c->table->rows[static_cast<size_t>(c->position)] = c->current;
        // Recorded under the key of the new content, since that is the row undo will meet in the
        // table.
        journal(c->table, Change{Change::kUpdated, key_of(*c->table, c->current), before});
        return kOk;
    }
    static ResultCode delete_row(RowContext* context) {
        if (const ResultCode code = injected()) return code;
        Cursor* c = cursor(context);
        if (c->position < 0 || c->position >= static_cast<long>(c->table->rows.size())) return kEndOfData;
        // Copied before the erase, because rollback needs both the key and the full content of the
        // row.
        const Row before = c->table->rows[static_cast<size_t>(c->position)];
        c->table->rows.erase(c->table->rows.begin() + c->position);
        // With position 2 deleted, the follower moves to index 2, so the cursor goes to 1 and
        // next_row returns it. Without this step a scan that deletes would skip every row behind a
        // deleted one.
        --c->position;  // the next row follows the deleted one
        journal(c->table, Change{Change::kDeleted, key_of(*c->table, before), before});
        return kOk;
    }

    // ---- Transactions ---------------------------------------------------------------
    struct Change {
        // The row is named by key and not by index, because later inserts and deletes shift the
        // indexes. The former content is empty for an insert, which is undone by removing the row;
        // journal() fills in the table.
        enum Kind { kInserted, kUpdated, kDeleted } kind;
        std::vector<int64_t> key;
        Row before;
        Table* table = nullptr;
    };
    struct Journal {
        std::vector<Change> changes;
        CompletionRecord* record = nullptr;
    };
    static std::map<TransactionHandle, Journal>& journals() {
        static std::map<TransactionHandle, Journal> value;
        return value;
    }
    static std::string& file() {
        static std::string value;
        return value;
    }
    // Without a current server process there is no transaction to attach a write to.
    static TransactionHandle writer() {
        ServerProcess* p = current_server_process();
        return p != nullptr ? static_cast<TransactionHandle>(server_process_field(p, kSpTransaction)) : kNoTransaction;
    }
    static void journal(Table* table, Change change) {
        if (file().empty()) return;
        const TransactionHandle t = writer();
        // Outside an open transaction no change is recorded, since no rollback could come to undo
        // it.
        if (handle_slot(t) == kNoTransactionSlot || tm_check(t) != 0) {
            persist();
            return;
        }
        change.table = table;
        Journal& j = journals()[t];
        // One completion record per transaction is enough: the first write registers it, and the
        // later writes only add to the same journal.
        if (j.record == nullptr) {
            j.record = new CompletionRecord{};
            j.record->callback = &completed;
            j.record->handle = t;
            if (tm_register_completion(j.record) != 0) {
                delete j.record;
                j.record = nullptr;
            }
        }
        j.changes.push_back(std::move(change));
    }
    // Runs from the newest change to the oldest, so each step meets the table as its change left
    // it. If a row was inserted and then updated, the update is taken back first and then the row
    // is removed. The list itself is not altered, which lets persist() undo it for a moment and
    // keep it for a real rollback.
    static void undo(std::vector<Change>& changes) {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            Table& t = *it->table;
            const long at = index_of(t, it->key);
            if (it->kind == Change::kInserted) {
                if (at >= 0) t.rows.erase(t.rows.begin() + at);
            } else if (it->kind == Change::kUpdated) {
                if (at >= 0) t.rows[static_cast<size_t>(at)] = it->before;
            } else {
                // A deleted row returns to its place in key order, as new_row would choose it, so
                // scans see the former sequence.
                size_t place = 0;
                while (place < t.rows.size() && key_of(t, t.rows[place]) < it->key) ++place;
                t.rows.insert(t.rows.begin() + static_cast<long>(place), it->before);
            }
        }
    }
    // Flag 0: the transaction commits; 1: it ended otherwise.
    static ResultCode completed(CompletionRecord* record, int flag) {
        auto it = journals().find(record->handle);
        if (it != journals().end()) {
            if (flag != 0) undo(it->second.changes);
            // The journal must be gone before persist() runs: a journal still present counts as an
            // open transaction, and its committed changes would be left out of the file.
            journals().erase(it);
        }
        // journal() allocated the record for this one call, so it is freed here, also when the
        // journal was cleared in the meantime.
        delete record;
        persist();
        return kOk;
    }
    // Writes the tables without the changes of transactions still open.
    static void persist() {
        if (file().empty()) return;
        // undo() works on the live tables, because the recorded changes point to them, so their
        // present state is set aside first. If one transaction has inserted key 5 and another
        // commits, the file is written without key 5, and the live table has it again afterwards.
        std::map<std::pair<int32_t, int>, Table> saved = tables();
        for (auto& [handle, j] : journals()) undo(j.changes);
        std::ostringstream out;
        for (const auto& [key, table] : tables()) {
            out << "T " << key.first << " " << key.second << "\n";
            for (const Row& row : table.rows) {
                out << "R\n";
                for (const auto& [column, v] : row) {
                    out << "C " << column << " " << v.null << " " << v.number << " " << v.stamp[0] << " " << v.stamp[1]
                        << " " << v.text.size() << " " << v.text << "\n";
                }
            }
        }
        // The undone changes come back for the open transactions.
        for (auto& [key, table] : tables()) table.rows = saved.at(key).rows;
        // The file is written beside the old one and then renamed over it, so a process killed
        // while writing leaves the last complete file for load(). The inner block closes the
        // stream, which flushes it before the rename.
        const std::string temp = file() + ".tmp";
        {
            std::ofstream f(temp, std::ios::trunc);
            f << out.str();
        }
        std::rename(temp.c_str(), file().c_str());
    }

    // SysDatabases (1, 20): by name (column 2) or by id (column 1).
    static ResultCode find_sysdatabase(RowContext* context, const char* name, int32_t* database) {
        // With a name, the id is a pure output; with a null name, the caller must set it first, as
        // it is then what is searched for. A hit also places the cursor, so the columns can be
        // read or the row updated right away.
        Cursor* c = cursor(context);
        for (size_t i = 0; i < c->table->rows.size(); ++i) {
            const Row& row = c->table->rows[i];
            // The count checks come first because at() throws for a column the row does not have.
            const bool match = name != nullptr ? row.count(2) && row.at(2).text == name
                                               : row.count(1) && row.at(1).number == *database;
            if (!match) continue;
            c->current = row;
            c->position = static_cast<long>(i);
            if (row.count(1)) *database = static_cast<int32_t>(row.at(1).number);
            return kOk;
        }
        return kUnknownDatabase;
    }
    // Works on the table directly, without a context or cursor, so it disturbs no scan. Name and
    // path are cut to their buffers, and a column missing from the row gives an empty string.
    static ResultCode find_database(char* name, size_t name_size, char* path, size_t path_size, int32_t* database) {
        auto it = tables().find({1, 20});
        if (it == tables().end()) return kUnknownDatabase;
        for (const Row& row : it->second.rows) {
            if (!row.count(1) || row.at(1).number != *database) continue;
            std::snprintf(name, name_size, "%s", row.count(2) ? row.at(2).text.c_str() : "");
            std::snprintf(path, path_size, "%s", row.count(5) ? row.at(5).text.c_str() : "");
            return kOk;
        }
        return kUnknownDatabase;
    }

    // As a member it is built before the constructor's body and destroyed after the destructor's,
    // so the static state is cleared while this object still exists.
    ScopedDictionary scope_{services_record()};
};

}  // namespace qx::test
