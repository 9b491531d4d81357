/*
 * Checks a received answer before it is used, leaving its bytes unchanged, and notes for each
 * two-byte unit what kind of field it holds. check_dictionary_answer settles the sizes first,
 * because the later bounds tests rest on used and count. AnswerChecker then collects the object
 * heads from the ID order, and with them tests the name order and the records' references by
 * object kind. Overlapping claims on the same units fail the answer at the end. The notes,
 * together with the lists of values and stored queries, are what installing later works from.
 */
#include "datadic/memory/dictionary_checks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/base/byte_order.h"
#include "common/text/case_compare.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_services.h"
#include "values/type_word.h"

namespace qx {

namespace {

using namespace dic;

constexpr size_t kMaxSimpleColumns = 255;
constexpr size_t kNodeHead = 16;
constexpr size_t kMaxDefaultLiteral = 128;  // bytes of a default's literal at most

// Reads the answer's numbers in its sender's byte order; words with bit fields go
// through the registered conversions when that order is not ours.
class AnswerReader {
public:
    AnswerReader(const uint8_t* answer, bool swap) : a_(answer), swap_(swap) {}
    uint16_t u16(size_t at) const { return swap_ ? load_be16(a_ + at) : load_le16(a_ + at); }
    uint32_t u32(size_t at) const { return swap_ ? load_be32(a_ + at) : load_le32(a_ + at); }
    using Conversion = void (*)(uint8_t*);
    // The word is converted in a local copy because the answer must stay as received; installing
    // converts its own copy later. In our byte order no registered conversion is called.
    uint32_t converted(size_t at, Conversion convert) const {
        if (!swap_) return load_le32(a_ + at);
        uint8_t word[4];
        std::memcpy(word, a_ + at, 4);
        convert(word);
        return load_le32(word);
    }
    uint32_t object_word(size_t at) const {
        return converted(at, dictionary_receive_object_word);
    }
    uint32_t type_word(size_t at) const {
        return converted(at, dictionary_receive_type_word);
    }

protected:
    const uint8_t* a_;
    bool swap_;
};

class AnswerChecker : private AnswerReader {
public:
    // end_ is the first offset past the block. References must be 4-aligned, so one flag per 4
    // bytes is enough to tell nodes and columns apart.
    AnswerChecker(const uint8_t* answer, CheckedAnswer* checked)
        : AnswerReader(answer, checked->swap), c_(checked), end_(kRecord + size_t{checked->used}) {
        c_->fields.assign(end_ / 2, FieldKind::None);
        node_seen_.assign(end_ / 4, false);
        column_seen_.assign(end_ / 4, false);
    }

    bool check() {
        mark_headers();
        // The order is fixed: check_id_order fills heads_, in which the other two look objects up.
        // overlap_ is read last because any claim on the way may have set it.
        return check_id_order() && check_name_order() && check_objects() && !overlap_;
    }

private:
    uint32_t id_entry(uint32_t i) const {
        // IDs follow the names: with a count of 3 the names sit at end_ + 0 to end_ + 8 and the
        // first ID entry at end_ + 12.
        return u32(end_ + 4 * size_t{c_->count} + 4 * size_t{i});
    }
    uint32_t name_entry(uint32_t i) const { return u32(end_ + 4 * size_t{i}); }

    // Claims the 2-byte units of a field for one kind; a unit claimed twice (shared
    // names aside) means two records overlap, which fails the answer.
    void claim(size_t at, size_t size, FieldKind kind) {
        // An odd size is rounded up to a whole unit: 5 bytes at offset 40 take units 20, 21 and
        // 22.
        for (size_t unit = at / 2; unit < (at + size + 1) / 2 && unit < c_->fields.size(); ++unit) {
            FieldKind& held = c_->fields[unit];
            if (held != FieldKind::None && !(held == FieldKind::Name && kind == FieldKind::Name)) {
                overlap_ = true;
            }
            // Names are marked Name on each unit, so two references into the same text agree.
            // Other fields get their kind on the first unit only, so the converter handles them
            // once.
            held = unit == at / 2 || kind == FieldKind::Name ? kind : FieldKind::Tail;
        }
    }
    void mark(size_t at, FieldKind kind) { claim(at, kind == FieldKind::Half ? 2 : 4, kind); }
    void half(size_t at) { mark(at, FieldKind::Half); }
    void word(size_t at) { mark(at, FieldKind::Word); }

