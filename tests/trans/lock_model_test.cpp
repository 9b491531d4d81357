// A seeded model test of the lock manager: up to eight transactions lock, unlock,
// commit, roll back, time out, become deputies and hand locks over at random, against
// a small reference model of their own (the compatibility matrices, the queue rule and
// the wait-for graph). After every step the real state must keep the rules: no
// incompatible holders, counts equal to the bitmaps, each waiter in exactly one queue,
// no waiter left that could be granted, and no cycle of waits that take part in
// detection; at the end everything is free again. The seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "tests/trans/lock_fixture.h"

namespace qx {
namespace {

using test::LockTest;
using test::tag;

constexpr int kActors = 8;
constexpr int kSets = 3;
constexpr int kObjects = 3;
constexpr int kSteps = 500;

// The model's own matrices, [held][wanted].
constexpr bool kSetConflict[6][6] = {
    {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1, 1, 1},
    {0, 0, 1, 0, 1, 1}, {0, 0, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1},
};
constexpr bool kObjConflict[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}};

// The weakest set mode that covers both.
int cover(int a, int b) {
    if ((a == 2 && b == 3) || (a == 3 && b == 2)) return 4;
    return std::max(a, b);
}

struct Actor {
    TransactionHandle handle = kNoTransaction;
    bool live = false;
    bool waiting = false;  // queued, not told yet
    bool doomed = false;   // a deadlock victim: deleted at the next service
    int32_t wait = -1;     // hundredths
    int principal = -1;
    int deputy = -1;
    // The request it waits for.
    int set = 0;
    int object = -1;  // -1: a set request
    int mode = 0;
};

struct Signal {
    int actor;
    ResultCode code;
};
std::vector<Signal> model_signals;
void record(void* data, ResultCode code) {
    model_signals.push_back({static_cast<int>(reinterpret_cast<intptr_t>(data)) - 1, code});
}

class LockModel : public LockTest {
  protected:
    void SetUp() override {
        LockTest::SetUp();
        model_signals.clear();
        for (int i = 0; i < kSets; ++i) sets_[i] = open_set("m" + std::to_string(i));
    }

    // ---- Reading the real state ------------------------------------------------------
    DataSet* set(int i) { return set_of(sets_[i]); }
    uint32_t object_id(int j) { return static_cast<uint32_t>(j + 1) * 512; }
    ObjectLockNode* node(int i, int j) { return find_object(set(i), object_id(j)); }
    uint8_t slot(int a) { return handle_slot(actors_[a].handle); }
    int actor_of_slot(uint8_t s) {
        for (int a = 0; a < kActors; ++a) {
            if (actors_[a].live && slot(a) == s) return a;
        }
        return -1;
    }
    int set_mode(int a, int i) { return sgetlock(set(i), slot(a)); }
    int object_mode(int a, int i, int j) {
        const ObjectLockNode* n = node(i, j);
        return n != nullptr ? node_mode_of(n, slot(a)) : 0;
    }
    bool takes_part(int a) {
        const int32_t setting = trans_settings.deadlock_wait;
        return actors_[a].wait < 0 || (setting > 0 && actors_[a].wait * 10 >= setting);
    }
    // The live actors whose holdings conflict with a request of `a` (the model's
    // matrices, against what `a` would hold then).
    std::vector<int> blockers(int a, int i, int object, int mode) {
        std::vector<int> out;
        const ObjectLockNode* n = object >= 0 ? node(i, object) : nullptr;
        const int own = object >= 0 ? (n != nullptr ? node_mode_of(n, slot(a)) : 0) : set_mode(a, i);
        const int want = object >= 0 ? std::max(own, mode) : cover(own, mode);
        for (int b = 0; b < kActors; ++b) {
            if (b == a || !actors_[b].live) continue;
            const int held = object >= 0 ? (n != nullptr ? node_mode_of(n, slot(b)) : 0) : set_mode(b, i);
            if (held != 0 && (object >= 0 ? kObjConflict[held][want] : kSetConflict[held][want])) out.push_back(b);
        }
        return out;
    }
    // A place the actor lent to its deputy, which comes back before it is granted.
    bool lent(int a, int i, int object) {
        if (object >= 0) {
            const ObjectLockNode* n = node(i, object);
            return n != nullptr && n->lent_from == slot(a);
        }
        const SetDirectoryEntry* entry = own_entry(slot_of(actors_[a].handle), set(i)->set_id);
        return entry != nullptr && entry->lent != 0;
    }
    // The actors a request of `a` waits for: its blockers and, when it holds nothing
    // there and is not the head, those ahead of it in the queue. For the wait-for graph
    // (`graph`) a principal holds what it lent: it passes the queue once that is back.
    std::vector<int> waits_for(int a, int i, int object, int mode, bool graph) {
        std::vector<int> out = blockers(a, i, object, mode);
        const ObjectLockNode* n = object >= 0 ? node(i, object) : nullptr;
        const int own = object >= 0 ? object_mode(a, i, object) : set_mode(a, i);
        const uint8_t head = object >= 0 ? (n != nullptr ? n->queue_head : kNotQueued) : set(i)->lock.queue_head;
        if (own == 0 && !(graph && lent(a, i, object)) && head != kNotQueued && head != slot(a)) {
            uint8_t order[kMaxSlots];
            const int count = queue_snapshot(head, order);
            for (int k = 0; k < count && order[k] != slot(a); ++k) out.push_back(actor_of_slot(order[k]));
        }
        return out;
    }
    // The pending request of a waiting actor as the slot records it.
    void recorded_request(int a, int* i, int* object, int* mode) {
        const TransactionSlot* s = slot_of(actors_[a].handle);
        PendingRequest pending;
        ASSERT_TRUE(pending_of(s, &pending));
        *i = static_cast<int>(std::find(sets_, sets_ + kSets, pending.set->set_id) - sets_);
        *object = pending.node != nullptr ? static_cast<int>(pending.node->object_id / 512) - 1 : -1;
        *mode = pending.mode;
    }

