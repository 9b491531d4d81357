// The full search for cycles of any length, run when the two-level check finds none.
//
// Vertices are transaction slots. A waiter whose wait takes part in detection has
// edges to the holders that block its pending request and, when it holds nothing there
// and is not the head of the queue (the queue rule refuses it), to every slot ahead of
// it in that queue; a principal whose deputy lives waits for that deputy (it ends only
// after it). Blockers a request does not really wait for are left out (passes_blocker).
// Fixed arrays, nothing allocated; the search stops at the first cycle through the
// requester.
#include <cstring>

#include "trans/locks/lock_internal.h"

namespace qx {

namespace {

struct WaitGraph {
    uint8_t edges[kMaxSlots][kMaxSlots / 8];  // bit `to` of row `from`
};

// The search calls out to nothing, so one graph serves every search.
WaitGraph graph;

void add_edge(uint8_t from, uint8_t to) {
    if (from != to) graph.edges[from][to >> 3] = static_cast<uint8_t>(graph.edges[from][to >> 3] | 1u << (to & 7));
}

bool has_edge(uint8_t from, uint8_t to) {
    return (graph.edges[from][to >> 3] >> (to & 7) & 1) != 0;
}

// Whether the queue rule holds the request back. A principal whose place there is lent
// to its deputy holds it all the same: the place comes back before it is granted, and
// then it passes the queue.
bool holds_nothing(const PendingRequest& request) {
    if (request.node != nullptr) {
        return node_mode_of(request.node, request.slot) == 0 && request.node->lent_from != request.slot;
    }
    if (sgetlock(request.set, request.slot) != 0) return false;
    const SetDirectoryEntry* entry = own_entry(slot_at(request.slot), request.set->set_id);
    return entry == nullptr || entry->lent == 0;
}

uint8_t queue_head_of(const PendingRequest& request) {
    return request.node != nullptr ? request.node->queue_head : request.set->lock.queue_head;
}

}  // namespace

// Calls fn(slot, shown mode, is_holder) for every slot the request waits for: its
// blockers, then the slots ahead of it that the queue rule makes it wait behind.
template <typename Fn>
void for_each_wait_target(const PendingRequest& request, Fn fn) {
    Blocker blockers[kMaxSlots];
    const int count = request.node != nullptr
                          ? object_blockers(request.node, request.mode, request.slot, blockers)
                          : set_blockers(request.set, request.mode, request.slot, blockers);
    for (int i = 0; i < count; ++i) fn(blockers[i].slot, blockers[i].mode);
    const uint8_t head = queue_head_of(request);
    if (head == kNotQueued || head == request.slot || !holds_nothing(request)) return;
    uint8_t order[kMaxSlots];
    const int queued = queue_snapshot(head, order);
    for (int i = 0; i < queued && order[i] != request.slot; ++i) {
        const int held = request.node != nullptr ? node_mode_of(request.node, order[i])
                                                 : sgetlock(request.set, order[i]);
        fn(order[i], static_cast<uint8_t>(held));
    }
}

bool waits_for_slot(const PendingRequest& request, uint8_t slot, uint8_t* mode) {
    bool found = false;
    for_each_wait_target(request, [&](uint8_t target, uint8_t shown) {
        if (found || target != slot || passes_blocker(request.slot, target)) return;
        *mode = shown;
        found = true;
    });
    return found;
}

bool find_wait_cycle(const PendingRequest& request, WaitCycle* cycle) {
    std::memset(&graph, 0, sizeof(graph));
    const uint8_t start = request.slot;
    auto add_request = [](const PendingRequest& pending) {
        for_each_wait_target(pending, [&pending](uint8_t target, uint8_t) {
            if (!passes_blocker(pending.slot, target)) add_edge(pending.slot, target);
        });
    };
    add_request(request);
    for (uint32_t i = 0; i < tran->slot_count; ++i) {
        const auto index = static_cast<uint8_t>(i);
        const TransactionSlot* slot = slot_at(index);
        if (!slot->in_use || slot->number == 0 || slot->pending_abort != 0) continue;
        const uint8_t deputy = waited_deputy(index);
        if (deputy != kNotQueued) add_edge(index, deputy);
        PendingRequest pending;
        if (index == start || !takes_part_in_detection(slot) || !pending_of(slot, &pending)) continue;
        add_request(pending);
    }
    // Depth-first from the requester; a vertex explored once cannot lead back later.
    uint8_t stack[kMaxSlots];
    uint16_t next[kMaxSlots] = {};
    bool seen[kMaxSlots] = {};
    int depth = 0;
    stack[depth++] = start;
    seen[start] = true;
    while (depth > 0) {
        const uint8_t from = stack[depth - 1];
        int to = next[from];
        while (to < kMaxSlots && !has_edge(from, static_cast<uint8_t>(to))) ++to;
        if (to >= kMaxSlots) {
            --depth;
            continue;
        }
        next[from] = static_cast<uint16_t>(to + 1);
        if (to == start) {
            cycle->length = depth;
            std::memcpy(cycle->slots, stack, static_cast<size_t>(depth));
            return true;
        }
        if (!seen[to] && depth < kMaxSlots) {
            seen[to] = true;
            stack[depth++] = static_cast<uint8_t>(to);
        }
    }
    return false;
}

}  // namespace qx
