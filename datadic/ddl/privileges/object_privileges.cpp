/*
 * Works out what a user may do in a database and packs it as a PrivilegeList. build_privilege_list
 * gathers the grantee ids, scans SysPrivileges and then SysColumnPrivs into a ListBuild, sorts the
 * records made by each scan and writes one block of bytes; dd_load_object_priv puts that block at
 * the end of an answer. user_command_word is separate and derives only the DBA and resource bits
 * from users and memberships. The functions share the accessors in PrivilegeTables, each with its
 * own position and row buffer, so a row is used up before its accessor moves on.
 */
#include "datadic/ddl/privileges/object_privileges.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::dd {
namespace {

constexpr size_t kRecordGrowth = 50;

// In-memory form only: write_list stores the fields one by one, so neither padding nor host byte
// order reaches the list.
struct ColumnEntry {
    int16_t column;
    uint32_t bits;
};

struct ColumnList {
    uint16_t count;
    ColumnEntry entries[kMaxColumnEntries];
};

// `columns` stays null until a column row of the object is met; the list belongs to the ListBuild
// that holds the record.
struct ObjectRecord {
    uint32_t object;
    uint32_t bits;
    ColumnList* columns;
};

// Invariant 4: everything the build holds, freed by its destructor.
struct ListBuild {
    ObjectRecord* records = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    // An index, not a pointer, because the array may move when it grows. SIZE_MAX fails the range
    // test in record() and so means nothing is cached.
    size_t last = SIZE_MAX;  // the one-entry cache
    int32_t* grantees = nullptr;
    size_t grantee_count = 0;
    size_t grantee_capacity = 0;

    // Column lists go first, since their pointers are stored in the records array. The loop stops
    // at `count` because slots beyond it were never filled in.
    ~ListBuild() {
        for (size_t i = 0; i < count; ++i) dic_memory_free(records[i].columns);
        dic_memory_free(records);
        dic_memory_free(grantees);
    }

    // Adding an id twice is harmless and keeps one entry; false means only that memory ran out.
    bool add_grantee(int32_t id) {
        for (size_t i = 0; i < grantee_count; ++i) {
            if (grantees[i] == id) return true;
        }
        if (grantee_count == grantee_capacity) {
            const size_t capacity = grantee_capacity + 16;
            auto* grown = static_cast<int32_t*>(dic_memory_realloc(grantees, sizeof(int32_t) * capacity));
            if (grown == nullptr) return false;
            // The member is replaced only after success, so on failure the destructor still has
            // the old array to free.
            grantees = grown;
            grantee_capacity = capacity;
        }
        grantees[grantee_count++] = id;
        return true;
    }
    bool is_grantee(int32_t id) const {
        for (size_t i = 0; i < grantee_count; ++i) {
            if (grantees[i] == id) return true;
        }
        return false;
    }

