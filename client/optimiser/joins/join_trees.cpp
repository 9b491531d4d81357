// Joining the relations of the join array: equi-joins in ascending pair order, parked
// until the theta joins take them into one result.
#include "client/optimiser/joins/join_trees.h"

#include <algorithm>

#include "client/optimiser/joins/access_paths.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// ---- Joining ------------------------------------------------------------------------------
//
// A relation is fresh until its input is built; a join made of equalities is parked
// until the next equality reaches one of its relations or the theta joins take it into
// the result.

struct Part {  // a parked result
    RelationNode* node;  // null once taken into the result
    JoinSet members;
};

struct JoinWork {
    JoinArray* array;
    const std::vector<ColumnSet>* used;
    std::vector<Part> parts;
    RelationNode* result = nullptr;  // the theta joins' result
    JoinSide current{};              // its rank flags
    JoinSet joined;                  // its relations
};

// find_derived_rel: the parked result that holds relation i, searched from the latest
// down; -1 while i is fresh.
int find_derived_rel(const JoinWork& w, int i) {
    for (auto p = static_cast<int>(w.parts.size()) - 1; p >= 0; --p)
        if (w.parts[static_cast<size_t>(p)].members.test(static_cast<size_t>(i))) return p;
    return -1;
}

// Relations a and b, with the parked results pa and pb (-1: fresh) holding them, are
// parked as one result, `node`; its index.
int park_join(JoinWork* w, int pa, int pb, int a, int b, RelationNode* node) {
    Part merged{node, {}};
    merged.members.set(static_cast<size_t>(a));
    merged.members.set(static_cast<size_t>(b));
    for (int p : {pa, pb})
        if (p >= 0) merged.members |= w->parts[static_cast<size_t>(p)].members;
    const int low = pa >= 0 && pb >= 0 ? std::min(pa, pb) : std::max(pa, pb);
    const int high = pa >= 0 && pb >= 0 ? std::max(pa, pb) : -1;
    if (low < 0) {
        w->parts.push_back(merged);
        return static_cast<int>(w->parts.size()) - 1;
    }
    w->parts[static_cast<size_t>(low)] = merged;
    if (high >= 0) w->parts.erase(w->parts.begin() + high);
    return low;
}

// The theta conditions between members, pair by pair in ascending order, and the
// complex conditions they make ready, as one condition (null: none).
ExpressionNode* ready_conditions(JoinArray* array, const JoinSet& members, int16_t* rc) {
    ExpressionNode* out = nullptr;
    JoinSet above = members;
    const auto n = static_cast<int>(array->relations.size());
    for (int a = 0; a < n && *rc == 0; ++a) {
        if (!members.test(static_cast<size_t>(a))) continue;
        above.reset(static_cast<size_t>(a));
        *rc = build_theta_expr(array, a, above, &out);
    }
    if (*rc == 0) *rc = complex_expr(array, members, &out);
    if (*rc != 0) {
        free_expression(out);
        return nullptr;
    }
    return out;
}

int16_t join_sides(const JoinSide& a, const JoinSide& b, bool a_on_tie, ExpressionNode* equal,
                   ExpressionNode* other, RelationNode** out) {
    const int rank = cmp_rel_complexity(a, b);
    const bool a_first = rank > 0 || (rank == 0 && a_on_tie);
    JoinNode* join = new_join_rel(a_first ? a.node : b.node, a_first ? b.node : a.node, equal, other);
    if (join == nullptr) return kOptNoMemory;
    *out = &join->header;
    return 0;
}

JoinSide part_side(RelationNode* node, bool always_false) {
    JoinSide side{node, false, false, false, false};
    side.always_false = always_false;
    return side;
}

// An access flag of a join input; a sort shares its child's description, so the child
// carries the flag too.
void mark_side(RelationNode* node, uint8_t flag) {
    node->access_flags |= flag;
    if (node->kind == kRelSort && as<SortNode>(node)->child != nullptr) as<SortNode>(node)->child->access_flags |= flag;
}

