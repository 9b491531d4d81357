// The shared procedure store's records: a SharedProcedure pairs one compiled body
// (SharedCode) with the procedure's own parameter and result lists. Memory only.
//
// Rules:
// 1. A SharedProcedure is counted by the symbols, frames and print controls that hold
//    it; it starts at count 0 and is deleted when its count drops from 1 to 0 (or by
//    delete_procedure while nobody counts it). It holds one reference on its code.
// 2. A SharedCode is counted by procedures and by the op-91 instructions that keep it
//    alive with their program; the last deref_code frees its instructions and itself.
// 3. List nodes hold one reference on the class of their type.
// 4. Equal bodies share one SharedCode (code_equality.h): get_program keeps every code
//    in its proc_hash bucket from its creation until its last deref_code.
// 5. Allocation failures return null and raise nothing; callers report -10112.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text/object_names.h"
#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx {

struct Instruction;

// A built-in function: (this object or null, arguments) -> a new literal or null. The
// argument list is freed on every path; failures are raised as run-time errors.
using NativeFunction = Literal* (*)(Literal* instance, LiteralListNode* arguments);

inline constexpr size_t kSourceNameSize = 40;  // 39 characters and the NUL

struct SharedCode {
    SharedCode* next;  // in its hash bucket
    int32_t count;
    int32_t slot;  // of the process that compiled it first
    uint32_t name_hash;
    char name[kObjectNameSize];
    char source[kSourceNameSize];  // "<Built-in>" when there is none
    int32_t arity;                 // number of inputs
    int32_t zero;
    Instruction* first;  // the body; null for a built-in function
    NativeFunction native;
    uint8_t optimized;    // the optimiser has walked the body once
    uint8_t fast_locals;  // arity is the frame's slot count; arguments bind to anonymous
                          // typed slots
};

struct InputListNode {
    InputListNode* next;
    DeclaredType type;
    char name[1];  // NUL-terminated; the node is allocated with room for it
};

struct OutputListNode {
    OutputListNode* next;
    DeclaredType type;
};

struct SharedProcedure {
    int32_t count;
    SharedCode* code;
    InputListNode* inputs;
    OutputListNode* outputs;
    // A body with neither instructions nor a built-in function is a function of a
    // native plug-in: its id there, found at the first call (0: not looked up yet).
    uint32_t plugin_id;
};

inline constexpr uint32_t kProcedureBuckets = 221;

// The store's buckets, by procedure_hash mod kProcedureBuckets.
extern SharedCode* proc_hash[kProcedureBuckets];

// The ELF hash of a name (of the source when the name is empty), upper-cased.
uint32_t procedure_hash(const char* name, const char* source);

}  // namespace qx

namespace qx::vm {

// A new procedure (count 0) owning the lists and one reference on the code of the
// body; null when memory runs out, with the lists and the body freed.
SharedProcedure* store_procedure(const char* name, const char* source, InputListNode* inputs,
                                 OutputListNode* outputs, Instruction* first,
                                 NativeFunction native);
// The same for a code already held; on failure the lists are freed and the code too
// unless someone holds it.
SharedProcedure* store_program(const char* name, const char* source, InputListNode* inputs,
                               OutputListNode* outputs, SharedCode* code);
// The code of a body: an equal one of the store (the offered body freed) or a new one
// at the head of its bucket (rule 4); null with the body freed when memory runs out.
SharedCode* get_program(const char* name, const char* source, int32_t arity, Instruction* first,
                        NativeFunction native);

void reference_code(SharedProcedure* procedure);
void dereference_code(SharedProcedure* procedure);
// Frees a procedure nobody counts; nothing otherwise.
void delete_procedure(SharedProcedure* procedure);
void ref_code(SharedCode* code);
void deref_code(SharedCode* code);
void set_code(SharedProcedure* procedure, SharedCode* code);
// A procedure (count 0) with copies of both lists and the same code; null without memory.
SharedProcedure* clone_code(const SharedProcedure* procedure);

// A node after last (a first node when last is null); null without memory.
InputListNode* append_input_list(InputListNode* last, const DeclaredType* type, const char* name);
OutputListNode* append_output_list(OutputListNode* last, const DeclaredType* type);
// Copies (the first node), null for an empty list or without memory (*ok cleared then).
InputListNode* duplicate_input_list(const InputListNode* list, bool* ok);
OutputListNode* duplicate_output_list(const OutputListNode* list, bool* ok);
void free_input_list(InputListNode* list);
void free_output_list(OutputListNode* list);
int32_t input_list_size(const InputListNode* list);
int32_t output_list_size(const OutputListNode* list);
// Same length, equal types (and, for inputs, names equal without regard to case).
bool input_equal(const InputListNode* a, const InputListNode* b);
bool output_equal(const OutputListNode* a, const OutputListNode* b);
// The collector's walks over the classes of both lists' types (marking, and the
// relocation of a copied session's references).
void reach_code(const SharedProcedure* procedure);
void fixup_code(SharedProcedure* procedure);

}  // namespace qx::vm