    // Whether the wait-for graph has a cycle: a waiter that takes part in detection
    // waits for its blockers and those ahead of it that the queue rule puts first (but
    // not for its own principal, nor for a victim already chosen); a principal waits
    // for its deputy. `extra_*` adds a request not made yet.
    bool has_cycle(int extra_actor = -1, int extra_set = 0, int extra_object = -1, int extra_mode = 0) {
        bool edge[kActors][kActors] = {};
        auto add = [&](int a, const std::vector<int>& targets) {
            for (int b : targets) {
                if (b != a && b != actors_[a].principal && !actors_[b].doomed) edge[a][b] = true;
            }
        };
        for (int a = 0; a < kActors; ++a) {
            if (!actors_[a].live || actors_[a].doomed) continue;
            const int d = actors_[a].deputy;
            if (d >= 0 && !actors_[d].doomed) edge[a][d] = true;
            if (a == extra_actor || !is_waiting(slot_of(actors_[a].handle)) || !takes_part(a)) continue;
            int i = 0, object = -1, mode = 0;
            recorded_request(a, &i, &object, &mode);
            add(a, waits_for(a, i, object, mode, true));
        }
        if (extra_actor >= 0) add(extra_actor, waits_for(extra_actor, extra_set, extra_object, extra_mode, true));
        // Colours: 0 new, 1 on the path, 2 done.
        int colour[kActors] = {};
        std::function<bool(int)> visit = [&](int v) {
            colour[v] = 1;
            for (int w = 0; w < kActors; ++w) {
                if (!edge[v][w]) continue;
                if (colour[w] == 1 || (colour[w] == 0 && visit(w))) return true;
            }
            colour[v] = 2;
            return false;
        };
        for (int v = 0; v < kActors; ++v) {
            if (colour[v] == 0 && visit(v)) return true;
        }
        return false;
    }

