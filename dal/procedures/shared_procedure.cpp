/*
 * Keeps compiled bodies in a chained hash table, so that procedures with equal bodies hold one
 * SharedCode between them. store_procedure counts the inputs, lets get_program find or create the
 * code, and store_program wraps the result with the parameter and result lists. Two counts work in
 * a chain: a procedure goes at its last dereference and drops its reference on the code, which
 * then may leave the table and be freed. The list functions at the end copy, compare and free the
 * typed nodes, taking or dropping a reference on each node's type.
 */
#include "dal/procedures/shared_procedure.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "common/text/char_classes.h"
#include "dal/compiler/instruction.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/procedures/code_equality.h"
#include "dal/process/dal_process.h"
#include "values/dal_services.h"

namespace qx {

SharedCode* proc_hash[kProcedureBuckets];

// Each character shifts the hash by four bits and is added in upper case, so "ab" and "AB" both
// give 0x41, then 0x410 + 0x42 = 0x452. With neither name nor source the hash is 0.
uint32_t procedure_hash(const char* name, const char* source) {
    const char* text = name != nullptr && name[0] != '\0' ? name : source;
    uint32_t h = 0;
    if (text == nullptr) return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        h = (h << 4) + cupper_sql[static_cast<unsigned char>(*c)];
        const uint32_t top = h & 0xF0000000u;
        // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below 2^28
        // between characters.
        if (top != 0) h = (h ^ (top >> 24)) & ~0xF0000000u;
    }
    return h;
}

}  // namespace qx

