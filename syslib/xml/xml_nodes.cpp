// The records, lists and tree links of the XML classes, and their hooks.
#include <cstring>
#include <vector>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/objects/object_access.h"
#include "dal/vm/value_stack.h"
#include "syslib/xml/xml_classes.h"
#include "syslib/xml/xml_records.h"
#include "values/dal_services.h"

namespace qx::syslib {

namespace {

// Keeps the attribute, node and object records as payloads of XML objects, told apart by a leading
// tag that the record accessors check before they cast. A parent holds its children in a counted
// list and a child holds a counted link back, so a tree is a reference cycle that
// XMLNode_sys_deref breaks. An object record is a node record grown in place: XMLNode_sys_init
// must run before XMLObject_sys_init, and XMLObject_sys_final before XMLNode_sys_final, which
// frees the shared block. Functions that store a literal take a count on it first and give it back
// when the list cannot grow.
int32_t tag_of(const DalObject* object) {
    if (object == nullptr || object->kind != kObjectXml || object->payload == nullptr) return 0;
    return *static_cast<const int32_t*>(object->payload);
}

// Null slots are handed to f as well, because the insert functions below accept a null element.
template <class F>
void each_list(XmlList* list, F f) {
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->count; ++i) f(list->items[i]);
}

// The parent is reached too, so a live child keeps its ancestors, and through them the whole tree,
// not only what hangs below it.
void reach_node(XmlNodeRecord* n) {
    vm::reach_literal(n->name);
    vm::reach_literal(n->value);
    vm::reach_literal(n->parent);
    each_list(n->attributes, [](Literal* l) { vm::reach_literal(l); });
    each_list(n->children, [](Literal* l) { vm::reach_literal(l); });
}

void fix(Literal* l) {
    if (l != nullptr) vm::fixup_literal(l);
}

void fixup_node(XmlNodeRecord* n) {
    fix(n->name);
    fix(n->value);
    fix(n->parent);
    each_list(n->attributes, fix);
    each_list(n->children, fix);
}

// Copies a list whose slots refer to the same objects.
bool copy_list(XmlList** out, const XmlList* from) {
    *out = nullptr;
    if (from == nullptr) return true;
    for (int32_t i = 0; i < from->count; ++i) {
        // The count for the new slot is taken before the insert, so a failed insert has exactly
        // one count to give back. What was copied until then stays in *out for the caller to
        // release.
        vm::count_literal(from->items[i]);
        if (!xml_list_insert(out, i, from->items[i])) {
            free_referenced_literal(from->items[i]);
            return false;
        }
    }
    return true;
}

// Unlike the lists, texts are duplicated: the copy can change its name or value without touching
// the source. The count taken here is the one the final hook gives back.
bool clone_text(Literal** out, const Literal* from) {
    *out = nullptr;
    if (from == nullptr) return true;
    if (!clone_literal(out, from)) return false;
    vm::count_literal(*out);
    return true;
}

// Reached from any stage of a clone, so fields may be only partly filled; the copy's reference is
// dropped and the null result tells the caller there is no object.
DalObject* failed_clone(DalObject* copy) {
    vm::i_error(kOutOfMemory);
    dereference_object(copy);
    return nullptr;
}

}  // namespace

XmlAttributeRecord* xml_attribute_record(const DalObject* object) {
    return tag_of(object) == kXmlAttributeTag ? static_cast<XmlAttributeRecord*>(object->payload) : nullptr;
}

// Both tags pass because an object record begins with a node record. That is what lets the tree
// functions treat an XMLObject as the root node.
XmlNodeRecord* xml_node_record(const DalObject* object) {
    const int32_t tag = tag_of(object);
    return tag == kXmlNodeTag || tag == kXmlObjectTag ? static_cast<XmlNodeRecord*>(object->payload) : nullptr;
}

XmlObjectRecord* xml_object_record(const DalObject* object) {
    return tag_of(object) == kXmlObjectTag ? static_cast<XmlObjectRecord*>(object->payload) : nullptr;
}

