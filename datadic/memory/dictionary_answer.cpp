/*
 * Flattens a live dictionary into one contiguous answer and rebuilds a holder from a received one.
 * Sending copies the block, packs both order arrays and the privilege list behind it, and patches
 * header fields in the copy only. Receiving starts with check_dictionary_answer, whose map of
 * field kinds drives byte-order conversion first and the move to our base second, so the records
 * are not walked again for either. Privileges stay outside the installed block and come back in a
 * vector.
 */
#include "datadic/memory/dictionary_answer.h"

#include <algorithm>
#include <cstring>

#include "datadic/memory/dictionary_checks.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/dictionary_services.h"

namespace qx {

namespace {

// The fields only the data server fills: handles of this process, never followed in
// a received block, cleared by a remote client.
void clear_server_fields(MemoryDictionary* d) {
    dic_set_u32(d, dic::kReserved1, 0);
    dic_set_u32(d, dic::kReserved2, 0);
    dic_set_u32(d, dic::kStatArea, 0);
    dic_set_u32(d, dic::kStatUsed, 0);
    dic_set_u32(d, dic::kStatCapacity, 0);
    const DicAddress* ids = id_order(d);
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        DicAddress object = ids[i];
        switch (dic::word_kind(obj_word(d, object))) {
            case dic::kKindTable: dic_set_field32(d, object, dic::kTabStatEntry, 0); break;
            case dic::kKindView: dic_set_field32(d, object, dic::kViewStatEntry, 0); break;
            case dic::kKindVariable:
                // For a "Cha" variable the value field is a reference to text inside the block, so
                // it stays; for other types it is cleared as a server field.
                if (dic_field32(d, object, dic::kVarType) != dic::variable_type("Cha")) {
                    dic_set_field32(d, object, dic::kVarValue, 0);
                }
                break;
            default: break;
        }
    }
}

// Converts every field the checks noted from the other byte order.
void convert_fields(MemoryDictionary* d, const CheckedAnswer& checked) {
    // One entry of fields covers two bytes, so entry 12 describes block offset 24. A four-byte
    // field carries its kind on the first entry and Tail on the second, which is why it is
    // converted once.
    for (size_t unit = 0; unit < checked.fields.size(); ++unit) {
        uint8_t* p = d->block + 2 * unit;
        switch (checked.fields[unit]) {
            case FieldKind::None:
            case FieldKind::Tail:
            case FieldKind::Name:
            case FieldKind::Value: break;
            case FieldKind::Half: store_le16(p, load_be16(p)); break;
            case FieldKind::Word:
            case FieldKind::Address: store_le32(p, load_be32(p)); break;
            case FieldKind::ObjectWord: dictionary_receive_object_word(p); break;
            case FieldKind::TypeWord: dictionary_receive_type_word(p); break;
            case FieldKind::PrivilegeWord: dictionary_receive_privilege_word(p); break;
            case FieldKind::OperatorWord: dictionary_receive_operator_word(p); break;
        }
    }
    for (const CheckedValue& value : checked.values) {
        dictionary_receive_value(value.type, d->block + value.offset, value.length);
    }
}

// The privilege list (its counts and offsets already checked): counts, words and
// offsets of the entries and of their column lists.
void convert_privileges(std::vector<uint8_t>* list) {
    if (list->empty()) return;
    uint8_t* p = list->data();
    // The count is turned first because the loop bound is read back in our order; the same holds
    // for each column list below.
    store_le16(p, load_be16(p));
    size_t entries = load_le16(p);
    std::vector<uint32_t> converted;  // column lists done: two entries may share one
    for (size_t i = 0; i < entries; ++i) {
        uint8_t* entry = p + 4 + 12 * i;
        dictionary_receive_object_word(entry);
        dictionary_receive_privilege_word(entry + 4);
        store_le32(entry + 8, load_be32(entry + 8));
        uint32_t at = load_le32(entry + 8);
        // Converting is not repeatable: a second pass over a shared column list would swap its
        // numbers back to the sender's order.
        if (at == 0 || std::find(converted.begin(), converted.end(), at) != converted.end()) {
            continue;
        }
        converted.push_back(at);
        uint8_t* columns = p + at;
        store_le16(columns, load_be16(columns));
        for (size_t c = 0; c < load_le16(columns); ++c) {
            uint8_t* column = columns + 4 + 8 * c;
            store_le16(column, load_be16(column));
            dictionary_receive_privilege_word(column + 4);
        }
    }
}

}  // namespace

size_t get_memory_dictionary_size(const MemoryDictionary* dictionary, size_t privilege_length) {
    // The sum is made in 64 bits, and the limit leaves room for kDictionaryBase, because the
    // addresses of the appended arrays must also fit 32 bits.
    uint64_t size = uint64_t{dic_length(dictionary)} + 8 * uint64_t{dic_count(dictionary)} +
                    privilege_length;
    return size > UINT32_MAX - kDictionaryBase ? 0 : static_cast<size_t>(size);
}

