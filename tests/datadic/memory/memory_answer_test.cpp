// The dictionary copy of the OPEN DATABASE answer: composing, checking and installing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_services.h"
#include "tests/datadic/memory/reversed_byte_order.h"
#include "tests/datadic/memory/dictionary_builder.h"
#include "tests/datadic/memory/dictionary_printer.h"

namespace qx {
namespace {

using test::add_object;
using test::add_table;
using test::canonical;
using test::OwnedDictionary;

// A dictionary with one object of each kind linked as loading links them. Every word
// that is not an address stays below kDictionaryBase (the rebasing test relies on it).
struct Sample {
    OwnedDictionary d;
    // Addresses within the block, not pointers, so they stay usable when the block moves and also
    // in an installed copy. The tests turn them into positions in an answer with dic_offset,
    // because the answer begins with the block.
    DicAddress domain, table, column_a, def, rule, root, leaf, key, index, cha, seq, lists;

    Sample() {
        MemoryDictionary* m = d.get();
        // The 12 extra bytes hold the one component that the next line counts.
        domain = add_object(m, dic::kKindDomain, 1, dic::kDomainSize + 12, "ann", "money");
        dic_set_field16(m, domain, dic::kDomComponentCount, 1);
        dic_set_field16(m, domain, dic::kDomComponents + dic::kCompSource, dic::kSourceBuiltIn);
        table = add_table(m, 2, "ann", "t", {"b", "a"});
        // The second entry, 4 bytes in, is column "a", because this array keeps the order in which
        // the names were given. Declaring "b" first makes the array by name differ from it.
        column_a = dic_field32(m, dic_field32(m, table, dic::kTabColumns), 4);
        dic_set_field16(m, column_a, dic::kColType + dic::kCompSource, dic::kSourceDomain);
        dic_set_field32(m, column_a, dic::kColType + dic::kCompDomain, domain);
        dic_set_field32(m, table, dic::kTabStatEntry, 5);
        def = add_object(m, dic::kKindDefault, 3, dic::kDefaultSize + 8);
        dic_set_field16(m, def, dic::kDefOwnerKind, 1);
        dic_set_field16(m, def, dic::kDefKind, dic::kDefaultLiteral);
        // The owner is the column record itself, while the column refers back to the default's
        // kind part. The two directions use different kinds of address.
        dic_set_field32(m, def, dic::kDefOwner, column_a);
        // Four different bytes, so a missed reversal is visible: the word would read 0x04030201.
        dic_set_field32(m, def, dic::kDefValue, 0x01020304);
        dic_set_field32(m, column_a, dic::kColDefault, def + dic::kKindPart);
        rule = add_object(m, dic::kKindRule, 4, dic::kRuleSize, "ann", "r");
        dic_set_field32(m, rule, dic::kRuleOwner, table + dic::kKindPart);
        dic_set_field16(m, rule, dic::kRuleOwnerKind, 1);
        dic_set_field32(m, table, dic::kTabRule, rule + dic::kKindPart);
        // A node takes 16 bytes plus 4 for each operand reference, hence 20 here and 16 for the
        // leaf. The operand count stands at offset 12 and the first reference at 16.
        root = dic_alloc(m, 20);  // kind 8 with one operand
        leaf = dic_alloc(m, 16);  // kind 1, no operands
        dic_set_field16(m, root, 0, 8);
        dic_set_field16(m, root, 12, 1);
        dic_set_field32(m, root, 16, leaf);
        dic_set_field16(m, leaf, 0, 1);
        dic_set_field32(m, rule, dic::kRuleTree, root);
        // The 4 extra bytes make room for the single reference counted below.
        key = add_object(m, dic::kKindKey, 5, dic::kKeySize + 4, "ann", "fk");
        *dic_ptr(m, key + dic::kKeyType) = 2;
        dic_set_field16(m, key, dic::kKeyRefCount, 1);
        dic_set_field32(m, key, dic::kKeyRefs, table + dic::kKindPart);
        index = add_object(m, dic::kKindIndex, 6, dic::kIndexSize + 2, "ann", "ix");
        *dic_ptr(m, index + dic::kIdxKind) = 1;
        dic_set_field16(m, index, dic::kIdxColumnCount, 1);
        // One allocation serves as two lists of one entry: the table's keys start at its first
        // word and the table's indexes at its second, which is why kTabIndexes is set to lists +
        // 4.
        lists = dic_alloc(m, 8);
        dic_set_field32(m, lists, 0, key + dic::kKindPart);
        dic_set_field32(m, lists, 4, index + dic::kKindPart);
        dic_set_field16(m, table, dic::kTabKeyCount, 1);
        dic_set_field16(m, table, dic::kTabIndexCount, 1);
        dic_set_field32(m, table, dic::kTabKeys, lists);
        dic_set_field32(m, table, dic::kTabIndexes, lists + 4);
        cha = add_object(m, dic::kKindVariable, 7, dic::kVariableSize, "ann", "c");
        dic_set_field32(m, cha, dic::kVarType, dic::variable_type("Cha"));
        dic_set_field32(m, cha, dic::kVarValue, dic_store_name(m, "abc"));
        seq = add_object(m, dic::kKindVariable, 8, dic::kVariableSize, "ann", "s");
        dic_set_field32(m, seq, dic::kVarType, dic::variable_type("Seq"));
        // Just a recognisable number. The tests print it as a handle and never look it up, so no
        // slot has to exist for it.
        dic_set_field32(m, seq, dic::kVarValue, 77);
    }

