/*
 * Answers the calls a plug-in library makes back into the program and builds the table through
 * which it reaches them. Each callback opens a Callback scope, which turns the handle into an
 * environment and switches to the caller's context until the callback returns. Arguments and
 * results are literals in the environment's two lists. Conversions replace them in their nodes,
 * and the pointers given to the plug-in point into those literals. The environment also carries
 * the state that lasts between callbacks: the exchange marks, the continuation and the first
 * raised error.
 */
#include "syslib/plugins/plugin_callbacks.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"
#include "dal/errors/error_control.h"
#include "dal/errors/runtime_errors.h"
#include "dal/execute/execute_statement.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/program/program.h"
#include "syslib/plugins/plugin_crossing.h"
#include "syslib/plugins/plugin_environments.h"
#include "syslib/plugins/plugin_queue.h"
#include "values/literal_algebra.h"

namespace qx::syslib {

// The plug-in header is plain C for plug-in authors and carries its own copies of the
// codes the callbacks answer: they must stay the catalogue's codes.
static_assert(QXN_ERROR_BAD_HANDLE == kBadApiParameter);
static_assert(QXN_ERROR_OUT_OF_MEMORY == kOutOfMemory);

namespace {

// Indexed by the plug-in's type number, 1 to 8; entry 0 only fills the place, and callers check
// the range before indexing.
constexpr TypeWord kTypeWords[9] = {0, 0x400D, 0x400C, 0x5, 0x2, 0x800E, 0x4009, 0x4008, 0x800A};
constexpr int32_t kTimestampType = 8;

// Rule 1: the scope of one callback. With a valid handle the program's side is taken
// and the caller's context made current, and the plug-in's side is given back when
// the scope ends; with an invalid one the lock is held for the look-up only.
class Callback {
  public:
    // A failed look-up leaves env_ null, so each callback must test env() before using it.
    explicit Callback(uint32_t handle) {
        const int before = take_program_side();
        env_ = find_env(handle);
        if (env_ == nullptr) {
            give_program_side(before);
            return;
        }
        // Saved before the next line replaces the current context.
        env_->last_callback = current;
        make_context_current(env_->caller);
    }
    // Runs after the return expression is evaluated, so a "return process_error()" still reads the
    // caller's process.
    ~Callback() {
        if (env_ != nullptr) enter_plugin(env_);
    }
    // A copy would hand the plug-in's side back twice for one taking.
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    PluginEnvironment* env() const { return env_; }

