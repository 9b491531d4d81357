// Steps the patches share: the new id, a new object with its names, entering it,
// counts that never wrap, drop lists and the arrays of a table's keys and indexes.
#include <cstring>

#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/patch/patches.h"

namespace qx {

namespace {

// Body offsets shared by every CREATE statement.
constexpr size_t kBodyName = 4;
// Each name fills 32 bytes, so the owner follows the name at 4 + 32 = 36 and the creator comes at
// 36 + 32 = 68.
constexpr size_t kBodyOwner = 36;
constexpr size_t kBodyCreator = 68;
// Drop bodies.
constexpr size_t kDropCountField = 4;
constexpr size_t kDropWords = 8;

}  // namespace

// Does not report a bad body itself: failed reads leave empty names or a zero creator, and the
// caller must test body->bad before using the head.
CreateHead read_create_head(StatementBody* body) {
    CreateHead head{};
    body_name(body, kBodyName, head.name);
    body_name(body, kBodyOwner, head.owner);
    head.creator = body_i32(body, kBodyCreator);
    return head;
}

bool answer_new_id(const PatchInput* in, uint32_t* id) {
    // The id takes four bytes from 24, so the answer needs at least 28.
    if (in->answer == nullptr || in->answer_length < kAnswerNewId + 4) return false;
    *id = load_le32(in->answer + kAnswerNewId);
    // An id above the limit also gives false, although *id has been written by then; use it only
    // after true.
    return *id <= dic::kMaxObjectId;
}

DicAddress new_patch_object(PatchInput* in, uint32_t kind, uint32_t id, size_t size,
                            const CreateHead& head) {
    MemoryDictionary* d = in->dictionary;
    const DicAddress object = dic_alloc(d, size);
    if (object == 0) return 0;
    dic_set_field32(d, object, dic::kObjWord, dic::object_word(kind, id));
    dic_set_field32(d, object, dic::kObjCreator, static_cast<uint32_t>(head.creator));
    return store_names(d, object, head.owner, head.name) == 0 ? object : 0;
}

// The code counts only when dd_store_ptr answers something other than 1.
Result32 enter_object(MemoryDictionary* d, DicAddress object) {
    ResultCode code = kOk;
    return dd_store_ptr(d, object, &code) == 1 ? 0 : code;
}

// With a limit of at most 65535, a count below it can be raised by one and still fit its 16 bits.
Result32 raise_count(MemoryDictionary* d, size_t offset, uint32_t limit) {
    const uint32_t count = dic_u16(d, offset);
    if (count >= limit) return kDictionaryNoMemory;
    dic_set_u16(d, offset, static_cast<uint16_t>(count + 1));
    return 0;
}

void lower_count(MemoryDictionary* d, size_t offset) {
    const uint16_t count = dic_u16(d, offset);
    // A count of 0 stays 0 instead of wrapping to 65535.
    if (count > 0) dic_set_u16(d, offset, static_cast<uint16_t>(count - 1));
}

bool drop_words(PatchInput* in, uint32_t* count, size_t* first) {
    *count = body_u16(&in->body, kDropCountField);
    *first = kDropWords;
    // Reading the last word proves that the earlier ones are inside too. For a count of 3 it reads
    // field 8 + 4 * 2 = 16. The value is dropped; only the bad flag matters.
    if (*count > 0) body_u32(&in->body, kDropWords + 4 * (size_t{*count} - 1));
    return !in->body.bad;
}

// The stored count is left to the caller, unlike in remove_from_array. With a count of 2 it
// allocates 12 bytes, copies 8 and writes the new address at offset 8.
Result32 append_to_array(MemoryDictionary* d, DicAddress owner, size_t field, uint32_t count,
                         DicAddress last) {
    const DicAddress array = dic_alloc(d, 4 * (size_t{count} + 1));
    if (array == 0) return kDictionaryBlockNoMemory;
    const DicAddress old = dic_field32(d, owner, field);
    // Both pointers are taken after the allocation, from block addresses, so none is held while
    // the block may grow.
    if (old != 0 && count > 0) std::memmove(dic_ptr(d, array), dic_ptr(d, old), 4 * size_t{count});
    dic_set_field32(d, array, 4 * size_t{count}, last);
    dic_set_field32(d, owner, field, array);
    return 0;
}

// Removes the first match only, and changes nothing when the array is absent or lacks the entry.
// Taking B from A, B, C moves C to position 1 and stores a count of 2.
void remove_from_array(MemoryDictionary* d, DicAddress owner, size_t field, size_t count_field,
                       DicAddress entry) {
    const DicAddress array = dic_field32(d, owner, field);
    const uint32_t count = dic_field16(d, owner, count_field);
    uint32_t at = 0;
    while (array != 0 && at < count && dic_field32(d, array, 4 * size_t{at}) != entry) ++at;
    if (array == 0 || at == count) return;
    for (uint32_t i = at; i + 1 < count; ++i) {
        dic_set_field32(d, array, 4 * size_t{i}, dic_field32(d, array, 4 * (size_t{i} + 1)));
    }
    dic_set_field16(d, owner, count_field, static_cast<uint16_t>(count - 1));
    if (count == 1) dic_set_field32(d, owner, field, 0);
}

}  // namespace qx