    // The object's record, made when new; null without memory.
    ObjectRecord* record(uint32_t object) {
        // Consecutive rows on the same object skip the linear search.
        if (last < count && records[last].object == object) return &records[last];
        for (size_t i = 0; i < count; ++i) {
            if (records[i].object == object) {
                last = i;
                return &records[i];
            }
        }
        if (count == capacity) {
            const size_t grown_capacity = capacity + kRecordGrowth;
            auto* grown = static_cast<ObjectRecord*>(dic_memory_realloc(records, sizeof(ObjectRecord) * grown_capacity));
            if (grown == nullptr) return nullptr;
            records = grown;
            capacity = grown_capacity;
        }
        // The grown memory is not initialised; add_column and the destructor both rely on
        // `columns` starting as null.
        records[count] = ObjectRecord{object, 0, nullptr};
        last = count;
        // The pointer holds only until the next record is made or the array is sorted, since
        // either can move the records.
        return &records[count++];
    }
};

// Keeps the primary code of the underlying error as the second part of the result; its own
// secondary code is dropped.
Result32 read_error(Result32 error) {
    return make_result(kPrivilegeReadError, result_primary(error));
}

// Invariant 1.
Result32 fill_ID_list(PrivilegeTables* tables, const char* login_name, int32_t user_id, ListBuild* build) {
    // A row found by name overrides the id passed in. A null or empty name, or one without a row,
    // leaves that id in use.
    if (login_name != nullptr && login_name[0] != '\0') {
        UserRow row;
        Result32 code = 0;
        if (find_user(tables->users, login_name, false, &row, &code)) user_id = row.id;
        // Checked apart from the return value, because find_user gives false both for a missing
        // row and for a failed read.
        if (code != 0) return read_error(code);
    }
    if (!build->add_grantee(user_id) || !build->add_grantee(kPublicGroupId)) return make_result(kDictionaryNoMemory);
    Result32 error = 0;
    // Starts at the first membership of the user and stops when the member id changes, so it
    // depends on the rows coming in member order. `found` is tested first, so the buffer is not
    // read when there is no row.
    for (int found = find_row(tables->members, 0, &user_id, &error);
         found == 1 && member_of_row(tables->members) == user_id; found = next_row(tables->members, &error)) {
        if (!build->add_grantee(group_of_row(tables->members))) return make_result(kDictionaryNoMemory);
    }
    return error != 0 ? read_error(error) : 0;
}

Result32 read_object_rows(PrivilegeTables* tables, ListBuild* build) {
    Result32 error = 0;
    for (int found = first_row(tables->privileges, &error); found == 1;
         found = next_row(tables->privileges, &error)) {
        PrivilegeRow row;
        read_privilege_row(tables->privileges, PrivilegeTable::Object, &row);
        if (!build->is_grantee(row.grantee)) continue;
        ObjectRecord* record = build->record(row.object);
        if (record == nullptr) return make_result(kDictionaryNoMemory);
        // Rights only accumulate: SELECT from the user's own row and UPDATE from a group's row on
        // the same object give one record with both bits.
        record->bits |= row.bits;
    }
    return error != 0 ? read_error(error) : 0;
}

// Invariant 2: entries in column order, the first 255 kept.
bool add_column(ObjectRecord* record, int16_t column, uint32_t bits) {
    if (record->columns == nullptr) {
        record->columns = static_cast<ColumnList*>(dic_memory_alloc(sizeof(ColumnList)));
        if (record->columns == nullptr) return false;
        record->columns->count = 0;
    }
    ColumnList* list = record->columns;
    uint16_t at = 0;
    while (at < list->count && list->entries[at].column < column) ++at;
    if (at < list->count && list->entries[at].column == column) {
        list->entries[at].bits |= bits;
        return true;
    }
    // The list is full and the column sorts after all its entries. Leaving it out counts as
    // success, because false is kept for lack of memory.
    if (at == kMaxColumnEntries) return true;
    // In a full list the highest column gives way: with 255 entries and `at` 10, `kept` is 254,
    // 244 entries move up and the count is 255 again. With 3 entries and `at` 1, 2 entries move
    // and the count becomes 4. The lowest column numbers therefore stay, whatever order the rows
    // arrive in.
    const uint16_t kept = list->count < kMaxColumnEntries ? list->count : static_cast<uint16_t>(kMaxColumnEntries - 1);
    std::memmove(&list->entries[at + 1], &list->entries[at], sizeof(ColumnEntry) * (kept - at));
    list->entries[at] = ColumnEntry{column, bits};
    list->count = static_cast<uint16_t>(kept + 1);
    return true;
}

// The key order of the privilege tables' objects: type text, then id.
bool key_before(const ObjectRecord& a, const ObjectRecord& b) {
    // Compares the type texts, not the numeric kinds, over at most 4 characters; the id decides
    // between equal texts.
    const int text = std::strncmp(object_type_text(dic::word_kind(a.object)), object_type_text(dic::word_kind(b.object)), 4);
    return text != 0 ? text < 0 : dic::word_id(a.object) < dic::word_id(b.object);
}

// The records made since `first`, in key order: the accessors scan in file order, and
// the tables' key order is the order in which their objects are met.
void key_order(ListBuild* build, size_t first) {
    // Records are moved whole, so each keeps its own column list.
    std::sort(build->records + first, build->records + build->count, key_before);
    // The sort moves records, so the cached index no longer stands for the record it was set on.
    build->last = SIZE_MAX;
}

Result32 read_column_rows(PrivilegeTables* tables, ListBuild* build) {
    Result32 error = 0;
    for (int found = first_row(tables->column_privileges, &error); found == 1;
         found = next_row(tables->column_privileges, &error)) {
        PrivilegeRow row;
        read_privilege_row(tables->column_privileges, PrivilegeTable::Column, &row);
        if (!build->is_grantee(row.grantee)) continue;
        // An object already known from SysPrivileges gets its columns on the existing record; one
        // met here first gets a new record at the end, with object bits 0.
        ObjectRecord* record = build->record(row.object);
        if (record == nullptr || !add_column(record, row.column, row.bits)) return make_result(kDictionaryNoMemory);
    }
    return error != 0 ? read_error(error) : 0;
}

// Invariant 3.
Result32 write_list(const ListBuild& build, PrivilegeListBytes* list) {
    // The record count travels in 16 bits, so a larger build is refused instead of being cut.
    if (build.count > UINT16_MAX) return make_result(kDictionaryNoMemory);
    // The size is computed in full before the one allocation. Two records, one of them with 3
    // columns: 4 + 24 for the records, 4 + 24 for the column list, 56 bytes.
    size_t size = kListHeader + kListEntrySize * build.count;
    for (size_t i = 0; i < build.count; ++i) {
        if (build.records[i].columns != nullptr) size += kListHeader + kColumnEntrySize * build.records[i].columns->count;
    }
    if (size > UINT32_MAX) return make_result(kDictionaryNoMemory);
    auto* bytes = static_cast<uint8_t*>(dic_memory_alloc(size));
    if (bytes == nullptr) return make_result(kDictionaryNoMemory);
    // Bytes not stored below must read as 0, among them the offset of a record without columns. A
    // real offset is at least 16, past the header and one record, so 0 cannot be mistaken for one.
    std::memset(bytes, 0, size);
    store_le16(bytes, static_cast<uint16_t>(build.count));
    size_t at = kListHeader + kListEntrySize * build.count;
    for (size_t i = 0; i < build.count; ++i) {
        const ObjectRecord& r = build.records[i];
        uint8_t* entry = bytes + kListHeader + kListEntrySize * i;
        store_le32(entry, r.object);
        store_le32(entry + 4, r.bits);
        if (r.columns == nullptr) continue;
        // Counted from the start of the list, so the list can be copied behind an answer without
        // adjusting it.
        store_le32(entry + 8, static_cast<uint32_t>(at));
        store_le16(bytes + at, r.columns->count);
        for (uint16_t k = 0; k < r.columns->count; ++k) {
            uint8_t* column = bytes + at + kListHeader + kColumnEntrySize * k;
            store_le16(column, static_cast<uint16_t>(r.columns->entries[k].column));
            store_le32(column + 4, r.columns->entries[k].bits);
        }
        // Must advance by exactly what the size pass added for this record, or later lists would
        // overlap or run past the block.
        at += kListHeader + kColumnEntrySize * r.columns->count;
    }
    list->bytes = bytes;
    list->length = size;
    return 0;
}

}  // namespace

