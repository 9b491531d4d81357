// Conversion tables: 256-entry maps between two single-byte character sets, or from
// one to UTF-16, built once by converting every byte and shared by reference count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/unicode/charset_map.h"

namespace qx {

struct ConversionTable {
    ConversionTable* next;
    ConversionTable* previous;
    int32_t references;
    char first_name[64];
    char second_name[64];  // empty for a table to UTF-16
    union {
        struct {
            uint8_t forward[256];   // first set to second
            uint8_t backward[256];  // second to first
        } maps;
        uint16_t units[256];  // a table to UTF-16: the unit of each byte
    };
};

// The list of tables, newest first.
extern ConversionTable* tables;

ConversionTable* GetConversionTable(CharsetMap* from, CharsetMap* to, int16_t* error,
                                    char* error_name, size_t error_name_size);
ConversionTable* GetToUniConvTable(CharsetMap* handle, int16_t* error, char* error_name,
                                   size_t error_name_size);
ConversionTable* ReferenceConversionTable(ConversionTable* table);
void ReleaseConversionTable(ConversionTable* table);
void ConvertTo(const ConversionTable* table, uint8_t* bytes, size_t count);
void ConvertFrom(const ConversionTable* table, uint8_t* bytes, size_t count);
uint16_t ConvertToUni(const ConversionTable* table, uint8_t byte);

}  // namespace qx
