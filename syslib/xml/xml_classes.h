// The XML classes XMLAttribute, XMLNode and XMLObject: their DAL text, their native
// hooks and methods, and the name tables that bind them (xml_hook, xml_method). Their
// instances are objects of kind kObjectXml holding the records of xml_records.h.
#pragma once

#include "dal/classes/class_record.h"
#include "dal/procedures/shared_procedure.h"

namespace qx::syslib {

// The DAL text of the three classes.
const char* create_system_xml_class();
// The hook ("$XMLNode_sys_init", ...) or method ("XMLNode_getName", ...) of that name,
// or null.
SystemHook xml_hook(const char* name);
NativeFunction xml_method(const char* name);

// Hooks.
int XMLAttribute_sys_init(DalObject* object);
void XMLAttribute_sys_final(DalObject* object);
DalObject* XMLAttribute_sys_clone(DalObject* copy, DalObject* source);
void XMLAttribute_sys_reach(DalObject* object);
void XMLAttribute_sys_fixup(DalObject* object);
int XMLNode_sys_init(DalObject* object);
void XMLNode_sys_final(DalObject* object);
DalObject* XMLNode_sys_clone(DalObject* copy, DalObject* source);
void XMLNode_sys_reach(DalObject* object);
void XMLNode_sys_fixup(DalObject* object);
void XMLNode_sys_deref(DalObject* object);
int XMLObject_sys_init(DalObject* object);
void XMLObject_sys_final(DalObject* object);
DalObject* XMLObject_sys_clone(DalObject* copy, DalObject* source);
void XMLObject_sys_reach(DalObject* object);
void XMLObject_sys_fixup(DalObject* object);

// Methods: (instance, arguments) -> result or null; each owns its arguments.
#define QX_XML_METHOD(name) Literal* name(Literal* instance, LiteralListNode* arguments);
#define QX_XML_METHODS(X)                                                                            \
    X(XMLAttribute_this) X(XMLAttribute_getName) X(XMLAttribute_getValue) X(XMLAttribute_setName)   \
    X(XMLAttribute_setValue) X(XMLAttribute_getData) X(XMLNode_this) X(XMLNode_getName)             \
    X(XMLNode_getValue) X(XMLNode_isSpace) X(XMLNode_hasMarkup) X(XMLNode_getParent)                \
    X(XMLNode_getChildCount) X(XMLNode_getChild) X(XMLNode_getAttributeCount)                       \
    X(XMLNode_getAttribute) X(XMLNode_setName) X(XMLNode_setValue) X(XMLNode_deleteChild)           \
    X(XMLNode_setChild) X(XMLNode_addChild) X(XMLNode_appendChild) X(XMLNode_deleteAttribute)       \
    X(XMLNode_setAttribute) X(XMLNode_addAttribute) X(XMLNode_appendAttribute)                      \
    X(XMLNode_getOpenData1) X(XMLNode_getOpenData2) X(XMLNode_getCloseData) X(XMLNode_getData)      \
    X(XMLObject_setOptions) X(XMLObject_getOptions) X(XMLObject_setData) X(XMLObject_newAttribute)  \
    X(XMLObject_newNode) X(XMLObject_openNode) X(XMLObject_addAttribute) X(XMLObject_closeNode)
QX_XML_METHODS(QX_XML_METHOD)
#undef QX_XML_METHOD

}  // namespace qx::syslib