namespace qx::vm {

namespace {

// Walks the links rather than the nodes, so the head of the bucket and a later entry are removed
// by the same assignment. A code that is not in the bucket leaves the chain as it was.
void unlink_code(SharedCode* code) {
    for (SharedCode** at = &proc_hash[code->name_hash % kProcedureBuckets]; *at != nullptr;
         at = &(*at)->next) {
        if (*at == code) {
            *at = code->next;
            break;
        }
    }
    code->next = nullptr;
}

void free_code(SharedCode* code) {
    // Unlinking comes first because it uses the record's hash and next pointer, and because a
    // later get_program would otherwise walk into freed memory.
    unlink_code(code);
    free_commands(code->first);
    free_memory(code);
}

// The hash is tested first and the instruction lists last, so most different bodies are rejected
// without walking their instructions. The source must match exactly, unlike the name.
bool same_body(const SharedCode* code, uint32_t hash, const char* name, const char* source,
               int32_t arity, const Instruction* first, NativeFunction native) {
    return code->name_hash == hash && objname_cmp(code->name, name) == 0 &&
           std::strcmp(code->source, source) == 0 && code->arity == arity &&
           code->native == native && instruction_lists_equal(code->first, first);
}

// Classes are equal only when they are the same object; for the other kinds the type itself is
// compared.
bool type_equal(const DeclaredType& a, const DeclaredType& b) {
    if (a.kind != b.kind || a.array != b.array) return false;
    return a.kind == kDeclaredClass ? a.class_object == b.class_object : a.type == b.type;
}

}  // namespace

// Takes over the instruction list on every path: it is freed, or it becomes the body of the new
// code. A new code has count 0 until a caller references it.
SharedCode* get_program(const char* name, const char* source, int32_t arity, Instruction* first,
                        NativeFunction native) {
    // The search uses copies cut to the field sizes, the same form the stored records have. A
    // 50-character source is therefore compared, and hashed when the name is empty, by its first
    // 39 characters.
    char own_name[kObjectNameSize];
    char own_source[kSourceNameSize] = {};
    objname_cpy(own_name, name != nullptr ? name : "");
    // At most 39 characters are written into the zeroed array, so the last byte remains the NUL.
    std::strncpy(own_source, source != nullptr ? source : "<Built-in>", kSourceNameSize - 1);
    const uint32_t hash = procedure_hash(own_name, own_source);
    SharedCode** bucket = &proc_hash[hash % kProcedureBuckets];
    for (SharedCode* code = *bucket; code != nullptr; code = code->next) {
        if (same_body(code, hash, own_name, own_source, arity, first, native)) {
            free_commands(first);
            return code;
        }
    }
    auto* code = static_cast<SharedCode*>(alloc_memory(sizeof(SharedCode)));
    if (code == nullptr) {
        free_commands(first);
        return nullptr;
    }
    std::memset(code, 0, sizeof *code);
    code->slot = current.process != nullptr ? current.process->slot : -1;
    std::memcpy(code->name, own_name, sizeof own_name);
    std::memcpy(code->source, own_source, sizeof own_source);
    code->name_hash = hash;
    code->arity = arity;
    code->first = first;
    code->native = native;
    code->next = *bucket;
    *bucket = code;
    return code;
}

// A null code takes the same path as a failed allocation, which lets store_procedure pass on the
// result of get_program unchecked.
SharedProcedure* store_program(const char*, const char*, InputListNode* inputs,
                               OutputListNode* outputs, SharedCode* code) {
    auto* procedure = code != nullptr
                          ? static_cast<SharedProcedure*>(alloc_memory(sizeof(SharedProcedure)))
                          : nullptr;
    if (procedure == nullptr) {
        free_input_list(inputs);
        free_output_list(outputs);
        // Only a code with count 0 is freed here; one found in the store may belong to other
        // procedures.
        if (code != nullptr && code->count == 0) free_code(code);
        return nullptr;
    }
    procedure->count = 0;
    procedure->code = code;
    procedure->inputs = inputs;
    procedure->outputs = outputs;
    procedure->plugin_id = 0;
    ref_code(code);
    return procedure;
}

SharedProcedure* store_procedure(const char* name, const char* source, InputListNode* inputs,
                                 OutputListNode* outputs, Instruction* first,
                                 NativeFunction native) {
    SharedCode* code = get_program(name, source, input_list_size(inputs), first, native);
    return store_program(name, source, inputs, outputs, code);
}

void reference_code(SharedProcedure* procedure) {
    if (procedure != nullptr) ++procedure->count;
}

void dereference_code(SharedProcedure* procedure) {
    if (procedure == nullptr) return;
    // A count of 1 falls to 0 and the procedure is deleted. A procedure that was never counted
    // falls from 0 to -1 and is deleted too.
    if (--procedure->count <= 0) {
        procedure->count = 0;
        delete_procedure(procedure);
    }
}

void delete_procedure(SharedProcedure* procedure) {
    if (procedure == nullptr || procedure->count > 0) return;
    free_input_list(procedure->inputs);
    free_output_list(procedure->outputs);
    deref_code(procedure->code);
    free_memory(procedure);
}

void ref_code(SharedCode* code) {
    if (code != nullptr) ++code->count;
}

void deref_code(SharedCode* code) {
    if (code == nullptr) return;
    // The test sees the count before the decrement: 2 becomes 1 and the code stays, while 1 or 0
    // frees it.
    if (code->count-- <= 1) free_code(code);
}

void set_code(SharedProcedure* procedure, SharedCode* code) {
    // The new code is referenced before the old one is released. If both are the same code with
    // count 1, it goes to 2 and back to 1; the reverse order would free it.
    ref_code(code);
    deref_code(procedure->code);
    procedure->code = code;
}

SharedProcedure* clone_code(const SharedProcedure* procedure) {
    // The flag tells a failed copy from an empty list, since both come back as null. Once the
    // inputs fail, neither the outputs nor the record is attempted.
    bool ok = true;
    InputListNode* inputs = duplicate_input_list(procedure->inputs, &ok);
    OutputListNode* outputs = ok ? duplicate_output_list(procedure->outputs, &ok) : nullptr;
    auto* copy =
        ok ? static_cast<SharedProcedure*>(alloc_memory(sizeof(SharedProcedure))) : nullptr;
    if (copy == nullptr) {
        free_input_list(inputs);
        free_output_list(outputs);
        return nullptr;
    }
    copy->count = 0;
    copy->code = procedure->code;
    copy->inputs = inputs;
    copy->outputs = outputs;
    copy->plugin_id = procedure->plugin_id;
    // The body is shared, not copied, so the copy needs its own reference for delete_procedure to
    // drop later.
    ref_code(copy->code);
    return copy;
}

// last must be the tail of its list, as its next pointer is overwritten. On failure the list is
// unchanged and still belongs to the caller.
InputListNode* append_input_list(InputListNode* last, const DeclaredType* type, const char* name) {
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    // The node already has one byte for the name, which holds the NUL. For "abc" three more bytes
    // are allocated and name[3] ends the text.
    auto* node = static_cast<InputListNode*>(alloc_memory(sizeof(InputListNode) + length));
    if (node == nullptr) return nullptr;
    node->next = nullptr;
    node->type = *type;
    reference_type(&node->type);
    if (length > 0) std::memcpy(node->name, name, length);
    node->name[length] = '\0';
    if (last != nullptr) last->next = node;
    return node;
}

OutputListNode* append_output_list(OutputListNode* last, const DeclaredType* type) {
    auto* node = static_cast<OutputListNode*>(alloc_memory(sizeof(OutputListNode)));
    if (node == nullptr) return nullptr;
    node->next = nullptr;
    node->type = *type;
    reference_type(&node->type);
    if (last != nullptr) last->next = node;
    return node;
}

// ok is only ever cleared, so the caller must set it to true beforehand.
InputListNode* duplicate_input_list(const InputListNode* list, bool* ok) {
    InputListNode* first = nullptr;
    InputListNode* last = nullptr;
    for (; list != nullptr; list = list->next) {
        last = append_input_list(last, &list->type, list->name);
        if (last == nullptr) {
            // The nodes copied so far are released through their head, together with their type
            // references.
            free_input_list(first);
            *ok = false;
            return nullptr;
        }
        if (first == nullptr) first = last;
    }
    return first;
}

OutputListNode* duplicate_output_list(const OutputListNode* list, bool* ok) {
    OutputListNode* first = nullptr;
    OutputListNode* last = nullptr;
    for (; list != nullptr; list = list->next) {
        last = append_output_list(last, &list->type);
        if (last == nullptr) {
            free_output_list(first);
            *ok = false;
            return nullptr;
        }
        if (first == nullptr) first = last;
    }
    return first;
}

void free_input_list(InputListNode* list) {
    while (list != nullptr) {
        // The next pointer is read before the node that holds it is freed.
        InputListNode* next = list->next;
        dereference_type(&list->type);
        free_memory(list);
        list = next;
    }
}

void free_output_list(OutputListNode* list) {
    while (list != nullptr) {
        OutputListNode* next = list->next;
        dereference_type(&list->type);
        free_memory(list);
        list = next;
    }
}

int32_t input_list_size(const InputListNode* list) {
    int32_t n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

int32_t output_list_size(const OutputListNode* list) {
    int32_t n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

bool input_equal(const InputListNode* a, const InputListNode* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
        if (!type_equal(a->type, b->type) || objname_cmp(a->name, b->name) != 0) return false;
    // Both lists must end together; otherwise a list of two inputs would equal a list of three
    // that starts with the same two.
    return a == nullptr && b == nullptr;
}

bool output_equal(const OutputListNode* a, const OutputListNode* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
        if (!type_equal(a->type, b->type)) return false;
    return a == nullptr && b == nullptr;
}

// Visits only the types in the two lists; the instructions of the code are not walked here.
void reach_code(const SharedProcedure* procedure) {
    if (procedure == nullptr) return;
    for (const InputListNode* n = procedure->inputs; n != nullptr; n = n->next)
        reach_type(&n->type);
    for (const OutputListNode* n = procedure->outputs; n != nullptr; n = n->next)
        reach_type(&n->type);
}

// Takes a procedure it may change, since fixup_type works on the types inside the nodes.
void fixup_code(SharedProcedure* procedure) {
    if (procedure == nullptr) return;
    for (InputListNode* n = procedure->inputs; n != nullptr; n = n->next) fixup_type(&n->type);
    for (OutputListNode* n = procedure->outputs; n != nullptr; n = n->next) fixup_type(&n->type);
}

}  // namespace qx::vm