    void mark_headers() {
        word(kAnswerCode);
        // The base and order-array fields are noted as plain words although they hold addresses:
        // they point outside the bump area, and installing overwrites them instead of moving them.
        for (size_t at : {kHeaderDatabaseId, kHeaderOpenEntry, kHeaderAbortTime, kHeaderUserId,
                          kHeaderBase, kHeaderPrivilegeLength, kMoveCount, kDatabaseId, kReserved1,
                          kReserved2, kDropCount, kUsed, kCapacity, kStatArea, kStatUsed,
                          kStatCapacity, kLastByName, kLastById, kNameOrder, kIdOrder,
                          kOrderCapacity}) {
            word(at);
        }
        mark(kHeaderPrivileges, FieldKind::PrivilegeWord);
        for (size_t at : {kUseCount, kObjectCount, kTableCount, kViewCount}) half(at);
    }

    // The block offset of a reference whose `size` bytes lie whole in the bump area,
    // 4-aligned; 0 for none. false for anything else.
    bool target(uint32_t value, size_t size, size_t* offset) const {
        *offset = 0;
        if (value == 0) return true;
        if (value < c_->sender_base) return false;
        size_t at = value - c_->sender_base;
        // Testing at > end_ first keeps end_ - at from wrapping. With end_ 1000, a 24-byte record
        // at 980 has only 20 bytes left and is refused.
        if (at < kBumpArea || at % 4 != 0 || at > end_ || size > end_ - at) return false;
        *offset = at;
        return true;
    }
    // The reference field at block offset `at`.
    bool field(size_t at, size_t size, size_t* offset) {
        mark(at, FieldKind::Address);
        return target(u32(at), size, offset);
    }
    // A name: a NUL within 32 bytes and within the block.
    bool text_at(size_t offset) {
        size_t limit = std::min(end_ - offset, kNameMax + 1);
        const void* end = std::memchr(a_ + offset, 0, limit);
        if (end == nullptr) return false;
        claim(offset, static_cast<const uint8_t*>(end) - (a_ + offset) + 1, FieldKind::Name);
        return true;
    }
    bool text_field(size_t at, bool required) {
        size_t offset = 0;
        if (!field(at, 1, &offset)) return false;
        // Zero passes only where the name is optional; a column's name is required, an object's
        // owner and name are not.
        return offset == 0 ? !required : text_at(offset);
    }
    // The kind of the object whose head is at `offset`, 0 when no object is there.
    uint32_t kind_at(size_t offset) const {
        // heads_ must be sorted by now. The pair (offset, 0) sorts no later than a head at that
        // offset, so lower_bound lands on it if there is one.
        auto found = std::lower_bound(heads_.begin(), heads_.end(),
                                      std::make_pair(offset, uint32_t{0}));
        return found != heads_.end() && found->first == offset ? found->second : 0;
    }
    // A reference to the kind part of an object of one of `kinds`, or 0.
    bool kind_part_field(size_t at, uint32_t kinds) {
        size_t offset = 0;
        if (!field(at, kObjectHeadSize, &offset)) return false;
        // Such references point kKindPart bytes past the head, which is subtracted before the
        // lookup. kinds is tested as a bit mask, and 0 from kind_at matches nothing.
        return offset == 0 || (offset >= kKindPart && (kind_at(offset - kKindPart) & kinds) != 0);
    }
    bool head_field(size_t at, uint32_t kind) {
        size_t offset = 0;
        if (!field(at, kObjectHeadSize, &offset)) return false;
        return offset == 0 || kind_at(offset) == kind;
    }
    // An array of `count` references; *offset its start (0 allowed only for count 0).
    bool array_field(size_t at, size_t count, size_t* offset) {
        // An array of count 0 may have any valid start, or none; with entries, a start of 0 is
        // refused.
        if (!field(at, 4 * count, offset)) return false;
        return count == 0 || *offset != 0;
    }

