// The members of XMLAttribute and XMLNode.
#include "common/base/result_code.h"
#include "common/text/find_string.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/vm/value_stack.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/xml/xml_classes.h"
#include "syslib/xml/xml_members.h"
#include "syslib/xml/xml_records.h"
#include "values/dal_services.h"

namespace qx::syslib {

namespace {

// kSet replaces the element at an index, kAdd inserts at an index, and kAppend takes no index and
// inserts at the end.
enum class Store { kSet, kAdd, kAppend };

// Ends a member that still owns its arguments: they are freed, and the result is null unless one
// is given.
Literal* done(LiteralListNode* arguments, Literal* result = nullptr) {
    free_literal_list(arguments);
    return result;
}

// An unfilled slot gives a new varchar literal of length 0, so a null result is left for the case
// without a record. A filled slot gives the record's own literal, not a copy.
Literal* kept_text(Literal* text) {
    return text != nullptr ? text : new_varchar_literal(nullptr, 0);
}

// The element argument: a non-NULL object, else an empty slot (null).
Literal* element_argument(LiteralListNode* node) {
    if (node == nullptr || node->literal == nullptr) return nullptr;
    return vm::this_object(node->literal) != nullptr ? node->literal : nullptr;
}

// The limit is included. For a list of 3, replacing and reading pass 2, while adding passes 3 so
// that the end is allowed. An empty list gives the limit -1, which refuses every index with the
// error.
bool index_in(LiteralListNode* node, int32_t limit, int32_t* index) {
    if (!get_integer_parameter(node, index)) return false;
    if (*index < 0 || *index > limit) {
        vm::i_error(kArrayIndexOutOfBounds);
        return false;
    }
    return true;
}

// Replacing is done as an insertion followed by a removal. Setting index 1 of [a, b, c] to x first
// gives [a, x, b, c], and removing index 2 then takes b out. If the insertion fails, b is still in
// place.
Literal* store_element(Literal* instance, LiteralListNode* arguments, bool child, Store how) {
    DalObject* self = vm::this_object(instance);
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return done(arguments);
    XmlList* list = child ? rec->children : rec->attributes;
    const int32_t count = xml_list_count(list);
    int32_t index = count;
    LiteralListNode* element_node = arguments;
    if (how != Store::kAppend) {
        if (!index_in(arguments, how == Store::kSet ? count - 1 : count, &index)) return done(arguments);
        // The element is the second argument after an index; for kAppend it is the first.
        element_node = arguments != nullptr ? arguments->next : nullptr;
    }
    // The element still belongs to the argument list here, so the arguments may be freed only
    // after the insertion.
    Literal* element = element_argument(element_node);
    const int ok = child ? xml_insert_child(self, index, element) : xml_insert_attribute(self, index, element);
    if (ok && how == Store::kSet) {
        // The list is read again from the record, because the pointer taken before the insertion
        // need not be the current one.
        XmlList* now = child ? rec->children : rec->attributes;
        Literal* old = xml_list_remove(now, index + 1);
        // The old child loses its parent only if that parent is this node. When the same literal
        // was stored again it is still in the list and must keep its parent.
        if (child && old != nullptr && old != element) {
            XmlNodeRecord* old_rec = xml_element_node(old);
            if (old_rec != nullptr && vm::this_object(old_rec->parent) == self) xml_clear_parent(old);
        }
        remove_xml_node_literal(&old);
    }
    return done(arguments);
}

// Reading and deleting share the index check and the answer for an empty slot; they differ in
// whether the element leaves the list.
Literal* element_at(Literal* instance, LiteralListNode* arguments, bool child, bool remove) {
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return done(arguments);
    XmlList* list = child ? rec->children : rec->attributes;
    int32_t index = 0;
    if (!index_in(arguments, xml_list_count(list) - 1, &index)) return done(arguments);
    // The index has been copied out, so the arguments can go before the list is used.
    free_literal_list(arguments);
    const char* class_name = child ? "XMLNode" : "XMLAttribute";
    if (!remove) {
        Literal* element = list->items[index];
        // An empty slot gives a null object of the element's class, so the DAL caller still
        // receives a typed value.
        return element != nullptr ? element : xml_null_object(class_name);
    }
    Literal* element = xml_list_remove(list, index);
    if (element == nullptr) return xml_null_object(class_name);
    if (child) {
        XmlNodeRecord* child_rec = xml_element_node(element);
        // A child whose recorded parent is another node keeps that parent.
        if (child_rec != nullptr && vm::this_object(child_rec->parent) == vm::this_object(instance))
            xml_clear_parent(element);
    }
    // The list's count is given up without freeing the literal, because it is the result.
    vm::uncount_literal(element);
    return element;
}

}  // namespace

// Raises the null-value error when the instance has no record. The constructors and the members of
// XMLAttribute call the record functions directly and return null without this error.
XmlNodeRecord* xml_node_of(Literal* instance) {
    XmlNodeRecord* rec = xml_node_record(vm::this_object(instance));
    if (rec == nullptr) vm::i_error(kValueIsNull);
    return rec;
}

// The result is a null pointer, not a null object, when the class itself cannot be found.
Literal* xml_null_object(const char* class_name) {
    DalObject* class_object = vm::use_class_symbol(class_name);
    return class_object != nullptr ? vm::new_object_literal(class_object, nullptr) : nullptr;
}

// Replaces the text in a slot with the argument converted for XML, or with a varchar of length 0
// when there is no argument. On failure it returns 0 and the slot keeps its old text.
int xml_take_text(LiteralListNode* node, Literal** slot) {
    Literal* value = nullptr;
    if (node != nullptr && node->literal != nullptr) {
        value = node->literal;
        // The literal is taken out of the argument list, so that the caller's free_literal_list
        // does not free it as well.
        node->literal = nullptr;
        value = convert_to_xml_literal(value);
        if (value == nullptr) return 0;
    } else {
        value = new_varchar_literal(nullptr, 0);
        if (value == nullptr) return 0;
    }
    // The new value is counted before the old one is released. The getters return the record's own
    // literal, so both may be the same, and releasing first could free it.
    vm::count_literal(value);
    remove_xml_node_literal(slot);
    *slot = value;
    return 1;
}

void xml_set_node_name(XmlNodeRecord* rec, LiteralListNode* node, int* ok) {
    // ok links several calls: after one has failed, the later ones do nothing.
    if (!*ok) return;
    *ok = xml_take_text(node, &rec->name);
    // The type is derived from the name and has to follow every change of it. After a failed
    // change it is worked out again from the old name.
    rec->type = xml_node_type(rec->name);
}

void xml_set_node_value(XmlNodeRecord* rec, LiteralListNode* node, int* ok) {
    if (!*ok) return;
    *ok = xml_take_text(node, &rec->value);
    // Both answers were about the old value, so they go back to unknown.
    rec->is_space = rec->has_markup = kXmlUnknown;
}

// Three kinds of outcome: no argument or a NULL one selects the automatic mode, an argument that
// gives no text sets no_result, and any other is matched by name. size must be at least 1, since
// the name is always terminated.
int xml_encoding_mode(LiteralListNode* arguments, char* name, size_t size, bool* no_result) {
    // Without an argument the member acts as its shorter form, which passes $null.
    *no_result = false;
    name[0] = 0;
    if (arguments == nullptr || arguments->literal == nullptr || literal_is_null(arguments->literal))
        return kXmlAutomatic;
    uint32_t length = 0;
    const char* text = check_string(arguments, &length, 0);
    if (text == nullptr) {
        *no_result = true;
        return kXmlAutomatic;
    }
    size_t n = length < 63 ? length : 63;
    if (n >= size) n = size - 1;
    // An embedded NUL would end the name early for the searches below, so it becomes a space, and
    // trailing spaces are then cut: "utf-8" followed by two NULs is read as "utf-8".
    for (size_t i = 0; i < n; ++i) name[i] = text[i] == 0 ? ' ' : text[i];
    name[n] = 0;
    while (n > 0 && name[n - 1] == ' ') name[--n] = 0;
    if (FindString(name, "utf-8") != nullptr) return kXmlUtf8;
    if (FindString(name, "ucs-2") != nullptr || FindString(name, "ucs-4") != nullptr ||
        FindString(name, "unicode") != nullptr)
        return kXmlUnicode;
    // The name is neither UTF-8 nor Unicode, so it is left in the buffer for the conversion in
    // xml_serialize.
    return kXmlNamedSet;
}

// Common path of the data members: it settles the encoding, lets the callback write into a builder
// and makes the literal. It frees the arguments on every path, so its callers must not free them
// again.
Literal* xml_serialize(LiteralListNode* arguments, int32_t step, const std::function<int(XmlTextBuilder*)>& write) {
    char name[64];
    bool no_result = false;
    const int32_t mode = xml_encoding_mode(arguments, name, sizeof name, &no_result);
    // The encoding name is already in the local buffer, so the arguments are no longer needed.
    free_literal_list(arguments);
    if (no_result) return nullptr;
    XmlTextBuilder out{};
    out.step = step;
    // A named character set is not a mode of the builder: the text is written as Unicode first and
    // converted to the set afterwards.
    out.mode = mode == kXmlNamedSet ? kXmlUnicode : mode;
    Literal* result = nullptr;
    if (write(&out)) {
        if (mode == kXmlNamedSet) {
            // In a named set an empty text is not converted, and the result is null.
            if (out.count > 0) result = convert_literal_to_8_bit(builder_literal(&out), name);
        } else {
            result = builder_literal(&out);
        }
    }
    // Released after the literal has been made, and also when the callback fails.
    builder_free(&out);
    return result;
}

// XMLAttribute.

Literal* XMLAttribute_this(Literal* instance, LiteralListNode* arguments) {
    XmlAttributeRecord* rec = xml_attribute_record(vm::this_object(instance));
    if (rec == nullptr) return done(arguments);
    // The value is taken only if the name was. Literals that were taken have left the argument
    // list, so freeing it below does not touch them.
    const int ok = xml_take_text(arguments, &rec->name) &&
                   xml_take_text(arguments != nullptr ? arguments->next : nullptr, &rec->value);
    free_literal_list(arguments);
    // The result is a new literal for the same object, with the class of the instance.
    return ok ? vm::new_object_literal(literal_class(instance), vm::this_object(instance)) : nullptr;
}

Literal* XMLAttribute_getName(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlAttributeRecord* rec = xml_attribute_record(vm::this_object(instance));
    return rec != nullptr ? kept_text(rec->name) : nullptr;
}

Literal* XMLAttribute_getValue(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlAttributeRecord* rec = xml_attribute_record(vm::this_object(instance));
    return rec != nullptr ? kept_text(rec->value) : nullptr;
}

Literal* XMLAttribute_setName(Literal* instance, LiteralListNode* arguments) {
    // Without a record nothing is stored and no error is raised, but the arguments are still
    // freed. If the conversion fails, the old name stays.
    if (XmlAttributeRecord* rec = xml_attribute_record(vm::this_object(instance)))
        xml_take_text(arguments, &rec->name);
    return done(arguments);
}

Literal* XMLAttribute_setValue(Literal* instance, LiteralListNode* arguments) {
    if (XmlAttributeRecord* rec = xml_attribute_record(vm::this_object(instance)))
        xml_take_text(arguments, &rec->value);
    return done(arguments);
}

Literal* XMLAttribute_getData(Literal* instance, LiteralListNode* arguments) {
    XmlAttributeRecord* rec = xml_attribute_record(vm::this_object(instance));
    if (rec == nullptr) return done(arguments);
    // The callback runs inside xml_serialize, so the captured record pointer does not outlive this
    // call.
    return xml_serialize(arguments, 40, [rec](XmlTextBuilder* out) { return xml_write_attribute(out, rec); });
}

// XMLNode.

Literal* XMLNode_this(Literal* instance, LiteralListNode* arguments) {
    XmlNodeRecord* rec = xml_node_record(vm::this_object(instance));
    if (rec == nullptr) return done(arguments);
    int ok = 1;
    // Both calls share ok: if the name fails, the value is skipped and the constructor returns
    // null.
    xml_set_node_name(rec, arguments, &ok);
    xml_set_node_value(rec, arguments != nullptr ? arguments->next : nullptr, &ok);
    free_literal_list(arguments);
    return ok ? vm::new_object_literal(literal_class(instance), vm::this_object(instance)) : nullptr;
}

Literal* XMLNode_getName(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    return rec != nullptr ? kept_text(rec->name) : nullptr;
}

Literal* XMLNode_getValue(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    return rec != nullptr ? kept_text(rec->value) : nullptr;
}

Literal* XMLNode_isSpace(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    return rec != nullptr ? new_boolean_literal(static_cast<uint8_t>(xml_is_space(rec))) : nullptr;
}

Literal* XMLNode_hasMarkup(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    return rec != nullptr ? new_boolean_literal(static_cast<uint8_t>(xml_has_markup(rec))) : nullptr;
}

Literal* XMLNode_getParent(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return nullptr;
    // A node without a parent gives a null XMLNode object. Otherwise the result is the literal
    // held in the record, not a copy.
    return rec->parent != nullptr ? rec->parent : xml_null_object("XMLNode");
}

Literal* XMLNode_getChildCount(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    return rec != nullptr ? new_int4_literal(xml_list_count(rec->children)) : nullptr;
}

Literal* XMLNode_getAttributeCount(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlNodeRecord* rec = xml_node_of(instance);
    return rec != nullptr ? new_int4_literal(xml_list_count(rec->attributes)) : nullptr;
}

// The two flags of element_at choose the list (child or attribute) and whether the element is
// removed.
Literal* XMLNode_getChild(Literal* instance, LiteralListNode* arguments) {
    return element_at(instance, arguments, true, false);
}

Literal* XMLNode_getAttribute(Literal* instance, LiteralListNode* arguments) {
    return element_at(instance, arguments, false, false);
}

// The removed child is the result, so the caller can store it in another node.
Literal* XMLNode_deleteChild(Literal* instance, LiteralListNode* arguments) {
    return element_at(instance, arguments, true, true);
}

Literal* XMLNode_deleteAttribute(Literal* instance, LiteralListNode* arguments) {
    return element_at(instance, arguments, false, true);
}

Literal* XMLNode_setName(Literal* instance, LiteralListNode* arguments) {
    // ok starts at 1 because the helper does nothing otherwise. Its result is not reported: after
    // a failure the node keeps its old name.
    int ok = 1;
    if (XmlNodeRecord* rec = xml_node_of(instance)) xml_set_node_name(rec, arguments, &ok);
    return done(arguments);
}

Literal* XMLNode_setValue(Literal* instance, LiteralListNode* arguments) {
    int ok = 1;
    if (XmlNodeRecord* rec = xml_node_of(instance)) xml_set_node_value(rec, arguments, &ok);
    return done(arguments);
}

// These six members differ only in the list and the kind of store. All of them return null, and
// store_element frees their arguments.
Literal* XMLNode_setChild(Literal* instance, LiteralListNode* arguments) {
    return store_element(instance, arguments, true, Store::kSet);
}
Literal* XMLNode_addChild(Literal* instance, LiteralListNode* arguments) {
    return store_element(instance, arguments, true, Store::kAdd);
}
Literal* XMLNode_appendChild(Literal* instance, LiteralListNode* arguments) {
    return store_element(instance, arguments, true, Store::kAppend);
}
Literal* XMLNode_setAttribute(Literal* instance, LiteralListNode* arguments) {
    return store_element(instance, arguments, false, Store::kSet);
}
Literal* XMLNode_addAttribute(Literal* instance, LiteralListNode* arguments) {
    return store_element(instance, arguments, false, Store::kAdd);
}
Literal* XMLNode_appendAttribute(Literal* instance, LiteralListNode* arguments) {
    return store_element(instance, arguments, false, Store::kAppend);
}

// This member and the next three differ in the writer they pass. Without a record the arguments
// are freed here, otherwise by xml_serialize, so they are freed once on either path.
Literal* XMLNode_getOpenData1(Literal* instance, LiteralListNode* arguments) {
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return done(arguments);
    return xml_serialize(arguments, 20, [rec](XmlTextBuilder* out) { return xml_write_open1(out, rec); });
}

Literal* XMLNode_getOpenData2(Literal* instance, LiteralListNode* arguments) {
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return done(arguments);
    return xml_serialize(arguments, 3, [rec](XmlTextBuilder* out) { return xml_write_open2(out, rec); });
}

Literal* XMLNode_getCloseData(Literal* instance, LiteralListNode* arguments) {
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return done(arguments);
    return xml_serialize(arguments, 3, [rec](XmlTextBuilder* out) { return xml_write_close(out, rec); });
}

Literal* XMLNode_getData(Literal* instance, LiteralListNode* arguments) {
    XmlNodeRecord* rec = xml_node_of(instance);
    if (rec == nullptr) return done(arguments);
    return xml_serialize(arguments, 208, [rec](XmlTextBuilder* out) { return xml_write_node(out, rec); });
}

}  // namespace qx::syslib