// One input of an equi-join while it is built (its relation's entry).
struct EqualInput {
    int relation = -1;
    int part = -1;                       // the parked result holding it; -1: fresh
    std::vector<ColumnReference> order;  // its operands of the equalities
    TableFacts facts;
    AccessChoice choice;  // a fresh base table's index
    bool delivered = false;  // that index gives the order list
    JoinSide entry{};        // rank flags before it is built
    JoinSide side{};         // the built input
};

// link_sub_join: the parked result as an input, sorted on its order list (which
// follows its partner's). The node stays parked until the join replaces it.
int16_t link_sub_join(JoinWork* w, EqualInput* in) {
    RelationNode* node = w->parts[static_cast<size_t>(in->part)].node;
    if (const int16_t rc = build_sort_rel(in->order, &node); rc != 0) return rc;
    node->join_keys = static_cast<uint8_t>(in->order.size());
    w->parts[static_cast<size_t>(in->part)].node = node;
    in->side = part_side(node, in->entry.always_false);
    return 0;
}

int16_t build_input(JoinWork* w, EqualInput* in, bool unsorted) {
    static const std::vector<ColumnReference> none;
    if (in->part >= 0) return link_sub_join(w, in);
    return build_sub_join(w->array, in->relation, in->choice, in->delivered && !unsorted, unsorted ? none : in->order,
                          in->facts, *w->used, &in->side);
}

// A failed join frees the inputs it built; parked ones are freed with their parts.
void drop_fresh_inputs(EqualInput* a, EqualInput* b) {
    for (EqualInput* in : {a, b}) {
        if (in->part < 0 && in->side.node != nullptr) free_relation(in->side.node);
        in->side.node = nullptr;
    }
}

// index_join_index: the inputs of relations a and b joined on equalities. Fresh base
// tables choose their index; b's index order is followed, else a's, and the other
// side's order list inherits it, keeping its index order only if check_index still
// finds it. The preserved side of an outer join is the first input and is sorted,
// never positioned. Beside a fresh table read to one row through a unique index
// neither input is sorted (not for an outer join, which needs its keys); that row is
// paired with every row of the other input and the equalities tested per pair.
int16_t index_join_index(JoinWork* w, const JoinPair& pair, EqualInput* a, EqualInput* b, bool* a_first,
                         bool* single_row_join) {
    JoinArray* array = w->array;
    if (a->part < 0) a->choice = choose_access(array, a->relation, a->order, *w->used, &a->facts);
    if (b->part < 0) b->choice = choose_access(array, b->relation, b->order, *w->used, &b->facts);
    std::vector<int> permutation;
    if (b->choice.delivers) permutation = b->choice.permutation;
    else if (a->choice.delivers) permutation = a->choice.permutation;
    inherite_order(&a->order, permutation);
    inherite_order(&b->order, permutation);
    a->delivered = a->choice.delivers && check_index(a->choice.best, a->order);
    b->delivered = b->choice.delivers && check_index(b->choice.best, b->order);
    a->entry.index_order = a->delivered;
    b->entry.index_order = b->delivered;
    a->entry.unique_join = a->part < 0 && unique_join_columns(a->facts, a->order);
    b->entry.unique_join = b->part < 0 && unique_join_columns(b->facts, b->order);
    *a_first = pair.preserved == kPreservedLower    ? true
               : pair.preserved == kPreservedHigher ? false
                                                    : cmp_rel_complexity(a->entry, b->entry) > 0;
    if ((pair.preserved & kPreservedLower) != 0) a->delivered = false;
    if ((pair.preserved & kPreservedHigher) != 0) b->delivered = false;
    const bool one_a = a->part < 0 && a->choice.has_index && is_single_row(a->choice.best);
    const bool one_b = b->part < 0 && b->choice.has_index && is_single_row(b->choice.best);
    const bool unsorted = pair.preserved == 0 && a->part < 0 && b->part < 0 &&
                          ((one_a && !b->delivered) || (one_b && !a->delivered));
    if (const int16_t rc = build_input(w, a, unsorted); rc != 0) return rc;
    if (const int16_t rc = build_input(w, b, unsorted); rc != 0) {
        drop_fresh_inputs(a, b);
        return rc;
    }
    a->side.unique_join = a->entry.unique_join;
    b->side.unique_join = b->entry.unique_join;
    *single_row_join = unsorted && (a->side.single_row || b->side.single_row);
    if (unsorted && !*single_row_join) {
        // the key condition gave no single-row read after all: a merge join
        int16_t rc = build_sort_rel(a->order, &a->side.node);
        if (rc == 0) rc = build_sort_rel(b->order, &b->side.node);
        if (rc != 0) {
            drop_fresh_inputs(a, b);
            return rc;
        }
    }
    for (EqualInput* in : {a, b})
        if (*single_row_join && in->side.single_row) in->side.node->result_flags |= kResultAtMostOneRow;
    return 0;
}

