/*
 * Builds lookup tables that replace character set conversion by one array access per byte. The two
 * Get functions turn the handles into names, search the shared list for that pair and either add a
 * reference or fill a new table by converting the bytes 1 to 255 singly. A failed conversion takes
 * the unfinished table out of the list again and reports the error. Each table obtained must be
 * given back once with ReleaseConversionTable, and the last release frees it.
 */
#include "values/unicode/conversion_table.h"

#include <cstdio>
#include <cstring>

#include "common/memory/server_memory.h"

namespace qx {

ConversionTable* tables = nullptr;

namespace {

// The order of the names matters: a table from A to B is not found for B to A. An empty second
// name finds a table to UTF-16.
ConversionTable* find_table(const char* first, const char* second) {
    for (ConversionTable* t = tables; t != nullptr; t = t->next)
        if (std::strcmp(t->first_name, first) == 0 && std::strcmp(t->second_name, second) == 0)
            return t;
    return nullptr;
}

void unlink_table(ConversionTable* t) {
    // Without a previous entry the table is the head, so the list's start moves on.
    if (t->previous != nullptr)
        t->previous->next = t->next;
    else
        tables = t->next;
    if (t->next != nullptr) t->next->previous = t->previous;
}

// The table enters the list before its maps are filled, so a caller that fails to fill it must
// unlink and free it. The one reference belongs to the caller.
ConversionTable* new_table(const char* first, const char* second) {
    auto* t = static_cast<ConversionTable*>(sql_calloc(1, sizeof(ConversionTable)));
    if (t == nullptr) return nullptr;
    std::snprintf(t->first_name, sizeof t->first_name, "%s", first);
    std::snprintf(t->second_name, sizeof t->second_name, "%s", second);
    t->references = 1;
    t->next = tables;
    if (tables != nullptr) tables->previous = t;
    tables = t;
    return t;
}

// Returns null so that callers can report and leave in one statement; both outputs are optional.
ConversionTable* report(int16_t code, const char* name, int16_t* error, char* error_name,
                        size_t size) {
    if (error != nullptr) *error = code;
    if (error_name != nullptr && size > 0) std::snprintf(error_name, size, "%s", name);
    return nullptr;
}

ConversionTable* report_module_error(int16_t* error, char* error_name, size_t size) {
    char name[32];
    const int16_t code = Uni_Error(name, sizeof name);
    return report(code, name, error, error_name, size);
}

}  // namespace

ConversionTable* GetConversionTable(CharsetMap* from, CharsetMap* to, int16_t* error,
                                    char* error_name, size_t error_name_size) {
    char first[32];
    char second[32];
    if (Uni_CharsetName(from, first, sizeof first) != 0 ||
        Uni_CharsetName(to, second, sizeof second) != 0)
        return report_module_error(error, error_name, error_name_size);
    if (ConversionTable* t = find_table(first, second)) return ReferenceConversionTable(t);
    ConversionTable* t = new_table(first, second);
    if (t == nullptr) return report(kOutOfMemory, "", error, error_name, error_name_size);
    // Byte 0 maps to 0 without a conversion, and the loops start at 1.
    t->maps.forward[0] = 0;
    t->maps.backward[0] = 0;
    for (int b = 1; b < 256; ++b) {
        uint8_t f = static_cast<uint8_t>(b);
        uint8_t r = static_cast<uint8_t>(b);
        // Each byte is converted in place in its own copy, once in each direction. If 0xE9 of the
        // first set is 0x82 in the second, forward[0xE9] is 0x82 and backward[0x82] is 0xE9.
        if (Charset_2_Charset(&f, 1, from, to) < 0 || Charset_2_Charset(&r, 1, to, from) < 0) {
            unlink_table(t);
            sql_free(t);
            return report_module_error(error, error_name, error_name_size);
        }
        t->maps.forward[b] = f;
        t->maps.backward[b] = r;
    }
    return t;
}

ConversionTable* GetToUniConvTable(CharsetMap* handle, int16_t* error, char* error_name,
                                   size_t error_name_size) {
    char name[32];
    if (Uni_CharsetName(handle, name, sizeof name) != 0)
        return report_module_error(error, error_name, error_name_size);
    // The empty second name marks a table whose union holds units, not byte maps.
    if (ConversionTable* t = find_table(name, "")) return ReferenceConversionTable(t);
    ConversionTable* t = new_table(name, "");
    if (t == nullptr) return report(kOutOfMemory, "", error, error_name, error_name_size);
    t->units[0] = 0;
    for (int b = 1; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        uint16_t unit = 0;
        if (Charset_2_UniCharset(&byte, 1, handle, &unit) < 0) {
            unlink_table(t);
            sql_free(t);
            return report_module_error(error, error_name, error_name_size);
        }
        t->units[b] = unit;
    }
    return t;
}

ConversionTable* ReferenceConversionTable(ConversionTable* table) {
    // Null passes through unchanged.
    if (table != nullptr) ++table->references;
    return table;
}

void ReleaseConversionTable(ConversionTable* table) {
    if (table == nullptr) return;
    if (--table->references > 0) return;
    unlink_table(table);
    sql_free(table);
}

// Converts in place. The table must come from GetConversionTable, as one to UTF-16 keeps units in
// the same storage.
void ConvertTo(const ConversionTable* table, uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = table->maps.forward[bytes[i]];
}

void ConvertFrom(const ConversionTable* table, uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = table->maps.backward[bytes[i]];
}

// Needs a table from GetToUniConvTable; any byte is a valid index into its 256 units.
uint16_t ConvertToUni(const ConversionTable* table, uint8_t byte) {
    return table->units[byte];
}

}  // namespace qx