XmlNodeRecord* xml_element_node(const Literal* element) {
    return xml_node_record(vm::this_object(element));
}

// Whole names are compared before first characters, since the special names share their first
// character with a general case. So "?xml" is the XML declaration but "?xml-stylesheet" is
// processing, and "![CDATA[" is CDATA, "![IF" a bracket section and "!DOCTYPE" a declaration. A
// missing, NULL or empty name means text.
int32_t xml_node_type(const Literal* name) {
    if (name == nullptr || literal_is_null(name) || xml_literal_len(name) == 0) return kXmlTextNode;
    if (eq_xml_literal(name, "![CDATA[")) return kXmlCdataNode;
    if (eq_xml_literal(name, "!--")) return kXmlCommentNode;
    if (eq_xml_literal(name, "?xml")) return kXmlXmlDeclaration;
    if (eq_xml_literal(name, "[")) return kXmlOpenBracket;
    if (eq_xml_literal(name, "]")) return kXmlCloseBracket;
    const UniChar first = xml_literal_char(name, 0);
    if (first == '/') return kXmlEndTag;
    if (first == '!') return xml_literal_len(name) > 1 && xml_literal_char(name, 1) == '[' ? kXmlBracketSection
                                                                                          : kXmlDeclaration;
    if (first == '?') return kXmlProcessing;
    return kXmlElement;
}

// On success the list takes over the caller's count on the element; on 0 that count is still the
// caller's. The index must lie in 0..count and is not checked here.
int xml_list_insert(XmlList** list, int32_t index, Literal* element) {
    if (*list == nullptr) {
        *list = static_cast<XmlList*>(calloc_memory(1, sizeof(XmlList)));
        if (*list == nullptr) {
            vm::i_error(kOutOfMemory);
            return 0;
        }
    }
    XmlList* l = *list;
    if (l->count == l->capacity) {
        // Capacity goes 0, 4, 8, 16 and so on, so appending one at a time seldom reallocates.
        const int32_t room = l->capacity < 4 ? 4 : l->capacity * 2;
        auto* items = static_cast<Literal**>(realloc_memory(l->items, sizeof(Literal*) * static_cast<size_t>(room)));
        if (items == nullptr) {
            vm::i_error(kOutOfMemory);
            return 0;
        }
        // Replaced only after the check, so a failed growth leaves items, count and capacity as
        // they were.
        l->items = items;
        l->capacity = room;
    }
    // With count 3 and index 1, two slots move up; with index equal to count nothing moves and the
    // insert is an append.
    std::memmove(l->items + index + 1, l->items + index, sizeof(Literal*) * static_cast<size_t>(l->count - index));
    l->items[index] = element;
    ++l->count;
    return 1;
}

// The list's count on the element passes to the caller, who must release it or store it. The
// element's parent link is left alone, and the index must be in range.
Literal* xml_list_remove(XmlList* list, int32_t index) {
    Literal* element = list->items[index];
    std::memmove(list->items + index, list->items + index + 1,
                 sizeof(Literal*) * static_cast<size_t>(list->count - index - 1));
    --list->count;
    return element;
}

void xml_list_free(XmlList** list) {
    if (*list == nullptr) return;
    XmlList* l = *list;
    *list = nullptr;
    // The caller's pointer is already null here, so code that runs while elements are released
    // finds no list instead of a half freed one. Parent links are not cleared; callers that need
    // it do so first.
    for (int32_t i = 0; i < l->count; ++i) remove_xml_node_literal(&l->items[i]);
    free_memory(l->items);
    free_memory(l);
}

void xml_clear_parent(Literal* child) {
    if (XmlNodeRecord* rec = xml_element_node(child)) remove_xml_node_literal(&rec->parent);
}