// build_base_join_base: relations a and b (fresh or parked) joined on the pair's
// equalities (consumed) into *result; the other conditions that became ready are the
// caller's.
int16_t build_base_join_base(JoinWork* w, int a, int b, JoinPair* pair, EqualInput* ia, EqualInput* ib,
                             RelationNode** result) {
    JoinArray* array = w->array;
    ia->relation = a;
    ib->relation = b;
    ia->part = find_derived_rel(*w, a);
    ib->part = find_derived_rel(*w, b);
    for (auto it = pair->equal.rbegin(); it != pair->equal.rend(); ++it) {
        const auto* op = as<OperatorNode>(*it);
        ia->order.push_back(as<ColumnNode>(op->operands[0])->column);
        ib->order.push_back(as<ColumnNode>(op->operands[1])->column);
    }
    ia->entry = prep_map(*array, a, ia->part >= 0);
    ib->entry = prep_map(*array, b, ib->part >= 0);
    bool a_first = false, single_row_join = false;
    if (const int16_t rc = index_join_index(w, *pair, ia, ib, &a_first, &single_row_join); rc != 0) return rc;
    if (!single_row_join)
        for (EqualInput* in : {ia, ib})
            if (in->entry.unique_join)
                mark_side(in->side.node, kAccessUniqueJoinColumns);
    if ((pair->preserved & kPreservedLower) != 0) mark_side(ia->side.node, kAccessOuterSide);
    if ((pair->preserved & kPreservedHigher) != 0) mark_side(ib->side.node, kAccessOuterSide);
    ExpressionNode* equal = append_rest_expr(&pair->equal);
    // an outer join's residual is its own; what else became ready goes above it
    ExpressionNode* residual = nullptr;
    if (equal != nullptr && pair->preserved != 0 && !pair->theta.empty()) {
        residual = append_rest_expr(&pair->theta);
        if (residual == nullptr) {
            free_expression(equal);
            equal = nullptr;
        }
    }
    JoinNode* join = nullptr;
    if (equal == nullptr) {
        // no memory
    } else if (single_row_join) {
        // the data server tests a single-row join's other condition only
        const bool one_first = cmp_rel_complexity(ia->side, ib->side) > 0;
        join = new_join_rel(one_first ? ia->side.node : ib->side.node, one_first ? ib->side.node : ia->side.node,
                            nullptr, equal);
    } else {
        join = new_join_rel(a_first ? ia->side.node : ib->side.node, a_first ? ib->side.node : ia->side.node, equal,
                            residual);
    }
    if (join == nullptr) {
        free_expression(equal);
        free_expression(residual);
        drop_fresh_inputs(ia, ib);
        return kOptNoMemory;
    }
    *result = &join->header;
    return 0;
}

// build_rest_apply: relations inside one parked result already: their equalities
// (consumed) restrict it.
int16_t build_rest_apply(JoinWork* w, int part, Chain* equalities) {
    ExpressionNode* condition = append_rest_expr(equalities);
    if (condition == nullptr) return kOptNoMemory;
    return build_restriction(condition, &w->parts[static_cast<size_t>(part)].node);
}

