// The two orders of the dictionary and the lookups through them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/text/case_compare.h"

#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/memory/dictionary_builder.h"

namespace qx {
namespace {

using test::add_object;
using test::add_table;
using test::new_object;
using test::OwnedDictionary;

// Stores objects in small dictionaries and checks the two sorted arrays over them, along with the
// lookups, removals and column sort that depend on them. An object is made by new_object and
// entered in the orders by dd_store_ptr, and the tests then read the arrays through two snapshot
// helpers. The ID order holds every stored object, while the name order holds the named ones and
// ends at a 0 entry. Lookups also pass through two last-hit caches kept in the dictionary itself,
// so the order of calls within a test matters. The last test compares the lookups with a plain
// scan over random objects.
std::vector<uint32_t> id_words(const MemoryDictionary* d) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < dic_count(d); ++i) words.push_back(obj_word(d, id_order(d)[i]));
    return words;
}

// Unnamed objects have no entry here, so the walk ends at the first 0. The count bounds it as
// well, because with every object named there need be no 0 within the count.
std::vector<std::string> name_keys(const MemoryDictionary* d) {
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < dic_count(d) && name_order(d)[i] != 0; ++i) {
        keys.push_back(std::string(obj_owner(d, name_order(d)[i])) + "." +
                       obj_name(d, name_order(d)[i]));
    }
    return keys;
}

TEST(DictionaryOrders, orders_sort_by_kind_then_id_and_by_owner_then_name) {
    OwnedDictionary d;
    add_object(d.get(), dic::kKindIndex, 1, dic::kIndexSize, "ann", "ix");
    add_object(d.get(), dic::kKindTable, 9, dic::kTableSize, "ann", "Zeta");
    add_object(d.get(), dic::kKindTable, 3, dic::kTableSize, "ann", "ab");
    add_object(d.get(), dic::kKindTable, 300, dic::kTableSize, "ANN", "abc");
    add_object(d.get(), dic::kKindView, 2, dic::kViewSize, "al", "zz");
    add_object(d.get(), dic::kKindRule, 4, dic::kRuleSize);  // unnamed
    using dic::object_word;
    // The kind outranks the ID: table 300 comes before view 2, and index 1, stored first, comes
    // last because its kind is 64. Within a kind the IDs ascend as numbers.
    EXPECT_EQ(id_words(d.get()),
              (std::vector<uint32_t>{object_word(1, 3), object_word(1, 9), object_word(1, 300),
                                     object_word(2, 2), object_word(16, 4),
                                     object_word(64, 1)}));
    // Owner first; a prefix sorts first; case ignored; the unnamed rule is not there.
    EXPECT_EQ(name_keys(d.get()),
              (std::vector<std::string>{"al.zz", "ann.ab", "ANN.abc", "ann.ix", "ann.Zeta"}));
    // The count covers the unnamed rule too, so it is one more than the five name keys.
    EXPECT_EQ(dic_count(d.get()), 6u);
}