// A child that already hangs elsewhere is not taken out of that list: only its parent link
// changes. Code that moves a node removes it from the old list itself.
int xml_insert_child(DalObject* node, int32_t index, Literal* child) {
    XmlNodeRecord* rec = xml_node_record(node);
    DalObject* child_object = vm::this_object(child);
    // Invariant 4: the child may be neither the node nor one of its ancestors.
    for (DalObject* up = node; up != nullptr;) {
        if (up == child_object) {
            vm::i_error(kBadParameterType);
            return 0;
        }
        const XmlNodeRecord* up_rec = xml_node_record(up);
        up = up_rec != nullptr ? vm::this_object(up_rec->parent) : nullptr;
    }
    Literal* link = nullptr;
    if (XmlNodeRecord* child_rec = xml_node_record(child_object)) {
        // The link is made and counted before the list changes, so nothing can fail once the child
        // is in the list, and child list and parent link agree.
        link = vm::new_object_literal(nullptr, node);
        if (link == nullptr) return 0;
        vm::count_literal(link);
        vm::count_literal(child);
        if (!xml_list_insert(&rec->children, index, child)) {
            free_referenced_literal(link);
            free_referenced_literal(child);
            return 0;
        }
        Literal* old = child_rec->parent;
        child_rec->parent = link;
        // The old link goes last, when the new one is in place, because dropping it may release
        // the former parent.
        if (old != nullptr) free_referenced_literal(old);
        return 1;
    }
    // Something that is no node, null included, is stored without a parent link.
    if (child != nullptr) vm::count_literal(child);
    if (!xml_list_insert(&rec->children, index, child)) {
        if (child != nullptr) free_referenced_literal(child);
        return 0;
    }
    return 1;
}

int xml_insert_attribute(DalObject* node, int32_t index, Literal* attribute) {
    XmlNodeRecord* rec = xml_node_record(node);
    if (attribute != nullptr) vm::count_literal(attribute);
    if (!xml_list_insert(&rec->attributes, index, attribute)) {
        if (attribute != nullptr) free_referenced_literal(attribute);
        return 0;
    }
    if (XmlAttributeRecord* a = xml_attribute_record(vm::this_object(attribute))) {
        // The separator follows the node's type at the moment of insertion: an attribute put into
        // an element gets '=', one put into a declaration such as "!DOCTYPE" gets a blank. A later
        // change of the type does not update it.
        const int32_t t = rec->type;
        a->separator = t == kXmlElement || t == kXmlEndTag || t == kXmlXmlDeclaration || t == kXmlProcessing ? '='
                                                                                                          : ' ';
    }
    return 1;
}

// Hooks.

int XMLAttribute_sys_init(DalObject* object) {
    auto* rec = static_cast<XmlAttributeRecord*>(calloc_memory(1, sizeof(XmlAttributeRecord)));
    // Reports failure only by 0; failed_clone is what raises the error when a clone runs into
    // this.
    if (rec == nullptr) return 0;
    rec->tag = kXmlAttributeTag;
    rec->separator = '=';
    object->kind = kObjectXml;
    object->payload = rec;
    return 1;
}

void XMLAttribute_sys_final(DalObject* object) {
    XmlAttributeRecord* rec = xml_attribute_record(object);
    if (rec == nullptr) return;
    remove_xml_node_literal(&rec->name);
    remove_xml_node_literal(&rec->value);
    free_memory(rec);
    // With a null payload the accessors return null, so a second call and the other hooks do
    // nothing.
    object->payload = nullptr;
}

void XMLAttribute_sys_reach(DalObject* object) {
    if (XmlAttributeRecord* rec = xml_attribute_record(object)) {
        vm::reach_literal(rec->name);
        vm::reach_literal(rec->value);
    }
}

void XMLAttribute_sys_fixup(DalObject* object) {
    if (XmlAttributeRecord* rec = xml_attribute_record(object)) {
        fix(rec->name);
        fix(rec->value);
    }
}