// One input of a join without keys: relation r's access path (fresh), or the parked
// result that holds it, taken out of its part.
int16_t keyless_input(JoinWork* w, int r, int part, JoinSide* side) {
    if (part >= 0) {
        Part& p = w->parts[static_cast<size_t>(part)];
        *side = part_side(p.node, w->array->always_false);
        p.node = nullptr;
        return 0;
    }
    TableFacts facts;
    const AccessChoice choice = choose_access(w->array, r, {}, *w->used, &facts);
    return build_sub_join(w->array, r, choice, false, {}, facts, *w->used, side);
}

// build_outer_loop: the outer join of relations a < b as a nested loop, its residual
// the pair's conditions (consumed, its equalities among them): the first input is the
// preserved side (a when both are), each preserved input flagged outer; the data
// server pairs each first row with every second row and keeps the rows no pair
// joined. 0 or a code.
int16_t build_outer_loop(JoinWork* w, int a, int b, int pa, int pb, JoinPair* pair, RelationNode** result) {
    const bool a_kept = (pair->preserved & kPreservedLower) != 0;
    const bool both = pair->preserved == (kPreservedLower | kPreservedHigher);
    while (!pair->equal.empty()) {
        pair->theta.push_back(pair->equal.back());
        pair->equal.pop_back();
    }
    JoinSide kept{}, extended{};
    if (const int16_t rc = keyless_input(w, a_kept ? a : b, a_kept ? pa : pb, &kept); rc != 0) return rc;
    if (const int16_t rc = keyless_input(w, a_kept ? b : a, a_kept ? pb : pa, &extended); rc != 0) {
        free_relation(kept.node);
        return rc;
    }
    const bool conditioned = !pair->theta.empty();
    ExpressionNode* residual = conditioned ? append_rest_expr(&pair->theta) : nullptr;
    JoinNode* join = residual != nullptr || !conditioned ? new_join_rel(kept.node, extended.node, nullptr, residual)
                                                         : nullptr;
    if (join == nullptr) {
        free_expression(residual);
        free_relation(kept.node);
        free_relation(extended.node);
        return kOptNoMemory;
    }
    mark_side(kept.node, kAccessOuterSide);
    if (both) mark_side(extended.node, kAccessOuterSide);
    *result = &join->header;
    return 0;
}

// Every relation an outer join's residual reads is in its inputs: relation a or the
// parked result pa that holds it, and b or pb (a residual may read a table joined before
// the join besides its own two, 4 of join_array.h).
bool residual_within(const JoinWork& w, const JoinPair& pair, int a, int pa, int b, int pb) {
    JoinSet inputs;
    inputs.set(static_cast<size_t>(a));
    inputs.set(static_cast<size_t>(b));
    for (int p : {pa, pb})
        if (p >= 0) inputs |= w.parts[static_cast<size_t>(p)].members;
    for (const ExpressionNode* e : pair.theta) {
        JoinSet read;
        if (!set_expr_tmap(*w.array, e, &read) || (read & ~inputs).any()) return false;
    }
    return true;
}

// Whether an inner pair of relation m with a relation of `members` joins them by a
// condition; *keyed whether one has equalities (left to the equi-joins, they would
// be applied above a later outer join).
bool inner_partner(JoinArray* array, const JoinSet& members, int m, bool* keyed) {
    bool found = false;
    for (size_t r = 0; r < array->relations.size(); ++r) {
        if (!members.test(r) || static_cast<int>(r) == m) continue;
        const JoinPair& p = join_pair(array, static_cast<int>(r), m);
        if (p.preserved != 0) continue;
        found = found || !p.theta.empty() || !p.equal.empty();
        *keyed = *keyed || !p.equal.empty();
    }
    return found;
}