  private:
    PluginEnvironment* env_;
};

// Counts from 1: in a list of three, n = 2 gives the second node, while 0 and 4 give null.
LiteralListNode* nth(LiteralListNode* list, int32_t n) {
    if (n < 1) return nullptr;
    for (int32_t i = 1; list != nullptr; list = list->next, ++i)
        if (i == n) return list;
    return nullptr;
}

template <typename T>
void put(T* out, T value) {
    if (out != nullptr) *out = value;
}

// Type number, $collen size and scale of a value; zeros for an emptied place and for
// objects and arrays.
void describe(const Literal* value, int32_t* type, int32_t* size, int32_t* scale) {
    if (value == nullptr || literal_holds_reference(value)) {
        put(type, 0);
        put(size, 0);
        put(scale, 0);
        return;
    }
    put(type, internal_to_cl1_type(value->type));
    put(size, internal_type_cl1_size(value->type));
    put(scale, static_cast<int32_t>(type_scale(value->type)));
}

// Gives 1 whenever the place exists, even if its value is gone and zeros are reported. On 0 the
// out pointers stay untouched.
int32_t info(uint32_t handle, bool results, int32_t n, int32_t* type, int32_t* size,
             int32_t* scale) {
    Callback call(handle);
    PluginEnvironment* env = call.env();
    LiteralListNode* node = env != nullptr ? nth(results ? env->results : env->arguments, n)
                                           : nullptr;
    if (node == nullptr) return 0;
    describe(node->literal, type, size, scale);
    return 1;
}

// Swaps bytes 0-3 with bytes 4-7, so 1 2 3 4 5 6 7 8 becomes 5 6 7 8 1 2 3 4. A second call
// restores the first order, which is why callers must track the state with mark_exchanged.
void exchange_halves(Literal* value) {
    uint8_t* bytes = literal_value(value);
    uint8_t first[4];
    std::memcpy(first, bytes, 4);
    std::memmove(bytes, bytes + 4, 4);
    std::memcpy(bytes + 4, first, 4);
}

// The exchanged mark of argument n (1-based); grown on demand, false without memory.
bool mark_exchanged(PluginEnvironment* env, int32_t n, bool on) {
    if (n > env->exchanged_size) {
        // A place beyond the array was never marked, so clearing it needs no memory.
        if (!on) return true;
        auto* grown = static_cast<uint8_t*>(realloc_memory(env->exchanged, static_cast<size_t>(n)));
        if (grown == nullptr) return false;
        // Only the new tail is cleared, so earlier marks survive: growing from 1 to 3 zeroes bytes
        // 1 and 2.
        std::memset(grown + env->exchanged_size, 0, static_cast<size_t>(n - env->exchanged_size));
        env->exchanged = grown;
        env->exchanged_size = n;
    }
    env->exchanged[n - 1] = on ? 1 : 0;
    return true;
}

// Needs n of at least 1, which a successful nth has already proved.
bool is_exchanged(const PluginEnvironment* env, int32_t n) {
    return n <= env->exchanged_size && env->exchanged[n - 1] != 0;
}

// For types other than texts and bytes the whole type word must match, so a difference in length
// or scale also forces a conversion.
bool wanted(TypeWord have, int32_t type) {
    const TypeWord want = kTypeWords[type];
    // Texts and bytes of any length serve as they are.
    if (type == 3 || type == 4) return type_code(have) == type_code(want);
    return have == want;
}

// Falls back to kOutOfMemory when no error is recorded, so a failure is not reported as success.
int16_t process_error() {
    const DalProcess* p = current.process;
    return p != nullptr && p->result.error != 0 ? p->result.error : kOutOfMemory;
}

extern "C" {

static int32_t plugin_GetParamInfo(uint32_t handle, int32_t n, int32_t* type, int32_t* size,
                                   int32_t* scale) {
    return info(handle, false, n, type, size, scale);
}

static int32_t plugin_GetReturnInfo(uint32_t handle, int32_t n, int32_t* type, int32_t* size,
                                    int32_t* scale) {
    return info(handle, true, n, type, size, scale);
}

// A NULL argument gives a null pointer with error 0 and size 0; a failure gives a null pointer
// with a non-zero error. The plug-in needs the error to tell them apart.
static void* plugin_GetParamValue(uint32_t handle, int32_t n, int32_t type, int32_t* size,
                                  int16_t* error) {
    Callback call(handle);
    PluginEnvironment* env = call.env();
    LiteralListNode* node = env != nullptr ? nth(env->arguments, n) : nullptr;
    put<int32_t>(size, 0);
    if (node == nullptr || type < 1 || type > 8) {
        put<int16_t>(error, kBadApiParameter);
        return nullptr;
    }
    put<int16_t>(error, 0);
    Literal* value = node->literal;
    if (value == nullptr || literal_is_null(value)) return nullptr;
    // A value handed over exchanged is taken back first.
    if (is_exchanged(env, n)) {
        // Asking again for a timestamp returns the same bytes; exchanging them once more would
        // undo the order.
        if (type == kTimestampType) {
            put(size, internal_type_cl1_size(value->type));
            return literal_value(value);
        }
        // The conversion below must read the program's own order of halves.
        exchange_halves(value);
        mark_exchanged(env, n, false);
    }
    if (literal_holds_reference(value) || !wanted(value->type, type)) {
        // The conversion takes over the old literal, so the node must not keep pointing at it. If
        // it fails, the argument stays empty.
        node->literal = nullptr;
        value = convert_literal(kTypeWords[type], value);
        if (value == nullptr) {
            put<int16_t>(error, process_error());
            return nullptr;
        }
    }
    // The plug-in may write into the bytes: they must be the call's own (rule 2).
    if (literal_count(value) > 0) {
        Literal* own = copy_literal(value);
        if (own == nullptr) {
            // The conversion may have emptied the node; putting the value back keeps it owned by
            // the list.
            node->literal = value;
            put<int16_t>(error, kOutOfMemory);
            return nullptr;
        }
        free_literal(value);
        value = own;
    }
    node->literal = value;
    if (type == kTimestampType) {
        // Marking can fail for lack of memory, so it comes before the exchange; otherwise the
        // halves could be swapped with no record of it.
        if (!mark_exchanged(env, n, true)) {
            put<int16_t>(error, kOutOfMemory);
            return nullptr;
        }
        exchange_halves(value);
    }
    put(size, internal_type_cl1_size(value->type));
    return literal_value(value);
}

static void* plugin_GetReturnBuf(uint32_t handle, int32_t n, int32_t type, int32_t size,
                                 int16_t* error) {
    Callback call(handle);
    PluginEnvironment* env = call.env();
    LiteralListNode* node = env != nullptr ? nth(env->results, n) : nullptr;
    const bool sized = type == 3 || type == 4;
    // The size matters only for texts and bytes. Staying below kMaxTypeLength leaves room for the
    // NUL added to a text.
    if (node == nullptr || type < 1 || type > 8 ||
        (sized && (size < 0 || size >= static_cast<int32_t>(kMaxTypeLength)))) {
        put<int16_t>(error, kBadApiParameter);
        return nullptr;
    }
    put<int16_t>(error, 0);
    TypeWord want = kTypeWords[type];
    // A size of 5 makes a CSTRING of length 6; the zeroed buffer keeps the text terminated if the
    // plug-in writes at most 5 bytes.
    if (type == 3) want = make_type_word(kTypeCstring, 0, static_cast<uint32_t>(size) + 1);
    if (type == 4) want = make_type_word(kTypeBin, 0, static_cast<uint32_t>(size));
    Literal* value = node->literal;
    // An unshared buffer of the same type word is handed out again with its contents; a different
    // type or size discards them.
    if (value == nullptr || value->type != want || literal_holds_reference(value) ||
        literal_count(value) > 0) {
        Literal* fresh = new_static_literal(want);
        if (fresh == nullptr) {
            put<int16_t>(error, kOutOfMemory);
            return nullptr;
        }
        // A count above 0 would make the next request treat this buffer as shared and replace it.
        set_literal_count(fresh, 0);
        std::memset(literal_value(fresh), 0, type_length(want));
        // Freed only once the new literal exists, so a failed allocation leaves the earlier result
        // in place.
        free_literal(value);
        node->literal = value = fresh;
    }
    // Asking for the buffer makes the result non-NULL, so a plug-in that wants NULL must call
    // SetReturnNull afterwards.
    value->count_word &= ~kLiteralNull;
    return literal_value(value);
}

static void plugin_SetReturnNull(uint32_t handle, int32_t n) {
    Callback call(handle);
    PluginEnvironment* env = call.env();
    LiteralListNode* node = env != nullptr ? nth(env->results, n) : nullptr;
    if (node != nullptr && node->literal != nullptr) node->literal->count_word |= kLiteralNull;
}

// Inside a function call the text becomes part of the calling program; otherwise it becomes a
// program of its own that is queued.
static int16_t plugin_ExecString(uint32_t handle, const char* text) {
    Callback call(handle);
    PluginEnvironment* env = call.env();
    DalProcess* p = current.process;
    if (env == nullptr || text == nullptr || p == nullptr) return kBadApiParameter;
    if (env->call) {
        // Runs when the function returns, before the rest of the calling program.
        Instruction* first = vm::execute_internal_string(text, env->continuation);
        if (first == nullptr) return process_error();
        // The call now continues with the new instructions, which were built to lead on to the old
        // continuation.
        env->continuation = first;
        return kOk;
    }
    Program* program = create_program(text, -1, 1);
    if (program == nullptr) return kOutOfMemory;
    int16_t code = send_text(p, program, text, -1, 0);
    // Each step runs only while code is still kOk, so the first failure decides the answer.
    if (code == kOk && !compile_program(p, program, 0)) code = process_error();
    if (code == kOk) code = queue_plugin_program(p, program);
    if (code != kOk) {
        // Reached only if the program was not queued, so it is still this function's to free.
        free_program(program);
        vm::i_raise_error(1);
    }
    return code;
}

static void plugin_RaiseError(uint32_t handle, int16_t code, const char* text) {
    Callback call(handle);
    PluginEnvironment* env = call.env();
    if (env == nullptr || env->raised != 0) return;  // rule 3
    // Code 0 is replaced because raised == 0 means that no error has been raised yet; storing 0
    // would let a later call report a second one.
    const int16_t raised = code != 0 ? code : kPluginError;
    env->raised = raised;
    vm::i_report_runtime_error(raised, kPluginError, kErrorClassClient, env->library,
                               env->function, text);
}

}  // extern "C"

}  // namespace

PluginCallbackTable plugin_callback_table() {
    // Value-initialised, so the reserved word is zero.
    PluginCallbackTable table{};
    table.size = QXN_CALLBACK_TABLE_SIZE;
    table.GetParamInfo = plugin_GetParamInfo;
    table.GetReturnInfo = plugin_GetReturnInfo;
    table.GetParamValue = plugin_GetParamValue;
    table.GetReturnBuf = plugin_GetReturnBuf;
    table.SetReturnNull = plugin_SetReturnNull;
    table.ExecString = plugin_ExecString;
    table.RaiseError = plugin_RaiseError;
    return table;
}

// Lets code outside this unnamed namespace read the type words: 1 gives 0x400D, while 0 or 9 gives
// 0.
uint32_t plugin_parameter_type(int32_t type) {
    return type >= 1 && type <= 8 ? kTypeWords[type] : 0;
}

}  // namespace qx::syslib
