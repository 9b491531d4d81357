/*
 * Supplies the DAL declarations of the three XML classes and resolves the native names in them to
 * functions. Each declared member ends in a symbol: those that begin with "$" are found through
 * xml_hook in the hook table, the others through xml_method in the method table. The symbols in
 * the text and the names in the tables must therefore agree letter for letter. All of the data is
 * constant, so the functions can be called in any order.
 */
#include "dal/classes/native_names.h"
#include "syslib/xml/xml_classes.h"

namespace qx::syslib {

namespace {

// The adjacent literals join into one text, with tabs and line ends included. The last word of a
// member's line is its symbol, which carries the class name and so tells members of the same name
// apart: addAttribute is XMLNode_addAttribute with an index and an attribute, but
// XMLObject_addAttribute with a name and a value. XMLObject declares no constructor, and its
// sys_deref is bound to the hook of XMLNode. XMLAttribute has no sys_deref.
constexpr const char kXmlText[] =
    "class XMLAttribute extends Object {\n"
    "\tpublic native void sys_init() $XMLAttribute_sys_init;\n"
    "\tpublic native void sys_reach() $XMLAttribute_sys_reach;\n"
    "\tpublic native void sys_final() $XMLAttribute_sys_final;\n"
    "\tpublic native void sys_clone() $XMLAttribute_sys_clone;\n"
    "\tpublic native void sys_fixup() $XMLAttribute_sys_fixup;\n"
    "\tpublic native XMLAttribute(generic name, generic value) XMLAttribute_this;\n"
    "\tpublic native generic getName() XMLAttribute_getName;\n"
    "\tpublic native generic getValue() XMLAttribute_getValue;\n"
    "\tpublic native void setName(generic name) XMLAttribute_setName;\n"
    "\tpublic native void setValue(generic data) XMLAttribute_setValue;\n"
    "\tpublic native generic getData(varchar encoding) XMLAttribute_getData;\n"
    "}\n"
    "class XMLNode extends Object {\n"
    "\tpublic native void sys_init() $XMLNode_sys_init;\n"
    "\tpublic native void sys_reach() $XMLNode_sys_reach;\n"
    "\tpublic native void sys_final() $XMLNode_sys_final;\n"
    "\tpublic native void sys_clone() $XMLNode_sys_clone;\n"
    "\tpublic native void sys_fixup() $XMLNode_sys_fixup;\n"
    "\tpublic native void sys_deref() $XMLNode_sys_deref;\n"
    "\tpublic native XMLNode(generic name, generic value) XMLNode_this;\n"
    "\tpublic native generic getName() XMLNode_getName;\n"
    "\tpublic native generic getValue() XMLNode_getValue;\n"
    "\tpublic native boolean isSpace() XMLNode_isSpace;\n"
    "\tpublic native boolean hasMarkup() XMLNode_hasMarkup;\n"
    "\tpublic native XMLNode getParent() XMLNode_getParent;\n"
    "\tpublic native integer getChildCount() XMLNode_getChildCount;\n"
    "\tpublic native XMLNode getChild(integer index) XMLNode_getChild;\n"
    "\tpublic native integer getAttributeCount() XMLNode_getAttributeCount;\n"
    "\tpublic native XMLAttribute getAttribute(integer index) XMLNode_getAttribute;\n"
    "\tpublic native void setName(generic name) XMLNode_setName;\n"
    "\tpublic native void setValue(generic value) XMLNode_setValue;\n"
    "\tpublic native XMLNode deleteChild(integer index) XMLNode_deleteChild;\n"
    "\tpublic native void setChild(integer index, XMLNode n) XMLNode_setChild;\n"
    "\tpublic native void addChild(integer index, XMLNode n) XMLNode_addChild;\n"
    "\tpublic native void appendChild(XMLNode n) XMLNode_appendChild;\n"
    "\tpublic native XMLAttribute deleteAttribute(integer index) XMLNode_deleteAttribute;\n"
    "\tpublic native void setAttribute(integer index, XMLAttribute a) XMLNode_setAttribute;\n"
    "\tpublic native void addAttribute(integer index, XMLAttribute a) XMLNode_addAttribute;\n"
    "\tpublic native void appendAttribute(XMLAttribute a) XMLNode_appendAttribute;\n"
    "\tpublic native generic getOpenData1(varchar encoding) XMLNode_getOpenData1;\n"
    "\tpublic native generic getOpenData2(varchar encoding) XMLNode_getOpenData2;\n"
    "\tpublic native generic getCloseData(varchar encoding) XMLNode_getCloseData;\n"
    "\tpublic native generic getData(varchar encoding) XMLNode_getData;\n"
    "}\n"
    "class XMLObject extends XMLNode {\n"
    "\tpublic native void sys_init() $XMLObject_sys_init;\n"
    "\tpublic native void sys_reach() $XMLObject_sys_reach;\n"
    "\tpublic native void sys_final() $XMLObject_sys_final;\n"
    "\tpublic native void sys_clone() $XMLObject_sys_clone;\n"
    "\tpublic native void sys_fixup() $XMLObject_sys_fixup;\n"
    "\tpublic native void sys_deref() $XMLNode_sys_deref;\n"
    "\tpublic native void setOptions(varchar data) XMLObject_setOptions;\n"
    "\tpublic native varchar getOptions() XMLObject_getOptions;\n"
    "\tpublic native void setData(generic data) XMLObject_setData;\n"
    "\tpublic native XMLAttribute newAttribute(generic name, generic value) XMLObject_newAttribute;\n"
    "\tpublic native XMLNode newNode(generic name, generic value) XMLObject_newNode;\n"
    "\tpublic native void openNode(generic name, generic value) XMLObject_openNode;\n"
    "\tpublic native void addAttribute(generic name, generic value) XMLObject_addAttribute;\n"
    "\tpublic native void closeNode(generic name) XMLObject_closeNode;\n"
    "}\n";

// The hooks differ in signature: some return int, some nothing, and the clone hooks take two
// objects and return one. The cast gives them one type for the table. Whoever calls a hook must
// cast it back to its real signature first, since a call through another function type is
// undefined.
template <class F>
SystemHook hook(F function) {
    return reinterpret_cast<SystemHook>(function);
}

// The row of nulls closes the table, so new hooks go above it. There is no row for a sys_deref of
// XMLObject because the text names XMLNode's.
const HookNameRow kXmlHooks[] = {
    {"$XMLAttribute_sys_init", hook(XMLAttribute_sys_init)},
    {"$XMLAttribute_sys_reach", hook(XMLAttribute_sys_reach)},
    {"$XMLAttribute_sys_final", hook(XMLAttribute_sys_final)},
    {"$XMLAttribute_sys_clone", hook(XMLAttribute_sys_clone)},
    {"$XMLAttribute_sys_fixup", hook(XMLAttribute_sys_fixup)},
    {"$XMLNode_sys_init", hook(XMLNode_sys_init)},
    {"$XMLNode_sys_reach", hook(XMLNode_sys_reach)},
    {"$XMLNode_sys_final", hook(XMLNode_sys_final)},
    {"$XMLNode_sys_clone", hook(XMLNode_sys_clone)},
    {"$XMLNode_sys_fixup", hook(XMLNode_sys_fixup)},
    {"$XMLNode_sys_deref", hook(XMLNode_sys_deref)},
    {"$XMLObject_sys_init", hook(XMLObject_sys_init)},
    {"$XMLObject_sys_reach", hook(XMLObject_sys_reach)},
    {"$XMLObject_sys_final", hook(XMLObject_sys_final)},
    {"$XMLObject_sys_clone", hook(XMLObject_sys_clone)},
    {"$XMLObject_sys_fixup", hook(XMLObject_sys_fixup)},
    {nullptr, nullptr},
};

// The name is used once as text and once as a function, so the two cannot drift apart:
// XMLNode_getName becomes {"XMLNode_getName", XMLNode_getName}. The comma at the end lets the
// closing row of nulls follow the last method.
#define QX_XML_ROW(name) {#name, name},
// The rows come from the same list that declares the functions in the header. A method added there
// is declared and entered here together, but it still needs its line in kXmlText to be a member of
// the class.
const NativeNameRow kXmlMethods[] = {QX_XML_METHODS(QX_XML_ROW){nullptr, nullptr}};
#undef QX_XML_ROW

}  // namespace

// The text has static storage: the caller neither frees nor changes it.
const char* create_system_xml_class() {
    return kXmlText;
}

// The name is given with its "$", as it stands in the table.
SystemHook xml_hook(const char* name) {
    return find_hook_name(kXmlHooks, name);
}

// The name carries the class prefix and no "$": "XMLNode_getName" is in the table, "getName" is
// not.
NativeFunction xml_method(const char* name) {
    return find_native_name(kXmlMethods, name);
}

}  // namespace qx::syslib
