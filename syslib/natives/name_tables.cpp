// The rows come with their classes: Object, Class, Array and Executable with the
// object model, Cursor with the cursors, the XML classes and Socket with theirs.
#include "syslib/natives/name_tables.h"

#include <cstring>

namespace qx::syslib {

const NativeNameRow kSystemHookNames[] = {
    {nullptr, nullptr},
};

const NativeNameRow kSystemMethodNames[] = {
    {nullptr, nullptr},
};

NativeFunction find_native_name(const NativeNameRow* rows, const char* name) {
    if (name == nullptr) return nullptr;
    for (const NativeNameRow* row = rows; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->function;
    return nullptr;
}

NativeFunction find_system_function(const char* name) {
    return find_native_name(kSystemHookNames, name);
}

NativeFunction find_system_method(const char* name) {
    return find_native_name(kSystemMethodNames, name);
}

}  // namespace qx::syslib