    // Who holds what and who waits for what, for failure messages.
    std::string describe() {
        std::string text;
        for (int a = 0; a < kActors; ++a) {
            const Actor& actor = actors_[a];
            if (!actor.live) continue;
            text += "actor " + std::to_string(a) + " slot " + std::to_string(slot(a)) + " wait " +
                    std::to_string(actor.wait) + (actor.doomed ? " doomed" : "") +
                    (actor.principal >= 0 ? " deputy of " + std::to_string(actor.principal) : "") + ":";
            for (int i = 0; i < kSets; ++i) {
                if (set_mode(a, i) != 0) text += " set" + std::to_string(i) + "=" + std::to_string(set_mode(a, i));
                for (int j = 0; j < kObjects; ++j) {
                    if (object_mode(a, i, j) != 0) {
                        text += " obj" + std::to_string(i) + "." + std::to_string(j) + "=" +
                                std::to_string(object_mode(a, i, j));
                    }
                }
            }
            if (is_waiting(slot_of(actor.handle))) {
                int i = 0, object = -1, mode = 0;
                recorded_request(a, &i, &object, &mode);
                text += " WAITS set" + std::to_string(i) + (object >= 0 ? " obj" + std::to_string(object) : "") +
                        " mode " + std::to_string(mode) + " for";
                for (int b : waits_for(a, i, object, mode, true)) text += " " + std::to_string(b);
            }
            text += "\n";
        }
        for (int i = 0; i < kSets; ++i) {
            const SetLockState& lock = set(i)->lock;
            text += "set" + std::to_string(i) + ": mode " + std::to_string(lock.mode) + " queue " +
                    std::to_string(lock.queue_head) + "\n";
            for (int j = 0; j < kObjects; ++j) {
                const ObjectLockNode* n = node(i, j);
                if (n == nullptr) continue;
                text += "  obj" + std::to_string(j) + ": mode " + std::to_string(n->mode) + " owner " +
                        std::to_string(n->owner) + " shared " + std::to_string(n->shared_count) + " queue " +
                        std::to_string(n->queue_head) + "\n";
            }
        }
        return text;
    }

    // ---- The rules after every step --------------------------------------------------
    void check_state() {
        for (int i = 0; i < kSets; ++i) {
            DataSet* s = set(i);
            expect_consistent(s);
            for (int a = 0; a < kActors; ++a) {
                for (int b = a + 1; b < kActors; ++b) {
                    if (!actors_[a].live || !actors_[b].live) continue;
                    const int ma = set_mode(a, i);
                    const int mb = set_mode(b, i);
                    EXPECT_FALSE(kSetConflict[ma][mb]) << "set " << i << ": " << a << " " << ma << " / " << b << " " << mb;
                }
            }
            EhashScan scan;
            begin_ehash_scan(&scan, *set_objects(s));
            for (EhashLeaf* leaf = next_ehash_leaf(&scan); leaf != nullptr; leaf = next_ehash_leaf(&scan)) {
                for (int k = 0; k < leaf->count; ++k) check_node(i, static_cast<ObjectLockNode*>(leaf->entries[k]));
            }
        }
        check_queues();
        check_own_directories();
        for (int a = 0; a < kActors; ++a) {
            if (!actors_[a].live) continue;
            const bool real = is_waiting(slot_of(actors_[a].handle));
            EXPECT_EQ(real, actors_[a].waiting) << "actor " << a;
            if (!real) continue;
            int i = 0, object = -1, mode = 0;
            recorded_request(a, &i, &object, &mode);
            const std::vector<int> by = blockers(a, i, object, mode);
            const ObjectLockNode* n = object >= 0 ? node(i, object) : nullptr;
            const uint8_t head = n != nullptr ? n->queue_head : set(i)->lock.queue_head;
            const int own = object >= 0 ? object_mode(a, i, object) : set_mode(a, i);
            const bool queue_rule = own == 0 && head != slot(a);
            bool only_principal = !by.empty() && actors_[a].principal >= 0;
            for (int b : by) only_principal = only_principal && b == actors_[a].principal;
            EXPECT_TRUE(queue_rule || (!by.empty() && !only_principal))
                << "actor " << a << " waits although it could be granted (set " << i << " object " << object
                << " mode " << mode << ") after " << last_step_ << "\n" << describe();
        }
        EXPECT_FALSE(has_cycle()) << "a cycle of waits is left standing\n" << describe();
    }