    bool check_id_order() {
        heads_.reserve(c_->count);
        uint32_t previous = 0;
        for (uint32_t i = 0; i < c_->count; ++i) {
            size_t head = 0;
            if (!target(id_entry(i), kObjectHeadSize, &head) || head == 0) return false;
            uint32_t word_value = object_word(head + kObjWord);
            uint32_t kind = word_kind(word_value);
            // Entries rise strictly by kind, then by ID, so an equal pair is refused as well and a
            // repeated object fails here.
            if (i > 0 && !ordered(previous, word_value)) return false;
            if (!known_kind(kind)) return false;
            previous = word_value;
            heads_.emplace_back(head, kind);
            mark(head + kObjWord, FieldKind::ObjectWord);
            word(head + kObjCreator);
        }
        // From here on heads_ is in offset order for kind_at's binary search, no longer in ID
        // order.
        std::sort(heads_.begin(), heads_.end());
        for (size_t i = 1; i < heads_.size(); ++i) {
            if (heads_[i].first == heads_[i - 1].first) return false;
        }
        return true;
    }
    static bool ordered(uint32_t before, uint32_t after) {
        if (word_kind(before) != word_kind(after)) return word_kind(before) < word_kind(after);
        return word_id(before) < word_id(after);
    }
    static bool known_kind(uint32_t kind) {
        switch (kind) {
            case kKindTable: case kKindView: case kKindDomain: case kKindDefault:
            case kKindRule: case kKindKey: case kKindIndex: case kKindVariable:
                return true;
            default:
                return false;
        }
    }

    // Named objects first, sorted and unique by (owner, name); then zeros; every named
    // object of the ID order there once.
    bool check_name_order() {
        uint32_t named = 0;
        while (named < c_->count && name_entry(named) != 0) ++named;
        // Objects without a name are not listed, so the remaining entries must be zeros; a gap in
        // the middle fails.
        for (uint32_t i = named; i < c_->count; ++i) {
            if (name_entry(i) != 0) return false;
        }
        // Name fields are checked before the comparisons below, which take the texts as terminated
        // strings.
        for (auto& [head, kind] : heads_) {
            if (!text_field(head + kObjOwner, false) || !text_field(head + kObjName, false)) {
                return false;
            }
        }
        uint32_t named_objects = 0;
        for (auto& [head, kind] : heads_) named_objects += u32(head + kObjName) != 0;
        // Equal counts, together with entries that rise strictly and lead to named objects, mean
        // that each named object is listed exactly once.
        if (named_objects != named) return false;
        size_t previous = 0;
        for (uint32_t i = 0; i < named; ++i) {
            size_t head = 0;
            if (!target(name_entry(i), kObjectHeadSize, &head) || kind_at(head) == 0 ||
                u32(head + kObjName) == 0) {
                return false;
            }
            if (i > 0 && compare_names(previous, head) >= 0) return false;
            previous = head;
        }
        return true;
    }
    const char* name_text(size_t head, size_t field_at) const {
        uint32_t value = u32(head + field_at);
        // No bounds test is needed here: text_field has already accepted this reference for each
        // head.
        return value == 0 ? "" : reinterpret_cast<const char*>(a_ + (value - c_->sender_base));
    }
    int compare_names(size_t a, size_t b) const {
        int diff = objname_diff(name_text(a, kObjOwner), name_text(b, kObjOwner));
        return diff != 0 ? diff : objname_diff(name_text(a, kObjName), name_text(b, kObjName));
    }

    bool check_objects() {
        for (auto& [head, kind] : heads_) {
            if (!check_object(head, kind)) return false;
        }
        return true;
    }

    bool inside(size_t offset, size_t size) const { return size <= end_ - offset; }

    bool check_object(size_t h, uint32_t kind) {
        switch (kind) {
            case kKindTable: return check_table(h);
            case kKindView: return check_view(h);
            case kKindDomain: return check_domain(h);
            case kKindDefault: return check_default(h);
            case kKindRule:
                if (!inside(h, kRuleSize)) return false;
                half(h + kRuleOwnerKind);
                // The owner kind chooses what the reference may lead to: 1 means a table, any
                // other value a domain.
                if (!kind_part_field(h + kRuleOwner, u16(h + kRuleOwnerKind) == 1 ? kKindTable
                                                                                  : kKindDomain)) {
                    return false;
                }
                return check_tree_field(h + kRuleTree);
            case kKindKey: return check_key(h);
            case kKindIndex: return check_index(h);
            case kKindVariable: return check_variable(h);
            default:
                return false;
        }
    }