DalObject* XMLAttribute_sys_clone(DalObject* copy, DalObject* source) {
    const XmlAttributeRecord* from = xml_attribute_record(source);
    // Without an attribute record in the source the copy goes back unchanged, which is not an
    // error.
    if (copy == nullptr || from == nullptr) return copy;
    if (!XMLAttribute_sys_init(copy)) return failed_clone(copy);
    XmlAttributeRecord* rec = xml_attribute_record(copy);
    rec->separator = from->separator;
    if (!clone_text(&rec->name, from->name) || !clone_text(&rec->value, from->value)) return failed_clone(copy);
    return copy;
}

int XMLNode_sys_init(DalObject* object) {
    auto* rec = static_cast<XmlNodeRecord*>(calloc_memory(1, sizeof(XmlNodeRecord)));
    if (rec == nullptr) return 0;
    rec->tag = kXmlNodeTag;
    // Unknown, not false: the two flags have not been worked out for this node yet.
    rec->is_space = rec->has_markup = kXmlUnknown;
    object->kind = kObjectXml;
    object->payload = rec;
    return 1;
}

void XMLNode_sys_final(DalObject* object) {
    XmlNodeRecord* rec = xml_node_record(object);
    if (rec == nullptr) return;
    remove_xml_node_literal(&rec->name);
    remove_xml_node_literal(&rec->value);
    remove_xml_node_literal(&rec->parent);
    xml_list_free(&rec->attributes);
    // Children lose their parent link first, so none points at a freed node.
    if (rec->children != nullptr)
        for (int32_t i = 0; i < rec->children->count; ++i) {
            XmlNodeRecord* child = xml_element_node(rec->children->items[i]);
            // A child shared with a clone, or since inserted elsewhere, links to another node, and
            // that link must stay.
            if (child != nullptr && vm::this_object(child->parent) == object) remove_xml_node_literal(&child->parent);
        }
    xml_list_free(&rec->children);
    free_memory(rec);
    object->payload = nullptr;
}

void XMLNode_sys_reach(DalObject* object) {
    if (XmlNodeRecord* rec = xml_node_record(object)) reach_node(rec);
}

void XMLNode_sys_fixup(DalObject* object) {
    if (XmlNodeRecord* rec = xml_node_record(object)) fixup_node(rec);
}

// The clone is shallow below the node: both lists refer to the same attributes and children, whose
// parent links still name the source. The copy links to the source's parent but is not entered in
// that parent's child list.
DalObject* XMLNode_sys_clone(DalObject* copy, DalObject* source) {
    const XmlNodeRecord* from = xml_node_record(source);
    if (copy == nullptr || from == nullptr) return copy;
    if (!XMLNode_sys_init(copy)) return failed_clone(copy);
    XmlNodeRecord* rec = xml_node_record(copy);
    rec->type = from->type;
    rec->is_space = from->is_space;
    rec->has_markup = from->has_markup;
    rec->close_style = from->close_style;
    if (!clone_text(&rec->name, from->name) || !clone_text(&rec->value, from->value)) return failed_clone(copy);
    if (DalObject* parent = vm::this_object(from->parent)) {
        rec->parent = vm::new_object_literal(nullptr, parent);
        if (rec->parent == nullptr) return failed_clone(copy);
        vm::count_literal(rec->parent);
    }
    if (!copy_list(&rec->attributes, from->attributes) || !copy_list(&rec->children, from->children))
        return failed_clone(copy);
    return copy;
}