    void check_node(int i, ObjectLockNode* n) {
        EXPECT_TRUE(n->mode != 0 || n->queue_head != kNotQueued) << "a free node stayed";
        if (n->mode == kObjX) {
            EXPECT_EQ(n->shared_count, 0);
        }
        if (n->mode == kObjS) {
            EXPECT_GT(n->shared_count, 0);
        }
        if (n->shared_count > kInlineHolders) {
            EXPECT_EQ(n->shared_count, popcount(n->holder_bitmap));
        }
        for (int a = 0; a < kActors; ++a) {
            if (!actors_[a].live) continue;
            const int held = node_mode_of(n, slot(a));
            if (held == 0) continue;
            const SetDirectoryEntry* entry = own_entry(slot_of(actors_[a].handle), set(i)->set_id);
            ASSERT_NE(entry, nullptr) << "a holder without its set entry";
            EXPECT_EQ(find_node(entry->objects, n->object_id, set(i)->granularity), n)
                << "a holder without its directory entry";
            for (int b = a + 1; b < kActors; ++b) {
                if (actors_[b].live) {
                    EXPECT_FALSE(kObjConflict[held][node_mode_of(n, slot(b))]);
                }
            }
        }
    }

    // A transaction's own object directory names only live nodes of its sets (no node
    // freed or replaced behind its back).
    void check_own_directories() {
        for (int a = 0; a < kActors; ++a) {
            if (!actors_[a].live) continue;
            for (int i = 0; i < kSets; ++i) {
                const SetDirectoryEntry* entry = own_entry(slot_of(actors_[a].handle), set(i)->set_id);
                if (entry == nullptr || entry->objects == nullptr) continue;
                EhashScan scan;
                begin_ehash_scan(&scan, entry->objects);
                for (EhashLeaf* leaf = next_ehash_leaf(&scan); leaf != nullptr; leaf = next_ehash_leaf(&scan)) {
                    for (int k = 0; k < leaf->count; ++k) {
                        EXPECT_EQ(leaf->entries[k], node(i, static_cast<int>(leaf->keys[k] / 512) - 1))
                            << "actor " << a << " keeps a stale node of set " << i << " object " << leaf->keys[k];
                    }
                }
            }
        }
    }

    // Every queue is a consistent ring, and every waiting slot is in exactly one.
    void check_queues() {
        int seen[kMaxSlots] = {};
        auto walk = [&](uint8_t head) {
            if (head == kNotQueued) return;
            uint8_t order[kMaxSlots];
            const int count = queue_snapshot(head, order);
            for (int k = 0; k < count; ++k) {
                const TransactionSlot* s = &tran->slots[order[k]];
                ++seen[order[k]];
                EXPECT_EQ(tran->slots[s->queue_next].queue_previous, order[k]);
                EXPECT_EQ(tran->slots[s->queue_previous].queue_next, order[k]);
            }
        };
        for (int i = 0; i < kSets; ++i) {
            walk(set(i)->lock.queue_head);
            for (int j = 0; j < kObjects; ++j) {
                if (const ObjectLockNode* n = node(i, j)) walk(n->queue_head);
            }
        }
        for (uint32_t s = 0; s < tran->slot_count; ++s) {
            EXPECT_EQ(seen[s], is_waiting(&tran->slots[s]) ? 1 : 0) << "slot " << s;
        }
    }