// An outer join's residual that reads a relation m outside its inputs (a LEFT JOIN c
// ON b.k = c.k AND a.x > 2 after a join of a and b the WHERE made inner): m, in no
// outer pair and not built yet, is inner-joined first to the one input an inner pair
// joins it to, which the user's order joined before the outer join; joined to neither
// (an inner join on filters alone), to the input a one-sided join keeps. Nothing where
// m is of another kind or both inputs are joined to it. 0 or a code.
int16_t join_inner_readers(JoinWork* w, const JoinPair& pair, int a, int b) {
    JoinArray* array = w->array;
    for (const ExpressionNode* e : pair.theta) {
        JoinSet read;
        if (!set_expr_tmap(*array, e, &read)) return 0;
        for (size_t m = 0; m < read.size(); ++m) {
            const int pa = find_derived_rel(*w, a), pb = find_derived_rel(*w, b);
            JoinSet sides[2];
            sides[0].set(static_cast<size_t>(a));
            sides[1].set(static_cast<size_t>(b));
            if (pa >= 0) sides[0] |= w->parts[static_cast<size_t>(pa)].members;
            if (pb >= 0) sides[1] |= w->parts[static_cast<size_t>(pb)].members;
            if (!read.test(m) || sides[0].test(m) || sides[1].test(m)) continue;
            const JoinRelation& r = array->relations[m];
            const int mi = static_cast<int>(m);
            if (r.null_extended != 0 || r.preserved != 0 || r.outer_joined.any() || find_derived_rel(*w, mi) >= 0 ||
                w->joined.test(m))
                return 0;
            bool keyed = false;
            const bool via_a = inner_partner(array, sides[0], mi, &keyed);
            const bool via_b = inner_partner(array, sides[1], mi, &keyed);
            if ((via_a && via_b) || keyed) return 0;
            // joined to neither by a condition (a product): m lies under no null-extended
            // side, so in the input whose rows a one-sided join keeps
            const bool both_kept = pair.preserved == (kPreservedLower | kPreservedHigher);
            if (!via_a && !via_b && both_kept) return 0;
            const bool to_a = via_a || (!via_b && (pair.preserved & kPreservedLower) != 0);
            const int x = to_a ? a : b, px = to_a ? pa : pb;
            JoinSide kept{}, added{};
            if (const int16_t rc = keyless_input(w, x, px, &kept); rc != 0) return rc;
            if (const int16_t rc = keyless_input(w, mi, -1, &added); rc != 0) {
                free_relation(kept.node);
                return rc;
            }
            JoinSet members = sides[to_a ? 0 : 1];
            members.set(m);
            int16_t rc = 0;
            ExpressionNode* other = ready_conditions(array, members, &rc);
            RelationNode* joined = nullptr;
            if (rc == 0) rc = join_sides(kept, added, true, nullptr, other, &joined);
            if (rc != 0) {
                free_relation(kept.node);
                free_relation(added.node);
                free_expression(other);
                return rc;
            }
            park_join(w, px, -1, x, mi, joined);
        }
    }
    return 0;
}

// build_equal_join: relations a < b joined on their equality chain, parked with the
// conditions that became ready as a restriction; an outer join without an equality,
// and one that keeps both sides' rows and has other conditions (the data server's
// merge join cannot tell which right rows such a join met), as a nested loop.
int16_t build_equal_join(JoinWork* w, int a, int b) {
    JoinArray* array = w->array;
    JoinPair& pair = join_pair(array, a, b);
    // an outer join needs its two sides apart until it is made
    const bool keyless_outer =
        pair.preserved != 0 &&
        (pair.equal.empty() || (pair.preserved == (kPreservedLower | kPreservedHigher) && !pair.theta.empty()));
    if (pair.equal.empty() && pair.preserved == 0) return 0;
    int pa = find_derived_rel(*w, a);
    int pb = find_derived_rel(*w, b);
    if (pa >= 0 && pa == pb) return pair.preserved != 0 ? kOptNotImplemented : build_rest_apply(w, pa, &pair.equal);
    if (pair.preserved != 0 && !residual_within(*w, pair, a, pa, b, pb)) {
        if (const int16_t rc = join_inner_readers(w, pair, a, b); rc != 0) return rc;
        pa = find_derived_rel(*w, a);
        pb = find_derived_rel(*w, b);
        if (!residual_within(*w, pair, a, pa, b, pb)) return kOptNotImplemented;
    }
    EqualInput ia, ib;
    RelationNode* joined = nullptr;
    if (keyless_outer) {
        if (const int16_t rc = build_outer_loop(w, a, b, pa, pb, &pair, &joined); rc != 0) return rc;
    } else if (const int16_t rc = build_base_join_base(w, a, b, &pair, &ia, &ib, &joined); rc != 0) {
        return rc;
    }
    Part& part = w->parts[static_cast<size_t>(park_join(w, pa, pb, a, b, joined))];
    int16_t rc = 0;
    ExpressionNode* ready = ready_conditions(array, part.members, &rc);
    if (rc != 0) return rc;
    return build_restriction(ready, &part.node);
}