ResultCode get_memory_dictionary(const MemoryDictionary* dictionary, const uint8_t* privileges,
                                 size_t privilege_length, uint8_t* answer, size_t answer_size) {
    size_t size = get_memory_dictionary_size(dictionary, privilege_length);
    if (size == 0 || answer_size < size) return kDictionaryNoMemory;
    size_t block = dic_length(dictionary);
    uint32_t count = dic_count(dictionary);
    std::memcpy(answer, dictionary->block, block);
    for (size_t i = 0; i < count; ++i) {
        store_le32(answer + block + 4 * i, name_order(dictionary)[i]);
        // The ID order is read from entry dic_order_capacity but written right after the names.
        // With capacity 100 and count 3, orders[100] to orders[102] land at block + 12 to block +
        // 20.
        store_le32(answer + block + 4 * (count + i), id_order(dictionary)[i]);
    }
    if (privilege_length != 0) {
        std::memcpy(answer + block + 8 * size_t{count}, privileges, privilege_length);
    }
    answer[dic::kAnswerType] = dic::kOpenDatabaseAnswer;
    store_le32(answer + dic::kHeaderBase, dic_address(dic::kHeader));
    store_le32(answer + dic::kHeaderPrivilegeLength, static_cast<uint32_t>(privilege_length));
    // Spare bytes past used are not sent, so capacity is stated as used; the receiver's check
    // refuses an answer where the two differ.
    store_le32(answer + dic::kCapacity, dic_used(dictionary));
    store_le32(answer + dic::kOrderCapacity, count);
    store_le32(answer + dic::kNameOrder, dic_address(block));
    store_le32(answer + dic::kIdOrder, dic_address(block + 4 * size_t{count}));
    return kOk;
}

ResultCode install_memory_dictionary(const uint8_t* answer, size_t length, int format,
                                     InstallKind kind, MemoryDictionary* dictionary,
                                     std::vector<uint8_t>* privileges) {
    // Conversion follows the byte order, relocation the base: a block of the other
    // order is converted even when it comes at our base.
    bool swap = format != 1;
    CheckedAnswer checked;
    ResultCode code = check_dictionary_answer(answer, length, swap, &checked);
    if (code != kOk) return code;
    size_t block = dic::kRecord + size_t{checked.used};
    size_t count = checked.count;
    // Unsigned wrap-around makes this work in both directions: if our base were 0x1000 and the
    // sender's 0x3000, delta would be 0xFFFFE000 and a reference 0x3040 would become 0x1040.
    uint32_t delta = kDictionaryBase - checked.sender_base;
    // Stored queries hold references of their own, which only comms/ can move.
    if ((swap || delta != 0) && !checked.queries.empty() &&
        DictionaryByteOrderPoint::current().receive_query == nullptr) {
        return kBadServerReply;
    }
    MemoryDictionary d;
    d.block = static_cast<uint8_t*>(dic_memory_alloc(block));
    // Even an empty dictionary asks for 4 bytes, so a null pointer can be read as failure.
    d.orders = static_cast<DicAddress*>(dic_memory_alloc(count == 0 ? 4 : 8 * count));
    if (d.block == nullptr || d.orders == nullptr) {
        dic_free(&d);
        return kDictionaryNoMemory;
    }
    std::memcpy(d.block, answer, block);
    for (size_t i = 0; i < 2 * count; ++i) {
        const uint8_t* entry = answer + block + 4 * i;
        // Names fill entries 0 to count - 1 and IDs the next count. That suits id_order(), since
        // the check required the block's order capacity to equal count.
        d.orders[i] = swap ? load_be32(entry) : load_le32(entry);
    }
    if (swap) convert_fields(&d, checked);
    for (size_t query : checked.queries) {
        if (!swap && delta == 0) break;
        if (dictionary_receive_query(d.block, block, checked.sender_base, query, delta, swap) != 0) {
            dic_free(&d);
            return kBadServerReply;
        }
    }
    // Move every reference from the sender's base to ours; a delta of 0 changes none.
    if (delta != 0) {
        for (size_t unit = 0; unit < checked.fields.size(); ++unit) {
            // Addresses are read in our byte order here, so this must follow convert_fields. A
            // zero means no reference and stays zero.
            uint32_t value = checked.fields[unit] == FieldKind::Address ? dic_u32(&d, 2 * unit) : 0;
            if (value != 0) dic_set_u32(&d, 2 * unit, value + delta);
        }
        for (size_t i = 0; i < 2 * count; ++i) {
            if (d.orders[i] != 0) d.orders[i] += delta;
        }
    }
    dic_set_u32(&d, dic::kHeaderBase, dic_address(dic::kHeader));
    dic_set_u32(&d, dic::kHeaderPrivilegeLength, 0);
    dic_set_u32(&d, dic::kHeaderOpenEntry, 0);
    // The checks noted these as plain words, so the move above left the sender's values in them.
    // The arrays now live in d.orders, and the order capacity is kept because id_order() needs it.
    dic_set_u32(&d, dic::kNameOrder, 0);
    dic_set_u32(&d, dic::kIdOrder, 0);
    dic_set_u32(&d, dic::kLastByName, 0);
    dic_set_u32(&d, dic::kLastById, 0);
    // Runs after conversion, since it picks the fields by object word and walks id_order().
    if (kind == InstallKind::Remote) clear_server_fields(&d);
    const uint8_t* list = answer + block + 8 * count;
    privileges->assign(list, list + checked.privilege_length);
    if (swap) convert_privileges(privileges);
    *dictionary = d;
    // The holder is filled only at the end, so each error return above leaves *dictionary as it
    // was.
    return kOk;
}

ResultCode received_privileges(const uint8_t* answer, size_t length, int format,
                               std::vector<uint8_t>* privileges) {
    const bool swap = format != 1;
    CheckedAnswer checked;
    const ResultCode code = check_dictionary_answer(answer, length, swap, &checked);
    if (code != kOk) return code;
    const uint8_t* list = answer + dic::kRecord + size_t{checked.used} + 8 * size_t{checked.count};
    privileges->assign(list, list + checked.privilege_length);
    if (swap) convert_privileges(privileges);
    return kOk;
}

}  // namespace qx
