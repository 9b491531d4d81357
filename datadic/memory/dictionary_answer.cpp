#include "datadic/memory/dictionary_answer.h"

#include <cstring>

#include "datadic/memory/dictionary_checks.h"
#include "datadic/memory/dictionary_orders.h"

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
                if (dic_field32(d, object, dic::kVarType) != dic::variable_type("Cha")) {
                    dic_set_field32(d, object, dic::kVarValue, 0);
                }
                break;
            default: break;
        }
    }
}

}  // namespace

size_t get_memory_dictionary_size(const MemoryDictionary* dictionary, size_t privilege_length) {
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
        store_le32(answer + block + 4 * (count + i), id_order(dictionary)[i]);
    }
    if (privilege_length != 0) {
        std::memcpy(answer + block + 8 * size_t{count}, privileges, privilege_length);
    }
    answer[dic::kAnswerType] = dic::kOpenDatabaseAnswer;
    store_le32(answer + dic::kHeaderBase, dic_address(dic::kHeader));
    store_le32(answer + dic::kHeaderPrivilegeLength, static_cast<uint32_t>(privilege_length));
    store_le32(answer + dic::kCapacity, dic_used(dictionary));
    store_le32(answer + dic::kOrderCapacity, count);
    store_le32(answer + dic::kNameOrder, dic_address(block));
    store_le32(answer + dic::kIdOrder, dic_address(block + 4 * size_t{count}));
    return kOk;
}

ResultCode install_memory_dictionary(const uint8_t* answer, size_t length, int format,
                                     InstallKind kind, MemoryDictionary* dictionary,
                                     std::vector<uint8_t>* privileges) {
    // Conversion from the other byte order needs comms' word and tree conversions.
    if (format != 1) return kBadServerReply;
    CheckedAnswer checked;
    ResultCode code = check_dictionary_answer(answer, length, &checked);
    if (code != kOk) return code;
    size_t block = dic::kRecord + size_t{checked.used};
    size_t count = checked.count;
    MemoryDictionary d;
    d.block = static_cast<uint8_t*>(dic_memory_alloc(block));
    d.orders = static_cast<DicAddress*>(dic_memory_alloc(count == 0 ? 4 : 8 * count));
    if (d.block == nullptr || d.orders == nullptr) {
        dic_free(&d);
        return kDictionaryNoMemory;
    }
    std::memcpy(d.block, answer, block);
    for (size_t i = 0; i < 2 * count; ++i) d.orders[i] = load_le32(answer + block + 4 * i);
    // Move every reference from the sender's base to ours; a delta of 0 changes none.
    uint32_t delta = kDictionaryBase - checked.sender_base;
    if (delta != 0) {
        for (size_t word = 0; word < checked.address_fields.size(); ++word) {
            uint32_t value = checked.address_fields[word] ? dic_u32(&d, 4 * word) : 0;
            if (value != 0) dic_set_u32(&d, 4 * word, value + delta);
        }
        for (size_t i = 0; i < 2 * count; ++i) {
            if (d.orders[i] != 0) d.orders[i] += delta;
        }
    }
    dic_set_u32(&d, dic::kHeaderBase, dic_address(dic::kHeader));
    dic_set_u32(&d, dic::kHeaderPrivilegeLength, 0);
    dic_set_u32(&d, dic::kHeaderOpenEntry, 0);
    dic_set_u32(&d, dic::kNameOrder, 0);
    dic_set_u32(&d, dic::kIdOrder, 0);
    dic_set_u32(&d, dic::kLastByName, 0);
    dic_set_u32(&d, dic::kLastById, 0);
    if (kind == InstallKind::Remote) clear_server_fields(&d);
    const uint8_t* list = answer + block + 8 * count;
    privileges->assign(list, list + checked.privilege_length);
    *dictionary = d;
    return kOk;
}

}  // namespace qx