// build_theta_join: relation r joins the result with the other conditions that become
// ready: a fresh base table is built, a parked result taken; the higher-ranked of the
// two is the first input, the new one on equal rank. A relation already in the result
// adds nothing; the first one becomes the result (its conditions wait for the next
// join or the final restriction).
int16_t build_theta_join(JoinWork* w, int r) {
    if (w->joined.test(static_cast<size_t>(r))) return 0;
    const int part = find_derived_rel(*w, r);
    JoinSide side{};
    if (part < 0) {
        TableFacts facts;
        const AccessChoice choice = choose_access(w->array, r, {}, *w->used, &facts);
        if (const int16_t rc = build_sub_join(w->array, r, choice, false, {}, facts, *w->used, &side); rc != 0)
            return rc;
        w->joined.set(static_cast<size_t>(r));
    } else {
        Part& p = w->parts[static_cast<size_t>(part)];
        side = part_side(p.node, w->array->always_false);
        p.node = nullptr;
        w->joined |= p.members;
    }
    if (w->result == nullptr) {
        w->result = side.node;
        w->current = side;
        return 0;
    }
    int16_t rc = 0;
    ExpressionNode* other = ready_conditions(w->array, w->joined, &rc);
    RelationNode* joined = nullptr;
    if (rc == 0) rc = join_sides(side, w->current, true, nullptr, other, &joined);
    if (rc != 0) {
        free_relation(side.node);
        free_expression(other);
        return rc;
    }
    w->result = joined;
    w->current = part_side(joined, false);
    return 0;
}

}  // namespace

int cmp_rel_complexity(const JoinSide& l, const JoinSide& r) {
    if (int d = int{l.always_false} - int{r.always_false}; d != 0) return d;
    if (int d = int{r.base} - int{l.base}; d != 0) return d;
    if (int d = int{l.single_row} - int{r.single_row}; d != 0) return d;
    if (int d = int{l.restricted} - int{r.restricted}; d != 0) return d;
    if (int d = int{l.unique_join} - int{r.unique_join}; d != 0) return d;
    return int{r.index_order} - int{l.index_order};
}

int16_t build_join(JoinArray* array, const std::vector<ColumnSet>& used, RelationNode** result) {
    *result = nullptr;
    JoinWork w{array, &used, {}, nullptr, {}, {}};
    const auto n = static_cast<int>(array->relations.size());
    auto fail = [&w](int16_t rc) {
        for (Part& p : w.parts)
            if (p.node != nullptr) free_relation(p.node);
        if (w.result != nullptr) free_relation(w.result);
        return rc;
    };
    if (n > 1)
        if (const int16_t rc = distribute_restrict(array); rc != 0) return fail(rc);
    for (int c = 0; c < n; ++c)
        for (int i = c + 1; i < n; ++i)
            if (const int16_t rc = build_equal_join(&w, c, i); rc != 0) return fail(rc);
    for (int r = 0; r < n; ++r)
        if (const int16_t rc = build_theta_join(&w, r); rc != 0) return fail(rc);
    if (w.result == nullptr) return fail(kOptInvalidJoin);
    int16_t rc = 0;
    ExpressionNode* ready = ready_conditions(array, w.joined, &rc);
    if (rc == 0) rc = build_restriction(ready, &w.result);
    // what references no relation, or one no relation delivers, goes over the whole
    if (rc == 0 && !array->complex.empty()) {
        ExpressionNode* rest = append_rest_expr(&array->complex);
        rc = rest == nullptr ? kOptNoMemory : build_restriction(rest, &w.result);
    }
    if (rc != 0) return fail(rc);
    *result = w.result;
    return 0;
}

}  // namespace qx
