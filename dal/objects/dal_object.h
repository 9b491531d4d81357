// DAL objects: class instances, classes, arrays and executables share one record and
// one heap. Memory only (never stored or sent).
//
// Invariants:
// 1. Every object is on exactly one of the three global lists: allocated_list (live,
//    state 0 or, during a collection, 1), garbage_list (condemned, state 2) or
//    junk_list (finalized, state 3, memory still to be freed).
// 2. The count is the number of holders; the object holds one reference on its class
//    and one on every slot value. A count set to -1 marks a record about to be freed.
// 3. An object's class is freed no earlier than the object: every instance counts its
//    class, and a collection condemns an unreachable class together with its
//    unreachable instances.
// 4. The finalize method of an object runs at most once (`finalized`); an object
//    condemned again goes straight to its native finalization.
// 5. Payloads belong to the kind: a ClassRecord (kind 2), an array payload (kind 4),
//    an Executable (kind 32); a hook that frees its payload clears the pointer, and
//    whatever is left is freed with the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/literal.h"

namespace qx {

// Kinds.
inline constexpr uint8_t kObjectPlain = 1;
inline constexpr uint8_t kObjectClass = 2;
inline constexpr uint8_t kObjectArray = 4;
inline constexpr uint8_t kObjectExecutable = 32;
// Set by the SQL client's cursor hooks (payload: its cursor record).
inline constexpr uint8_t kObjectCursor = 8;

// Collector states.
inline constexpr uint8_t kObjectReached = 0;
inline constexpr uint8_t kObjectMarked = 1;
inline constexpr uint8_t kObjectGarbage = 2;
inline constexpr uint8_t kObjectJunk = 3;

struct DalObject {
    int32_t count;
    DalObject* previous;
    DalObject* next;
    DalObject* class_object;  // counted; null only while a raw class is made
    int16_t owner;            // slot of the creating process, -1 for the clone
    uint8_t state;            // kObject{Reached,Marked,Garbage,Junk}
    uint8_t kind;             // kObject{Plain,Class,Array,Executable}, or a hook's own
    uint8_t finalized;        // invariant 4
    uint8_t in_round;         // on round_list rather than garbage_list
    int32_t condemned_count;  // the count when its deletion round began
    void* payload;
    uint32_t slot_count;
    // slot_count Literal pointers follow the record.
};

inline Literal** object_slots(DalObject* object) {
    return reinterpret_cast<Literal**>(object + 1);
}

// The most slots an object may have: its size stays within 32 bits.
inline constexpr uint32_t kMaxObjectSlots =
    static_cast<uint32_t>((INT32_MAX - sizeof(DalObject)) / sizeof(Literal*));

// The three lists (invariant 1) and the guard against nested deletion. While a
// deletion round runs, the objects it finalizes wait on round_list (condemned, state
// 2); garbage_list then collects what the round condemns for the next one.
struct ObjectList {
    DalObject* first;
};

extern ObjectList allocated_list;
extern ObjectList garbage_list;
extern ObjectList junk_list;
extern ObjectList round_list;
extern bool deleting_garbage;

// List maintenance: new objects at the front.
void add_to_list(ObjectList* list, DalObject* object);
void remove_from_list(ObjectList* list, DalObject* object);
// The objects on a list (tests and the clone index).
size_t list_length(const ObjectList* list);
// Takes a condemned object off its list onto junk_list (state 3).
void move_to_junk(DalObject* object);

}  // namespace qx
