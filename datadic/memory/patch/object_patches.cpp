// CREATE and DROP of domains, defaults, keys, indexes and variables, and RENAME.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/memory/server_memory.h"
#include "common/memory/slot_references.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/patch/patches.h"
#include "values/type_word.h"
#include "values/unicode/collation.h"

namespace qx {

namespace {

// CREATE DOMAIN body.
constexpr size_t kDomainFlags = 72;         // 4 bytes: single, primary, order, (nulls), arithmetic
// Lies between the order byte at 74 and the arithmetic byte at 76, so the flags are not one
// unbroken run and this one is read apart from them.
constexpr size_t kDomainNulls = 75;
constexpr size_t kDomainArithmetic = 76;
constexpr size_t kDomainComponentCount = 78;
constexpr size_t kDomainSequence = 80;
constexpr size_t kDomainComponents = 84;     // 8 bytes each: i16 source, u32 at 4
constexpr size_t kDomainComponentSize = 8;
// CREATE DEFAULT body.
constexpr size_t kDefaultType = 72;
constexpr size_t kDefaultOwnerKind = 76;
constexpr size_t kDefaultKind = 78;
constexpr size_t kDefaultOwner = 80;
constexpr size_t kDefaultColumn = 84;
constexpr size_t kDefaultLiteral = 92;
constexpr size_t kDefaultLiteralLength = 96;
constexpr size_t kMaxLiteral = 128;
// CREATE KEY body.
constexpr size_t kKeyTableField = 72;
constexpr size_t kKeyColumnField = 76;
constexpr size_t kKeyTypeField = 80;
constexpr size_t kKeyOnDeleteField = 82;
constexpr size_t kKeyOnUpdateField = 83;
constexpr size_t kKeyRefCountField = 84;
constexpr size_t kKeyRefsField = 88;
constexpr uint8_t kForeignKey = 2;
// CREATE INDEX body.
constexpr size_t kIndexKindField = 72;
constexpr size_t kIndexOption1 = 73;
constexpr size_t kIndexOption2 = 74;
constexpr size_t kIndexUniqueField = 75;
constexpr size_t kIndexTarget = 76;          // INDEX_TABLE_TYPE: the record's 72 onwards
constexpr size_t kIndexTableField = 80;
constexpr size_t kIndexColumnCount = 84;
constexpr size_t kIndexColumnsField = 86;
constexpr uint8_t kTextIndex = 2;
// CREATE VARIABLE body.
constexpr size_t kVariableTypeWord = 72;
constexpr size_t kVariableKind = 76;
constexpr size_t kVariableValue = 88;        // "Seq": 128 words; else u16 length, bytes
constexpr size_t kSequenceWords = 512;
// RENAME body.
constexpr size_t kRenameWord = 4;
constexpr size_t kRenameName = 8;

// Key and index counts are stored in 16 bits, so a table that already has 65535 of either must
// refuse another or its count would wrap to 0.
constexpr uint32_t kMaxArray = UINT16_MAX;

// The missing object's id goes along as the secondary code, so the caller can tell which object
// was not found.
Result32 unknown_object(uint32_t word) {
    return make_result(kUnknownDatabaseObject, static_cast<ResultCode>(dic::word_id(word)));
}

// A word of another kind gives 0 just like a missing object, so callers need one test for both and
// never treat, say, a table's record as a domain's.
DicAddress find_word(MemoryDictionary* d, uint32_t word, uint32_t kind) {
    return dic::word_kind(word) == kind ? find_obj_by_ID(d, kind, dic::word_id(word)) : 0;
}

// Links between records differ in what they hold. A table's key and index arrays, a key's
// references and an owner's default hold the address of the kind part; a composite domain's link
// to a component domain holds the head. Use head_of before reading a field through a kind-part
// link, because the field offsets count from the head.
DicAddress kind_part(DicAddress head) { return head + static_cast<uint32_t>(dic::kKindPart); }
DicAddress head_of(DicAddress part) { return part - static_cast<uint32_t>(dic::kKindPart); }

// Offset of component i within a domain record. Called with the number of components, it gives the
// size of the whole record.
size_t domain_component(size_t i) { return dic::kDomComponents + dic::kComponentSize * i; }

}  // namespace

// Reads the whole body, reserves room and resolves the component domains before it creates
// anything, so a malformed statement or an unknown domain leaves no half-built record. The record
// is then filled and entered last.
Result32 dd_mem_add_domain(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    uint8_t flags[4];
    for (size_t i = 0; i < 3; ++i) flags[i] = body_u8(body, kDomainFlags + i);
    flags[3] = body_u8(body, kDomainArithmetic);
    const uint8_t nulls = body_u8(body, kDomainNulls);
    const uint16_t count = body_u16(body, kDomainComponentCount);
    const uint32_t sequence = body_u32(body, kDomainSequence);
    struct Part {
        int16_t source;
        uint32_t word;
    };
    std::vector<Part> parts;
    // A count of 0 still reads one component, at offset 84; with a count of 2 the second is at 92.
    // Stopping on a bad body keeps a count larger than the statement from filling the vector.
    for (size_t i = 0; i < std::max<size_t>(count, 1) && !body->bad; ++i) {
        const size_t at = kDomainComponents + kDomainComponentSize * i;
        parts.push_back({body_i16(body, at), body_u32(body, at + 4)});
    }
    if (body->bad) return kQueryStructureBad;
    // One component (or none, as older statements send it) makes a simple domain.
    const bool single = count <= 1;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    const size_t size = domain_component(parts.size());
    // Space for the record and its names is reserved before any pointer is taken, because pointers
    // from dic_ptr hold only until the block grows.
    if (ResultCode code = dic_expand(d, size + kNamesReserve); code != 0) return code;
    std::vector<DicAddress> linked(parts.size(), 0);
    // Only composite domains link to other domains. For a simple one linked[0] stays 0, so its
    // component is stored below as a built-in type with the word from the body.
    for (size_t i = 0; !single && i < parts.size(); ++i) {
        if (parts[i].source != dic::kSourceDomain) continue;
        linked[i] = find_word(d, parts[i].word, dic::kKindDomain);
        if (linked[i] == 0) return unknown_object(parts[i].word);
    }
    const DicAddress domain = new_patch_object(in, dic::kKindDomain, id, size, head);
    if (domain == 0) return kDictionaryBlockNoMemory;
    uint8_t* record = dic_ptr(d, domain);
    // Follows the component count, not the flag sent in flags[0], so it agrees with how the
    // components are stored.
    record[dic::kDomSingle] = single ? 1 : 0;
    record[dic::kDomPrimary] = flags[1];
    record[dic::kDomOrder] = flags[2];
    record[dic::kDomArithmetic] = flags[3];
    dic_set_field32(d, domain, dic::kDomSequence, sequence);
    // The number of components stored, not the count sent: a statement with count 0 is recorded as
    // having 1.
    dic_set_field16(d, domain, dic::kDomComponentCount, static_cast<uint16_t>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        const DicAddress part = domain + static_cast<uint32_t>(domain_component(i));
        if (linked[i] != 0) {
            dic_set_field32(d, part, dic::kCompDomain, linked[i]);
            dic_set_field16(d, part, dic::kCompSource, dic::kSourceDomain);
            // A linked component takes its nulls setting from the first component of the domain it
            // refers to, as it stands now.
            dic_set_field16(d, part, dic::kCompNulls,
                            dic_field16(d, linked[i] + static_cast<uint32_t>(domain_component(0)),
                                        dic::kCompNulls));
            continue;
        }
        dic_set_field32(d, part, dic::kCompTypeWord, parts[i].word);
        dic_set_field16(d, part, dic::kCompSource, dic::kSourceBuiltIn);
        // The body has one nulls byte for the whole domain, which fits only a simple domain; a
        // built-in component of a composite one gets 1.
        dic_set_field16(d, part, dic::kCompNulls, single ? nulls : 1);
    }
    return enter_object(d, domain);
}

// Builds the stored form of the value first, then finds the owner, a column when the owner kind is
// 1 and otherwise a domain, and links default and owner both ways. The owner is resolved before
// the record is created, so an unknown one leaves nothing behind.
Result32 dd_mem_add_default(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    const TypeWord type = body_u32(body, kDefaultType);
    const int16_t owner_kind = body_i16(body, kDefaultOwnerKind);
    const int16_t kind = body_i16(body, kDefaultKind);
    const uint32_t owner_word = body_u32(body, kDefaultOwner);
    const int16_t column_no = body_i16(body, kDefaultColumn);
    // The value as loading keeps it: a literal's NULL word, then (unless NULL) its bytes,
    // with its u16 length first for a varchar or varbinary; an object's ObjectWord.
    std::vector<uint8_t> value;
    size_t extra = 0;  // bytes past the fixed part
    if (kind == dic::kDefaultObject) {
        const uint32_t word = body_u32(body, kDefaultLiteral);
        value.resize(4);
        store_le32(value.data(), word);
    } else if (kind == dic::kDefaultLiteral && body_u8(body, kDefaultLiteral) != 0) {
        value.resize(dic::kDefLiteralHead);
        store_le32(value.data(), 1);
    } else if (kind == dic::kDefaultLiteral) {
        const bool counted = type_code(type) == kTypeVarchar || type_code(type) == kTypeVarbin;
        // A varchar or varbinary brings its own length at offset 96 with the bytes from 98; other
        // types take their length from the type word, with the bytes from 96. A length of 200 is
        // cut to 128, and the stored length then says 128 too. A varchar of 5 bytes makes a value
        // of kDefLiteralHead + 2 + 5 bytes.
        const size_t stored = std::min<size_t>(
            counted ? body_u16(body, kDefaultLiteralLength) : type_length(type), kMaxLiteral);
        const size_t head = dic::kDefLiteralHead + (counted ? 2 : 0);
        value.resize(head + stored);
        if (counted) store_le16(value.data() + dic::kDefLiteralHead, static_cast<uint16_t>(stored));
        const size_t from = kDefaultLiteralLength + (counted ? 2 : 0);
        for (size_t i = 0; i < stored && !body->bad; ++i) value[head + i] = body_u8(body, from + i);
        // Set for a literal with bytes only. An object word or a NULL literal leaves it 0, and the
        // record then has just kDefaultSize.
        extra = value.size();
    }
    if (body->bad) return kQueryStructureBad;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    const size_t size = dic::kDefaultSize + extra;
    if (ResultCode code = dic_expand(d, size + kNamesReserve); code != 0) return code;
    const bool on_column = owner_kind == 1;
    DicAddress owner = 0;
    if (on_column) {
        const DicAddress table = find_word(d, owner_word, dic::kKindTable);
        // A column has no ObjectWord of its own: it is reached through its table and its number
        // there.
        owner = table == 0 ? 0 : owner_column(d, table, column_no);
    } else {
        owner = find_word(d, owner_word, dic::kKindDomain);
    }
    if (owner == 0) return unknown_object(owner_word);
    const DicAddress def = new_patch_object(in, dic::kKindDefault, id, size, head);
    if (def == 0) return kDictionaryBlockNoMemory;
    dic_set_field16(d, def, dic::kDefOwnerKind, on_column ? 1 : 0);
    dic_set_field16(d, def, dic::kDefKind, static_cast<uint16_t>(kind));
    if (!value.empty()) std::memcpy(dic_ptr(d, def) + dic::kDefValue, value.data(), value.size());
    // The back link differs by owner: a column's address is stored as it is, a domain's as its
    // kind part. dd_mem_drop_default depends on this when it clears the owner's link.
    if (on_column) {
        dic_set_field32(d, def, dic::kDefOwner, owner);
        dic_set_field32(d, owner, dic::kColDefault, kind_part(def));
    } else {
        dic_set_field32(d, def, dic::kDefOwner, kind_part(owner));
        dic_set_field32(d, owner, dic::kDomDefault, kind_part(def));
    }
    return enter_object(d, def);
}

// Creates the key record, appends it to the table's key array and, for type 0, clears the nulls
// setting of the key's column. The table and all referenced tables are looked up before the record
// is created, so an unknown one changes neither the table nor its array.
Result32 dd_mem_add_key(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    const uint32_t table_word = body_u32(body, kKeyTableField);
    const int32_t column_no = body_i32(body, kKeyColumnField);
    const uint8_t type = static_cast<uint8_t>(body_i16(body, kKeyTypeField));
    const uint8_t on_delete = body_u8(body, kKeyOnDeleteField);
    const uint8_t on_update = body_u8(body, kKeyOnUpdateField);
    std::vector<uint32_t> refs;
    // Other key types have no reference list to read, so refs stays empty and the record is
    // kKeySize long; a foreign key with 3 references adds 12 bytes.
    if (type == kForeignKey) {
        const uint16_t count = body_u16(body, kKeyRefCountField);
        for (size_t i = 0; i < count && !body->bad; ++i) refs.push_back(body_u32(body, kKeyRefsField + 4 * i));
    }
    if (body->bad) return kQueryStructureBad;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    DicAddress table = find_word(d, table_word, dic::kKindTable);
    if (table == 0) return kUnknownTable;
    if (dic_field16(d, table, dic::kTabKeyCount) >= kMaxArray) return kDictionaryNoMemory;
    const size_t size = dic::kKeySize + 4 * refs.size();
    const uint32_t keys = dic_field16(d, table, dic::kTabKeyCount);
    // Besides the record and its names, this allows for the table's key array with one more entry:
    // 4 bytes for each address, so 16 bytes for a table that has 3 keys.
    if (ResultCode code = dic_expand(d, size + kNamesReserve + 4 * (size_t{keys} + 1)); code != 0) {
        return code;
    }
    std::vector<DicAddress> referenced;
    for (uint32_t word : refs) {
        referenced.push_back(find_word(d, word, dic::kKindTable));
        if (referenced.back() == 0) return kUnknownTable;
    }
    const DicAddress key = new_patch_object(in, dic::kKindKey, id, size, head);
    if (key == 0) return kDictionaryBlockNoMemory;
    uint8_t* record = dic_ptr(d, key);
    record[dic::kKeyType] = type;
    if (type == kForeignKey) {
        record[dic::kKeyOnDelete] = on_delete;
        record[dic::kKeyOnUpdate] = on_update;
    }
    dic_set_field32(d, key, dic::kKeyTable, table_word);
    dic_set_field16(d, key, dic::kKeyColumn, static_cast<uint16_t>(column_no));
    dic_set_field16(d, key, dic::kKeyRefCount, static_cast<uint16_t>(refs.size()));
    for (size_t i = 0; i < referenced.size(); ++i) {
        dic_set_field32(d, key, dic::kKeyRefs + 4 * i, kind_part(referenced[i]));
    }
    // The count is raised only after the append succeeds, so it does not cover an entry that was
    // never written.
    if (Result32 result = append_to_array(d, table, dic::kTabKeys, keys, kind_part(key)); result != 0) {
        return result;
    }
    dic_set_field16(d, table, dic::kTabKeyCount, static_cast<uint16_t>(keys + 1));
    // A column without components has its nulls field cleared in its own record. A column made of
    // others has it cleared in each column it lists instead, passing over empty links.
    if (type == 0) {
        const DicAddress column = owner_column(d, table, column_no);
        const uint16_t parts = column == 0 ? 0 : dic_field16(d, column, dic::kColComponentCount);
        if (column != 0 && parts == 0) dic_set_field16(d, column, dic::kColType + dic::kCompNulls, 0);
        for (uint16_t i = 0; i < parts; ++i) {
            const DicAddress part = dic_field32(d, column, dic::kColComponents + 4 * size_t{i});
            if (part != 0) dic_set_field16(d, part, dic::kColType + dic::kCompNulls, 0);
        }
    }
    return enter_object(d, key);
}

// Kind 1 is an index on a table, with a column list and a place in the table's index array. Other
// kinds have neither: they keep the target word and are entered as soon as the common fields are
// set.
Result32 dd_mem_add_index(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    const uint8_t kind = body_u8(body, kIndexKindField);
    const uint8_t options[2] = {body_u8(body, kIndexOption1), body_u8(body, kIndexOption2)};
    const uint8_t unique = body_u8(body, kIndexUniqueField);
    const uint32_t target = body_u32(body, kIndexTarget);
    const uint32_t table_word = kind == 1 ? body_u32(body, kIndexTableField) : 0;
    std::vector<uint16_t> columns;
    const uint16_t n = kind == 1 ? body_u16(body, kIndexColumnCount) : 0;
    for (size_t i = 0; i < n && !body->bad; ++i) columns.push_back(body_u16(body, kIndexColumnsField + 2 * i));
    if (body->bad) return kQueryStructureBad;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    const DicAddress table = kind == 1 ? find_word(d, table_word, dic::kKindTable) : 0;
    if (kind == 1 && table == 0) return kUnknownTable;
    // Stays 0 for an index without a table, which therefore always passes the limit below.
    const uint32_t count = table == 0 ? 0 : dic_field16(d, table, dic::kTabIndexCount);
    if (count >= kMaxArray) return kDictionaryNoMemory;
    const size_t size = dic::kIndexSize + 2 * columns.size();
    if (ResultCode code = dic_expand(d, size + kNamesReserve + 4 * (size_t{count} + 1)); code != 0) {
        return code;
    }
    const DicAddress index = new_patch_object(in, dic::kKindIndex, id, size, head);
    if (index == 0) return kDictionaryBlockNoMemory;
    uint8_t* record = dic_ptr(d, index);
    record[dic::kIdxKind] = kind;
    record[dic::kIdxOption1] = options[0];
    record[dic::kIdxOption2] = options[1];
    dic_set_field32(d, index, dic::kIdxTarget, target);
    if (table == 0) return enter_object(d, index);
    dic_set_field32(d, index, dic::kIdxTableWord, table_word);
    // Columns must be in the record before kIdxUnique is worked out, since is_index_unique is
    // given the record's address and not the column list.
    dic_set_field16(d, index, dic::kIdxColumnCount, n);
    for (size_t i = 0; i < columns.size(); ++i) dic_set_field16(d, index, dic::kIdxColumns + 2 * i, columns[i]);
    // As a load sets it: a word index, else unique when declared so or covering a key.
    dic_ptr(d, index)[dic::kIdxUnique] =
        unique == kTextIndex ? kTextIndex : static_cast<uint8_t>(unique == 1 || is_index_unique(d, table, index));
    // Zero-based place in the table's index array: the count before the append is where the new
    // entry lands. dd_mem_drop_index renumbers these when an index goes.
    dic_set_field16(d, index, dic::kIdxPosition, static_cast<uint16_t>(count));
    if (Result32 result = append_to_array(d, table, dic::kTabIndexes, count, kind_part(index));
        result != 0) {
        return result;
    }
    dic_set_field16(d, table, dic::kTabIndexCount, static_cast<uint16_t>(count + 1));
    return enter_object(d, index);
}

// Keeps the value in one of two places: the text of a "Cha" variable directly behind its record in
// the block, and, on the data server, a sequence or collation in memory outside the block that is
// reached through a slot number. The outside memory is acquired first, so every later failure has
// to give it back.
Result32 dd_mem_add_variable(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    StatementBody* body = &in->body;
    const CreateHead head = read_create_head(body);
    const uint32_t type_word = body_u32(body, kVariableTypeWord);
    // The type tags have three letters, so the fourth byte is masked off before comparing.
    const uint32_t kind = body_u32(body, kVariableKind) & 0xFFFFFF;
    const bool sequence = kind == dic::variable_type("Seq");
    // Only the character-set and sequence variables keep their value here.
    const bool kept = sequence || kind == dic::variable_type("Cha") || kind == dic::variable_type("Uni");
    // A sequence has a fixed 512 bytes from offset 88 and no length. The other kept kinds have a
    // u16 length at 88 and their bytes from 90. Any other kind gets length 0, so nothing of its
    // value is read.
    const size_t length = sequence ? kSequenceWords : kept ? body_u16(body, kVariableValue) : 0;
    const size_t from = kVariableValue + (sequence ? 0 : 2);
    std::vector<uint8_t> value(length);
    for (size_t i = 0; i < length && !body->bad; ++i) value[i] = body_u8(body, from + i);
    if (body->bad) return kQueryStructureBad;
    uint32_t id = 0;
    if (!answer_new_id(in, &id)) return kBadServerReply;
    const bool text = kind == dic::variable_type("Cha");
    // The text's zero needs a byte of its own.
    const size_t size = dic::kVariableSize + (text ? length + 1 : 0);
    if (ResultCode code = dic_expand(d, size + kNamesReserve); code != 0) return code;
    // Stays 0 away from the data server, where kVarValue is then 0 for a sequence or collation and
    // there is nothing to release on failure.
    uint32_t slot = 0;
    if (in->data_server && sequence) {
        slot = keep_sequence(value.data(), value.size());
        if (slot == 0) return kDictionaryNoMemory;
    } else if (in->data_server && kind == dic::variable_type("Uni")) {
        if (Result32 result = keep_collation(value.data(), value.size(), &slot); result != 0) {
            return result;
        }
    }
    const DicAddress variable = new_patch_object(in, dic::kKindVariable, id, size, head);
    Result32 result = variable == 0 ? kDictionaryBlockNoMemory : 0;
    if (result == 0) {
        dic_set_field32(d, variable, dic::kVarType, kind);
        dic_set_field32(d, variable, dic::kVarTypeWord, type_word);
        if (text) {
            const DicAddress at = variable + static_cast<uint32_t>(dic::kVariableSize);
            std::memcpy(dic_ptr(d, at), value.data(), length);
            // For text this field is an address in the block, for the other kinds a slot number,
            // so the variable's type must be checked before it is used.
            dic_set_field32(d, variable, dic::kVarValue, at);
        } else {
            dic_set_field32(d, variable, dic::kVarValue, slot);
        }
        result = enter_object(d, variable);
    }
    if (result != 0 && slot != 0) {
        // Not stored: the sequence goes with it.
        void* kept = get_ptr_for_slot(slot);
        // A collation is closed while its memory still exists; the slot is freed last, after the
        // pointer has been taken from it.
        if (!sequence) Uni_CloseSequence(static_cast<CollationSequence*>(kept));
        sql_free(kept);
        free_slot(slot);
    }
    return result;
}

// Takes the object out of the dictionary's orders, changes its name and enters it again, while the
// record stays at the same address. All checks come before the removal, since a failure after it
// would leave the object unlisted.
Result32 dd_mem_rename_object(PatchInput* in) {
    MemoryDictionary* d = in->dictionary;
    const uint32_t word = body_u32(&in->body, kRenameWord);
    char name[dic::kNameMax + 1];
    body_name(&in->body, kRenameName, name);
    if (in->body.bad) return kQueryStructureBad;
    if (ResultCode code = dic_expand(d, sizeof name); code != 0) return code;
    const DicAddress object = find_obj_by_ID(d, dic::word_kind(word), dic::word_id(word));
    if (object == 0) return unknown_object(word);
    // A name the owner already uses would keep the object out of both orders.
    const DicAddress same = find_obj_by_name(d, obj_owner(d, object), name);
    // Finding the object itself is no clash, so renaming to the name it already has goes through.
    if (same != 0 && same != object) return kDictionaryLoadFailed;
    const DicAddress stored = dic_field32(d, object, dic::kObjName);
    const uint32_t drops = dic_u32(d, dic::kDropCount);
    if (ResultCode code = remove_object_from(d, dic::word_kind(word), dic::word_id(word)); code != 0) {
        return code;
    }
    // The removal is only half of a move, so the drop counter is put back; otherwise renames would
    // bring the reset in dd_update_memory closer.
    dic_set_u32(d, dic::kDropCount, drops);
    // A name that is no longer than the old one overwrites it in place: "ORDERS" to "ITEMS" reuses
    // the 6 characters, while "ITEMS" to "ORDERS" needs new space in the block.
    if (stored != 0 && std::strlen(dic_text(d, stored)) >= std::strlen(name)) {
        std::strcpy(reinterpret_cast<char*>(dic_ptr(d, stored)), name);
    } else {
        const DicAddress fresh = dic_store_name(d, name);
        if (fresh == 0) return kDictionaryBlockNoMemory;
        dic_set_field32(d, object, dic::kObjName, fresh);
    }
    return enter_object(d, object);
}

namespace {

// Each ObjectWord of a drop body in turn; `skip_absent` passes over missing objects.
template <typename Drop>
Result32 each_dropped(PatchInput* in, uint32_t kind, bool skip_absent, Drop drop) {
    uint32_t count = 0;
    size_t first = 0;
    // Gives the number of words and the offset of the first; they are 4 bytes apart, so the third
    // is at first + 8.
    if (!drop_words(in, &count, &first)) return kQueryStructureBad;
    Result32 result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = body_u32(&in->body, first + 4 * size_t{i});
        const DicAddress object = find_word(in->dictionary, word, kind);
        if (object == 0 && skip_absent) continue;
        if (object == 0) return kUnknownDatabaseObject;
        result = drop(in->dictionary, object);
        // Without skip_absent the first failure ends the statement, and the objects dropped before
        // it stay dropped. With it the loop goes on, and the result is that of the last object
        // found.
        if (result != 0 && !skip_absent) return result;
    }
    return result;
}

// Removal works by kind and id, so the word is read back from the record while it is still there.
Result32 remove_head(MemoryDictionary* d, DicAddress object) {
    const uint32_t word = obj_word(d, object);
    return remove_object_from(d, dic::word_kind(word), dic::word_id(word));
}

}  // namespace