    // ---- Signals -----------------------------------------------------------------------
    void take_signals(int rolled_back = -1) {
        for (const Signal& signal : model_signals) {
            ASSERT_GE(signal.actor, 0);
            if (std::getenv("QX_LOCK_MODEL_TRACE") != nullptr) std::printf("signal %d: %d\n", signal.actor, signal.code);
            Actor& actor = actors_[signal.actor];
            EXPECT_TRUE(actor.waiting) << "a signal for " << signal.actor << " that did not wait";
            actor.waiting = false;
            switch (signal.code) {
                case 0:
                case 1: {
                    // A deputy may have taken the grant over in the same walk.
                    if (actor.deputy >= 0) break;
                    const int held = actor.object >= 0 ? held_obj(actor.handle, sets_[actor.set], object_id(actor.object))
                                                       : held_set(actor.handle, sets_[actor.set]);
                    if (actor.object >= 0) {
                        EXPECT_GE(held, actor.mode) << "granted " << signal.actor;
                    } else {
                        EXPECT_EQ(cover(held, actor.mode), held) << "granted " << signal.actor;
                    }
                    break;
                }
                case kDeadlock:
                    actor.doomed = true;
                    ++victims_;
                    break;
                case kObjectLocked:
                    EXPECT_GE(actor.wait, 0) << "only finite waits time out";
                    break;
                case kTransactionAborted:
                    EXPECT_EQ(signal.actor, rolled_back);
                    break;
                default:
                    ADD_FAILURE() << "signal " << signal.code;
            }
        }
        model_signals.clear();
        // A victim that did not wait learns it from its handle.
        for (int a = 0; a < kActors; ++a) {
            Actor& actor = actors_[a];
            if (actor.live && !actor.doomed && tm_check(actor.handle) == kDeadlock) {
                EXPECT_FALSE(actor.waiting);
                actor.doomed = true;
                ++victims_;
            }
        }
    }

    // The transaction is deleted (a victim is deleted at the service after its choice).
    bool gone(int a) {
        const TransactionSlot* s = slot_of(actors_[a].handle);
        return !s->in_use || s->number != handle_number(actors_[a].handle);
    }

    void end(int a) {
        Actor& actor = actors_[a];
        if (actor.deputy >= 0) actors_[actor.deputy].principal = -1;
        if (actor.principal >= 0) actors_[actor.principal].deputy = -1;
        actor = Actor{};
    }

    // ---- Steps -------------------------------------------------------------------------
    int pick(std::mt19937& random, bool (LockModel::*fits)(int)) {
        int candidates[kActors];
        int count = 0;
        for (int a = 0; a < kActors; ++a) {
            if ((this->*fits)(a)) candidates[count++] = a;
        }
        return count == 0 ? -1 : candidates[random() % count];
    }
    bool free_actor(int a) { return !actors_[a].live; }
    bool idle_actor(int a) { return actors_[a].live && !actors_[a].waiting && !actors_[a].doomed; }
    bool any_live(int a) { return actors_[a].live; }

    void request(std::mt19937& random, int a) {
        Actor& actor = actors_[a];
        const int i = static_cast<int>(random() % kSets);
        const bool on_object = random() % 2 == 0;
        const int object = on_object ? static_cast<int>(random() % kObjects) : -1;
        const int mode = on_object ? 1 + static_cast<int>(random() % 3) : 1 + static_cast<int>(random() % 5);
        // The model's answer, unless a deputy's takeover may change it.
        const int intention = mode == kObjS ? kSetIS : kSetIX;
        const int set_part = on_object ? intention : mode;
        const std::vector<int> set_waits = waits_for(a, i, -1, set_part, false);
        bool set_granted = set_waits.empty();
        int expected = -1;  // 0 granted, 1 must wait
        bool cycle = false;
        bool object_cycle = false;
        if (!set_granted) {
            expected = 1;
            cycle = takes_part(a) && actor.wait != 0 && has_cycle(a, i, -1, set_part);
        } else if (on_object) {
            const int own_set = cover(set_mode(a, i), intention);
            const bool covered = (mode == kObjS && (own_set == 3 || own_set >= 4)) || own_set == 5;
            if (covered) {
                expected = 0;
            } else {
                expected = waits_for(a, i, object, mode, false).empty() ? 0 : 1;
                // Judged on the state before the new intention lock: it may pass
                // once a victim is gone.
                object_cycle = expected == 1 && takes_part(a) && has_cycle(a, i, object, mode);
            }
        } else {
            expected = 0;
        }
        const bool predictable = actor.principal < 0;
        const std::string before = describe();
        last_step_ = "actor " + std::to_string(a) + " asks set" + std::to_string(i) + " obj " + std::to_string(object) +
                     " mode " + std::to_string(mode) + "\nbefore:\n" + before;
        const int victims_before = victims_;
        const ResultCode result = on_object ? lock_obj(actor.handle, sets_[i], object_id(object), mode, a + 1, &record)
                                            : lock_set(actor.handle, sets_[i], mode, a + 1, &record);
        if (result == kWaitAndRetry) {
            actor.waiting = true;
            actor.set = i;
            actor.object = object;
            actor.mode = mode;
        } else if (result == kDeadlock) {
            actor.doomed = true;
            ++victims_;
        } else {
            EXPECT_TRUE(result == 0 || result == 1 || result == kObjectLocked) << result;
        }
        take_signals();
        if (!predictable) return;
        if (expected == 0) {
            EXPECT_TRUE(result == 0 || result == 1) << "expected a grant, got " << result;
        }
        // With a victim gone the request may pass after all.
        if (expected == 1 && !cycle && !object_cycle) {
            EXPECT_TRUE(result != 0 && result != 1) << "expected a refusal, got " << result;
        }
        if (result == kObjectLocked) {
            EXPECT_TRUE(actor.wait == 0 && !set_granted) << "refused at once";
        }
        // A set-level refusal is judged on the state before it; an object-level one
        // also adds the requester's new intention lock, which others may wait for.
        if (cycle) {
            EXPECT_GT(victims_, victims_before) << "a cycle was closed and nobody chosen: actor " << a << " asks set" << i << " obj " << object
                << " mode " << mode << "\n" << before;
        }
        // A grant to a principal may close a cycle through its deputy's wait.
        const bool granted_principal = (result == 0 || result == 1) && actor.deputy >= 0;
        if (!cycle && (!on_object || !set_granted) && !granted_principal) {
            EXPECT_EQ(victims_, victims_before) << "a victim without a cycle";
        }
    }