    bool check_columns(size_t array_at, size_t count, size_t* array) {
        if (!array_field(array_at, count, array)) return false;
        for (size_t i = 0; i < count; ++i) {
            size_t column = 0;
            if (!field(*array + 4 * i, kColumnSize, &column) || column == 0 ||
                !check_column(column)) {
                return false;
            }
        }
        return true;
    }

    bool check_table(size_t h) {
        if (!inside(h, kTableSize)) return false;
        for (size_t at : {kTabKeyCount, kTabIndexCount, kTabSimpleCount, kTabCompoundCount}) {
            half(h + at);
        }
        word(h + kTabStatEntry);
        size_t simple = u16(h + kTabSimpleCount);
        size_t columns = simple + u16(h + kTabCompoundCount);
        size_t keys = u16(h + kTabKeyCount), indexes = u16(h + kTabIndexCount);
        size_t array = 0;
        // Only the simple columns have a fixed limit; the compound count is bounded by the array
        // having to fit the block.
        if (simple > kMaxSimpleColumns || !kind_part_field(h + kTabRule, kKindRule)) return false;
        if (!array_field(h + kTabKeys, keys, &array)) return false;
        for (size_t i = 0; i < keys; ++i) {
            if (!kind_part_field(array + 4 * i, kKindKey)) return false;
        }
        if (!array_field(h + kTabIndexes, indexes, &array)) return false;
        for (size_t i = 0; i < indexes; ++i) {
            if (!kind_part_field(array + 4 * i, kKindIndex)) return false;
        }
        return check_columns(h + kTabColumns, columns, &array) &&
               check_columns(h + kTabColumnsByName, columns, &array);
    }

    bool check_view(size_t h) {
        if (!inside(h, kViewSize)) return false;
        for (size_t at : {kViewFlag, kViewValue, kViewSimpleCount, kViewCompoundCount}) {
            half(h + at);
        }
        word(h + kViewStatEntry);
        size_t simple = u16(h + kViewSimpleCount);
        size_t columns = simple + u16(h + kViewCompoundCount);
        size_t query = 0, pairs = 0, array = 0;
        // The stored query is comms' to walk; here its first word must lie inside.
        if (!field(h + kViewQuery, 4, &query) || !field(h + kViewPairs, 4 * simple, &pairs)) {
            return false;
        }
        // Only the offset is kept; installing hands it to dictionary_receive_query when the byte
        // order or the base differs.
        if (query != 0) c_->queries.push_back(query);
        // pairs holds two halves per simple column: 3 columns make 12 bytes, noted as 6 halves.
        // Without a pairs array there is nothing to note.
        for (size_t i = 0; pairs != 0 && i < 2 * simple; ++i) half(pairs + 2 * i);
        return check_columns(h + kViewColumns, columns, &array);
    }

    bool check_domain(size_t h) {
        if (!inside(h, kDomainSize)) return false;
        half(h + kDomComponentCount);
        mark(h + kDomSequence, FieldKind::ObjectWord);
        size_t components = u16(h + kDomComponentCount);
        // The fixed part was proven inside above, so the count could be read; now the components
        // are included in the size. A domain without components is refused.
        if (components == 0 || !inside(h, kDomainSize + kComponentSize * components)) return false;
        if (!kind_part_field(h + kDomRule, kKindRule) ||
            !kind_part_field(h + kDomDefault, kKindDefault)) {
            return false;
        }
        for (size_t i = 0; i < components; ++i) {
            if (!check_component(h + kDomComponents + kComponentSize * i)) return false;
        }
        return true;
    }

    bool check_component(size_t at) {
        mark(at + kCompTypeWord, FieldKind::TypeWord);
        half(at + kCompSource);
        half(at + kCompNulls);
        // The kCompDomain field has two meanings: a reference to a domain's head if the source is
        // kSourceDomain, and otherwise a plain word that must not be moved to our base.
        if (static_cast<int16_t>(u16(at + kCompSource)) != kSourceDomain) {
            word(at + kCompDomain);
            return true;
        }
        return head_field(at + kCompDomain, kKindDomain);
    }

