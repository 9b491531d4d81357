// The dictionary copy of the OPEN DATABASE answer: composing, checking and installing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "datadic/memory/dictionary_answer.h"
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
    DicAddress domain, table, column_a, def, rule, root, leaf, key, index, cha, seq;

    Sample() {
        MemoryDictionary* m = d.get();
        domain = add_object(m, dic::kKindDomain, 1, dic::kDomainSize + 12, "ann", "money");
        dic_set_field16(m, domain, dic::kDomComponentCount, 1);
        dic_set_field16(m, domain, dic::kDomComponents + dic::kCompSource, dic::kSourceBuiltIn);
        table = add_table(m, 2, "ann", "t", {"b", "a"});
        column_a = dic_field32(m, dic_field32(m, table, dic::kTabColumns), 4);
        dic_set_field16(m, column_a, dic::kColType + dic::kCompSource, dic::kSourceDomain);
        dic_set_field32(m, column_a, dic::kColType + dic::kCompDomain, domain);
        dic_set_field32(m, table, dic::kTabStatEntry, 5);
        def = add_object(m, dic::kKindDefault, 3, dic::kDefaultSize + 8);
        dic_set_field16(m, def, dic::kDefOwnerKind, 1);
        dic_set_field16(m, def, dic::kDefKind, dic::kDefaultLiteral);
        dic_set_field32(m, def, dic::kDefOwner, column_a);
        dic_set_field32(m, column_a, dic::kColDefault, def + dic::kKindPart);
        rule = add_object(m, dic::kKindRule, 4, dic::kRuleSize, "ann", "r");
        dic_set_field32(m, rule, dic::kRuleOwner, table + dic::kKindPart);
        dic_set_field16(m, rule, dic::kRuleOwnerKind, 1);
        dic_set_field32(m, table, dic::kTabRule, rule + dic::kKindPart);
        root = dic_alloc(m, 20);  // kind 8 with one operand
        leaf = dic_alloc(m, 16);  // kind 1, no operands
        dic_set_field16(m, root, 0, 8);
        dic_set_field16(m, root, 12, 1);
        dic_set_field32(m, root, 16, leaf);
        dic_set_field16(m, leaf, 0, 1);
        dic_set_field32(m, rule, dic::kRuleTree, root);
        key = add_object(m, dic::kKindKey, 5, dic::kKeySize + 4, "ann", "fk");
        *dic_ptr(m, key + dic::kKeyType) = 2;
        dic_set_field16(m, key, dic::kKeyRefCount, 1);
        dic_set_field32(m, key, dic::kKeyRefs, table + dic::kKindPart);
        index = add_object(m, dic::kKindIndex, 6, dic::kIndexSize + 2, "ann", "ix");
        *dic_ptr(m, index + dic::kIdxKind) = 1;
        dic_set_field16(m, index, dic::kIdxColumnCount, 1);
        DicAddress lists = dic_alloc(m, 8);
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
        dic_set_field32(m, seq, dic::kVarValue, 77);
    }

    std::vector<uint8_t> answer(const std::vector<uint8_t>& privileges = {}) {
        std::vector<uint8_t> bytes(get_memory_dictionary_size(d.get(), privileges.size()));
        EXPECT_EQ(get_memory_dictionary(d.get(), privileges.data(), privileges.size(),
                                        bytes.data(), bytes.size()),
                  kOk);
        return bytes;
    }
};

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
    ASSERT_EQ(answer.size(), block + 8 * size_t{count});
    EXPECT_EQ(answer[dic::kAnswerType], 6);
    EXPECT_EQ(load_le32(&answer[dic::kCapacity]), dic_used(s.d.get()));
    EXPECT_EQ(load_le32(&answer[dic::kOrderCapacity]), count);
    EXPECT_EQ(load_le32(&answer[dic::kNameOrder]), dic_address(block));
    EXPECT_EQ(load_le32(&answer[dic::kIdOrder]), dic_address(block + 4 * size_t{count}));
    EXPECT_EQ(load_le32(&answer[block + 4 * size_t{count}]), id_order(s.d.get())[0]);
    std::vector<uint8_t> small(answer.size() - 1);
    EXPECT_EQ(get_memory_dictionary(s.d.get(), nullptr, 0, small.data(), small.size()),
              kDictionaryNoMemory);
}