Result32 dd_mem_drop_domain(PatchInput* in) {
    return each_dropped(in, dic::kKindDomain, true, [](MemoryDictionary* d, DicAddress domain) {
        // Dependents go first, because their addresses are read from the domain's own record.
        remove_dependent_default(d, dic_field32(d, domain, dic::kDomDefault));
        remove_dependent_rule(d, dic_field32(d, domain, dic::kDomRule));
        return remove_head(d, domain);
    });
}

Result32 dd_mem_drop_key(PatchInput* in) {
    return each_dropped(in, dic::kKindKey, false, [](MemoryDictionary* d, DicAddress key) -> Result32 {
        const DicAddress table = find_word(d, dic_field32(d, key, dic::kKeyTable), dic::kKindTable);
        if (table == 0) return kUnknownTable;
        // The table's array must lose its entry before the key is removed, or it would still point
        // to a dropped record.
        remove_from_array(d, table, dic::kTabKeys, dic::kTabKeyCount, kind_part(key));
        return remove_head(d, key);
    });
}

Result32 dd_mem_drop_index(PatchInput* in) {
    return each_dropped(in, dic::kKindIndex, true, [](MemoryDictionary* d, DicAddress index) {
        // Only kind 1 was put in a table's array by dd_mem_add_index, so the others have nothing
        // to unlink.
        if (dic_ptr(d, index)[dic::kIdxKind] != 1) return remove_head(d, index);
        const DicAddress table = find_word(d, dic_field32(d, index, dic::kIdxTableWord), dic::kKindTable);
        if (table == 0) return Result32{0};
        remove_from_array(d, table, dic::kTabIndexes, dic::kTabIndexCount, kind_part(index));
        const DicAddress array = dic_field32(d, table, dic::kTabIndexes);
        // Keeps each kIdxPosition equal to the index's place in the array: after one of four is
        // dropped, the remaining three are numbered 0, 1 and 2. The entries are kind-part
        // addresses, hence head_of.
        for (uint16_t i = 0; array != 0 && i < dic_field16(d, table, dic::kTabIndexCount); ++i) {
            dic_set_field16(d, head_of(dic_field32(d, array, 4 * size_t{i})), dic::kIdxPosition, i);
        }
        return remove_head(d, index);
    });
}