    // A column record (its 24 bytes known inside); each checked once. Components are
    // simple columns, so no cycle can pass through them.
    bool check_column(size_t column) {
        if (column_seen_[column / 4]) return true;
        // A column may be reached from both column arrays, from a compound column and from a
        // default. The flag keeps its units from being claimed twice, which would be taken for an
        // overlap.
        column_seen_[column / 4] = true;
        half(column + kColNumber);
        half(column + kColComponentCount);
        size_t components = u16(column + kColComponentCount);
        if (!inside(column, kColumnSize + 4 * components)) return false;
        if (!text_field(column + kColName, true) ||
            !kind_part_field(column + kColDefault, kKindDefault) ||
            !check_component(column + kColType)) {
            return false;
        }
        for (size_t i = 0; i < components; ++i) {
            size_t part = 0;
            if (!field(column + kColComponents + 4 * i, kColumnSize, &part) || part == 0 ||
                u16(part + kColComponentCount) != 0 || !check_column(part)) {
                return false;
            }
        }
        return true;
    }

    // A default's owner, and its value by kind: an ObjectWord, or a literal converted
    // by the owner's TypeWord (the column's, or the domain's first component's).
    bool check_default(size_t h) {
        if (!inside(h, kDefaultSize)) return false;
        half(h + kDefOwnerKind);
        half(h + kDefKind);
        size_t owner = 0;
        size_t type_at = 0;
        if (u16(h + kDefOwnerKind) == 1) {
            if (!field(h + kDefOwner, kColumnSize, &owner) || owner == 0 || !check_column(owner)) {
                return false;
            }
            type_at = owner + kColType + kCompTypeWord;
        } else {
            if (!kind_part_field(h + kDefOwner, kKindDomain)) return false;
            owner = u32(h + kDefOwner) == 0 ? 0 : u32(h + kDefOwner) - c_->sender_base - kKindPart;
            // Objects are visited in offset order, so this domain may not have been checked yet;
            // its first component must be proven inside before its TypeWord is read.
            if (owner != 0 && !inside(owner, kDomainSize + kComponentSize)) return false;
            type_at = owner + kDomComponents + kCompTypeWord;
        }
        int16_t kind = static_cast<int16_t>(u16(h + kDefKind));
        if (kind == kDefaultObject) {
            mark(h + kDefValue, FieldKind::ObjectWord);
        } else if (kind == kDefaultLiteral && owner != 0) {
            // The NULL word, then unless NULL the value: the TypeWord's length of bytes,
            // or for varchar and varbinary a length word and that many bytes.
            word(h + kDefValue);
            // A non-zero word means the default is NULL, and the literal bytes are then left
            // unnoted.
            if (u32(h + kDefValue) != 0) return true;
            const uint32_t type = type_word(type_at);
            const size_t at = h + kDefLiteral;
            const uint32_t code = type_code(type);
            size_t length = std::min<size_t>(type_length(type), kMaxDefaultLiteral);
            if (code == kTypeVarchar || code == kTypeVarbin) {
                if (!inside(at, 2)) return false;
                const size_t stored = u16(at);
                if (stored > kMaxDefaultLiteral) return false;
                // The length word is part of the value handed to the converter: 5 stored bytes
                // give a length of 7.
                length = 2 + stored;
            }
            if (!inside(at, length)) return false;
            claim(at, length, FieldKind::Value);
            // The type is noted already in our byte order, so converting the value does not depend
            // on whether the owner's TypeWord has been converted.
            c_->values.push_back({at, type, length});
        }
        return true;
    }

    bool check_key(size_t h) {
        if (!inside(h, kKeySize)) return false;
        mark(h + kKeyTable, FieldKind::ObjectWord);
        half(h + kKeyColumn);
        half(h + kKeyRefCount);
        size_t refs = u16(h + kKeyRefCount);
        // The reference count had to be read first; 3 references extend the record by 12 bytes.
        if (!inside(h, kKeySize + 4 * refs)) return false;
        for (size_t i = 0; i < refs; ++i) {
            if (!kind_part_field(h + kKeyRefs + 4 * i, kKindTable)) return false;
        }
        return true;
    }