    // The size is asked for first, with the same privilege length as the call that fills the
    // buffer. EXPECT is used because the fatal ASSERT macros cannot stand in a function that
    // returns a value.
    std::vector<uint8_t> answer(const std::vector<uint8_t>& privileges = {}) {
        std::vector<uint8_t> bytes(get_memory_dictionary_size(d.get(), privileges.size()));
        EXPECT_EQ(get_memory_dictionary(d.get(), privileges.data(), privileges.size(),
                                        bytes.data(), bytes.size()),
                  kOk);
        return bytes;
    }
};

// Installs an answer on construction and frees the dictionary when it goes out of scope, also
// after a refusal, when the block is null. Tests read the outcome from code before they use d.
// Format 1 is our own byte order and 2 the other one.
struct Installed {
    MemoryDictionary d;
    std::vector<uint8_t> privileges;
    ResultCode code;
    Installed(const std::vector<uint8_t>& answer, InstallKind kind, int format = 1) {
        code = install_memory_dictionary(answer.data(), answer.size(), format, kind, &d,
                                         &privileges);
    }
    ~Installed() { dic_free(&d); }
};

TEST(DictionaryAnswer, composed_copy_appends_both_orders_with_capacities_of_the_copy) {
    Sample s;
    auto answer = s.answer();
    size_t block = dic_length(s.d.get());
    uint32_t count = dic_count(s.d.get());
    // Each object adds 4 bytes to the name order and 4 to the ID order. With 8 objects that is 64
    // bytes after the block, the IDs starting 32 bytes in.
    ASSERT_EQ(answer.size(), block + 8 * size_t{count});
    EXPECT_EQ(answer[dic::kAnswerType], 6);
    // The copy states its used size as its capacity, not the larger capacity of the original,
    // since the unused space is not sent.
    EXPECT_EQ(load_le32(&answer[dic::kCapacity]), dic_used(s.d.get()));
    EXPECT_EQ(load_le32(&answer[dic::kOrderCapacity]), count);
    EXPECT_EQ(load_le32(&answer[dic::kNameOrder]), dic_address(block));
    EXPECT_EQ(load_le32(&answer[dic::kIdOrder]), dic_address(block + 4 * size_t{count}));
    // The first ID entry is read from its place in the answer, which shows that the arrays
    // themselves follow in the order the header gives.
    EXPECT_EQ(load_le32(&answer[block + 4 * size_t{count}]), id_order(s.d.get())[0]);
    // A buffer one byte too short must be refused, not partly filled and accepted.
    std::vector<uint8_t> small(answer.size() - 1);
    EXPECT_EQ(get_memory_dictionary(s.d.get(), nullptr, 0, small.data(), small.size()),
              kDictionaryNoMemory);
}

TEST(DictionaryAnswer, data_server_copy_equals_the_original_and_remote_copy_drops_server_fields) {
    Sample s;
    auto answer = s.answer();
    Installed server(answer, InstallKind::DataServer);
    ASSERT_EQ(server.code, kOk);
    // Printed with Handles, so the statistics handle 5 and the sequence value 77 must have
    // survived as numbers.
    EXPECT_EQ(canonical(&server.d), canonical(s.d.get()));
    EXPECT_EQ(dic_order_capacity(&server.d), dic_count(&server.d));
    Installed remote(answer, InstallKind::Remote);
    ASSERT_EQ(remote.code, kOk);
    EXPECT_EQ(dic_field32(&remote.d, s.table, dic::kTabStatEntry), 0u);
    EXPECT_EQ(dic_field32(&remote.d, s.seq, dic::kVarValue), 0u);
    // The original is changed only now, after the answer was composed and compared with it. With
    // both server fields cleared, it becomes the expected text for the remote copy.
    dic_set_field32(s.d.get(), s.table, dic::kTabStatEntry, 0);
    dic_set_field32(s.d.get(), s.seq, dic::kVarValue, 0);
    EXPECT_EQ(canonical(&remote.d), canonical(s.d.get()));
    // Lookups on the copy answer as on the original, and it takes new objects.
    EXPECT_EQ(find_obj_by_name(&remote.d, "ann", "T"), s.table);
    EXPECT_EQ(find_obj_by_ID(&remote.d, dic::kKindKey, 5), s.key);
    // The answer states capacities equal to what is in use, so one more object needs room the copy
    // did not arrive with. Finding an old object as well as the new one shows that growing kept
    // both the block and its orders.
    DicAddress more = add_object(&remote.d, dic::kKindTable, 9, dic::kTableSize, "ann", "u");
    EXPECT_EQ(find_obj_by_ID(&remote.d, dic::kKindTable, 9), more);
    EXPECT_EQ(find_obj_by_ID(&remote.d, dic::kKindVariable, 8), s.seq);
}

TEST(DictionaryAnswer, answer_from_another_base_is_relocated_to_ours) {
    Sample s;
    auto answer = s.answer();
    constexpr uint32_t kSenderBase = 0x00400000;
    // The range runs from the first address objects can have to the end of the answer, so it also
    // covers the references to the order arrays behind the block.
    uint32_t low = kDictionaryBase + dic::kBumpArea;
    uint32_t high = kDictionaryBase + static_cast<uint32_t>(answer.size());
    // The scan starts at the record in front of the bump area, because the references to both
    // order arrays stand there. It treats each word in the range as an address, which works only
    // while the sample has no ordinary number that large. An address at kDictionaryBase + 100
    // becomes 0x00400064.
    for (size_t at = dic::kBumpArea - dic::kRecordSize; at + 4 <= answer.size(); at += 4) {
        uint32_t value = load_le32(&answer[at]);
        if (value >= low && value <= high) store_le32(&answer[at], value - kDictionaryBase + kSenderBase);
    }
    // The header gives the sender's base plus 24, and the receiver needs it to tell how far to
    // shift. It is set by itself because its value lies below the scanned range.
    store_le32(&answer[dic::kHeaderBase], kSenderBase + 24);
    Installed remote(answer, InstallKind::DataServer);
    ASSERT_EQ(remote.code, kOk);
    EXPECT_EQ(canonical(&remote.d), canonical(s.d.get()));
    // The installed copy must name our base again, or a later reader would shift its references a
    // second time.
    EXPECT_EQ(dic_u32(&remote.d, dic::kHeaderBase), kDictionaryBase + 24);
}

TEST(DictionaryAnswer, privilege_list_is_handed_to_the_receiver) {
    Sample s;
    // A 4-byte head with the entry count, one 12-byte entry, and a 12-byte column list. The
    // entry's last word is the offset of its column list from the start of the whole list: 4 + 12
    // = 16.
    std::vector<uint8_t> list(4 + 12 + 12, 0);
    store_le16(&list[0], 1);
    store_le32(&list[4], dic::object_word(dic::kKindTable, 2));
    store_le32(&list[12], 16);  // column list right after the entry
    store_le16(&list[16], 1);
    Installed remote(s.answer(list), InstallKind::Remote);
    ASSERT_EQ(remote.code, kOk);
    EXPECT_EQ(remote.privileges, list);
    // Once the list has been handed over separately, the dictionary no longer claims one of its
    // own.
    EXPECT_EQ(dic_u32(&remote.d, dic::kHeaderPrivilegeLength), 0u);
}

using test::reverse_word;

// The sample's answer as a sender of the other byte order writes it, field by field.
std::vector<uint8_t> other_order(Sample& s, const std::vector<uint8_t>& answer) {
    // Works on a copy and takes each address from the sample dictionary, because the words in the
    // copy are no longer readable once reversed. Each field must be reversed exactly once, since a
    // second reversal would restore it. Names and single-byte fields are left alone.
    std::vector<uint8_t> a = answer;
    auto w = [&](size_t offset) { reverse_word(&a[offset]); };
    // Reading the half word as big-endian and storing it as little-endian swaps its two bytes.
    auto h = [&](size_t offset) { store_le16(&a[offset], load_be16(&a[offset])); };
    auto at = [](DicAddress address, size_t field) { return dic_offset(address) + field; };
    for (size_t f : {dic::kAnswerCode, dic::kHeaderDatabaseId, dic::kHeaderOpenEntry,
                     dic::kHeaderAbortTime, dic::kHeaderUserId, dic::kHeaderPrivileges,
                     dic::kHeaderBase, dic::kHeaderPrivilegeLength, dic::kMoveCount,
                     dic::kDatabaseId, dic::kReserved1, dic::kReserved2, dic::kDropCount,
                     dic::kUsed, dic::kCapacity, dic::kStatArea, dic::kStatUsed,
                     dic::kStatCapacity, dic::kLastByName, dic::kLastById, dic::kNameOrder,
                     dic::kIdOrder, dic::kOrderCapacity}) {
        w(f);
    }
    for (size_t f : {dic::kUseCount, dic::kObjectCount, dic::kTableCount, dic::kViewCount}) h(f);
    MemoryDictionary* m = s.d.get();
    for (uint32_t i = 0; i < dic_count(m); ++i) {
        for (size_t f : {0, 4, 8, 12}) w(at(id_order(m)[i], f));
    }
    // A component is 12 bytes: two words, then two half words. Reversing it as three words would
    // exchange the last two fields.
    auto component = [&](size_t offset) { w(offset); w(offset + 4); h(offset + 8); h(offset + 10); };
    for (size_t f : {dic::kDomRule, dic::kDomDefault, dic::kDomSequence}) w(at(s.domain, f));
    h(at(s.domain, dic::kDomComponentCount));
    component(at(s.domain, dic::kDomComponents));
    for (size_t f : {dic::kTabRule, dic::kTabKeys, dic::kTabIndexes, dic::kTabColumns,
                     dic::kTabColumnsByName, dic::kTabStatEntry}) {
        w(at(s.table, f));
    }
    for (size_t f : {dic::kTabKeyCount, dic::kTabIndexCount, dic::kTabSimpleCount,
                     dic::kTabCompoundCount}) {
        h(at(s.table, f));
    }
    DicAddress columns = dic_field32(m, s.table, dic::kTabColumns);
    // Four words for two columns: the array by name lies directly behind the one by position, so
    // one loop covers both.
    for (uint32_t i = 0; i < 4; ++i) w(at(columns, 4 * i));
    // Goes through one array only. Both reach the same records, and visiting a column twice would
    // undo its reversal.
    for (uint32_t i = 0; i < 2; ++i) {
        DicAddress column = dic_field32(m, columns, 4 * i);
        w(at(column, dic::kColName));
        w(at(column, dic::kColDefault));
        component(at(column, dic::kColType));
        h(at(column, dic::kColNumber));
        h(at(column, dic::kColComponentCount));
    }
    h(at(s.def, dic::kDefOwnerKind));
    h(at(s.def, dic::kDefKind));
    w(at(s.def, dic::kDefOwner));
    w(at(s.def, dic::kDefValue));
    w(at(s.rule, dic::kRuleOwner));
    w(at(s.rule, dic::kRuleTree));
    h(at(s.rule, dic::kRuleOwnerKind));
    // Both nodes share the half word at 0 and the word at 4. The operand count and reference after
    // them are handled for the root alone, as the leaf has no operands.
    for (DicAddress node : {s.root, s.leaf}) {
        h(at(node, 0));
        w(at(node, 4));
    }
    h(at(s.root, 12));
    w(at(s.root, 16));
    w(at(s.key, dic::kKeyTable));
    h(at(s.key, dic::kKeyColumn));
    h(at(s.key, dic::kKeyRefCount));
    w(at(s.key, dic::kKeyRefs));
    // The twelve words of index statistics are reversed too, although the printer does not show
    // them.
    for (size_t i = 0; i < 12; ++i) w(at(s.index, dic::kIdxStats + 4 * i));
    h(at(s.index, dic::kIdxPosition));
    w(at(s.index, dic::kIdxTableWord));
    h(at(s.index, dic::kIdxColumnCount));
    h(at(s.index, dic::kIdxColumns));
    // The variable's type is missing here on purpose of the format: like the names, it keeps its
    // bytes in either order.
    for (DicAddress variable : {s.cha, s.seq}) {
        w(at(variable, dic::kVarTypeWord));
        w(at(variable, dic::kVarValue));
    }
    w(at(s.lists, 0));
    w(at(s.lists, 4));
    // The two order arrays follow the block, one word per object in each. A privilege list behind
    // them is not touched.
    for (size_t i = 0; i < 2 * size_t{dic_count(m)}; ++i) w(dic_length(m) + 4 * i);
    return a;
}

TEST(DictionaryAnswer, other_byte_order_installs_to_the_same_dictionary_even_at_our_base) {
    Sample s;
    // The same layout as in the privilege test, with more fields filled so that a half word or
    // word left unreversed changes the result.
    std::vector<uint8_t> list(4 + 12 + 12, 0);
    store_le16(&list[0], 1);
    store_le32(&list[4], dic::object_word(dic::kKindTable, 2));
    store_le32(&list[8], 0x00300000);
    store_le32(&list[12], 16);
    store_le16(&list[16], 1);
    store_le16(&list[20], 3);
    store_le32(&list[24], 0x00100000);
    std::vector<uint8_t> sent = list;
    // The list is reversed before the answer is composed, because other_order stops at the order
    // arrays. Half words and words are named separately, as each size has its own reversal.
    for (size_t f : {0, 16, 20}) store_le16(&sent[f], load_be16(&sent[f]));
    for (size_t f : {4, 8, 12, 24}) reverse_word(&sent[f]);
    auto answer = s.answer(sent);
    auto swapped = other_order(s, answer);
    {
        // Without the conversions registered, the other order is refused.
        Installed refused(swapped, InstallKind::DataServer, 2);
        EXPECT_EQ(refused.code, kBadServerReply);
    }
    test::ReversedByteOrder services;
    Installed server(swapped, InstallKind::DataServer, 2);
    ASSERT_EQ(server.code, kOk);
    EXPECT_EQ(canonical(&server.d), canonical(s.d.get()));
    EXPECT_EQ(server.privileges, list);
    // The printer shows this value as raw bytes; here it is read as a number as well.
    EXPECT_EQ(dic_field32(&server.d, s.def, dic::kDefValue), 0x01020304u);
    // Our own order with the services registered is untouched by them.
    Installed own(s.answer(list), InstallKind::DataServer, 1);
    ASSERT_EQ(own.code, kOk);
    EXPECT_EQ(canonical(&own.d), canonical(s.d.get()));
    EXPECT_EQ(own.privileges, list);
}

TEST(DictionaryAnswer, stored_queries_are_handed_to_comms_when_they_must_move) {
    Sample s;
    MemoryDictionary* m = s.d.get();
    DicAddress view = add_object(m, dic::kKindView, 10, dic::kViewSize, "ann", "v");
    // The 16 bytes stay zero. A nonzero address is enough for the view to count as having a stored
    // query.
    dic_set_field32(m, view, dic::kViewQuery, dic_alloc(m, 16));
    auto answer = s.answer();
    Installed here(answer, InstallKind::Remote);
    EXPECT_EQ(here.code, kOk);  // same base and order: the query stays as it is
    constexpr uint32_t kSenderBase = 0x00400000;
    // Rebases the answer as in the relocation test, but scans from the very start. The query now
    // has to move with the block, which needs a registered service.
    for (size_t at = 0; at + 4 <= answer.size(); at += 4) {
        uint32_t value = load_le32(&answer[at]);
        if (value >= kDictionaryBase + dic::kBumpArea && value <= kDictionaryBase + answer.size()) {
            store_le32(&answer[at], value - kDictionaryBase + kSenderBase);
        }
    }
    store_le32(&answer[dic::kHeaderBase], kSenderBase + 24);
    {
        Installed refused(answer, InstallKind::Remote);
        EXPECT_EQ(refused.code, kBadServerReply);  // nothing can move the query
    }
    test::ReversedByteOrder services;
    // The counter outlives a single test, so it is cleared before the install whose calls are
    // counted.
    test::queries_received = 0;
    Installed moved(answer, InstallKind::Remote);
    EXPECT_EQ(moved.code, kOk);
    // The dictionary has one view with a query, so exactly one query is handed over.
    EXPECT_EQ(test::queries_received, 1);
}

TEST(DictionaryAnswer, hostile_answers_are_refused_and_nothing_is_installed) {
    Sample s;
    MemoryDictionary* m = s.d.get();
    size_t block = dic_length(m);
    uint32_t count = dic_count(m);
    auto at = [](DicAddress address, size_t field) { return dic_offset(address) + field; };
    auto put = [](std::vector<uint8_t>& a, size_t offset, uint32_t value) {
        store_le32(&a[offset], value);
    };
    DicAddress table_name = dic_field32(m, s.table, dic::kObjName);
    // The text names the case when an expectation fails, and the function changes an otherwise
    // valid answer in place.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"not an OPEN DATABASE answer", [](auto& a) { a[dic::kAnswerType] = 1; }},
        {"reference outside the bump area",
         [&](auto& a) { put(a, at(s.column_a, dic::kColName), kDictionaryBase + 8); }},
        {"reference far past the block",
         [&](auto& a) { put(a, at(s.table, dic::kTabColumnsByName), kDictionaryBase + 0x340000); }},
        {"misaligned reference",
         [&](auto& a) { put(a, at(s.table, dic::kObjName), table_name + 1); }},
        {"reference into the order arrays",
         [&](auto& a) { put(a, at(s.table, dic::kTabColumns), dic_address(block)); }},
        {"reference to the wrong kind",
         [&](auto& a) { put(a, at(s.column_a, dic::kColDefault), s.rule + dic::kKindPart); }},
        {"domain reference to a table",
         [&](auto& a) { put(a, at(s.column_a, dic::kColType + dic::kCompDomain), s.table); }},
        {"name without its zero within 32 bytes",
         [&](auto& a) { std::fill_n(&a[dic_offset(table_name)], 32, 'x'); }},
        {"column count past the arrays",
         [&](auto& a) { store_le16(&a[at(s.table, dic::kTabSimpleCount)], 255); }},
        {"key count past the array",
         [&](auto& a) { store_le16(&a[at(s.table, dic::kTabKeyCount)], 60000); }},
        {"object count past the arrays",
         [&](auto& a) { store_le16(&a[dic::kObjectCount], static_cast<uint16_t>(count + 1)); }},
        {"unsorted ID order",
         [&](auto& a) {
             // The IDs start behind the name order. Exchanging the first two keeps every reference
             // valid, so the order alone is wrong.
             size_t ids = block + 4 * size_t{count};
             uint32_t first = load_le32(&a[ids]);
             put(a, ids, load_le32(&a[ids + 4]));
             put(a, ids + 4, first);
         }},
        {"repeated ID order entry",
         [&](auto& a) {
             // Overwriting the second entry with the first keeps the count right, but one object
             // appears twice and another not at all.
             size_t ids = block + 4 * size_t{count};
             put(a, ids + 4, load_le32(&a[ids]));
         }},
        {"name order missing an object", [&](auto& a) { put(a, block, 0); }},
        {"unknown kind", [&](auto& a) { put(a, at(s.seq, dic::kObjWord), dic::object_word(256, 8)); }},
        {"rule tree with a cycle", [&](auto& a) { put(a, at(s.leaf, 0), 8); put(a, at(s.leaf, 12), 1);
                                                  put(a, at(s.root, 12), 1); }},
        {"text of a variable inside another record",
         [&](auto& a) { put(a, at(s.cha, dic::kVarValue), s.table); }},
        {"rule tree node that is another object's record",
         [&](auto& a) { put(a, at(s.root, 16), s.key); }},
        {"rule tree node past the end",
         [&](auto& a) { put(a, at(s.root, 16), dic_address(block - 8)); }},
        {"privilege column list past the list",
         [&](auto& a) {
             // The list starts behind both order arrays. Its stated length and the added 16 bytes
             // agree, so the only thing wrong is the entry's column offset, which points far past
             // them. The next case does the reverse: it states 4 bytes that were not sent.
             size_t list = block + 8 * size_t{count};
             put(a, dic::kHeaderPrivilegeLength, 16);
             a.resize(list + 16, 0);
             store_le16(&a[list], 1);
             put(a, list + 12, 0x40000000);
         }},
        {"privilege list past the answer",
         [&](auto& a) { put(a, dic::kHeaderPrivilegeLength, 4); }},
        {"capacity that is not the used size",
         [&](auto& a) { put(a, dic::kCapacity, dic_used(m) + 4); }},
        {"column whose component is itself compound",
         [&](auto& a) {
             // The column becomes its own component. Since its component count is now 1, the
             // component it reaches is compound, which is not allowed.
             store_le16(&a[at(s.column_a, dic::kColComponentCount)], 1);
             put(a, at(s.column_a, dic::kColComponents), s.column_a);
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh answer, so no change carries over into the next.
        auto answer = s.answer();
        c.spoil(answer);
        Installed remote(answer, InstallKind::Remote);
        EXPECT_EQ(remote.code, kBadServerReply) << c.what;
        // A refusal must leave both outputs empty, even when the fault lies behind parts that were
        // already read.
        EXPECT_EQ(remote.d.block, nullptr) << c.what;
        EXPECT_TRUE(remote.privileges.empty()) << c.what;
    }
    // The bytes are in our own order but announced as the other. No conversion is registered here,
    // so the format alone is enough for a refusal.
    Installed other_order(s.answer(), InstallKind::Remote, 2);
    EXPECT_EQ(other_order.code, kBadServerReply);
}

}  // namespace
}  // namespace qx