// Breaks the cycle between a node and its children. With three children linking back, a count of 3
// means nothing else holds the node; a count of 4 means a variable or its own parent's list still
// does, and the tree stays.
void XMLNode_sys_deref(DalObject* object) {
    XmlNodeRecord* rec = xml_node_record(object);
    if (rec == nullptr || rec->guard != 0 || xml_list_count(rec->children) == 0) return;
    int32_t links = 0;
    for (int32_t i = 0; i < rec->children->count; ++i) {
        const XmlNodeRecord* child = xml_element_node(rec->children->items[i]);
        if (child != nullptr && vm::this_object(child->parent) == object) ++links;
    }
    if (links == 0 || links != object->count) return;
    // Only the children hold the node: their links go, and the node with them.
    std::vector<Literal*> dropped;
    dropped.reserve(static_cast<size_t>(links));
    for (int32_t i = 0; i < rec->children->count; ++i) {
        XmlNodeRecord* child = xml_element_node(rec->children->items[i]);
        if (child != nullptr && vm::this_object(child->parent) == object) {
            // Links are collected before one is released, since a release can free this node
            // together with the list being walked.
            dropped.push_back(child->parent);
            child->parent = nullptr;
        }
    }
    // A nonzero guard makes the hook return at once if a release leads back into it. With three
    // links it is 2, 1 and 1 during the three drops, so it never reaches 0, and the record is not
    // touched once the last drop begins.
    rec->guard = links;
    for (size_t i = 0; i < dropped.size(); ++i) {
        if (i + 1 < dropped.size()) --rec->guard;  // the last drop may free the record
        free_referenced_literal(dropped[i]);
    }
}

// Fails unless the object already has a node record. The block may move when it grows, hence the
// new payload pointer, and the added bytes are zeroed because reallocation leaves them undefined.
int XMLObject_sys_init(DalObject* object) {
    XmlNodeRecord* node = xml_node_record(object);
    if (node == nullptr) return 0;
    auto* rec = static_cast<XmlObjectRecord*>(realloc_memory(node, sizeof(XmlObjectRecord)));
    if (rec == nullptr) return 0;
    std::memset(reinterpret_cast<uint8_t*>(rec) + sizeof(XmlNodeRecord), 0,
                sizeof(XmlObjectRecord) - sizeof(XmlNodeRecord));
    rec->node.tag = kXmlObjectTag;
    object->payload = rec;
    return 1;
}

void xml_release_parse(XmlObjectRecord* rec) {
    ProcessXMLDone(&rec->tokenizer);
    free_memory(rec->window);
    rec->window = nullptr;
    remove_xml_node_literal(&rec->input);
    builder_free(&rec->name_builder);
    builder_free(&rec->text_builder);
    while (rec->stack != nullptr) {
        // The entry is unlinked before its node is released, so the stack is whole if the release
        // runs other code.
        XmlStackEntry* entry = rec->stack;
        rec->stack = entry->next;
        remove_xml_node_literal(&entry->node);
        free_memory(entry);
    }
}

// The payload stays, since XMLNode_sys_final still has to release the node part and free the
// block.
void XMLObject_sys_final(DalObject* object) {
    if (XmlObjectRecord* rec = xml_object_record(object)) xml_release_parse(rec);
}

void XMLObject_sys_reach(DalObject* object) {
    XmlObjectRecord* rec = xml_object_record(object);
    if (rec == nullptr) return;
    vm::reach_literal(rec->input);
    // Open nodes enter the tree only when they are closed, so until then the stack may be all that
    // refers to them.
    for (XmlStackEntry* e = rec->stack; e != nullptr; e = e->next) vm::reach_literal(e->node);
}

void XMLObject_sys_fixup(DalObject* object) {
    XmlObjectRecord* rec = xml_object_record(object);
    if (rec == nullptr) return;
    fix(rec->input);
    for (XmlStackEntry* e = rec->stack; e != nullptr; e = e->next) fix(e->node);
}

// Only the option fields are copied. The copy starts with no input, tokenizer state or stack, even
// if the source is in the middle of a parse.
DalObject* XMLObject_sys_clone(DalObject* copy, DalObject* source) {
    const XmlObjectRecord* from = xml_object_record(source);
    if (copy == nullptr || from == nullptr) return copy;
    if (!XMLObject_sys_init(copy)) return failed_clone(copy);
    XmlObjectRecord* rec = xml_object_record(copy);
    rec->strip_empty = from->strip_empty;
    rec->reserved = from->reserved;
    rec->consolidate = from->consolidate;
    rec->keep_comments = from->keep_comments;
    return copy;
}

}  // namespace qx::syslib