TEST(DictionaryOrders, duplicates_are_refused_with_both_arrays_unchanged) {
    struct Case {
        const char* what;
        uint32_t kind, id;
        const char *owner, *name;
    };
    // The first case collides only in the ID order, since bob.other is a new name, and the second
    // only in the name order, since view 8 is a new ID. A store that entered the object in one
    // order before testing the other would show up in one of them.
    const Case cases[] = {
        {"same kind and id", dic::kKindTable, 5, "bob", "other"},
        {"same owner and name, case ignored", dic::kKindView, 8, "BOB", "T"},
        {"same kind and id, unnamed", dic::kKindTable, 5, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        OwnedDictionary d;
        add_object(d.get(), dic::kKindTable, 5, dic::kTableSize, "bob", "t");
        add_object(d.get(), dic::kKindTable, 6, dic::kTableSize, "bob", "u");
        // Both snapshots are taken before the refused store, so a shifted or half-entered array
        // differs from them afterwards.
        auto ids = id_words(d.get());
        auto names = name_keys(d.get());
        DicAddress object = new_object(d.get(), c.kind, c.id, dic::kTableSize, c.owner, c.name);
        // Starts as kOk so that the refusal itself has to set the code.
        ResultCode code = kOk;
        EXPECT_EQ(dd_store_ptr(d.get(), object, &code), 0) << c.what;
        EXPECT_EQ(code, kDictionaryLoadFailed) << c.what;
        EXPECT_EQ(id_words(d.get()), ids) << c.what;
        EXPECT_EQ(name_keys(d.get()), names) << c.what;
        EXPECT_EQ(dic_count(d.get()), 2u) << c.what;
    }
}

TEST(DictionaryOrders, arrays_grow_by_100_and_every_object_stays_found) {
    OwnedDictionary d;
    // Descending IDs make each new object sort before all the stored ones in the ID order, so
    // every store has to make room at the front.
    for (uint32_t id = 250; id >= 1; --id) {
        std::string name = "t" + std::to_string(id);
        add_object(d.get(), dic::kKindTable, id, dic::kTableSize, "o", name.c_str());
    }
    // Capacity goes up in steps of 100, so 250 objects need three steps: 100, 200, 300.
    EXPECT_EQ(dic_order_capacity(d.get()), 300u);
    // The ID order starts one capacity into the shared allocation. Its start therefore moves with
    // each growth, and a pointer taken from id_order before a store may be stale after it.
    EXPECT_EQ(id_order(d.get()), d->orders + 300);
    for (uint32_t id = 1; id <= 250; ++id) {
        std::string name = "t" + std::to_string(id);
        DicAddress by_id = find_obj_by_ID(d.get(), dic::kKindTable, id);
        ASSERT_NE(by_id, 0u) << id;
        // The owner was stored as "o" and is asked for as "O". Both lookups must arrive at the
        // same object address.
        EXPECT_EQ(find_obj_by_name(d.get(), "O", name.c_str()), by_id) << id;
    }
    // Growth that fails leaves the orders as they were.
    OwnedDictionary small;
    // Exactly 100 objects fill the first step, so the next store cannot succeed without growing
    // the arrays.
    for (uint32_t id = 1; id <= 100; ++id) add_object(small.get(), 1, id, 16);
    // The object is made before allocations start to fail, which leaves the growth of the orders
    // as the step under test.
    DicAddress extra = new_object(small.get(), 1, 101, 16);
    set_dictionary_allocation_failure(true);
    ResultCode code = kOk;
    EXPECT_EQ(dd_store_ptr(small.get(), extra, &code), 0);
    // The switch takes no dictionary, so left on it would also reach whatever allocates next.
    set_dictionary_allocation_failure(false);
    EXPECT_EQ(code, kDictionaryNoMemory);
    EXPECT_EQ(dic_count(small.get()), 100u);
    EXPECT_EQ(dic_order_capacity(small.get()), 100u);
}

TEST(DictionaryOrders, object_count_never_wraps_past_65535) {
    OwnedDictionary d;
    // Room for 65536 objects of 16 bytes is reserved at once: the 65535 that fit and the one that
    // is refused.
    ASSERT_EQ(dic_expand(d.get(), 16 * size_t{65536}), kOk);
    for (uint32_t id = 1; id <= 65535; ++id) {
        DicAddress object = new_object(d.get(), dic::kKindRule, id, 16);
        ResultCode code = kOk;
        ASSERT_EQ(dd_store_ptr(d.get(), object, &code), 1) << id;
    }
    // ID 65536 is not in use, so the refusal below comes from the count and not from a duplicate.
    DicAddress extra = new_object(d.get(), dic::kKindRule, 65536, 16);
    ResultCode code = kOk;
    EXPECT_EQ(dd_store_ptr(d.get(), extra, &code), 0);
    EXPECT_EQ(code, kDictionaryNoMemory);
    // 65535 is the largest 16-bit number; one more object would turn such a count into 0 and hide
    // the whole dictionary.
    EXPECT_EQ(dic_count(d.get()), 65535u);
    EXPECT_NE(find_obj_by_ID(d.get(), dic::kKindRule, 65535), 0u);
}

TEST(DictionaryOrders, lookup_caches_answer_repeats_and_a_miss_clears_them) {
    OwnedDictionary d;
    DicAddress table = add_object(d.get(), dic::kKindTable, 5, dic::kTableSize, "bob", "t");
    EXPECT_EQ(find_obj_by_ID(d.get(), dic::kKindTable, 5), table);
    EXPECT_EQ(dic_u32(d.get(), dic::kLastById), table);
    // A cached hit is answered from the cache: spoil the ID order to prove it.
    id_order(d.get())[0] = 0;
    EXPECT_EQ(find_obj_by_ID(d.get(), dic::kKindTable, 5), table);
    // The entry is put back because the search for ID 6 is not answered by the cache and has to
    // read the order again.
    id_order(d.get())[0] = table;
    EXPECT_EQ(find_obj_by_ID(d.get(), dic::kKindTable, 6), 0u);
    EXPECT_EQ(dic_u32(d.get(), dic::kLastById), 0u);
    EXPECT_EQ(find_obj_by_name(d.get(), "bob", "T"), table);
    EXPECT_EQ(dic_u32(d.get(), dic::kLastByName), table);
    // "tt" begins with the stored "t", but a prefix is no match, so this is a miss and empties the
    // name cache.
    EXPECT_EQ(find_obj_by_name(d.get(), "bob", "tt"), 0u);
    EXPECT_EQ(dic_u32(d.get(), dic::kLastByName), 0u);
}

// The names are equal, so only the owner separates the two entries. The owner "cid" sorts behind
// both, which takes the search to the end of the order.
TEST(DictionaryOrders, two_owners_objects_of_one_name_are_both_found) {
    OwnedDictionary d;
    DicAddress a = add_object(d.get(), dic::kKindTable, 1, dic::kTableSize, "ann", "t");
    DicAddress b = add_object(d.get(), dic::kKindTable, 2, dic::kTableSize, "bob", "t");
    EXPECT_EQ(find_obj_by_name(d.get(), "ann", "t"), a);
    EXPECT_EQ(find_obj_by_name(d.get(), "bob", "t"), b);
    EXPECT_EQ(find_obj_by_name(d.get(), "cid", "t"), 0u);
}

TEST(DictionaryOrders, removal_takes_both_entries_and_clears_the_caches) {
    OwnedDictionary d;
    add_object(d.get(), dic::kKindTable, 1, dic::kTableSize, "ann", "a");
    DicAddress b = add_object(d.get(), dic::kKindTable, 2, dic::kTableSize, "ann", "b");
    add_object(d.get(), dic::kKindRule, 3, dic::kRuleSize);
    // remove_object_ptr is given only a kind and an ID and works on the dictionary activ_dic
    // points to.
    activ_dic = d.get();
    EXPECT_EQ(remove_object_ptr(dic::kKindTable, 9), kUnknownDatabaseObject);
    // A removal that finds nothing must not count as a drop.
    EXPECT_EQ(dic_u32(d.get(), dic::kDropCount), 0u);
    // These two lookups load both caches with b, so that a removal which forgot them would still
    // find b below.
    EXPECT_EQ(find_obj_by_ID(d.get(), dic::kKindTable, 2), b);
    EXPECT_EQ(find_obj_by_name(d.get(), "ann", "b"), b);
    EXPECT_EQ(remove_object_ptr(dic::kKindTable, 2), kOk);
    EXPECT_EQ(dic_u32(d.get(), dic::kLastById), 0u);
    EXPECT_EQ(dic_u32(d.get(), dic::kLastByName), 0u);
    EXPECT_EQ(dic_u32(d.get(), dic::kDropCount), 1u);
    EXPECT_EQ(find_obj_by_ID(d.get(), dic::kKindTable, 2), 0u);
    EXPECT_EQ(find_obj_by_name(d.get(), "ann", "b"), 0u);
    EXPECT_EQ(name_keys(d.get()), (std::vector<std::string>{"ann.a"}));
    EXPECT_EQ(remove_object_ptr(dic::kKindRule, 3), kOk);  // unnamed: ID order only
    EXPECT_EQ(id_words(d.get()), (std::vector<uint32_t>{dic::object_word(1, 1)}));
    // The dictionary is destroyed at the end of this scope, so the global pointer must not keep
    // its address.
    activ_dic = nullptr;
}

TEST(DictionaryOrders, dependent_default_and_rule_are_removed_by_kind_part) {
    OwnedDictionary d;
    // The default and the rule share ID 4, which is allowed because the kinds differ.
    DicAddress def = add_object(d.get(), dic::kKindDefault, 4, dic::kDefaultSize);
    DicAddress rule = add_object(d.get(), dic::kKindRule, 4, dic::kRuleSize);
    // The dependent is passed as the address of its kind part, that is the object's address plus
    // kKindPart, and the kind found there decides whether anything is removed.
    remove_dependent_rule(d.get(), def + dic::kKindPart);  // not a rule: nothing
    EXPECT_EQ(dic_count(d.get()), 2u);
    remove_dependent_default(d.get(), def + dic::kKindPart);
    remove_dependent_rule(d.get(), rule + dic::kKindPart);
    // Address 0 stands for no dependent and is accepted without effect.
    remove_dependent_rule(d.get(), 0);
    EXPECT_EQ(dic_count(d.get()), 0u);
}

TEST(DictionaryOrders, columns_are_sorted_and_found_by_name) {
    OwnedDictionary d;
    // Ignoring case, the by-name order is al, Alpha, mid, zeta, which differs from the column
    // order given here.
    DicAddress table = add_table(d.get(), 1, "ann", "t", {"zeta", "Alpha", "mid", "al"});
    DicAddress by_name = dic_field32(d.get(), table, dic::kTabColumnsByName);
    for (const char* name : {"ALPHA", "al", "Mid", "zeta"}) {
        DicAddress column = find_column_name(d.get(), by_name, 4, name);
        ASSERT_NE(column, 0u) << name;
        EXPECT_STRCASEEQ(dic_text(d.get(), dic_field32(d.get(), column, dic::kColName)), name);
    }
    // "a" is a prefix of both al and Alpha, yet it must not match either.
    EXPECT_EQ(find_column_name(d.get(), by_name, 4, "a"), 0u);
    EXPECT_EQ(sort_columns(d.get()), kOk);
    // An empty by-name slot fails the sort with the SysColumns code high.
    dic_set_field32(d.get(), by_name, 8, 0);
    // The cleared offset 8 is the third of the four 32-bit slots. The result carries two codes,
    // the failure as primary and the table concerned as secondary.
    Result32 result = sort_columns(d.get());
    EXPECT_EQ(result_primary(result), kDictionaryLoadFailed);
    EXPECT_EQ(result_secondary(result), kSysColumnsError);
}

// The bisections against a plain scan over generated dictionaries: names of a small
// alphabet (prefixes, case pairs, high bytes that fold together), owners stored per
// object or shared as loading shares them; every lookup answers as the scan does and
// both orders stay sorted.
TEST(DictionaryOrders, lookups_answer_as_a_linear_scan) {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(45);
    const char letters[] = {'a', 'A', 'b', 'z', '_', '\x8a', '\x80', '\xe9'};
    auto random_name = [&](size_t longest) {
        std::string name(1 + random() % longest, ' ');
        for (char& c : name) c = letters[random() % sizeof letters];
        return name;
    };
    const uint32_t kinds[] = {dic::kKindTable, dic::kKindView, dic::kKindDomain,
                              dic::kKindIndex, dic::kKindVariable, 0x800};
    for (int round = 0; round < 12; ++round) {
        OwnedDictionary d;
        std::vector<DicAddress> objects;
        std::map<std::string, DicAddress> shared_owners;
        for (int i = 0; i < 250; ++i) {
            uint32_t kind = kinds[random() % std::size(kinds)];
            // IDs are mostly 1 to 200; about one in eight is moved up to between kMaxObjectId -
            // 219 and kMaxObjectId - 20, to test the order near the upper limit.
            uint32_t id = 1 + random() % 200 + (random() % 8 == 0 ? dic::kMaxObjectId - 220 : 0);
            bool named = random() % 6 != 0;
            std::string owner = random_name(2), name = random_name(3);
            DicAddress object = new_object(d.get(), kind, id, dic::kTableSize,
                                           named ? owner.c_str() : nullptr,
                                           named ? name.c_str() : nullptr);
            if (named) {
                // emplace keeps the first address stored for an owner spelling and returns it for
                // later objects. The map tells case apart, so "a" and "A" keep separate addresses.
                auto shared = shared_owners.emplace(
                    owner, dic_field32(d.get(), object, dic::kObjOwner));
                // Half of the named objects take the shared address, so equal owners are met both
                // at one address and as separate copies.
                if (random() % 2 == 0) {
                    dic_set_field32(d.get(), object, dic::kObjOwner, shared.first->second);
                }
            }
            ResultCode code = kOk;
            // Random kinds, IDs and names do repeat. Refused objects stay out of the list, so the
            // scan knows just what the dictionary accepted.
            if (dd_store_ptr(d.get(), object, &code) == 1) objects.push_back(object);
        }
        ASSERT_EQ(dic_count(d.get()), objects.size());
        std::vector<uint32_t> words = id_words(d.get());
        for (size_t i = 1; i < words.size(); ++i) {
            // Kind and ID are unpacked into one 64-bit number with the kind on top. The strict
            // comparison also rules out two entries with the same kind and ID.
            ASSERT_LT((uint64_t{dic::word_kind(words[i - 1])} << 32) | dic::word_id(words[i - 1]),
                      (uint64_t{dic::word_kind(words[i])} << 32) | dic::word_id(words[i]));
        }
        const DicAddress* names = name_order(d.get());
        for (uint32_t i = 1; i < dic_count(d.get()) && names[i] != 0; ++i) {
            int owner_diff =
                objname_diff(obj_owner(d.get(), names[i - 1]), obj_owner(d.get(), names[i]));
            // Neighbours must ascend strictly: a smaller owner, or an equal owner with a smaller
            // name. Equality of both would mean a duplicate got in.
            ASSERT_TRUE(owner_diff < 0 ||
                        (owner_diff == 0 && objname_diff(obj_name(d.get(), names[i - 1]),
                                                         obj_name(d.get(), names[i])) < 0));
        }
        auto scan_id = [&](uint32_t word) {
            for (DicAddress object : objects) {
                if (obj_word(d.get(), object) == word) return object;
            }
            return DicAddress{0};
        };
        auto scan_name = [&](const std::string& owner, const std::string& name) {
            for (DicAddress object : objects) {
                // Unnamed objects are passed over before their owner or name is read, as they can
                // never answer a name lookup.
                if (dic_field32(d.get(), object, dic::kObjName) != 0 &&
                    objname_diff(obj_owner(d.get(), object), owner.c_str()) == 0 &&
                    objname_diff(obj_name(d.get(), object), name.c_str()) == 0) {
                    return object;
                }
            }
            return DicAddress{0};
        };
        for (int q = 0; q < 400; ++q) {
            uint32_t kind = kinds[random() % std::size(kinds)];
            // The range 0 to 202 reaches just past the stored 1 to 200 on both sides, and so does
            // its shifted copy, so misses at the edges are asked for too.
            uint32_t id = random() % 203 + (random() % 8 == 0 ? dic::kMaxObjectId - 220 : 0);
            ASSERT_EQ(find_obj_by_ID(d.get(), kind, id), scan_id(dic::object_word(kind, id)))
                << kind << " " << id;
            // Stored names have at most 3 characters. Queries go up to 4, and every fiftieth up to
            // 80, so names longer than any stored one are looked up as well.
            std::string owner = random_name(2), name = random_name(q % 50 == 0 ? 80 : 4);
            ASSERT_EQ(find_obj_by_name(d.get(), owner.c_str(), name.c_str()),
                      scan_name(owner, name))
                << owner << "." << name;
        }
    }
}

}  // namespace
}  // namespace qx
