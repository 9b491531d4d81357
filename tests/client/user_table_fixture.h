// A session of the call-level API over "mem" beside a user database "Sales" whose
// tables the test defines (CREATE TABLE sent by "system") and fills with rows written
// through the storage layer (IsNew), so that SELECTs typed into the session read them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/access/system_rows.h"
#include "datadic/memory/dictionary_layout.h"
#include "isam/rows/row_operations.h"
#include "tests/client/session_fixture.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/user_database_fixture.h"
#include "values/packed_decimal.h"
#include "values/row_layout.h"
#include "values/text_number.h"

namespace qx::test {

// A stored value: NULL, an integer (INTEGER, SMALLINT), a real (REAL, DECIMAL at its
// scale) or a text (VARCHAR, CHAR).
struct Value {
    bool null = true;
    int64_t number = 0;
    double real = 0;
    std::string text;
};
inline Value int_value(int64_t v) {
    Value out;
    out.null = false;
    out.number = v;
    return out;
}
inline Value real_value(double v) {
    Value out;
    out.null = false;
    out.real = v;
    return out;
}
inline Value text_value(std::string v) {
    Value out;
    out.null = false;
    out.text = std::move(v);
    return out;
}

class UserTableSession : public SessionOver<UserDatabaseTest> {
  protected:
    void SetUp() override {
        SessionOver<UserDatabaseTest>::SetUp();
        if (HasFatalFailure()) return;
        make_sales();
        if (HasFatalFailure()) return;
        // Its SysDatabases row, which OPEN DATABASE looks the name up in.
        ASSERT_EQ(as_server_statement([] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_sysdatabases(5, &error);
                      if (a == nullptr) return error;
                      error = dd::new_sysdatabase(a, kSales, "Sales", true, 0, "system");
                      dd::exit_sysdatabases(a);
                      return error;
                  }),
                  0);
        system_ = &system_client();
        open_database(*system_, "Sales", kSales);
    }

    // CREATE TABLE in Sales as "system"; the table's id (0 when refused).
    int32_t define(const char* name, const std::vector<Def>& columns) {
        std::vector<uint8_t> image = create_table(kSales, name, columns);
        store_le32(image.data() + statement_header::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        EXPECT_TRUE(system_->request(image));
        EXPECT_EQ(whole_error(*system_), 0) << name;
        return whole_error(*system_) == 0 ? static_cast<int32_t>(load_le32(system_->answer.data() + 24)) : 0;
    }

    // Rows written into the table's files; each row one value per column.
    static void fill(int32_t table, const std::vector<std::vector<Value>>& rows) {
        ASSERT_EQ(as_server_statement([&] {
                      const void* description = nullptr;
                      Result32 code = dd::describe_dictionary_table(
                          kSales, dic::object_word(dic::kKindTable, static_cast<uint32_t>(table)), &description);
                      std::vector<RowColumn> columns(code == 0 ? dd::dictionary_column_count(description) : 0);
                      for (size_t i = 0; i < columns.size(); ++i)
                          if (dd::dictionary_row_column(description, static_cast<int>(i), &columns[i]) != 1)
                              code = make_result(kQueryStructureBad);
                      IsamTable* t = nullptr;
                      if (code == 0) code = dd::open_table(&t, kSales, table, 5);
                      if (code != 0) return code;
                      std::vector<uint8_t> row(t->record_length);
                      for (const std::vector<Value>& values : rows) {
                          std::fill(row.begin(), row.end(), 0);
                          for (size_t i = 0; i < columns.size() && i < values.size(); ++i)
                              put_value(row.data(), columns[i], values[i]);
                          if (IsNew(t, row.data()) != 1) code = make_result(kBadRecordHeader);
                      }
                      dd::close_table(kSales, table);
                      return code;
                  }),
                  0);
    }

    TestClient* system_ = nullptr;

  private:
    static void put_value(uint8_t* row, const RowColumn& c, const Value& v) {
        uint8_t* at = row + c.value_offset;
        const uint32_t length = type_length(c.type);
        row[c.indicator_offset] = v.null ? 1 : 0;
        if (v.null) {
            std::memset(at, 1, length);
            return;
        }
        switch (type_code(c.type)) {
            case kTypeVarchar: {
                const size_t n = std::min<size_t>(v.text.size(), length - 2);
                store_le16(at, static_cast<uint16_t>(n));
                std::memcpy(at + 2, v.text.data(), n);
                break;
            }
            case kTypeChar:
                // as an INSERT stores it: the trailing blanks zero bytes
                std::memset(at, 0, length);
                std::memcpy(at, v.text.data(), std::min<size_t>(length, v.text.size()));
                trailing_space_to_zero(length, reinterpret_cast<char*>(at));
                break;
            case kTypeReal: std::memcpy(at, &v.real, sizeof v.real); break;
            case kTypeDecimal: {
                uint32_t size = length;
                real_to_dec(&size, static_cast<int32_t>(type_scale(c.type)), at, sizeof v.real, 0, &v.real);
                break;
            }
            default:
                if (length == 2) store_le16(at, static_cast<uint16_t>(v.number));
                else store_le32(at, static_cast<uint32_t>(v.number));
        }
    }
};

}  // namespace qx::test
