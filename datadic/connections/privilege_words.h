// PrivilegeWord bits, command privilege words and the PrivilegeList as it is held
// and travels, with bounded readers.
//
// 1. A list stays in the form it travels in (little-endian; a record's column list at
//    an offset from the list's start, 0 for none) in every holder. Nothing follows a
//    stored address: every field is read through `PrivilegeListView`, which answers
//    zeros outside the list.
// 2. A column list holds at most 255 entries (kMaxColumnEntries).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/byte_order.h"

namespace qx::dd {

// Object privileges.
inline constexpr uint32_t kPrivSelect = 0x100000;
inline constexpr uint32_t kPrivInsert = 0x200000;
inline constexpr uint32_t kPrivUpdate = 0x400000;
inline constexpr uint32_t kPrivDelete = 0x800000;
inline constexpr uint32_t kPrivReferences = 0x1000000;
inline constexpr uint32_t kPrivExecute = 0x2000000;
inline constexpr uint32_t kObjectPrivileges = 0x3F00000;
inline constexpr int kGrantShift = 6;
inline constexpr uint32_t grant_option(uint32_t privileges) { return privileges << kGrantShift; }
inline constexpr uint32_t kGrantOptions = grant_option(kObjectPrivileges);  // 0xFC000000
// What a column entry may hold.
inline constexpr uint32_t kColumnPrivileges =
    kPrivSelect | kPrivInsert | kPrivUpdate | grant_option(kPrivSelect | kPrivInsert | kPrivUpdate);

// Command privileges: byte 1 administrator, byte 2 DBA, byte 3 resource; -1 all.
inline constexpr uint32_t kSaPrivilege = 0x00000100u;
inline constexpr uint32_t kDbaPrivilege = 0x00010000u;
inline constexpr uint32_t kResourcePrivilege = 0x01000000u;
inline constexpr uint32_t kAllPrivileges = 0xFFFFFFFFu;
inline constexpr uint32_t kSaByte = 0x0000FF00u;
inline constexpr uint32_t kDbaByte = 0x00FF0000u;

// Kinds the dictionary does not hold but privileges name.
inline constexpr uint32_t kKindTrigger = 256;
inline constexpr uint32_t kKindProcedure = 512;

// The index in the ObjectType texts ("Tab" 0, "View" 1, "Dom" 2, "Def" 3, "Rule" 4,
// "Key" 5, "Ind" 6, "Var" 7, "Trig" 8, "Proc" 9) of the kind's lowest bit; -1 for none.
int object_type_index(uint32_t kind);
// The ObjectType text of a kind (its lowest bit), "" for none.
const char* object_type_text(uint32_t kind);
// The kind of an ObjectType text ("Tab", "View", ..., "Proc"), 0 for none.
uint32_t object_type_of_text(const char* text);

// PrivilegeList layout.
inline constexpr size_t kListHeader = 4;       // u16 count, 2 spare
inline constexpr size_t kListEntrySize = 12;   // ObjectWord, PrivilegeWord, column list offset
inline constexpr size_t kColumnEntrySize = 8;  // i16 column, 2 spare, PrivilegeWord
inline constexpr size_t kMaxColumnEntries = 255;

// Invariant 1: a bounded view of a list of `length` bytes.
struct PrivilegeListView {
    const uint8_t* bytes = nullptr;
    size_t length = 0;

    uint32_t u32(size_t at) const { return at <= length && length - at >= 4 ? load_le32(bytes + at) : 0; }
    uint16_t u16(size_t at) const { return at <= length && length - at >= 2 ? load_le16(bytes + at) : 0; }
    size_t count() const { return u16(0); }
    size_t entry(size_t i) const { return kListHeader + kListEntrySize * i; }
    uint32_t object(size_t i) const { return u32(entry(i)); }
    uint32_t bits(size_t i) const { return u32(entry(i) + 4); }
    // The offset of entry i's column list, 0 for none.
    size_t columns(size_t i) const { return u32(entry(i) + 8); }
    size_t column_count(size_t list) const {
        size_t n = list == 0 ? 0 : u16(list);
        return n > kMaxColumnEntries ? kMaxColumnEntries : n;
    }
    int16_t column_number(size_t list, size_t k) const {
        return static_cast<int16_t>(u16(list + kListHeader + kColumnEntrySize * k));
    }
    uint32_t column_bits(size_t list, size_t k) const {
        return u32(list + kListHeader + kColumnEntrySize * k + 4);
    }
    // The index of the object's entry (linear search), or -1.
    long find(uint32_t object_word) const {
        const size_t n = count();
        for (size_t i = 0; i < n && entry(i) + kListEntrySize <= length; ++i) {
            if (object(i) == object_word) return static_cast<long>(i);
        }
        return -1;
    }
};

}  // namespace qx::dd
