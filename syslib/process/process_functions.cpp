/*
 * Implements natives that check their argument list, act on the running process or the server, and
 * return a literal, or null when there is no value or an error was raised. Text and integer
 * arguments go through shared helpers that copy the value out and free the list before the real
 * work starts. $input works in two steps: the native suspends the process, and a callback later
 * puts the client's value on that process's stack. The random generator is state shared by all
 * processes.
 */
#include "syslib/process/process_functions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "common/process/ticks_and_wait.h"
#include "common/time/clock.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/garbage_collector.h"
#include "dal/optimizer/optimizer.h"
#include "dal/process/dal_process.h"
#include "dal/program/program.h"
#include "dal/scheduler/process_states.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/value_stack.h"
#include "syslib/natives/argument_helpers.h"
#include "values/blob_reference.h"
#include "values/literal_algebra.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kTimestamp = make_type_word(kTypeDatetime, 0, 8);
constexpr TypeWord kFloat = make_type_word(kTypeReal, 0, 8);
constexpr TypeWord kNullInteger = make_type_word(kTypeInt, 0, 4);
constexpr uint8_t kServerBlobBit = 0x02;  // of byte 3 of a blob reference

RandomState generator{};

// The next value item of the pending API program, taken out of it (the program freed
// when nothing remains); null when there is none.
Literal* take_input_item(DalProcess* p) {
    Program* program = p->api_program;
    if (program == nullptr) return nullptr;
    Literal* value = nullptr;
    for (SendItem* item = program->first_item; item != nullptr; item = item->next) {
        if (item->literal == nullptr) continue;
        value = item->literal;
        // Clearing the pointer hands the item's reference to the caller, and lets the sweep below
        // treat the item as used up.
        item->literal = nullptr;
        break;
    }
    // Only used-up items at the front are dropped. An item with a length but no literal still has
    // something to deliver, so it stops the sweep and keeps itself, the items behind it and the
    // program alive.
    while (program->first_item != nullptr && program->first_item->literal == nullptr &&
           program->first_item->length == 0)
        free_first_item(program);
    if (program->first_item == nullptr) {
        free_program(program);
        p->api_program = nullptr;
    }
    return value;
}

// The input callback of $input: the item becomes the result and the process runs on;
// without one it waits unless the scheduler asks it to stop waiting.
int input_arrived(DalProcess* p, uintptr_t, int cancel) {
    Literal* value = take_input_item(p);
    if (value == nullptr && !cancel) return 0;
    // Reached with a value or on a cancel. A cancel without a value also returns 0, like the
    // waiting case above, but leaves a suspended process running again.
    if (p->state == kProcessSuspended) p->state = kProcessRunning;
    if (value == nullptr) return 0;
    // set_top_value is given no process, so p is made the current one for the call and the
    // previous one is put back afterwards.
    DalProcess* saved = current.process;
    current.process = p;
    vm::set_top_value(1, value);
    current.process = saved;
    free_referenced_literal(value);  // the send item's reference
    return 1;
}

// Exactly no arguments: 1, else wrong count raised (0).
bool no_arguments(LiteralListNode* arguments) {
    if (arguments == nullptr) return true;
    wrong_count(arguments);
    return false;
}

// The only argument as a NUL-terminated text (free_memory), the arguments freed; an
// empty one without allow_empty raises -12386. Null after an error.
char* only_text(LiteralListNode* arguments, int allow_empty) {
    uint32_t length = 0;
    // The text is copied before the list goes, since bytes may point into the argument. A failed
    // check gives null bytes, which skips the copy and becomes the null result.
    const char* bytes = check_one_string(arguments, &length);
    char* text = bytes != nullptr ? make_c_string(bytes, length, allow_empty) : nullptr;
    free_literal_list(arguments);
    return text;
}

// At most one INTEGER argument (missing or NULL: 0), the arguments freed; false after
// an error.
bool optional_integer(LiteralListNode* arguments, int32_t* value) {
    *value = 0;
    if (arguments == nullptr) return true;
    if (arguments->next != nullptr) {
        wrong_count(arguments);
        return false;
    }
    int is_null = 0;
    const int ok = get_integer_null_parameter(arguments, value, &is_null);
    free_literal_list(arguments);
    return ok != 0;
}

}  // namespace

RandomState& random_state() {
    return generator;
}

Literal* qxt_input(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    DalProcess* p = current.process;
    if (p->slot < 0) {
        vm::i_error_with_item(make_result(kCallInInitCode), "$input");
        return nullptr;
    }
    // The null returned after this is not the result of $input: input_arrived overwrites the top
    // of the stack once an item is there.
    vm::suspend_process(input_arrived, 0);
    return nullptr;
}

Literal* now(Literal*, LiteralListNode* arguments) {
    if (!no_arguments(arguments)) return nullptr;
    DateTime value{};
    get_datetime(&value);
    return new_basic_literal(kTimestamp, &value);
}

Literal* yield(Literal*, LiteralListNode* arguments) {
    if (!no_arguments(arguments)) return nullptr;
    vm::yield_process();
    return nullptr;
}

Literal* exists(Literal*, LiteralListNode* arguments) {
    char* name = only_text(arguments, 1);
    if (name == nullptr) return nullptr;
    Literal* owner = nullptr;
    // An empty name is let through by only_text and answers false here without a lookup, so it
    // raises no error.
    const bool found = name[0] != '\0' && vm::find_symbol(0, name, &owner, nullptr) != nullptr;
    free_memory(name);
    return new_boolean_literal(found ? 1 : 0);
}

