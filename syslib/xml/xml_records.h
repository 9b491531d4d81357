// The native records of the XML classes (memory records in the object's payload).
//
// Invariants:
// 1. Every name, value, parent link, list element, stack entry and the input is a
//    counted literal; a list slot may be empty (null).
// 2. An XMLObject's record is its XmlNodeRecord followed by the object part, so every
//    node routine works on an object too.
// 3. A node's answers (isSpace, hasMarkup) are 2 until computed; setValue forgets
//    them.
// 4. No child list ever holds the node itself or one of its ancestors (the tree has
//    no cycle); the serializer and the walks work over explicit stacks.
// 5. While a parse runs inside a DAL method call, `parsing` is set and a second
//    setData on the object is refused.
#pragma once

#include <cstdint>

#include "dal/objects/dal_object.h"
#include "syslib/xml/xml_text.h"
#include "syslib/xml/xml_tokenizer.h"

namespace qx::syslib {

// The object kind of every XML instance; the record's tag tells them apart.
inline constexpr uint8_t kObjectXml = 64;
inline constexpr int32_t kXmlAttributeTag = 1;
inline constexpr int32_t kXmlNodeTag = 2;
inline constexpr int32_t kXmlObjectTag = 3;

inline constexpr int32_t kXmlBlobWindow = 32000;
inline constexpr int8_t kXmlUnknown = 2;

// Node types.
enum XmlNodeType : int32_t {
    kXmlTextNode = 0,
    kXmlCdataNode = 1,
    kXmlElement = 2,
    kXmlEndTag = 3,
    kXmlCommentNode = 4,
    kXmlDeclaration = 5,
    kXmlXmlDeclaration = 6,
    kXmlProcessing = 7,
    kXmlBracketSection = 8,
    kXmlOpenBracket = 9,
    kXmlCloseBracket = 10,
};

struct XmlList {
    int32_t count;
    int32_t capacity;
    Literal** items;
};

struct XmlAttributeRecord {
    int32_t tag;
    Literal* name;
    Literal* value;
    char separator;
};

struct XmlNodeRecord {
    int32_t tag;
    int32_t type;
    Literal* name;
    Literal* value;
    int8_t is_space;    // invariant 3
    int8_t has_markup;
    int8_t close_style;  // 0 "/>", 1 no end tag, 2 explicit end tag
    int32_t guard;       // $XMLNode_sys_deref
    Literal* parent;
    XmlList* attributes;
    XmlList* children;
};

struct XmlStackEntry {
    XmlStackEntry* next;
    Literal* node;
};

struct XmlObjectRecord;
// The next input character, 0 at the end.
using XmlReader = UniChar (*)(XmlObjectRecord* record);

struct XmlObjectRecord {
    XmlNodeRecord node;
    uint8_t strip_empty;    // StripEmptyCDATA "false"
    uint8_t reserved;
    uint8_t consolidate;    // ConsolidateCDATA "false"
    uint8_t keep_comments;  // DiscardComments "false"
    Literal* input;
    XmlReader reader;
    int64_t position;
    int64_t count;
    int64_t length;
    uint8_t* window;
    int64_t window_start;
    int32_t last_name_type;
    XmlTextBuilder name_builder;
    XmlTextBuilder text_builder;
    XmlTokenizer tokenizer;
    XmlStackEntry* stack;
    // Own additions: a value was started for the attribute being read (so that an
    // empty quoted value differs from none); the parse runs (invariant 5); it failed.
    uint8_t value_started;
    uint8_t parsing;
    uint8_t failed;
};

// The records of an object, or null for anything else.
XmlAttributeRecord* xml_attribute_record(const DalObject* object);
XmlNodeRecord* xml_node_record(const DalObject* object);
XmlObjectRecord* xml_object_record(const DalObject* object);

int32_t xml_node_type(const Literal* name);

// List slots: the element at an index, inserting, removing (the removed literal keeps
// its count and goes to the caller).
int xml_list_insert(XmlList** list, int32_t index, Literal* element);
Literal* xml_list_remove(XmlList* list, int32_t index);
void xml_list_free(XmlList** list);
inline int32_t xml_list_count(const XmlList* list) {
    return list != nullptr ? list->count : 0;
}

// Storing elements into a node (both add one reference to the element): a child's
// parent link moves to the node; an attribute's separator follows the node's type.
// 1, or 0 after the error (-10150 for a cycle, nothing changed).
int xml_insert_child(DalObject* node, int32_t index, Literal* child);
int xml_insert_attribute(DalObject* node, int32_t index, Literal* attribute);
// Clears the child's parent link.
void xml_clear_parent(Literal* child);
// The node record of a list element, or null.
XmlNodeRecord* xml_element_node(const Literal* element);

// Serialization (xml_serializer.cpp): parts into the builder; 1, or 0 after the error.
int xml_write_attribute(XmlTextBuilder* out, const XmlAttributeRecord* attribute);
int xml_write_open1(XmlTextBuilder* out, XmlNodeRecord* node);
int xml_write_open2(XmlTextBuilder* out, XmlNodeRecord* node);
int xml_write_close(XmlTextBuilder* out, XmlNodeRecord* node);
int xml_write_node(XmlTextBuilder* out, XmlNodeRecord* node);
int xml_is_space(XmlNodeRecord* node);
int xml_has_markup(XmlNodeRecord* node);

}  // namespace qx::syslib