TEST(DictionaryAnswer, data_server_copy_equals_the_original_and_remote_copy_drops_server_fields) {
    Sample s;
    auto answer = s.answer();
    Installed server(answer, InstallKind::DataServer);
    ASSERT_EQ(server.code, kOk);
    EXPECT_EQ(canonical(&server.d), canonical(s.d.get()));
    EXPECT_EQ(dic_order_capacity(&server.d), dic_count(&server.d));
    Installed remote(answer, InstallKind::Remote);
    ASSERT_EQ(remote.code, kOk);
    EXPECT_EQ(dic_field32(&remote.d, s.table, dic::kTabStatEntry), 0u);
    EXPECT_EQ(dic_field32(&remote.d, s.seq, dic::kVarValue), 0u);
    dic_set_field32(s.d.get(), s.table, dic::kTabStatEntry, 0);
    dic_set_field32(s.d.get(), s.seq, dic::kVarValue, 0);
    EXPECT_EQ(canonical(&remote.d), canonical(s.d.get()));
    // Lookups on the copy answer as on the original, and it takes new objects.
    EXPECT_EQ(find_obj_by_name(&remote.d, "ann", "T"), s.table);
    EXPECT_EQ(find_obj_by_ID(&remote.d, dic::kKindKey, 5), s.key);
    DicAddress more = add_object(&remote.d, dic::kKindTable, 9, dic::kTableSize, "ann", "u");
    EXPECT_EQ(find_obj_by_ID(&remote.d, dic::kKindTable, 9), more);
    EXPECT_EQ(find_obj_by_ID(&remote.d, dic::kKindVariable, 8), s.seq);
}

TEST(DictionaryAnswer, answer_from_another_base_is_relocated_to_ours) {
    Sample s;
    auto answer = s.answer();
    constexpr uint32_t kSenderBase = 0x00400000;
    uint32_t low = kDictionaryBase + dic::kBumpArea;
    uint32_t high = kDictionaryBase + static_cast<uint32_t>(answer.size());
    for (size_t at = dic::kBumpArea - dic::kRecordSize; at + 4 <= answer.size(); at += 4) {
        uint32_t value = load_le32(&answer[at]);
        if (value >= low && value <= high) store_le32(&answer[at], value - kDictionaryBase + kSenderBase);
    }
    store_le32(&answer[dic::kHeaderBase], kSenderBase + 24);
    Installed remote(answer, InstallKind::DataServer);
    ASSERT_EQ(remote.code, kOk);
    EXPECT_EQ(canonical(&remote.d), canonical(s.d.get()));
    EXPECT_EQ(dic_u32(&remote.d, dic::kHeaderBase), kDictionaryBase + 24);
}

TEST(DictionaryAnswer, privilege_list_is_handed_to_the_receiver) {
    Sample s;
    std::vector<uint8_t> list(4 + 12 + 12, 0);
    store_le16(&list[0], 1);
    store_le32(&list[4], dic::object_word(dic::kKindTable, 2));
    store_le32(&list[12], 16);  // column list right after the entry
    store_le16(&list[16], 1);
    Installed remote(s.answer(list), InstallKind::Remote);
    ASSERT_EQ(remote.code, kOk);
    EXPECT_EQ(remote.privileges, list);
    EXPECT_EQ(dic_u32(&remote.d, dic::kHeaderPrivilegeLength), 0u);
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
             size_t ids = block + 4 * size_t{count};
             uint32_t first = load_le32(&a[ids]);
             put(a, ids, load_le32(&a[ids + 4]));
             put(a, ids + 4, first);
         }},
        {"repeated ID order entry",
         [&](auto& a) {
             size_t ids = block + 4 * size_t{count};
             put(a, ids + 4, load_le32(&a[ids]));
         }},
        {"name order missing an object", [&](auto& a) { put(a, block, 0); }},
        {"unknown kind", [&](auto& a) { put(a, at(s.seq, dic::kObjWord), dic::object_word(256, 8)); }},
        {"rule tree with a cycle", [&](auto& a) { put(a, at(s.leaf, 0), 8); put(a, at(s.leaf, 12), 1);
                                                  put(a, at(s.root, 12), 1); }},
        {"rule tree node past the end",
         [&](auto& a) { put(a, at(s.root, 16), dic_address(block - 8)); }},
        {"privilege list past the answer",
         [&](auto& a) { put(a, dic::kHeaderPrivilegeLength, 4); }},
        {"capacity that is not the used size",
         [&](auto& a) { put(a, dic::kCapacity, dic_used(m) + 4); }},
        {"column whose component is itself compound",
         [&](auto& a) {
             store_le16(&a[at(s.column_a, dic::kColComponentCount)], 1);
             put(a, at(s.column_a, dic::kColComponents), s.column_a);
         }},
    };
    for (const Case& c : cases) {
        auto answer = s.answer();
        c.spoil(answer);
        Installed remote(answer, InstallKind::Remote);
        EXPECT_EQ(remote.code, kBadServerReply) << c.what;
        EXPECT_EQ(remote.d.block, nullptr) << c.what;
        EXPECT_TRUE(remote.privileges.empty()) << c.what;
    }
    Installed other_order(s.answer(), InstallKind::Remote, 2);
    EXPECT_EQ(other_order.code, kBadServerReply);
}

}  // namespace
}  // namespace qx
