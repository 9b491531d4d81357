// The members of XMLObject: options, the parse loop and the built-in tree builders.
// Every DAL method the parse calls (openNode, addAttribute, closeNode, newNode,
// newAttribute) runs through the synchronous bridge, so the parse goes on with its
// results at the next character.
#include <strings.h>

#include <cstring>
#include <vector>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/growable_strings.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/function_bridge.h"
#include "dal/vm/value_stack.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/reader/char_reader.h"
#include "syslib/xml/xml_classes.h"
#include "syslib/xml/xml_members.h"
#include "syslib/xml/xml_records.h"
#include "values/blob_reference.h"
#include "values/literal_algebra.h"
#include "values/dal_services.h"

namespace qx::syslib {

namespace {

// Turns XML input into a tree of nodes, one character at a time. XMLObject_setData resets the
// record, picks a reader for the input's type and passes characters to feed, which turns tokenizer
// events into calls of openNode, addAttribute and closeNode, looked up by name on the object's
// class so that overrides take part. The built-in openNode pushes a node on the record's stack,
// addAttribute works on the innermost one, and closeNode takes it off and hangs it below the next,
// with the object itself as the root. After a called method, an idle process means that an error
// ended it, and the parse stops.
bool stopped() {
    return current.process == nullptr || current.process->state == kProcessIdle;
}

// The record of a method's instance; for anything else -12385 is raised and the
// arguments, when given, are freed (null).
XmlObjectRecord* object_of(Literal* instance, LiteralListNode* arguments = nullptr) {
    XmlObjectRecord* rec = xml_object_record(vm::this_object(instance));
    if (rec == nullptr) {
        free_literal_list(arguments);
        vm::i_error(kValueIsNull);
    }
    return rec;
}

// Takes over both literals, also on failure. The second is freed by hand only when the first
// append failed, since it was then never handed to append_literal_list.
LiteralListNode* arguments_of(Literal* first, Literal* second, bool two) {
    LiteralListNode* list = append_literal_list(nullptr, first);
    if (list == nullptr || (two && append_literal_list(list, second) == nullptr)) {
        if (list == nullptr && two) free_literal(second);
        free_literal_list(list);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return list;
}

// A null pointer asks for the literal used where there is no text, which is made differently from
// the one for "".
Literal* varchar(const char* text) {
    Literal* l = text != nullptr ? make_var_literal(kTypeVarchar, text, -1) : new_varchar_literal(nullptr, 0);
    if (l == nullptr) vm::i_error(kOutOfMemory);
    return l;
}

// A built-in member runs at once; DAL code through the synchronous bridge, which a
// built-in member must not enter without the instruction its caller goes on at.
Literal* run_method(Symbol* method, LiteralListNode* arguments, Literal* instance) {
    SharedProcedure* procedure = method->procedure;
    if (procedure->code->native != nullptr) {
        // Holds the code for the length of the call, so it cannot go away while its own body runs.
        vm::reference_code(procedure);
        Literal* result = procedure->code->native(instance, arguments);
        vm::dereference_code(procedure);
        return result;
    }
    LiteralListNode* results = vm::execute_function(procedure, method->code_class,
                                                    static_cast<int16_t>(method->flags), arguments, instance);
    // One result is enough for the callers here; any further ones are freed.
    Literal* first = get_literal_list(&results);
    free_literal_list(results);
    return first;
}

// The method of the object's own class (an override wins) with the arguments
// (consumed): true with its first result in *result (when asked), false after an
// error.
bool call_xml_method(DalObject* self, const char* name, LiteralListNode* arguments, Literal** result) {
    // Preset, so the caller can free or test it after a failure too.
    if (result != nullptr) *result = nullptr;
    // The arguments take part in the look-up, so they have to be complete before the method is
    // chosen.
    Symbol* method = vm::find_class_method(self->class_object, name, arguments);
    if (method == nullptr || method->kind != kSymbolCode || method->procedure == nullptr) {
        free_literal_list(arguments);
        vm::i_error_with_item(method == nullptr ? kNoSuchSymbol : kSymbolNotExecutable, name);
        return false;
    }
    Literal* instance = vm::new_object_literal(nullptr, self);
    if (instance == nullptr) {
        free_literal_list(arguments);
        return false;
    }
    Literal* first = run_method(method, arguments, instance);
    free_literal(instance);
    // An error inside the method shows up here, not in its result: the process is idle, and
    // whatever came back is discarded.
    if (stopped()) {
        free_literal(first);
        return false;
    }
    if (result != nullptr)
        *result = first;
    else
        free_literal(first);
    return true;
}

// A new instance of the named class through its constructor.
Literal* construct(const char* class_name, LiteralListNode* arguments) {
    DalObject* class_object = vm::use_class_symbol(class_name);
    if (class_object == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    Symbol* constructor = vm::find_class_method(class_object, "this", arguments);
    DalObject* instance = vm::new_instance(class_object, 0);
    Literal* literal = instance != nullptr ? vm::new_object_literal(class_object, instance) : nullptr;
    // The literal has its own reference by now, so the one from the creation goes. If no literal
    // could be made, this drops the unused instance.
    if (instance != nullptr) dereference_object(instance);
    // Three cases end here: no literal gives null, no constructor raises an error, and a
    // constructor without a procedure returns the new instance as it is, with the arguments
    // unused.
    if (literal == nullptr || constructor == nullptr || constructor->procedure == nullptr) {
        free_literal_list(arguments);
        if (constructor == nullptr && literal != nullptr) {
            free_literal(literal);
            vm::i_error_with_item(kMethodPrototypeNotFound, class_name);
            return nullptr;
        }
        return literal;
    }
    // The literal is lent to the constructor as its instance and still needed afterwards; the
    // count keeps it through the call.
    vm::count_literal(literal);
    free_literal(run_method(constructor, arguments, literal));
    vm::uncount_literal(literal);
    if (stopped()) {
        free_literal(literal);
        return nullptr;
    }
    return literal;
}

// Input readers.
UniChar read_none(XmlObjectRecord*) {
    // A reader ends the input by returning 0, so this one makes a missing or NULL input parse as
    // an empty document.
    return 0;
}

// Bytes of the input's value (count: where they start in it); -1 at the end.
int next_byte(XmlObjectRecord* rec) {
    // The result is an int so that the end (-1) stays distinct from a zero byte, which the two
    // callers treat differently.
    if (rec->position >= rec->length) return -1;
    // For a VARCHAR holding "<a>" count is 2 and length 3, so the bytes at 2, 3 and 4 are read;
    // for CHAR and BIN count is 0.
    return literal_value(rec->input)[rec->count + rec->position++];
}

// Bytes go to the tokenizer undecoded. A zero byte comes out as 0, which setData takes for the end
// of the input.
UniChar read_bytes(XmlObjectRecord* rec) {
    const int c = next_byte(rec);
    return c < 0 ? 0 : static_cast<UniChar>(c);
}

// Text reads a NUL byte as a space.
UniChar read_text(XmlObjectRecord* rec) {
    const int c = next_byte(rec);
    return c < 0 ? 0 : c == 0 ? ' ' : static_cast<UniChar>(c);
}

// Position and length count characters here, not bytes: position 5 is read at byte offset 10. A
// zero character ends the input.
UniChar read_unicode(XmlObjectRecord* rec) {
    if (rec->position >= rec->length) return 0;
    return load_value<UniChar>(literal_value(rec->input) + 2 * rec->position++);
}

UniChar read_blob(XmlObjectRecord* rec) {
    if (rec->position >= rec->length) return 0;
    // The window is filled again when the position leaves it. Reading only moves forward, so that
    // happens once per kXmlBlobWindow bytes.
    if (rec->window == nullptr || rec->position < rec->window_start ||
        rec->position >= rec->window_start + kXmlBlobWindow) {
        if (rec->window == nullptr) {
            rec->window = static_cast<uint8_t*>(alloc_memory(kXmlBlobWindow));
            if (rec->window == nullptr) {
                vm::i_error(kOutOfMemory);
                // The returned 0 alone would look like a normal end; failed makes setData skip
                // finish_parse.
                rec->failed = 1;
                return 0;
            }
        }
        // The last window is usually short, and reading past the end of the blob must not be asked
        // for.
        const int64_t n = rec->length - rec->position < kXmlBlobWindow ? rec->length - rec->position : kXmlBlobWindow;
        if (!read_blob_2(literal_value(rec->input), rec->window, static_cast<uint32_t>(rec->position),
                         static_cast<uint32_t>(n))) {
            rec->failed = 1;
            return 0;
        }
        rec->window_start = rec->position;
    }
    const uint8_t c = rec->window[rec->position - rec->window_start];
    ++rec->position;
    // As in read_text, a zero byte becomes a space, because 0 would end the parse early.
    return c == 0 ? ' ' : c;
}

// The input (taken over from the argument): its reader.
bool take_input(XmlObjectRecord* rec, LiteralListNode* node) {
    // Set before the first return, so a missing or NULL argument leaves a usable reader and a
    // length of 0.
    rec->reader = read_none;
    rec->position = rec->count = rec->length = 0;
    if (node == nullptr || node->literal == nullptr) return true;
    Literal* value = node->literal;
    if (literal_holds_reference(value)) {
        vm::i_error(kIllegalBinaryTypes);
        return false;
    }
    if (literal_is_null(value)) return true;
    const uint32_t code = type_code(value->type);
    uint32_t blob_length = 0;
    int binary = 0;
    if (is_blob(code)) {
        if (check_blob(node, &blob_length, &binary) == nullptr) return true;
    } else if (code != kTypeBin && code != kTypeVarbin && code != kTypeChar && code != kTypeVarchar &&
               code != kTypeUnicode) {
        // Numbers, dates and other types are parsed as their Unicode text. The converted literal
        // replaces the argument in its node, so the list still frees the right one.
        node->literal = convert_literal(make_type_word(kTypeUnicode, 0, 0), node->literal);
        if (node->literal == nullptr) return false;
        value = node->literal;
    }
    // The record keeps the literal beyond this call, while setData frees the argument list right
    // after it.
    vm::count_literal(value);
    rec->input = value;
    const uint32_t kind = type_code(value->type);
    switch (kind) {
        case kTypeBin:
        case kTypeChar:
            // Fixed types have no length in the value, so it comes from the type word, and padding
            // is read along with the text.
            rec->length = type_length(value->type);
            rec->reader = kind == kTypeBin ? read_bytes : read_text;
            break;
        case kTypeVarbin:
        case kTypeVarchar:
            rec->count = 2;  // after the length
            rec->length = load_value<uint16_t>(literal_value(value));
            rec->reader = kind == kTypeVarbin ? read_bytes : read_text;
            break;
        case kTypeUnicode:
            rec->length = xml_literal_len(value);
            rec->reader = read_unicode;
            break;
        default:
            rec->length = blob_length;
            rec->reader = read_blob;
            break;
    }
    return true;
}

Literal* builder_text_or_null(XmlTextBuilder* b) {
    if (b->count == 0) return varchar(nullptr);
    return builder_literal(b);
}

// The continuation of a markup type: the name closeNode is called with, or null.
const char* continuation(int type) {
    // The empty string and null differ: "" still calls closeNode and closes the innermost node,
    // null means that no call is made.
    switch (type) {
        case 3: return "/";
        case 4: return "?";
        case 5:
        case 7: return "";
        case 6: return "]";
        default: return nullptr;
    }
}

bool call_close(DalObject* self, const char* name) {
    Literal* text = varchar(name);
    LiteralListNode* arguments = text != nullptr ? arguments_of(text, nullptr, false) : nullptr;
    return arguments != nullptr && call_xml_method(self, "closeNode", arguments, nullptr);
}

bool call_open(DalObject* self, Literal* name, Literal* text) {
    LiteralListNode* arguments = arguments_of(name, text, true);
    return arguments != nullptr && call_xml_method(self, "openNode", arguments, nullptr);
}

// One character of the parse: false after a failure.
bool feed(DalObject* self, XmlObjectRecord* rec, UniChar c) {
    const int event = ProcessXMLChar(&rec->tokenizer, c);
    const int action = xml_action(event);
    const int klass = xml_class(event);
    XmlTextBuilder* names = &rec->name_builder;
    XmlTextBuilder* texts = &rec->text_builder;
    const char* method = nullptr;
    Literal* first = nullptr;
    Literal* second = nullptr;
    bool two = true;
    const char* close_after = nullptr;
    bool ok = true;
    // These actions start something new, so leftovers in the builders are dropped.
    if (action >= 1 && action <= 9) {
        builder_clear(names);
        builder_clear(texts);
    } else if (action == kXmlTagName) {
        first = builder_text_or_null(names);
        rec->last_name_type = xml_node_type(first);
        // The name goes to closeNode with its slash, as in "/item"; name_matches skips it. Text
        // collected beside an end tag has no use and is cleared.
        if (rec->last_name_type == kXmlEndTag) {
            method = "closeNode";
            two = false;
            builder_clear(texts);
        } else {
            method = "openNode";
            second = builder_text_or_null(texts);
        }
    } else if (action == kXmlAttribute) {
        first = builder_text_or_null(names);
        const int32_t type = xml_node_type(first);
        // The brackets around an internal subset arrive as attribute names but are no attributes,
        // so they make no call.
        if (type == kXmlOpenBracket || type == kXmlCloseBracket) {
            free_literal(first);
            first = nullptr;
            builder_clear(texts);
        } else {
            method = "addAttribute";
            // An attribute whose value was begun but has no characters still gets its text from
            // the builder, while one without a value gets the no-text literal.
            second = rec->value_started || texts->count > 0 ? builder_literal(texts) : varchar(nullptr);
        }
        // Cleared before this event's characters are added, because they may begin the next value
        // and set it again.
        rec->value_started = 0;
    } else if (action == kXmlText) {
        builder_clear(names);
        // Between two tags with nothing in between there is no text, and so no node.
        if (texts->count > 0) {
            method = "openNode";
            first = varchar(nullptr);
            second = builder_literal(texts);
            // A text node is opened and closed in one go, so it becomes a child of the innermost
            // open node and never collects children itself.
            close_after = "";
        }
    } else if (action == kXmlCdata) {
        builder_clear(names);
        method = "openNode";
        // The field is nonzero when the option is "false": the section then stays a node of its
        // own named "![CDATA[". Otherwise it becomes a nameless text node, which
        // finish_building_node can fold into its parent. Unlike text, an empty section makes a
        // node too.
        first = varchar(rec->consolidate ? "![CDATA[" : nullptr);
        second = builder_literal(texts);
        close_after = rec->consolidate ? "]]" : "";
    } else if (action == kXmlComment) {
        builder_clear(names);
        // Nonzero when DiscardComments is "false"; see apply_option. A discarded comment only has
        // its text cleared.
        if (rec->keep_comments) {
            method = "openNode";
            first = varchar("!--");
            second = builder_literal(texts);
            close_after = "--";
        } else {
            builder_clear(texts);
        }
    }
    // A literal missing although a method was chosen means that memory ran out, so the token
    // cannot be delivered.
    if ((first == nullptr && method != nullptr) || (two && method != nullptr && second == nullptr)) ok = false;
    // The characters of the event.
    if (ok && klass != 0) {
        XmlTextBuilder* to = klass <= kXmlClassAttributeName ? names : texts;
        const XmlParserState& p = rec->tokenizer.parser;
        // One character can release several: the tokenizer holds characters back until it knows
        // what they belong to.
        for (int i = 0; ok && i < p.pending_count; ++i) ok = builder_add(to, p.pending[i]) != 0;
        if (klass == kXmlClassValue) rec->value_started = 1;
    }
    if (!ok) {
        free_literal(first);
        free_literal(second);
        return false;
    }
    if (method != nullptr) {
        LiteralListNode* arguments = arguments_of(first, second, two);
        // Both literals now belong to the argument list, which the call consumes, so the failure
        // path here has nothing left to free.
        if (arguments == nullptr || !call_xml_method(self, method, arguments, nullptr)) return false;
        if (close_after != nullptr && !call_close(self, close_after)) return false;
    } else {
        free_literal(first);
        free_literal(second);
    }
    int type = xml_markup(event);
    // When the event carries no markup type, actions 3 to 7 serve as one. Action 3 gives type 3,
    // and so closeNode("/").
    if (type == 0 && action >= 3 && action <= 7) type = action;
    // Comes after the open above, because one event can both finish a node's name and close that
    // node.
    if (const char* name = continuation(type)) return call_close(self, name);
    return true;
}

int32_t stack_depth(const XmlObjectRecord* rec) {
    int32_t n = 0;
    for (const XmlStackEntry* e = rec->stack; e != nullptr; e = e->next) ++n;
    return n;
}

// Removes children that hold nothing but white space and have no name, attributes or children. A
// single child is left alone, since it may be the whole content of the element. The field
// strip_empty is nonzero when the option is "false".
void delete_empty_children(XmlNodeRecord* node, const XmlObjectRecord* options) {
    if (xml_list_count(node->children) < 2 || options->strip_empty) return;
    // Runs backwards, so a removal does not shift the slots still to visit: of a blank, an element
    // and a blank, slots 2 and 0 go and the element stays.
    for (int32_t i = node->children->count - 1; i >= 0; --i) {
        XmlNodeRecord* child = xml_element_node(node->children->items[i]);
        if (child == nullptr || xml_list_count(child->children) > 0 || xml_list_count(child->attributes) > 0 ||
            (child->name != nullptr && xml_literal_len(child->name) > 0) || !xml_is_space(child))
            continue;
        Literal* removed = xml_list_remove(node->children, i);
        // The link goes first, so a child still held elsewhere does not name a parent that no
        // longer lists it.
        xml_clear_parent(removed);
        remove_xml_node_literal(&removed);
    }
}

bool text_like(const XmlNodeRecord* n) {
    return xml_list_count(n->children) == 0 && xml_list_count(n->attributes) == 0 &&
           (n->name == nullptr || xml_literal_len(n->name) == 0 || n->type == kXmlTextNode);
}

bool has_value(const XmlNodeRecord* n) {
    return n->value != nullptr && !literal_is_null(n->value);
}

// Simplifies a node that has just been closed. Two or more children only lose their blanks; a
// single child may be folded into the node, provided the node has no value of its own that would
// be lost.
void finish_building_node(DalObject* node_object, XmlNodeRecord* node, const XmlObjectRecord* options) {
    const int32_t n = xml_list_count(node->children);
    if (n >= 2) {
        delete_empty_children(node, options);
        return;
    }
    if (n != 1 || has_value(node)) return;
    Literal* only = node->children->items[0];
    XmlNodeRecord* child = xml_element_node(only);
    if (child == nullptr) return;
    // For <a>x</a> the text child's value moves up: "a" ends with the value x and no children.
    // With ConsolidateCDATA at "false" the child stays.
    if (!options->consolidate && text_like(child)) {
        remove_xml_node_literal(&node->value);
        node->value = child->value;
        child->value = nullptr;
        node->is_space = child->is_space;
        node->has_markup = kXmlUnknown;
    } else if ((node->name == nullptr || xml_literal_len(node->name) == 0) && xml_list_count(node->attributes) == 0) {
        // A node without name and attributes adds nothing around its only child, so it takes on
        // that child's identity. Fields are moved and nulled in the child, which keeps its release
        // below from freeing them.
        node->type = child->type;
        remove_xml_node_literal(&node->name);
        node->name = child->name;
        child->name = nullptr;
        remove_xml_node_literal(&node->value);
        node->value = child->value;
        child->value = nullptr;
        node->is_space = child->is_space;
        node->has_markup = child->has_markup;
        node->close_style = child->close_style;
        XmlList* attributes = child->attributes;
        child->attributes = nullptr;
        XmlList* children = child->children;
        child->children = nullptr;
        xml_list_free(&node->attributes);
        node->attributes = attributes;
        // The child leaves the list before the grandchildren come in, so they start at index 0 of
        // a fresh list.
        Literal* removed = xml_list_remove(node->children, 0);
        xml_list_free(&node->children);
        // The grandchildren now hang below this node.
        for (int32_t i = 0; i < xml_list_count(children); ++i) {
            Literal* grandchild = children->items[i];
            // Each insert takes its own count and redirects the parent link, so freeing the
            // detached list afterwards gives back only the old counts.
            xml_insert_child(node_object, i, grandchild);
        }
        xml_list_free(&children);
        xml_clear_parent(removed);
        remove_xml_node_literal(&removed);
        return;
    } else {
        return;
    }
    // Reached from the text case only: the emptied child is detached and released.
    Literal* removed = xml_list_remove(node->children, 0);
    xml_list_free(&node->children);
    xml_clear_parent(removed);
    remove_xml_node_literal(&removed);
}

// These names close whatever is open last, without comparing. A lone "/" is the end of a tag such
// as <a/>, while "/a" names its node and goes through name_matches.
bool closes_innermost(const Literal* name) {
    return name == nullptr || literal_is_null(name) || xml_literal_len(name) == 0 || eq_xml_literal(name, "/") ||
           eq_xml_literal(name, "--") || eq_xml_literal(name, "?") || eq_xml_literal(name, "]") ||
           eq_xml_literal(name, "]]");
}

// Compares character by character, case included: "/item" skips 1, leaving 4 characters that match
// "item" but not "Item".
bool name_matches(const Literal* node_name, const Literal* name) {
    int32_t skip = xml_literal_len(name) > 0 && xml_literal_char(name, 0) == '/' ? 1 : 0;
    const int32_t n = xml_literal_len(name) - skip;
    if (node_name == nullptr || xml_literal_len(node_name) != n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (xml_literal_char(node_name, i) != xml_literal_char(name, i + skip)) return false;
    return true;
}

DalObject* innermost_or(XmlObjectRecord* rec, DalObject* self) {
    return rec->stack != nullptr ? vm::this_object(rec->stack->node) : self;
}

// The innermost node of the stack, taken off it (its reference to the caller).
Literal* pop_node(XmlObjectRecord* rec) {
    // The stack must not be empty; callers check that first.
    XmlStackEntry* entry = rec->stack;
    rec->stack = entry->next;
    Literal* node = entry->node;
    free_memory(entry);
    return node;
}

// Closes the node that the name stands for. It looks for the match from the innermost node
// outwards, settles the nodes left open above it, then hangs the match below its parent. The name
// ">" matches nothing and empties the whole stack.
bool build_xml_node(DalObject* self, XmlObjectRecord* rec, Literal* name) {
    const bool all = eq_xml_literal(name, ">") != 0;
    int32_t match = -1;
    int32_t depth = 0;
    // With c, b and a on the stack, innermost first, "/b" gives match 1, the number of open nodes
    // above b. On an empty stack match stays -1 whatever the name.
    for (XmlStackEntry* e = rec->stack; e != nullptr && match < 0 && !all; e = e->next, ++depth) {
        if (closes_innermost(name)) {
            match = 0;
            break;
        }
        const XmlNodeRecord* node = xml_element_node(e->node);
        if (node != nullptr && name_matches(node->name, name)) match = depth;
    }
    if (match < 0 && !all) {
        // A stray end tag: a node of its own.
        Literal* empty = make_var_literal(kTypeVarchar, "", 0);
        // The name still belongs to the caller, so it is counted while the list is built; freeing
        // a half built list must not take it along.
        vm::count_literal(name);
        LiteralListNode* arguments = empty != nullptr ? arguments_of(name, empty, true) : nullptr;
        vm::uncount_literal(name);
        if (arguments == nullptr) return false;
        Literal* made = nullptr;
        if (!call_xml_method(self, "newNode", arguments, &made)) return false;
        bool ok = true;
        // An overriding newNode may return no object; then nothing is inserted and the parse goes
        // on.
        if (vm::this_object(made) != nullptr) {
            DalObject* parent = innermost_or(rec, self);
            ok = xml_insert_child(parent, xml_list_count(xml_node_record(parent)->children), made) != 0;
        }
        free_literal(made);
        return ok;
    }
    // Nodes above the matching one were left open: each follows in its new parent,
    // its children after it, so the outermost of them and everything inside end up in
    // order in the node below them (the object for ">"), at once.
    const int32_t open_count = all ? stack_depth(rec) : match;
    std::vector<Literal*> left_open;
    // Popping gives the innermost first, and the references move from the stack into the vector.
    for (int32_t i = 0; i < open_count && rec->stack != nullptr; ++i) left_open.push_back(pop_node(rec));
    DalObject* below = innermost_or(rec, self);
    bool ok = true;
    // Goes from the outermost inwards to keep document order. For <a><b>x<c>y</a> the vector is c,
    // b; "a" receives b, then x out of b, then c, then y out of c.
    for (auto it = left_open.rbegin(); it != left_open.rend(); ++it) {
        Literal* node_literal = *it;
        XmlNodeRecord* node = xml_element_node(node_literal);
        if (ok && node != nullptr) {
            XmlNodeRecord* below_rec = xml_node_record(below);
            ok = xml_insert_child(below, xml_list_count(below_rec->children), node_literal) != 0;
            // Marks a node that never met its end tag.
            node->close_style = 1;
            while (ok && xml_list_count(node->children) > 0) {
                // Taken out of the old list before it goes into the new one; the insert takes a
                // count of its own, and the old list's count is released after it.
                Literal* moved = xml_list_remove(node->children, 0);
                ok = xml_insert_child(below, xml_list_count(below_rec->children), moved) != 0;
                remove_xml_node_literal(&moved);
            }
            xml_list_free(&node->children);
        }
        // Outside the test of ok, so the remaining nodes are still released after a failure.
        remove_xml_node_literal(&node_literal);
    }
    if (!ok || all || rec->stack == nullptr) return ok;
    // The matching node goes to the node below it, closed and normalized.
    Literal* node_literal = pop_node(rec);
    // Looked up after the pop, when the top of the stack is the parent.
    DalObject* parent = innermost_or(rec, self);
    XmlNodeRecord* node = xml_element_node(node_literal);
    if (node != nullptr) {
        ok = xml_insert_child(parent, xml_list_count(xml_node_record(parent)->children), node_literal) != 0;
        node->close_style = 0;
        // Has to be settled before finish_building_node, which can empty the child list: <a></a>
        // gets 2 and <a/> gets 0, while <a>x</a> still has its child here and keeps 0.
        if (node->type == kXmlElement && xml_list_count(node->children) == 0)
            node->close_style = eq_xml_literal(name, "/") ? 0 : 2;
        if (ok) finish_building_node(vm::this_object(node_literal), node, rec);
    }
    remove_xml_node_literal(&node_literal);
    return ok;
}

// Brings the object back to an empty root before new input, detaching it from a parent of its own
// as well.
void reset_parse(XmlObjectRecord* rec) {
    XmlNodeRecord* node = &rec->node;
    remove_xml_node_literal(&node->name);
    remove_xml_node_literal(&node->value);
    remove_xml_node_literal(&node->parent);
    xml_list_free(&node->attributes);
    if (node->children != nullptr)
        for (int32_t i = 0; i < node->children->count; ++i) xml_clear_parent(node->children->items[i]);
    xml_list_free(&node->children);
    node->type = kXmlTextNode;
    node->is_space = node->has_markup = kXmlUnknown;
    node->close_style = 0;
    // Must come before the memset, which would overwrite the pointers to what is still held.
    xml_release_parse(rec);
    // Zeroes the record from the tokenizer to its end, so the field order in XmlObjectRecord
    // decides what survives from one parse to the next.
    const size_t from = offsetof(XmlObjectRecord, tokenizer);
    std::memset(reinterpret_cast<uint8_t*>(rec) + from, 0, sizeof(XmlObjectRecord) - from);
    rec->last_name_type = 0;
    rec->name_builder = XmlTextBuilder{};
    rec->text_builder = XmlTextBuilder{};
}

void finish_parse(DalObject* self, XmlObjectRecord* rec) {
    // Text is normally delivered by the markup that follows it; at the end of the input none
    // follows, so the rest is delivered here.
    if (rec->text_builder.count > 0) {
        Literal* name = varchar(nullptr);
        Literal* text = builder_literal(&rec->text_builder);
        if (name == nullptr || text == nullptr) {
            free_literal(name);
            free_literal(text);
            return;
        }
        if (!call_open(self, name, text) || !call_close(self, "")) return;
    }
    // The built-in closeNode empties the stack in one call. An override may take off fewer nodes,
    // so the call is repeated as long as the depth falls: 3, 1, 0 goes on to the end, 3, 3 stops.
    for (int32_t depth = stack_depth(rec); depth > 0;) {
        if (!call_close(self, ">")) return;
        const int32_t now = stack_depth(rec);
        if (now >= depth) break;  // an override that leaves the stack alone
        depth = now;
    }
    // The root is never closed like other nodes, so the blanks between top-level nodes are removed
    // here.
    delete_empty_children(&rec->node, rec);
}

void apply_option(void* context, const char* name, const char* value) {
    auto* rec = static_cast<XmlObjectRecord*>(context);
    // The fields hold the opposite of the option: 1 for "false" and 0 for any other value, so a
    // zeroed record has all three options on. Unknown option names are ignored.
    const uint8_t flag = strcasecmp(value, "false") == 0 ? 1 : 0;
    if (strcasecmp(name, "StripEmptyCDATA") == 0)
        rec->strip_empty = flag;
    else if (strcasecmp(name, "ConsolidateCDATA") == 0)
        rec->consolidate = flag;
    else if (strcasecmp(name, "DiscardComments") == 0)
        rec->keep_comments = flag;
}

}  // namespace

// Without a text argument the options stay as they are. The items are applied one by one, so
// options not named in the text keep their setting.
Literal* XMLObject_setOptions(Literal* instance, LiteralListNode* arguments) {
    XmlObjectRecord* rec = object_of(instance);
    if (rec != nullptr && arguments != nullptr && arguments->literal != nullptr) {
        uint32_t length = 0;
        const char* text = check_string(arguments, &length, 0);
        if (text != nullptr) ReadOptionItems(text, length, apply_option, rec);
    }
    free_literal_list(arguments);
    return nullptr;
}

Literal* XMLObject_getOptions(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    XmlObjectRecord* rec = object_of(instance);
    if (rec == nullptr) return nullptr;
    Literal* out = nullptr;
    // Turns the inverted fields back into option values and stops at the first item that cannot be
    // added; the partial text is then freed.
    const bool ok = add_string_option(&out, "StripEmptyCDATA", rec->strip_empty ? "false" : "true") &&
                    add_string_option(&out, "ConsolidateCDATA", rec->consolidate ? "false" : "true") &&
                    add_string_option(&out, "DiscardComments", rec->keep_comments ? "false" : "true");
    if (!ok) {
        free_literal(out);
        return nullptr;
    }
    return out;
}

Literal* XMLObject_setData(Literal* instance, LiteralListNode* arguments) {
    DalObject* self = vm::this_object(instance);
    XmlObjectRecord* rec = object_of(instance, arguments);
    if (rec == nullptr) return nullptr;
    // A method called by the parse could call setData on the same object, which would reset the
    // stack and input in use.
    if (rec->parsing) {
        free_literal_list(arguments);
        vm::i_error(kBadProtocolState);
        return nullptr;
    }
    // Tested before the reset, so a refused argument leaves the existing tree as it was.
    if (arguments != nullptr && arguments->literal != nullptr && literal_holds_reference(arguments->literal)) {
        free_literal_list(arguments);
        vm::i_error(kIllegalBinaryTypes);
        return nullptr;
    }
    reset_parse(rec);
    const bool ok = take_input(rec, arguments);
    free_literal_list(arguments);
    if (!ok) return nullptr;
    // The methods run by the parse may drop the last outside reference to the object; this one
    // keeps the record alive until the loop is done with it.
    reference_object(self);
    rec->parsing = 1;
    for (;;) {
        const UniChar c = rec->reader(rec);
        // A 0 ends the input, and failed tells a read error apart from that end.
        if (c == 0 || rec->failed) break;
        if (!feed(self, rec, c)) {
            rec->failed = 1;
            break;
        }
    }
    // After a failure the nodes still open are not added to the tree: the release below drops
    // them, while those already closed into the object stay.
    if (!rec->failed) finish_parse(self, rec);
    xml_release_parse(rec);
    rec->parsing = 0;
    rec->failed = 0;
    // Has to be last, as it may free the object and its record.
    dereference_object(self);
    return nullptr;
}

// The instance plays no part: the arguments go to the XMLNode constructor as they came. An
// override can return an instance of another class instead.
Literal* XMLObject_newNode(Literal*, LiteralListNode* arguments) {
    return construct("XMLNode", arguments);
}

Literal* XMLObject_newAttribute(Literal*, LiteralListNode* arguments) {
    return construct("XMLAttribute", arguments);
}

// Creates the node through newNode, so an override decides its class, and pushes it on the stack.
// It is not in the tree yet: closeNode inserts it, when its content is complete.
Literal* XMLObject_openNode(Literal* instance, LiteralListNode* arguments) {
    DalObject* self = vm::this_object(instance);
    XmlObjectRecord* rec = object_of(instance, arguments);
    if (rec == nullptr) return nullptr;
    Literal* made = nullptr;
    if (!call_xml_method(self, "newNode", arguments, &made)) return nullptr;
    // No object, no entry: the stack stays as it was.
    if (vm::this_object(made) == nullptr) {
        free_literal(made);
        return nullptr;
    }
    auto* entry = static_cast<XmlStackEntry*>(calloc_memory(1, sizeof(XmlStackEntry)));
    if (entry == nullptr) {
        free_literal(made);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    // This count belongs to the stack entry; pop_node hands it on, and xml_release_parse gives it
    // back if the node is never closed.
    vm::count_literal(made);
    entry->node = made;
    entry->next = rec->stack;
    rec->stack = entry;
    return nullptr;
}

Literal* XMLObject_addAttribute(Literal* instance, LiteralListNode* arguments) {
    DalObject* self = vm::this_object(instance);
    XmlObjectRecord* rec = object_of(instance, arguments);
    if (rec == nullptr) return nullptr;
    Literal* made = nullptr;
    if (!call_xml_method(self, "newAttribute", arguments, &made)) return nullptr;
    if (vm::this_object(made) != nullptr) {
        // The attribute goes to the node opened last, or to the object itself when none is open.
        DalObject* target = innermost_or(rec, self);
        xml_insert_attribute(target, xml_list_count(xml_node_record(target)->attributes), made);
    }
    free_literal(made);
    return nullptr;
}

Literal* XMLObject_closeNode(Literal* instance, LiteralListNode* arguments) {
    DalObject* self = vm::this_object(instance);
    XmlObjectRecord* rec = object_of(instance);
    if (rec != nullptr) {
        Literal* name = arguments != nullptr ? arguments->literal : nullptr;
        Literal* own = nullptr;
        // A missing argument acts as an empty name and closes the innermost node.
        if (name == nullptr) name = own = varchar(nullptr);
        if (name != nullptr) {
            // For a stray end tag the name is also lent to newNode's arguments; the count keeps it
            // until the work here is done, and the argument list frees it afterwards.
            vm::count_literal(name);
            build_xml_node(self, rec, name);
            vm::uncount_literal(name);
        }
        free_literal(own);
    }
    free_literal_list(arguments);
    return nullptr;
}

}  // namespace qx::syslib
