// Resets the value engine's process-wide state around each test and offers small
// helpers for decimals and formats.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/memory/server_memory.h"
#include "tests/support/temp_install.h"
#include "values/unicode/charset_map.h"
#include "values/conversion_control.h"
#include "values/unicode/conversion_table.h"
#include "values/engine_state.h"
#include "values/packed_decimal.h"

namespace qx::test {

// A server-heap copy of a text, as the format setters expect.
inline char* heap_text(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(sql_malloc(n));
    std::memcpy(p, text, n);
    return p;
}

class ValueEngineTest : public TempInstallTest {
  protected:
    void SetUp() override {
        cc = ConversionControl{};
        set_conversion_control_dflts(&cc);
        ASSERT_EQ(dec_set_format(&cc, 7, heap_text("9,999.9")), 1);
        ASSERT_EQ(money_set_format(&cc, 9, heap_text("$ 9,999.9")), 1);
        calc_error = 0;
        calc_warning = 0;
        cflag = 0;
        mflag = 0;
        Uni_SetCode(0);
    }
    void TearDown() override {
        free_date_format(&cc);
        free_date_month(&cc);
        free_date_day(&cc);
        free_time_format(&cc);
        free_time_ampm(&cc);
        free_datetime_format(&cc);
        free_cc_charset(&cc);
        while (tables != nullptr) ReleaseConversionTable(tables);
        while (Uni_MapTablesList != nullptr) {
            CharsetMap* m = Uni_MapTablesList;
            Uni_MapTablesList = m->next;
            charset_map_free(m);
        }
        cc = ConversionControl{};
    }

    // Sets a format through its setter on a server-heap copy; frees the copy on refusal.
    static int set(int (*setter)(ConversionControl*, uint32_t, char*), const char* text,
                   ConversionControl* record = &cc) {
        char* copy = heap_text(text);
        const int ok = setter(record, static_cast<uint32_t>(std::strlen(text)), copy);
        if (!ok) sql_free(copy);
        return ok;
    }

    // A decimal of n bytes and the given scale parsed from text (must succeed).
    static std::vector<uint8_t> dec(const char* text, uint32_t n, int32_t scale) {
        std::vector<uint8_t> v(n);
        uint32_t length = n;
        const int16_t rc = ascii_to_dec(&length, scale, v.data(),
                                        static_cast<uint32_t>(std::strlen(text)), 0, text);
        EXPECT_GE(rc, 0) << text;
        return v;
    }

    // The decimal printed under the current decimal format.
    static std::string print(const std::vector<uint8_t>& v, int32_t scale) {
        char buffer[4096];
        uint32_t length = sizeof buffer;
        const int16_t rc =
            dec_to_ascii(&length, 0, buffer, static_cast<uint32_t>(v.size()), scale, v.data());
        EXPECT_EQ(rc, 0);
        return std::string(buffer, length);
    }
};

}  // namespace qx::test
