// An in-memory dictionary for the tests: system tables with typed columns, keys of
// index 0, scans in key order, and new, update and delete of rows, registered as the
// transaction system's row access. Later tests build the tables their code reads.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "trans/hooks/dictionary_services.h"

namespace qx::test {

enum class ColumnType { kInt, kText, kTime };

struct FakeColumn {
    int number;
    ColumnType type;
    int size;  // bytes of an integer (1, 2, 4) or of a text
};

class FakeDictionary {
  public:
    struct Value {
        bool null = true;
        int64_t number = 0;
        std::string text;
        uint32_t stamp[2] = {0, 0};
    };
    using Row = std::map<int, Value>;
    struct Table {
        std::vector<FakeColumn> columns;
        std::vector<int> key_columns;  // index 0: these columns, as 32-bit key values
        std::vector<Row> rows;         // kept in key order
    };

    FakeDictionary() {
        tables().clear();
        write_failure() = {0, 0};
        DictionaryServices services;
        services.init_table = init_table;
        services.exit_table = exit_table;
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
        services.clear_row = [](RowContext* c) { cursor(c)->current.clear(); };
        services.lock_row = [](RowContext*) -> ResultCode { return kOk; };
        services.update_row = update_row;
        services.new_row = new_row;
        services.delete_row = delete_row;
        register_dictionary(services);
    }
    ~FakeDictionary() {
        unregister_dictionary();
        tables().clear();
    }
    FakeDictionary(const FakeDictionary&) = delete;
    FakeDictionary& operator=(const FakeDictionary&) = delete;

    void add_table(int32_t database, int table, std::vector<FakeColumn> columns, std::vector<int> key_columns) {
        tables()[{database, table}] = Table{std::move(columns), std::move(key_columns), {}};
    }
    Table& table(int32_t database, int number) { return tables().at({database, number}); }
    // The next `count` row writes (new, update, delete) fail with the code.
    static void fail_writes(ResultCode code, int count) {
        write_failure() = {code, count};
    }

  private:
    struct Cursor {
        Table* table;
        Row current;
        long position = -1;  // row of the last find or next; -1 before the first
    };
    static std::pair<ResultCode, int>& write_failure() {
        static std::pair<ResultCode, int> value{0, 0};
        return value;
    }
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
        delete cursor(context);
        delete context;
    }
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
    static int next_row(RowContext* context, ResultCode* error) {
        *error = kOk;
        Cursor* c = cursor(context);
        if (c->position + 1 >= static_cast<long>(c->table->rows.size())) return 0;
        c->current = c->table->rows[static_cast<size_t>(++c->position)];
        return 1;
    }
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
    static int set_int_col(RowContext* context, int number, int32_t v) {
        Cursor* c = cursor(context);
        const FakeColumn* column = column_of(*c->table, number);
        if (column == nullptr || column->type != ColumnType::kInt) return 0;
        Value& value = c->current[number];
        value.null = false;
        value.number = column->size == 1 ? static_cast<int8_t>(v) : column->size == 2 ? static_cast<int16_t>(v) : v;
        return 1;
    }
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
    static ResultCode new_row(RowContext* context) {
        if (const ResultCode code = injected()) return code;
        Cursor* c = cursor(context);
        Table& t = *c->table;
        const std::vector<int64_t> key = key_of(t, c->current);
        if (index_of(t, key) >= 0) return kDuplicateKey;
        size_t at = 0;
        while (at < t.rows.size() && key_of(t, t.rows[at]) < key) ++at;
        t.rows.insert(t.rows.begin() + static_cast<long>(at), c->current);
        c->position = static_cast<long>(at);
        return kOk;
    }
    static ResultCode update_row(RowContext* context) {
        if (const ResultCode code = injected()) return code;
        Cursor* c = cursor(context);
        if (c->position < 0 || c->position >= static_cast<long>(c->table->rows.size())) return kEndOfData;
        c->table->rows[static_cast<size_t>(c->position)] = c->current;
        return kOk;
    }
    static ResultCode delete_row(RowContext* context) {
        if (const ResultCode code = injected()) return code;
        Cursor* c = cursor(context);
        if (c->position < 0 || c->position >= static_cast<long>(c->table->rows.size())) return kEndOfData;
        c->table->rows.erase(c->table->rows.begin() + c->position);
        --c->position;  // the next row follows the deleted one
        return kOk;
    }
};

}  // namespace qx::test