Literal* dal_execute(Literal*, LiteralListNode* arguments) {
    char* command = only_text(arguments, 0);
    if (command == nullptr) return nullptr;
    // errno is cleared first so that a value left by an earlier call cannot be taken for a failure
    // of this one.
    errno = 0;
    const int status = std::system(command);
    Literal* result = nullptr;
    // Without a failure, the exit code sits in bits 8 to 15 of the status: a command ending with 3
    // gives 0x0300, and the shift and mask return 3.
    if (status == -1 && errno != 0)
        vm::i_error_with_item(errno, command);
    else
        result = new_int4_literal((status >> 8) & 0xFF);
    free_memory(command);
    return result;
}

Literal* dal_collect_garbage(Literal*, LiteralListNode* arguments) {
    if (!no_arguments(arguments)) return nullptr;
    return new_boolean_literal(vm::collect_garbage(1) != 0 ? 1 : 0);
}

Literal* dal_optimize(Literal*, LiteralListNode* arguments) {
    int32_t level = 0;
    if (!optional_integer(arguments, &level)) return nullptr;
    vm::optimize_loaded_code(static_cast<uint32_t>(level));
    return nullptr;
}

Literal* getblobid(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    const Literal* blob = arguments->literal;
    // A missing literal gives null, whereas a blob that is NULL gives a NULL INTEGER further down.
    // The type is checked before that, so a NULL of another type is still an error.
    if (blob == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    if (literal_holds_reference(blob) || !is_blob(type_code(blob->type))) return wrong_type(arguments);
    Literal* result = nullptr;
    if (literal_is_null(blob)) {
        result = new_basic_literal(kNullInteger, nullptr);
    } else {
        const uint8_t* reference = literal_value(blob);
        // The bit in byte 3 decides which of two places in the reference holds the id. Either way
        // it is stored big-endian, hence load_be32.
        const int offset = (reference[3] & kServerBlobBit) ? blob_ref::kBlobId : blob_ref::kClientBlobId;
        result = new_int4_literal(static_cast<int32_t>(load_be32(reference + offset)));
    }
    free_literal_list(arguments);
    return result;
}

Literal* dal_random(Literal*, LiteralListNode* arguments) {
    int32_t seed = 0;
    if (!optional_integer(arguments, &seed)) return nullptr;
    RandomState& g = generator;
    // State 0 means unseeded: the first call builds a state from the time and the ticks, in
    // arithmetic that wraps at 32 bits, and leaves the counter alone. Should the state ever become
    // 0 again, the next call seeds it anew.
    if (g.state == 0) {
        DateTime time{};
        get_datetime(&time);
        const auto s = static_cast<uint32_t>(get_datetime_in_seconds(&time));
        g.state = ((s + get_ticks() + 12319222u) * 123428911u + 12345u) ^ 0xA9DEA808u;
    } else {
        // Multiplying by an odd number maps 32-bit states one to one, so this step loses nothing.
        // The counter then picks what is added, in turn: code position, process, memory use, a
        // constant. As these differ between runs, the same seed need not give the same numbers
        // again.
        g.state *= 1800000011u;
        const DalProcess* p = current.process;
        switch (g.counter % 4) {
            case 0:
                g.state += 1 + (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(current.instruction)) ^ current.line);
                break;
            case 1:
                // The slot is raised by one so that slot 0 does not cancel the creation time.
                // Without a process just 1 is added.
                g.state += 1 + (p != nullptr ? static_cast<uint32_t>(p->slot + 1) * p->creation_time : 0u);
                break;
            case 2:
                g.state += 1 + static_cast<uint32_t>(sqlmem_figures().grow_blocks_in_use);
                break;
            default:
                g.state += 0x416BA783u;
                break;
        }
        ++g.counter;
    }
    // Seed 0, which also stands for a missing or NULL argument, and a repeat of the last seed
    // change nothing. Seeds 7, 7, 9, 7 on successive calls are mixed in on the first, third and
    // fourth.
    if (seed != 0 && seed != g.last_seed) {
        g.last_seed = seed;
        g.state ^= static_cast<uint32_t>(seed);
    }
    return new_int4_literal(static_cast<int32_t>(g.state));
}

Literal* dal_sqrt(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    if (arguments->literal == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    if (literal_holds_reference(arguments->literal)) return wrong_type(arguments);
    Literal* result = nullptr;
    if (!literal_is_null(arguments->literal)) {
        // The converted literal goes back into the list, so freeing the list at the end releases
        // it too.
        arguments->literal = convert_literal(kFloat, arguments->literal);
        if (arguments->literal == nullptr) {
            free_literal_list(arguments);
            return nullptr;
        }
    }
    const Literal* number = arguments->literal;
    // NULL is read as -1.0 and so shares the path of negative numbers, which gives a NULL FLOAT. A
    // NaN takes it as well, because it fails the comparison with 0.
    const double value = literal_is_null(number) ? -1.0 : load_value<double>(literal_value(number));
    if (value >= 0) {
        const auto root = static_cast<double>(std::sqrt(static_cast<long double>(value)));
        result = new_basic_literal(kFloat, &root);
    } else {
        result = new_basic_literal(kFloat, nullptr);
    }
    free_literal_list(arguments);
    return result;
}

}  // namespace qx::syslib