Result32 dd_mem_drop_default(PatchInput* in) {
    return each_dropped(in, dic::kKindDefault, false, [](MemoryDictionary* d, DicAddress def) {
        const DicAddress owner = dic_field32(d, def, dic::kDefOwner);
        if (dic_field16(d, def, dic::kDefOwnerKind) == 1) {
            dic_set_field32(d, owner, dic::kColDefault, 0);
        } else if (owner != 0) {
            dic_set_field32(d, head_of(owner), dic::kDomDefault, 0);
        }
        return remove_head(d, def);
    });
}

Result32 dd_mem_drop_variable(PatchInput* in) {
    const bool data_server = in->data_server;
    return each_dropped(in, dic::kKindVariable, false, [data_server](MemoryDictionary* d, DicAddress v) {
        const uint32_t kind = dic_field32(d, v, dic::kVarType);
        const bool sequence = kind == dic::variable_type("Seq");
        const uint32_t slot = dic_field32(d, v, dic::kVarValue);
        // Only the data server fills slots, and only for these two kinds. For "Cha" the field is a
        // block address, which must not be looked up as a slot.
        void* kept = data_server && (sequence || kind == dic::variable_type("Uni")) ? get_ptr_for_slot(slot)
                                                                                   : nullptr;
        if (kept != nullptr) {
            if (!sequence) Uni_CloseSequence(static_cast<CollationSequence*>(kept));
            sql_free(kept);
            free_slot(slot);
            // Cleared so that the record no longer names a slot that has been freed and may be
            // given out again.
            dic_set_field32(d, v, dic::kVarValue, 0);
        }
        return remove_head(d, v);
    });
}

}  // namespace qx