void free_privilege_list(PrivilegeListBytes* list) {
    dic_memory_free(list->bytes);
    *list = PrivilegeListBytes{};
}

Result32 build_privilege_list(PrivilegeTables* tables, const char* login_name, int32_t user_id,
                              PrivilegeListBytes* list) {
    *list = PrivilegeListBytes{};
    ListBuild build;
    Result32 code = fill_ID_list(tables, login_name, user_id, &build);
    if (code == 0) code = read_object_rows(tables, &build);
    // Records below this index come from SysPrivileges. The column scan only appends, so the mark
    // stays right: with 3 objects before and 2 new ones after, the second sort touches records 3
    // and 4 only.
    const size_t from_objects = build.count;
    if (code == 0) key_order(&build, 0);
    if (code == 0) code = read_column_rows(tables, &build);
    if (code == 0) key_order(&build, from_objects);
    if (code == 0) code = write_list(build, list);
    return code;
}

Result32 dd_load_object_priv(AnswerHolder* answer, PrivilegeTables* tables, const char* login_name,
                             int32_t user_id) {
    PrivilegeListBytes list;
    Result32 code = build_privilege_list(tables, login_name, user_id, &list);
    if (code != 0) return code;
    // The answer must already hold the block's header, because the list length is stored into it
    // below.
    const size_t total = answer->length + list.length;
    if (total > UINT32_MAX - kDictionaryBase) {
        free_privilege_list(&list);
        return make_result(kDictionaryNoMemory);
    }
    // The block may move, so the answer takes the new pointer and the caller must go on with
    // `answer->bytes`, not with an earlier copy.
    auto* grown = static_cast<uint8_t*>(dic_memory_realloc(answer->bytes, total));
    if (grown == nullptr) {
        free_privilege_list(&list);
        return make_result(kDictionaryNoMemory);
    }
    std::memcpy(grown + answer->length, list.bytes, list.length);
    store_le32(grown + dic::kHeaderPrivilegeLength, static_cast<uint32_t>(list.length));
    answer->bytes = grown;
    answer->length = total;
    free_privilege_list(&list);
    return 0;
}

Result32 user_command_word(PrivilegeTables* tables, int32_t user_id, uint32_t* word) {
    *word = 0;
    UserRow row;
    Result32 code = 0;
    // A user without a row returns with `code` still 0 and an empty word; a failed read returns
    // its error.
    if (!find_user_by_id(tables->users, user_id, &row, &code)) return code;
    bool resource = row.resource || is_kind(row, kKindDba);
    if (is_kind(row, kKindDba)) *word |= kDbaPrivilege;
    Result32 error = 0;
    // The scan ends at the first group that gives the resource right, and its body is skipped when
    // the user already has it.
    for (int found = find_row(tables->members, 0, &user_id, &error);
         !resource && found == 1 && member_of_row(tables->members) == user_id;
         found = next_row(tables->members, &error)) {
        UserRow group;
        const int32_t group_id = group_of_row(tables->members);
        // find_user_by_id moves the users' position only; the members' scan goes on.
        if (find_user_by_id(tables->users, group_id, &group, &code) && group.resource) resource = true;
        if (code != 0) return code;
    }
    // Passed on as read, without the kPrivilegeReadError wrapping of build_privilege_list. The
    // word may already carry the DBA bit here, so it counts only with result 0.
    if (error != 0) return error;
    if (resource) *word |= kResourcePrivilege;
    return 0;
}

}  // namespace qx::dd