    void step(std::mt19937& random) {
        const int kind = static_cast<int>(random() % 100);
        last_step_ = "step kind " + std::to_string(kind);
        if (kind < 12) {  // begin
            const int a = pick(random, &LockModel::free_actor);
            if (a < 0) return;
            static const int32_t waits[] = {-1, -1, -1, 0, 50, 400};
            Actor& actor = actors_[a];
            actor.wait = waits[random() % 6];
            ASSERT_EQ(tm_begin(&actor.handle, tag(a + 1), actor.wait, -1), 0);
            actor.live = true;
            tm_set_priority(actor.handle, static_cast<uint8_t>(random() % 3));
        } else if (kind < 50) {
            const int a = pick(random, &LockModel::idle_actor);
            if (a >= 0) request(random, a);
        } else if (kind < 60) {  // unlock an object or a set
            const int a = pick(random, &LockModel::idle_actor);
            if (a < 0) return;
            const int i = static_cast<int>(random() % kSets);
            if (random() % 3 == 0) {
                unlock_set(actors_[a].handle, sets_[i]);
            } else {
                unlock_obj(actors_[a].handle, sets_[i], object_id(static_cast<int>(random() % kObjects)));
            }
            take_signals();
        } else if (kind < 63) {
            const int a = pick(random, &LockModel::idle_actor);
            if (a >= 0) {
                EXPECT_EQ(result_primary(lock_note_change(actors_[a].handle, sets_[random() % kSets])), 0);
            }
        } else if (kind < 72) {  // commit
            const int a = pick(random, &LockModel::idle_actor);
            if (a < 0) return;
            EXPECT_EQ(tm_commit(actors_[a].handle), 0);
            end(a);
            take_signals();
        } else if (kind < 78) {  // rollback, waiting or not
            const int a = pick(random, &LockModel::any_live);
            if (a < 0) return;
            tm_rollback(actors_[a].handle);
            take_signals(a);
            end(a);
        } else if (kind < 85) {  // time passes: time-outs, and victims go
            clock_.advance(50 + static_cast<uint32_t>(random() % 700));
            tm_service(0);
            take_signals();
            for (int a = 0; a < kActors; ++a) {
                if (actors_[a].doomed && gone(a)) end(a);
            }
        } else if (kind < 90) {  // a fresh transaction becomes a deputy
            const int d = pick(random, &LockModel::idle_actor);
            const int p = pick(random, &LockModel::idle_actor);
            if (d < 0 || p < 0 || d == p || actors_[d].principal >= 0 || actors_[d].deputy >= 0 ||
                actors_[p].principal >= 0 || actors_[p].deputy >= 0 || slot_of(actors_[d].handle)->sets->count != 0) {
                return;
            }
            ASSERT_EQ(result_primary(lock_set_deputy(actors_[d].handle, actors_[p].handle)), 0);
            actors_[d].principal = p;
            actors_[p].deputy = d;
        } else if (kind < 95) {  // a U or X lock moves to a transaction that does not wait
            const int source = pick(random, &LockModel::idle_actor);
            const int target = pick(random, &LockModel::idle_actor);
            if (source < 0 || target < 0 || source == target) return;
            const int i = static_cast<int>(random() % kSets);
            const int j = static_cast<int>(random() % kObjects);
            const ObjectLockNode* n = node(i, j);
            const bool owned = n != nullptr && node_mode_of(n, slot(source)) >= kObjU && n->lent_from == kNotQueued;
            const bool ix_free = blockers(target, i, -1, kSetIX).empty();
            const ResultCode result = result_primary(trans_obj_xlock(actors_[target].handle, actors_[source].handle,
                                                                     sets_[i], object_id(j)));
            if (owned && ix_free && actors_[target].principal < 0) {
                EXPECT_EQ(result, 0);
                // A waiting deputy of the target takes the lock over at once.
                const int deputy = actors_[target].deputy;
                EXPECT_GE(std::max(object_mode(target, i, j), deputy >= 0 ? object_mode(deputy, i, j) : 0), kObjU);
            }
            take_signals();
        } else {  // a deputy takes over at once
            const int d = pick(random, &LockModel::idle_actor);
            if (d < 0 || actors_[d].principal < 0) return;
            const int64_t object = random() % 2 == 0 ? -1 : object_id(static_cast<int>(random() % kObjects));
            const ResultCode result = result_primary(lock_take_over(actors_[d].handle, sets_[random() % kSets], object));
            EXPECT_TRUE(result == 0 || result == kObjectLocked) << result;
            take_signals();
        }
    }

