// The system functions that touch the running process: time, client input, yielding,
// symbol existence, shell commands, garbage collection, code optimisation, blob ids,
// random numbers and square roots.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// $input(ignored): the next value item the client sends (the template process: -12452).
Literal* qxt_input(Literal* instance, LiteralListNode* arguments);
// $now(): TIMESTAMP of the current date and time.
Literal* now(Literal* instance, LiteralListNode* arguments);
// $yield(): ends the time slice.
Literal* yield(Literal* instance, LiteralListNode* arguments);
// $exists(name): BOOLEAN of 1 byte: a local, class or global symbol of that name is
// visible from the running code.
Literal* exists(Literal* instance, LiteralListNode* arguments);
// $syscall(command): the exit code of the command run by the shell; the program is
// held until it ends.
Literal* dal_execute(Literal* instance, LiteralListNode* arguments);
// $collectgarbage(): BOOLEAN, the collector freed or found something.
Literal* dal_collect_garbage(Literal* instance, LiteralListNode* arguments);
// $optimize([level]): the code optimiser over the loaded procedures.
Literal* dal_optimize(Literal* instance, LiteralListNode* arguments);
// $getblobid(blob): the blob id of a LONGBIN or LONGCHAR (NULL INTEGER for NULL).
Literal* getblobid(Literal* instance, LiteralListNode* arguments);
// $random([seed]): the next pseudo-random INTEGER.
Literal* dal_random(Literal* instance, LiteralListNode* arguments);
// $root(number): FLOAT square root in extended precision; NULL for NULL or a negative.
Literal* dal_sqrt(Literal* instance, LiteralListNode* arguments);

// The generator's process-wide state, for tests: state word (0 unseeded), counter and
// the last seed given.
struct RandomState {
    uint32_t state;
    uint32_t counter;
    int32_t last_seed;
};
RandomState& random_state();

}  // namespace qx::syslib
