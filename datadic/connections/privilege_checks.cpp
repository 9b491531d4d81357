/*
 * Decides whether an open database's user may do something to an object, and converts between
 * object kinds and their short texts. Checks first settle whether the object exists, then creator
 * and DBA rights, and only then read the entry's privilege list, object bits before column bits.
 * Refusals carry the first missing privilege.
 */
#include "datadic/connections/privilege_checks.h"

#include <cstring>

#include "datadic/connections/dictionary_lookups.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {
namespace {

struct MissingCode {
    uint32_t bits;
    int16_t code;
};

// The order decides which code is reported when several privileges are missing. The EXECUTE row
// gives 0 like an empty result, but it also ends the search before the grant options.
constexpr MissingCode kMissing[] = {
    {kPrivSelect, kSelectPrivilegeRequired},
    {kPrivInsert, kInsertPrivilegeRequired},
    {kPrivUpdate, kUpdatePrivilegeRequired},
    {kPrivDelete, kDeletePrivilegeRequired},
    {kPrivReferences, kReferencePrivilegeRequired},
    {kPrivExecute, 0},
    {kGrantOptions, kGrantPrivilegeRequired},
};

Result32 refused(ResultCode code, uint32_t wanted, uint32_t held) {
    return make_result(code, missing_priv(wanted, held));
}

// Asking for nothing is always granted: with wanted 0 the test is 0 == 0.
bool holds(uint32_t held, uint32_t wanted) { return (held & wanted) == wanted; }

}  // namespace

int16_t missing_priv(uint32_t wanted, uint32_t held) {
    // With SELECT and UPDATE wanted and SELECT held, only UPDATE remains, so its code is returned.
    const uint32_t missing = wanted & ~held;
    for (const MissingCode& m : kMissing) {
        if (missing & m.bits) return m.code;
    }
    return 0;
}

PrivilegeListView privilege_list_of(const OpenDatabaseEntry* entry) {
    return PrivilegeListView{entry->privilege_list, entry->privilege_list != nullptr ? entry->privilege_length : 0};
}

// The object word packs kind and id. An entry without a slot has no dictionary, so the object
// counts as not found.
bool created_by_user(const OpenDatabaseEntry* entry, uint32_t object_word, bool* found) {
    MemoryDictionary* d = entry->slot != nullptr ? entry_dictionary(entry) : nullptr;
    const DicAddress object = d == nullptr ? 0 : find_obj_by_ID(d, dic::word_kind(object_word), dic::word_id(object_word));
    *found = object != 0;
    return object != 0 && static_cast<int32_t>(dic_field32(d, object, dic::kObjCreator)) == entry->user_id;
}

Result32 dd_check_access(const OpenDatabaseEntry* entry, uint32_t object_word, int16_t column,
                         uint32_t* wanted) {
    const uint32_t asked = *wanted;
    if (entry == nullptr) return refused(kObjectPrivilegeViolation, asked, 0);
    bool found = false;
    const bool creator = created_by_user(entry, object_word, &found);
    if (!found) return refused(kObjectPrivilegeViolation, asked, 0);
    if (creator || (entry->privileges & kDbaByte) != 0) {
        if (asked == 0) *wanted = kAllPrivileges;
        return 0;
    }
    const PrivilegeListView list = privilege_list_of(entry);
    // When only the bits are asked for, an empty list is refused, while a list without the object
    // succeeds and leaves *wanted at 0.
    if (list.length == 0) return refused(kObjectPrivilegeViolation, asked, 0);
    const long at = list.find(object_word);
    if (at < 0) return asked == 0 ? 0 : refused(kObjectPrivilegeViolation, asked, 0);
    const auto i = static_cast<size_t>(at);
    uint32_t held = list.bits(i);
    // Always true for asked 0, so the column search below runs only for a real request.
    if (holds(held, asked)) {
        if (asked == 0) *wanted = held;
        return 0;
    }
    const size_t columns = list.columns(i);
    if (column != 0 && columns != 0) {
        // Set once some column entry holds everything asked, which turns the refusal into the
        // column code. With UPDATE asked on column 3, column 2 holding UPDATE and column 3 only
        // SELECT, the answer is the column code with SELECT as held. If no column held UPDATE, it
        // would be the object code.
        bool noted = false;
        for (size_t k = 0; k < list.column_count(columns); ++k) {
            const uint32_t bits = list.column_bits(columns, k);
            const bool all = holds(bits, asked);
            if (list.column_number(columns, k) == column) {
                if (all) return 0;
                held = bits;
                if (noted) return refused(kColumnPrivilegeViolation, asked, held);
            }
            if (all) noted = true;
        }
        if (noted) return refused(kColumnPrivilegeViolation, asked, held);
    }
    return refused(kObjectPrivilegeViolation, asked, held);
}

void dd_any_access(const OpenDatabaseEntry* entry, uint32_t object_word, int* has_all,
                   uint32_t* privileges) {
    *has_all = 0;
    *privileges = 0;
    if (entry == nullptr) return;
    bool found = false;
    const bool creator = created_by_user(entry, object_word, &found);
    if (!found) return;
    if (creator || (entry->privileges & kDbaByte) != 0) {
        *has_all = 1;
        *privileges = kAllPrivileges;
        return;
    }
    const PrivilegeListView list = privilege_list_of(entry);
    const long at = list.find(object_word);
    if (at < 0) return;
    const auto i = static_cast<size_t>(at);
    *privileges = list.bits(i);
    if (*privileges == kAllPrivileges) return;
    const size_t columns = list.columns(i);
    // Joins the bits of all columns, so a bit in the result may hold for a single column only;
    // dd_check_access decides for a given one.
    for (size_t k = 0; k < list.column_count(columns); ++k) *privileges |= list.column_bits(columns, k);
}

ResultCode dd_command_privileges(const OpenDatabaseEntry* entry, uint8_t privileges[4]) {
    store_le32(privileges, entry != nullptr ? entry->privileges : 0);
    return 0;
}

namespace {

// The position is the bit number of the kind: "Tab" is 1, "Def" is 8, "Proc" is 512. Reordering
// would change what both directions return.
constexpr const char* kTypeTexts[] = {"Tab", "View", "Dom", "Def", "Rule", "Key", "Ind", "Var", "Trig", "Proc"};

}  // namespace

// The lowest known bit wins: 0x28 has bits 3 and 5 and gives 3. Kinds without a known bit give -1,
// which object_type_text turns into an empty text.
int object_type_index(uint32_t kind) {
    for (size_t bit = 0; bit < sizeof kTypeTexts / sizeof kTypeTexts[0]; ++bit) {
        if (kind & (1u << bit)) return static_cast<int>(bit);
    }
    return -1;
}

const char* object_type_text(uint32_t kind) {
    const int index = object_type_index(kind);
    return index < 0 ? "" : kTypeTexts[index];
}

uint32_t object_type_of_text(const char* text) {
    for (size_t bit = 0; bit < sizeof kTypeTexts / sizeof kTypeTexts[0]; ++bit) {
        // Four characters include the terminator of three-letter names, so "Table" does not match
        // "Tab", while a longer text starting with "View" does match.
        if (std::strncmp(text, kTypeTexts[bit], 4) == 0) return 1u << bit;
    }
    return 0;
}

}  // namespace qx::dd
