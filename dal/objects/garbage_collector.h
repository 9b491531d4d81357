// Deleting condemned objects and collecting unreachable ones.
//
// Invariants (beside those of dal/objects/dal_object.h):
// 1. Deletion works in rounds over the objects condemned when the round starts:
//    their finalize methods run first (each at most once), then their native
//    finalization (which moves them to junk_list and releases what they hold, possibly
//    condemning more objects for the next round), then the junk is freed. Nothing
//    recurses from one object into the next, so a chain of any length is freed in
//    constant C stack.
// 2. A round in which some condemned object was referenced anew by a finalize method
//    (its count grew, or, in a collection, a root reaches it again) is undone: every
//    condemned object goes back to allocated_list in state 0 and the deletion reports
//    -1. Freeing such an object would leave a dangling reference, so the check is
//    always made.
// 3. Marking never recurses either: call_reach only marks and queues, and the queue
//    is drained by walking each object's references. A queue that cannot grow makes
//    the collection give up without condemning anything.
// 4. Only one deletion runs at a time (deleting_garbage); a collection asked for
//    meanwhile does nothing. The collector runs when a process goes, when the clone's
//    objects are indexed and when a program asks for it; cycles a long-lived session
//    makes live until one of those.
// 5. A process that ends first runs the finalize methods of the objects that go with
//    it (those no other process reaches, nor the clone unless it is the one ending)
//    while its globals, stacks and classes are all still there; then it is marked
//    ending and no finalize method runs in it any more, so nothing its teardown
//    releases runs code that looks up a global being freed. Finalize methods that keep
//    making objects are followed for kEndingRounds rounds; the finalize methods of
//    what they made last are skipped.
#pragma once

#include "dal/objects/dal_object.h"

namespace qx {

struct DalProcess;
struct DeclaredType;
struct Literal;

}  // namespace qx

namespace qx::vm {

// Deletes the condemned objects (invariants 1, 2): 1 when junk was freed, 0 when
// nothing was to do, -1 after a resurrection. The resurrection check is always made
// (invariant 2); the argument is kept for the callers that name it.
int delete_garbage(int resurrection_check);
// The full collection: marks every live object, reaches the roots of the clone and
// of every process, condemns what was not reached and deletes it, again after a
// resurrection. What delete_garbage returned.
int collect_garbage(int resurrection_check);

// Marking (invariant 3): an object marked in this collection becomes reached and its
// references are walked.
void call_reach(DalObject* object);
void reach_literal(const Literal* literal);
void reach_type(const DeclaredType* type);
// The roots of one process: globals, value stack, call stack, print controls, the
// objects its plug-in sessions hold and its system classes.
void reach_process(DalProcess* process);
void reach_processes();

inline constexpr int kEndingRounds = 16;
// The end of a process (invariant 5): runs the finalize methods of what goes with it,
// each once, and deletes what they let go. Nothing when a deletion is running.
void finalize_process_objects(DalProcess* ending);

}  // namespace qx::vm
