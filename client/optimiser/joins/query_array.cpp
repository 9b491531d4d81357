// The query's join array: its lifetime, and the filings the FROM parts take from it and
// give back.
#include <new>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/joins/join_array.h"
#include "client/translation/tree_free.h"

namespace qx {

namespace {

// Kept between queries, so that a query of the size of the last one allocates nothing.
JoinArray query_array;

// Moves a chain's elements, oldest first, to the end of *out.
void take_chain(Chain* chain, std::vector<ExpressionNode*>* out) {
    out->insert(out->end(), chain->rbegin(), chain->rend());
    chain->clear();
}

// Prepends the chain's elements to *into in their order (*into stays newest first);
// into an empty chain (a FROM part taking the walk's filings) they move as they stand.
void give_chain(Chain* chain, Chain* into) {
    into->insert(into->begin(), chain->begin(), chain->end());
    chain->clear();
}

bool in_array(int16_t key) {
    return key >= 0 && static_cast<size_t>(key) < query_array.relations.size();
}

bool has_outer_pair(const JoinArray& part) {
    for (const JoinRelation& r : part.relations)
        if (r.preserved != 0 || r.null_extended != 0) return true;
    return false;
}

}  // namespace

int16_t new_join_array(uint16_t entries, uint16_t derived) {
    free_join_array();
    // relation numbers are one byte in the nodes
    if (uint32_t{entries} + derived > 256) return kOptBadStructure;
    const auto capacity = static_cast<uint16_t>(entries + derived);
    try {
        query_array.relations.resize(capacity);
        query_array.pairs.resize(capacity == 0 ? 0 : size_t{capacity} * (capacity - 1u) / 2);
    } catch (const std::bad_alloc&) {
        return kOptNoMemory;
    }
    for (uint16_t i = 0; i < capacity; ++i) {
        JoinRelation& r = query_array.relations[i];
        r.node = nullptr;
        r.relation = static_cast<int16_t>(i);
        r.base = i < entries;
        r.relations = RelationSet{};
        add_relation(&r.relations, i);
        r.null_extended = r.preserved = 0;
        r.outer_joined.reset();
    }
    for (JoinPair& p : query_array.pairs) p.preserved = 0;
    query_array.always_false = false;
    opt_join.reserved = capacity;
    opt_join.next_index = entries;
    opt_join.array = &query_array;
    return 0;
}

int free_join_array() {
    int count = 0;
    if (opt_join.array != nullptr) {
        count = free_join_array(opt_join.array);
        for (JoinRelation& r : opt_join.array->relations) {
            if (r.node == nullptr) continue;
            free_relation(r.node);
            r.node = nullptr;
            ++count;
        }
    }
    opt_join = OptJoin{};
    return count;
}

uint16_t join_array_capacity() {
    return opt_join.array != nullptr ? static_cast<uint16_t>(opt_join.array->relations.size()) : 0;
}

uint32_t join_array_pairs() {
    return opt_join.array != nullptr ? static_cast<uint32_t>(opt_join.array->pairs.size()) : 0;
}

int16_t opt_join_expr(ExpressionNode** condition) {
    if (opt_join.array == nullptr || opt_join.from_part != kInRebuiltFromPart || opt_stack_top != opt_query_stack ||
        *condition == nullptr)
        return 0;
    const int16_t rc = file_walk_conjuncts(opt_join.array, opt_join.from_part_leaves, condition);
    if (*condition == nullptr) {
        LiteralNode* filed = new_bool_literal(kTrue);
        if (filed == nullptr) return kOptNoMemory;
        *condition = &filed->header;
    }
    return rc;
}

void take_walk_filings(JoinArray* part, const std::vector<int16_t>& keys, std::vector<ExpressionNode*>* conditions) {
    if (opt_join.array == nullptr) return;
    JoinArray& all = *opt_join.array;
    // Without outer pairs the part would file each of them into the same chain, in the
    // same order: they move there as they stand. The pairs whose relations the part
    // numbers the other way round (a derived table's), and everything beside an outer
    // pair, are filed again.
    const bool refile = has_outer_pair(*part);
    JoinSet members;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!in_array(keys[k])) continue;
        members.set(static_cast<size_t>(keys[k]));
        JoinRelation& from = all.relations[static_cast<size_t>(keys[k])];
        JoinRelation& to = part->relations[k];
        if (refile) {
            take_chain(&from.sargable, conditions);
            take_chain(&from.other, conditions);
        } else {
            give_chain(&from.sargable, &to.sargable);
            give_chain(&from.other, &to.other);
        }
        to.computed.insert(to.computed.begin(), from.computed.begin(), from.computed.end());
        from.computed.clear();
    }
    for (size_t a = 0; a < keys.size(); ++a) {
        for (size_t b = a + 1; b < keys.size(); ++b) {
            if (!in_array(keys[a]) || !in_array(keys[b]) || keys[a] == keys[b]) continue;
            JoinPair& pair = join_pair(&all, keys[a], keys[b]);
            if (!refile && keys[a] < keys[b]) {
                JoinPair& to = join_pair(part, static_cast<int>(a), static_cast<int>(b));
                give_chain(&pair.equal, &to.equal);
                give_chain(&pair.theta, &to.theta);
                continue;
            }
            take_chain(&pair.equal, conditions);
            take_chain(&pair.theta, conditions);
        }
    }
    Chain mine;
    for (auto it = all.complex.begin(); it != all.complex.end();) {
        JoinSet set;
        if (set_expr_tmap(all, *it, &set) && set.any() && (set & ~members).none()) {
            mine.push_back(*it);
            it = all.complex.erase(it);
        } else {
            ++it;
        }
    }
    if (refile) take_chain(&mine, conditions);
    else give_chain(&mine, &part->complex);
}

int give_back_leftovers(JoinArray* part, const std::vector<int16_t>& keys) {
    if (opt_join.array == nullptr) return free_join_array(part);
    JoinArray& all = *opt_join.array;
    const auto n = static_cast<int>(part->relations.size());
    for (int k = 0; k < n; ++k) {
        if (!in_array(keys[static_cast<size_t>(k)])) continue;
        JoinRelation& from = part->relations[static_cast<size_t>(k)];
        JoinRelation& to = all.relations[static_cast<size_t>(keys[static_cast<size_t>(k)])];
        give_chain(&from.sargable, &to.sargable);
        give_chain(&from.other, &to.other);
        to.computed.insert(to.computed.begin(), from.computed.begin(), from.computed.end());
        from.computed.clear();
    }
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            const int16_t x = keys[static_cast<size_t>(a)], y = keys[static_cast<size_t>(b)];
            if (!in_array(x) || !in_array(y) || x == y) continue;
            JoinPair& from = join_pair(part, a, b);
            JoinPair& to = join_pair(&all, x, y);
            give_chain(&from.equal, &to.equal);
            give_chain(&from.theta, &to.theta);
        }
    }
    give_chain(&part->complex, &all.complex);
    // a relation outside the array (or sharing another's index) keeps its leftovers
    return free_join_array(part);
}

}  // namespace qx
