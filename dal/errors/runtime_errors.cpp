/*
 * Records errors in the session and raises them. The raising functions differ in how they prepare
 * their arguments, and all of them end in i_on_runtime_error, many by way of raise_code (secondary
 * code 0) or raise_value (both codes split from one value). There set_runtime_error records first
 * and i_raise_error follows, an order that matters because the raise works on the error the
 * session holds. set_runtime_error can also be called alone, to record without raising.
 */
#include "dal/errors/runtime_errors.h"

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "dal/errors/error_control.h"
#include "dal/process/dal_process.h"
#include "dal/process/error_text_record.h"
#include "dal/process/session_result.h"
#include "dal/vm/statement_operands.h"

namespace qx::vm {

namespace {

// Items of this length or more do not fit a name and also go to the text record.
constexpr size_t kLongItem = 32;

// Looks at no more than 32 bytes, so the item need not end within them: 31 characters are short,
// 32 are long. A null item is not long.
bool is_long(const char* item) {
    return item != nullptr && strnlen(item, kLongItem) >= kLongItem;
}

int raise_code(int32_t code, const char* item1, const char* item2) {
    return i_on_runtime_error(result_primary(code), 0, i_determine_line_nr(), kErrorClassClient,
                              item1, item2, nullptr);
}

int raise_value(int32_t value, int16_t error_class, const char* item, const char* text) {
    return i_on_runtime_error(result_primary(value), result_secondary(value), i_determine_line_nr(),
                              error_class, item, nullptr, text);
}

}  // namespace

void set_runtime_error(int16_t code, int16_t secondary, uint16_t line, int16_t error_class,
                       const char* item1, const char* item2, const char* text) {
    register_error(code, secondary, determine_file_name(), line, error_class, item1, item2);
    // The record receives both items and the text, whichever of them made it necessary.
    if (text != nullptr || is_long(item1) || is_long(item2)) {
        // Without memory the error stands without its text record.
        if (ErrorTextRecord* record = build_error_text_record(item1, item2, text))
            set_error_result(record);
    }
}

int i_on_runtime_error(int16_t code, int16_t secondary, uint16_t line, int16_t error_class,
                       const char* item1, const char* item2, const char* text) {
    set_runtime_error(code, secondary, line, error_class, item1, item2, text);
    // The argument 1 brings in the ERRORCTL switches, so an error may pass and the caller goes on
    // with a result of 0.
    return i_raise_error(1);
}

int i_error(int32_t code) {
    return raise_code(code, nullptr, nullptr);
}

int i_error_with_item(int32_t code, const char* item) {
    return raise_code(code, item, nullptr);
}

int i_error_with_2_items(int32_t code, const char* item1, const char* item2) {
    // With both items null this raises the code without any item.
    if (item1 == nullptr) return raise_code(code, item2, nullptr);
    return raise_code(code, item1, item2);
}

int i_error_with_value(int32_t code, long number) {
    // Room for the longest 64-bit number: 19 digits, a sign and the terminator take 21 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", number);
    return raise_code(code, text, nullptr);
}

int i_error_with_text(int32_t value, int16_t error_class, const char* text) {
    return raise_value(value, error_class, nullptr, text);
}

// The class arrives as an int and is narrowed to 16 bits for the session.
int i_sql_error(int32_t value, int error_class) {
    return raise_value(value, static_cast<int16_t>(error_class), nullptr, nullptr);
}

int i_sql_error_with_item(int32_t value, int16_t error_class, const char* item) {
    return raise_value(value, error_class, item, nullptr);
}

int my_sql_error(int32_t value) {
    return raise_value(value, kErrorClassClient, nullptr, nullptr);
}

int my_sql_error_with_item(int32_t value, const char* item) {
    return raise_value(value, kErrorClassClient, item, nullptr);
}

// For callers that know the line themselves, unlike the other members that split a value, which
// use the current one.
int i_runtime_error(int32_t value, uint16_t line, int16_t error_class, const char* item1,
                    const char* item2) {
    return i_on_runtime_error(result_primary(value), result_secondary(value),
                              line != 0 ? line : i_determine_line_nr(), error_class, item1, item2,
                              nullptr);
}

// Takes codes that are already split and passes them on unchanged.
int i_report_runtime_error(int16_t code, int16_t secondary, int16_t error_class, const char* item1,
                           const char* item2, const char* text) {
    return i_on_runtime_error(code, secondary, i_determine_line_nr(), error_class, item1, item2,
                              text);
}

}  // namespace qx::vm
