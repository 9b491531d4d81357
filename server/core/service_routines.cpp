/*
 * Keeps routines to be called regularly in ring lists and calls them within a time budget. List 0
 * is served in full on each call; lists 1 and 2 get what is left of the budget and call only
 * routines that are due. A routine may add, move or remove records while it runs, so the walk
 * keeps its next record in walk_next, which unlink moves on. A routine has one record across all
 * lists, since adding it again finds and moves the old one. The records live in the server heap
 * and must be dropped before it goes.
 */
#include "server/core/service_routines.h"

#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"

namespace qx {

ServiceRoutineRecord* service_lists[kServiceLists] = {};

namespace {

// The record the running walk calls next; moved on when that record leaves its list
// (invariant 3).
ServiceRoutineRecord* walk_next = nullptr;

// Serial comparison: whether tick a comes before tick b.
bool before(uint32_t a, uint32_t b) {
    // Stays right across the wrap of the tick counter, as long as the two ticks lie less than 2^31
    // apart: 0xFFFFFFF0 comes before 0x10, since the difference is -32.
    return static_cast<int32_t>(a - b) < 0;
}

ServiceRoutineRecord* find(ServiceRoutine routine) {
    for (ServiceRoutineRecord* head : service_lists) {
        ServiceRoutineRecord* r = head;
        if (r == nullptr) continue;
        do {
            if (r->routine == routine) return r;
            r = r->next;
        } while (r != head);
    }
    return nullptr;
}

void unlink(ServiceRoutineRecord* r) {
    ServiceRoutineRecord*& head = service_lists[r->list];
    const bool alone = r->next == r;
    // Without this the walk would go on through a record that is about to be freed or linked into
    // another list.
    if (walk_next == r) walk_next = alone ? nullptr : r->next;
    if (alone) {
        head = nullptr;
    } else {
        r->previous->next = r->next;
        r->next->previous = r->previous;
        if (head == r) head = r->next;
    }
    r->next = r->previous = nullptr;
}

void append(ServiceRoutineRecord* r) {
    ServiceRoutineRecord*& head = service_lists[r->list];
    if (head == nullptr) {
        r->next = r->previous = r;
        head = r;
        return;
    }
    // The head's previous record is the tail, so the new record goes in between without a search.
    r->next = head;
    r->previous = head->previous;
    head->previous->next = r;
    head->previous = r;
}

int32_t length_of(const ServiceRoutineRecord* head) {
    if (head == nullptr) return 0;
    int32_t n = 0;
    const ServiceRoutineRecord* r = head;
    do {
        ++n;
        r = r->next;
    } while (r != head);
    return n;
}

// Serves one list. Bounded: only while the deadline has not passed, and only the
// routines due before it. Unbounded (list 0): every routine, with the whole budget.
int32_t serve(int list, bool bounded, uint32_t deadline, uint32_t budget) {
    ServiceRoutineRecord* const start = service_lists[list];
    if (start == nullptr) return 0;
    if (bounded && !before(get_ticks(), deadline)) return 0;
    int32_t work = 0;
    // Counted once at the start, because the walk cannot rely on meeting `start` again: that
    // record may leave the list on the way. Records appended meanwhile do not lengthen the walk
    // either.
    int32_t visits = length_of(start);
    ServiceRoutineRecord* r = start;
    ServiceRoutineRecord* const outer_next = walk_next;
    while (r != nullptr && visits-- > 0) {
        walk_next = r->next;
        // A routine is due if its time comes before the deadline, not before now. Last run at 1000
        // with interval 50 and deadline 1060, it is called even at 1040, ten ticks early. One that
        // has not run yet is due at once.
        const bool due = !bounded || !r->ran || before(r->last_run + r->interval, deadline);
        if (due) {
            const uint32_t now = get_ticks();
            // The deadline may have passed since the last check; deadline - now would then wrap to
            // a huge budget, so 0 is passed.
            const uint32_t left = bounded ? (before(now, deadline) ? deadline - now : 0) : budget;
            const ServiceRoutine routine = r->routine;
            const ServiceRoutineRecord* called = r;
            work += routine(left);
            // The routine may have removed or moved its own record meanwhile.
            ServiceRoutineRecord* still = find(routine);
            // A record moved to another list is not stamped, so it stays due at once there.
            if (still == called && still->list == list) {
                still->last_run = get_ticks();
                still->ran = true;
            }
        }
        r = walk_next;
        if (r == start) break;  // the whole list was visited
        if (bounded && !before(get_ticks(), deadline)) break;
    }
    // The head moves to where the walk stopped, so slow routines at the front do not starve the
    // rest: with A, B, C and a deadline that passes during A, the next call begins with B.
    if (r != nullptr && r->list == list) service_lists[list] = r;
    walk_next = outer_next;
    return work;
}

}  // namespace

int add_service_routine(ServiceRoutine routine, int list, uint32_t interval_ticks) {
    // Checked before the search, so a bad list number leaves an existing registration as it was.
    if (list < 0 || list >= kServiceLists) return kParameterOutOfRange;
    ServiceRoutineRecord* r = find(routine);
    if (r != nullptr) {
        unlink(r);
    } else {
        r = static_cast<ServiceRoutineRecord*>(sql_calloc(1, sizeof(ServiceRoutineRecord)));
        if (r == nullptr) return kOutOfMemory;
        r->routine = routine;
    }
    r->list = list;
    r->interval = interval_ticks;
    r->last_run = 0;
    r->ran = false;
    append(r);
    return kOk;
}

void remove_service_routine(ServiceRoutine routine) {
    ServiceRoutineRecord* r = find(routine);
    if (r == nullptr) return;
    unlink(r);
    sql_free(r);
}

int32_t call_service_routines(uint32_t budget_ms) {
    const uint32_t deadline = get_ticks() + budget_ms;
    int32_t work = serve(0, false, deadline, budget_ms);
    // Without a budget only list 0 is served, and its routines are called with 0.
    if (budget_ms == 0) return work;
    // One deadline covers both lists, so list 2 gets only the time that lists 0 and 1 have left.
    work += serve(1, true, deadline, budget_ms);
    work += serve(2, true, deadline, budget_ms);
    return work;
}

void drop_service_routines() {
    for (ServiceRoutineRecord*& head : service_lists) {
        // unlink moves the head on and sets it to null with the last record, which ends the loop.
        while (head != nullptr) {
            ServiceRoutineRecord* r = head;
            unlink(r);
            sql_free(r);
        }
    }
    walk_next = nullptr;
}

}  // namespace qx
