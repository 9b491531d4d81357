/*
 * Builds a table of live objects and their copies, and redirects references from one to the other.
 * index_clone_objects collects and sorts the candidates, duplicate_clone_objects then makes the
 * copies and runs their fixups, and do_fixup, fixup_literal and fixup_type find the pairs by
 * address. The table is one global array, so it serves one duplication at a time.
 * dereference_cloned_objects gives up the copies and forget_clone_objects the array, which must
 * outlast the last fixup.
 */
#include "dal/objects/clone_index.h"

#include <algorithm>
#include <functional>

#include "common/memory/small_objects.h"
#include "dal/classes/class_record.h"
#include "dal/classes/hook_chains.h"
#include "dal/classes/method_runs.h"
#include "dal/objects/garbage_collector.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/symbols/symbol.h"
#include "values/dal_services.h"

namespace qx {

// Owned array, grown by add_pair and sorted by object address once filled; the pairs hold their
// objects without counting a reference.
ClonePair* clone_objects = nullptr;
size_t clone_object_count = 0;
size_t clone_object_max = 0;

}  // namespace qx

namespace qx::vm {

namespace {

constexpr size_t kIndexGrowth = 20;

bool refers_to_object(const DeclaredType& type) {
    return type.kind == kDeclaredClass || type.array != 0;
}

bool method_refers_to_object(const Symbol* method) {
    const SharedProcedure* procedure = method->procedure;
    if (procedure == nullptr) return false;
    for (const InputListNode* n = procedure->inputs; n != nullptr; n = n->next)
        if (refers_to_object(n->type)) return true;
    for (const OutputListNode* n = procedure->outputs; n != nullptr; n = n->next)
        if (refers_to_object(n->type)) return true;
    return false;
}

bool add_pair(DalObject* object) {
    // Room grows in steps of 20: the first pair makes space for 20, the 21st for 40.
    if (clone_object_count == clone_object_max) {
        const size_t max = clone_object_max + kIndexGrowth;
        auto* pairs =
            static_cast<ClonePair*>(realloc_memory(clone_objects, max * sizeof(ClonePair)));
        // The old array is still in clone_objects here, for the caller to free.
        if (pairs == nullptr) return false;
        clone_objects = pairs;
        clone_object_max = max;
    }
    clone_objects[clone_object_count++] = ClonePair{object, nullptr};
    return true;
}

ClonePair* find_pair(const DalObject* object) {
    ClonePair* end = clone_objects + clone_object_count;
    // Needs the sorted table. std::less orders pointers into unrelated blocks, which plain < does
    // not promise, and must match the order of the sort.
    ClonePair* at =
        std::lower_bound(clone_objects, end, object, [](const ClonePair& pair, const DalObject* o) {
            return std::less<const DalObject*>()(pair.object, o);
        });
    return at != end && at->object == object ? at : nullptr;
}

}  // namespace

bool has_static_attribute(const DalObject* class_object) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr) return false;
    for (uint32_t i = 0; i < record->attribute_count; ++i) {
        const Symbol* a = record->attributes[i];
        if (a != nullptr && a->kind == kSymbolStaticAttribute) return true;
    }
    return false;
}

// An object without a class record is copied in any case. A class is copied if it has a static
// attribute, an attribute value of class or array type, or a method of its own with such an input
// or output; otherwise references to it stay as they are.
bool should_duplicate(const DalObject* object) {
    const ClassRecord* record = class_record(object);
    if (record == nullptr) return true;
    if (has_static_attribute(object)) return true;
    for (uint32_t i = 0; i < record->attribute_count; ++i) {
        const Symbol* a = record->attributes[i];
        if (a != nullptr && a->value != nullptr && refers_to_object(a->type)) return true;
    }
    for (uint32_t i = 0; i < record->method_count; ++i) {
        const Symbol* m = record->methods[i];
        if (m != nullptr && m->code_class == object && method_refers_to_object(m)) return true;
    }
    return false;
}

int index_clone_objects() {
    forget_clone_objects();
    // Collecting comes before the walk: it keeps dead objects out of the table, whose bare
    // pointers would not survive a later release.
    collect_garbage(1);
    for (DalObject* o = allocated_list.first; o != nullptr; o = o->next) {
        if (!should_duplicate(o)) continue;
        if (!add_pair(o)) {
            forget_clone_objects();
            return 0;
        }
    }
    std::sort(clone_objects, clone_objects + clone_object_count,
              [](const ClonePair& a, const ClonePair& b) {
                  return std::less<const DalObject*>()(a.object, b.object);
              });
    return 1;
}

int duplicate_clone_objects() {
    for (size_t i = 0; i < clone_object_count; ++i) {
        DalObject* copy = call_clone(clone_objects[i].object);
        if (copy == nullptr) {
            // Copies made so far are given up; the pairs themselves stay, with null copies.
            dereference_cloned_objects();
            return 0;
        }
        clone_objects[i].copy = copy;
    }
    // A second pass, because a fixup may ask for a copy made later in the first: if A refers to B,
    // B's copy must exist when A's is fixed.
    for (size_t i = 0; i < clone_object_count; ++i) call_fixup(clone_objects[i].copy);
    return 1;
}

DalObject* find_clone_object(const DalObject* object) {
    const ClonePair* pair = object != nullptr ? find_pair(object) : nullptr;
    return pair != nullptr ? pair->copy : nullptr;
}

DalObject* do_fixup(DalObject** reference) {
    DalObject* object = *reference;
    DalObject* copy = find_clone_object(object);
    // Null, or an object without a copy: the reference stays untouched.
    if (copy == nullptr) return nullptr;
    reference_object(copy);
    *reference = copy;
    // Released last, once the reference points to the copy. This may end the object, so the
    // callers below use the returned pointer as a yes or no and do not follow it.
    dereference_object(object);
    return object;
}

void dereference_cloned_objects() {
    for (size_t i = 0; i < clone_object_count; ++i) {
        DalObject* copy = clone_objects[i].copy;
        // Cleared before the release, so that a lookup made during it finds no copy.
        clone_objects[i].copy = nullptr;
        if (copy != nullptr) dereference_object(copy);
    }
}

void forget_clone_objects() {
    free_memory(clone_objects);
    clone_objects = nullptr;
    clone_object_count = 0;
    clone_object_max = 0;
}

void fixup_literal(Literal* literal) {
    if (literal == nullptr || !literal_holds_reference(literal)) return;
    // Class and object are redirected separately, since a null object literal still has its class.
    if (literal_is_object(literal)) {
        DalObject* class_object = literal_class(literal);
        if (do_fixup(&class_object) != nullptr) set_literal_class(literal, class_object);
    }
    if (!literal_is_null(literal)) {
        DalObject* object = literal_object(literal);
        if (do_fixup(&object) != nullptr) set_literal_object(literal, object);
    }
}

void fixup_type(DeclaredType* type) {
    if (type != nullptr && type->kind == kDeclaredClass) do_fixup(&type->class_object);
}

}  // namespace qx::vm