    uint32_t sets_[kSets] = {};
    Actor actors_[kActors];
    int victims_ = 0;
    std::string last_step_;
};

TEST_F(LockModel, random_steps_keep_every_rule_and_end_with_everything_free) {
    const char* given = std::getenv("QX_LOCK_MODEL_SEED");
    const uint32_t first = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : 1;
    const char* count = std::getenv("QX_LOCK_MODEL_SEEDS");
    const uint32_t seeds = count != nullptr ? static_cast<uint32_t>(std::strtoul(count, nullptr, 10))
                                            : given != nullptr ? 1 : 12;
    int total_victims = 0;
    for (uint32_t seed = first; seed < first + seeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " (QX_LOCK_MODEL_SEED=" << seed << ")");
        std::mt19937 random(seed);
        for (int n = 0; n < kSteps; ++n) {
            SCOPED_TRACE(::testing::Message() << "step " << n);
            step(random);
            if (std::getenv("QX_LOCK_MODEL_TRACE") != nullptr) {
                std::printf("== step %d: %s\n%s", n, last_step_.c_str(), describe().c_str());
            }
            check_state();
            if (HasFailure()) return;
        }
        for (int a = 0; a < kActors; ++a) {
            if (!actors_[a].live) continue;
            tm_rollback(actors_[a].handle);
            take_signals(a);
            end(a);
        }
        tm_service(0);
        for (int i = 0; i < kSets; ++i) {
            const SetLockState& lock = set(i)->lock;
            EXPECT_EQ(lock.mode, 0);
            EXPECT_EQ(lock.main_holders, nullptr);
            EXPECT_EQ(lock.is_holders, nullptr);
            EXPECT_EQ(lock.queue_head, kNotQueued);
            EXPECT_EQ((*set_objects(set(i)))->entry_count, 0);
        }
        total_victims += victims_;
        victims_ = 0;
    }
    // One seed may close no cycle; a dozen do.
    if (seeds >= 12) {
        EXPECT_GT(total_victims, 0) << "the steps should close some cycles";
    }
}

}  // namespace
}  // namespace qx