    bool check_index(size_t h) {
        if (!inside(h, kIndexSize)) return false;
        for (size_t i = 0; i < 12; ++i) word(h + kIdxStats + 4 * i);
        half(h + kIdxPosition);
        // A single byte reads the same in either order. Kind 1 carries its own table word and
        // column numbers; other kinds name a target object instead.
        if (a_[h + kIdxKind] != 1) {
            mark(h + kIdxTarget, FieldKind::ObjectWord);
            return true;
        }
        mark(h + kIdxTableWord, FieldKind::ObjectWord);
        half(h + kIdxColumnCount);
        size_t columns = u16(h + kIdxColumnCount);
        if (!inside(h, kIndexSize + 2 * columns)) return false;
        for (size_t i = 0; i < columns; ++i) half(h + kIdxColumns + 2 * i);
        return true;
    }

    bool check_variable(size_t h) {
        if (!inside(h, kVariableSize)) return false;
        mark(h + kVarTypeWord, FieldKind::TypeWord);
        // The kind is three characters: bytes in either order.
        if (load_le32(a_ + h + kVarType) != variable_type("Cha")) {
            // This value is not a reference into the block, so it is noted as a word and left
            // alone by the move.
            word(h + kVarValue);
            return true;
        }
        size_t value = 0;
        if (!field(h + kVarValue, 1, &value)) return false;
        if (value == 0) return true;
        // Unlike a name, this text has no length limit besides the end of the block.
        const void* end = std::memchr(a_ + value, 0, end_ - value);
        if (end == nullptr) return false;
        // Noting it as Name leaves the characters unconverted and lets variables share one text.
        claim(value, static_cast<const uint8_t*>(end) - (a_ + value) + 1, FieldKind::Name);
        return true;
    }

    // A rule's expression tree: every node inside and reached once.
    bool check_tree_field(size_t at) {
        size_t root = 0;
        if (!field(at, kNodeHead, &root)) return false;
        // A work list replaces recursion, so the depth of a received tree does not use up the call
        // stack.
        std::vector<size_t> pending;
        if (root != 0) pending.push_back(root);
        while (!pending.empty()) {
            size_t node = pending.back();
            pending.pop_back();
            // A node met twice means a cycle or a shared subtree. Refusing it ends the walk, and
            // since the flags last for the whole answer, two rules cannot share a node either.
            if (node_seen_[node / 4]) return false;
            node_seen_[node / 4] = true;
            if (!check_node(node, &pending)) return false;
        }
        return true;
    }
    bool operand(size_t at, std::vector<size_t>* pending) {
        size_t node = 0;
        if (!field(at, kNodeHead, &node)) return false;
        if (node != 0) pending->push_back(node);
        return true;
    }
    // A value longer than 4 bytes is referred to; a shorter one sits in the field.
    bool value_field(size_t at, uint32_t type) {
        // The type's length decides: 4 bytes sit in the field itself, 8 make the field a reference
        // whose target must lie inside the block.
        if (type_length(type) > 4) {
            size_t value = 0;
            return field(at, type_length(type), &value);
        }
        claim(at, 4, FieldKind::Value);
        c_->values.push_back({at, type, 4});
        return true;
    }
    bool check_node(size_t node, std::vector<size_t>* pending) {
        half(node);
        mark(node + 4, FieldKind::TypeWord);
        uint16_t node_kind = u16(node);
        uint32_t type = type_word(node + 4);
        size_t operands = 0;
        if (node_kind == 4 || node_kind == 5) {
            mark(node + 8, FieldKind::OperatorWord);
            // The operand count: the low three bits of the operator word's third byte.
            uint32_t op = converted(node + 8, dictionary_receive_operator_word);
            // A converted word 0x00020000 gives (op >> 16) & 7 = 2 operands, so the node must have
            // 16 + 8 = 24 bytes.
            operands = (op >> 16) & 7u;
            if (!inside(node, kNodeHead + 4 * operands) || !value_field(node + 12, type)) {
                return false;
            }
        } else if (node_kind == 6) {
            // This kind has its value at 8 and one operand at 12, both within the 16 bytes already
            // proven inside when the node was referred to.
            return value_field(node + 8, type) && operand(node + 12, pending);
        } else if (node_kind == 8) {
            half(node + 12);
            operands = u16(node + 12);
            if (!inside(node, kNodeHead + 4 * operands)) return false;
        }
        for (size_t i = 0; i < operands; ++i) {
            if (!operand(node + 16 + 4 * i, pending)) return false;
        }
        return true;
    }

