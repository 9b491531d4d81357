/*
 * Turns a catalogue table number into a pair of files. create_system_table() gets the file names
 * from table_names(), the record length from lay_out_table() and the index from
 * system_key_descriptions(), then passes them to isam_create(). Nothing is kept between calls, and
 * a failure to name the files ends the work before anything is created.
 */
#include "datadic/bootstrap/system_table_files.h"

#include <algorithm>

#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/files/table_files.h"
#include "isam/table/table_ops.h"

namespace qx::dd {
namespace {

constexpr uint32_t kCompositeCode = 21;
constexpr uint8_t kUniqueKey = 0;
constexpr uint8_t kDuplicateKey = 2;
constexpr uint8_t kUniqueComposite = 6;
constexpr uint8_t kDuplicateComposite = 7;
constexpr uint8_t kComponent = 4;
constexpr TypeWord kNullMarkType = make_type_word(kTypeWord, 0, 1);
constexpr uint32_t kCompressAboveLength = 100;
constexpr int kCompressAboveColumns = 20;

}  // namespace

uint16_t data_size_units(uint32_t record_length) {
    // The division drops its remainder: 1024 bytes give 100 + 1 = 101, 100 bytes give 9 + 1 = 10,
    // and long rows stop at 1000.
    return static_cast<uint16_t>(std::clamp<uint32_t>(record_length * 50 / 512 + 1, 10, 1000));
}

int system_key_descriptions(int table, IndexDescription* out) {
    const CatalogueTable* t = catalogue_table(table);
    if (t == nullptr || t->file_name[0] == '\0') return 0;
    // lay_out_table() writes a place for every column without a bound of its own, so this must
    // hold the widest table with files, which has 18 columns.
    ColumnPlace places[40];
    lay_out_table(table, places);
    int parts = 0;
    while (parts < 5 && t->key_columns[parts] != 0) ++parts;
    if (parts == 1) {
        const int c = t->key_columns[0] - 1;
        out[0] = IndexDescription{static_cast<uint16_t>(places[c].value),
                                  static_cast<uint16_t>(type_length(t->columns[c].type)), t->columns[c].type, -1,
                                  nullptr, t->unique_key ? kUniqueKey : kDuplicateKey};
        return 1;
    }
    // Each column of a composite key is its null byte and its value.
    uint32_t key_length = 0;
    for (int i = 0; i < parts; ++i) {
        const int c = t->key_columns[i] - 1;
        // Offsets run on within the key: for SysObjects, a char(4) and a 4-byte integer, the marks
        // stand at 0 and 5, the values at 1 and 6, and the key is 10 bytes long.
        out[1 + 2 * i] = IndexDescription{static_cast<uint16_t>(places[c].null), static_cast<uint16_t>(key_length),
                                          kNullMarkType, -1, nullptr, kComponent};
        out[2 + 2 * i] = IndexDescription{static_cast<uint16_t>(places[c].value),
                                          static_cast<uint16_t>(key_length + 1), t->columns[c].type, -1, nullptr,
                                          kComponent};
        key_length += 1 + type_length(t->columns[c].type);
    }
    // Filled last because key_length is complete just now. The first field counts the components,
    // 4 for two key columns; the returned count adds this entry.
    out[0] = IndexDescription{static_cast<uint16_t>(2 * parts), 0, make_type_word(kCompositeCode, 0, key_length),
                              -1, nullptr, t->unique_key ? kUniqueComposite : kDuplicateComposite};
    return 2 * parts + 1;
}

Result32 create_system_table(int32_t database, int table) {
    FileDescriptorBlock fdb;
    const Result32 described = table_names(database, table, &fdb);
    if (described != 0) return described;
    const CatalogueTable& t = *catalogue_table(table);
    const uint32_t length = lay_out_table(table, nullptr);
    IndexDescription keys[kMaxKeyDescriptions];
    system_key_descriptions(table, keys);
    uint16_t flags = 1;
    if (length > kCompressAboveLength || t.column_count > kCompressAboveColumns) flags |= kTableCompressed;
    const ResultCode code = isam_create(&fdb, data_size_units(length), static_cast<uint16_t>(length), flags, keys,
                                        kIndexSizeUnits, kNodeParameter);
    return code == 0 ? 0 : table_error(table, code);
}

}  // namespace qx::dd
