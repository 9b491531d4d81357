// What the members of the XML classes share (internal to xml/).
#pragma once

#include <cstddef>
#include <functional>

#include "dal/literals/literal_lists.h"
#include "syslib/xml/xml_records.h"

namespace qx::syslib {

// The node record of a method's instance; -12385 raised for anything else.
XmlNodeRecord* xml_node_of(Literal* instance);
// A NULL object literal of the named class.
Literal* xml_null_object(const char* class_name);
// The argument (taken over, converted: xml_text.h) replaces the text in the slot; a
// missing argument is a NULL VARCHAR. 1, or 0 after the error.
int xml_take_text(LiteralListNode* node, Literal** slot);
// Name (with the type) and value of a node; ok is cleared after an error.
void xml_set_node_name(XmlNodeRecord* rec, LiteralListNode* node, int* ok);
void xml_set_node_value(XmlNodeRecord* rec, LiteralListNode* node, int* ok);
// The serializers' encoding argument: the output mode (automatic without one); no_result
// when the argument is no text.
int xml_encoding_mode(LiteralListNode* arguments, char* name, size_t size, bool* no_result);
// Runs the writer into a builder of the argument's mode (the arguments consumed): the
// result literal, or null.
Literal* xml_serialize(LiteralListNode* arguments, int32_t step, const std::function<int(XmlTextBuilder*)>& write);
// Frees what a parse holds (tokenizer table, window, input, builders, node stack).
void xml_release_parse(XmlObjectRecord* rec);

}  // namespace qx::syslib