    CheckedAnswer* c_;
    size_t end_;
    std::vector<std::pair<size_t, uint32_t>> heads_;  // (head offset, kind), by offset
    std::vector<bool> node_seen_;
    std::vector<bool> column_seen_;
    bool overlap_ = false;
};

// Privilege list: u16 count, 2 spare, 12-byte entries {ObjectWord, PrivilegeWord,
// column list offset from the list's start or 0}; a column list: u16 count (at most
// 255), 2 spare, 8-byte entries.
bool check_privileges(const AnswerReader& list, size_t length) {
    if (length == 0) return true;
    if (length < 4) return false;
    size_t entries = list.u16(0);
    if (4 + 12 * entries > length) return false;
    for (size_t i = 0; i < entries; ++i) {
        uint32_t at = list.u32(4 + 12 * i + 8);
        if (at == 0) continue;
        // A column list must start behind the entries, so converting one cannot alter the other;
        // at > length is tested before the subtraction.
        if (at % 4 != 0 || at < 4 + 12 * entries || at > length || length - at < 4) return false;
        size_t columns = list.u16(at);
        if (columns > 255 || 4 + 8 * columns > length - at) return false;
    }
    return true;
}

}  // namespace

ResultCode check_dictionary_answer(const uint8_t* answer, size_t length, bool swap,
                                   CheckedAnswer* checked) {
    const DictionaryByteOrderServices& services = DictionaryByteOrderPoint::current();
    // Words with bit fields cannot be read without the conversions, so an answer in the other
    // order is refused at once. receive_query is not asked for here; installing tests it when
    // there are stored queries.
    if (swap && (services.receive_object_word == nullptr || services.receive_type_word == nullptr ||
                 services.receive_privilege_word == nullptr ||
                 services.receive_operator_word == nullptr || services.receive_value == nullptr)) {
        return kBadServerReply;
    }
    if (length < kBumpArea || answer[kAnswerType] != kOpenDatabaseAnswer) return kBadServerReply;
    AnswerReader reader(answer, swap);
    checked->swap = swap;
    checked->used = reader.u32(kUsed);
    checked->count = reader.u16(kObjectCount);
    checked->privilege_length = reader.u32(kHeaderPrivilegeLength);
    uint32_t header_base = reader.u32(kHeaderBase);
    uint64_t block = uint64_t{kRecord} + checked->used;
    // The sums are 64-bit because used and the privilege length come from the sender and could
    // wrap 32 bits.
    uint64_t total = block + 8 * uint64_t{checked->count} + checked->privilege_length;
    // Bytes beyond total are tolerated. The lower limit on header_base makes sender_base at least
    // 4, so no real address equals 0, which means none; the upper limit keeps the addresses of the
    // answer within 32 bits.
    if (checked->used < kRecordSize || checked->used % 4 != 0 || total > length ||
        header_base < kHeader + 4 || uint64_t{header_base} - kHeader + total > UINT32_MAX) {
        return kBadServerReply;
    }
    checked->sender_base = header_base - static_cast<uint32_t>(kHeader);
    // The record's arrays refer to the appended ones; their capacity is the count.
    if (reader.u32(kNameOrder) != checked->sender_base + block ||
        reader.u32(kIdOrder) != checked->sender_base + block + 4 * checked->count ||
        reader.u32(kOrderCapacity) != checked->count || reader.u32(kCapacity) != checked->used) {
        return kBadServerReply;
    }
    AnswerChecker checker(answer, checked);
    if (!checker.check()) return kBadServerReply;
    // The reader starts at the list itself, since the column list offsets count from there.
    AnswerReader list(answer + block + 8 * uint64_t{checked->count}, swap);
    if (!check_privileges(list, checked->privilege_length)) return kBadServerReply;
    return kOk;
}

}  // namespace qx
