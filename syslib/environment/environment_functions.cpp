/*
 * Reads, writes, lists and describes environment items for programs. A file argument is turned
 * into a name, and select_file decides whether it means the program's own settings, the global
 * file or another file that is opened just for the call. get_any_env and put_any_env work through
 * that choice; dal_env_list instead loads a named file as a pushed environment and removes it
 * afterwards. Arguments are copied out before the list is released, with restore_trailing_zeros
 * run first where texts were read from it.
 */
#include "syslib/environment/environment_functions.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "common/settings/env_item_descriptors.h"
#include "common/settings/environment_file.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "syslib/natives/argument_helpers.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

constexpr uint16_t kGetEnvSize = 256;
constexpr uint16_t kListValueSize = 1024;
constexpr size_t kTitleMax = 64;
constexpr int32_t kDefaultKinds = 3;
constexpr char kMask[] = "*****";
constexpr int16_t kCookieSeedItem = 2740;

// This and env_release are handed to InitTempEnv as a pair, so the handle's memory comes from and
// goes back to the same allocator.
void* env_allocate(size_t size) {
    return sql_malloc(size);
}

void env_release(void* memory) {
    sql_free(memory);
}

// The file argument as a NUL-terminated name without leading and trailing blanks
// (free_memory); empty for a missing or NULL one; null after an error.
char* file_name(LiteralListNode* node) {
    if (node == nullptr || (node->literal != nullptr && literal_is_null(node->literal))) {
        // Even the empty name is a separate copy, so callers free the result in one way.
        char* empty = make_c_string("", 0, 1);
        return empty;
    }
    uint32_t length = 0;
    const char* bytes = check_string(node, &length, 1);
    if (bytes == nullptr) return nullptr;
    while (length > 0 && bytes[length - 1] == ' ') --length;
    // Only the trimmed length is copied: three letters and two blanks give a three-letter name. A
    // text of blanks becomes the empty name, which select_file takes as the own file.
    return make_c_string(bytes, length, 1);
}

// An item argument read as SMINT; NULL as 0 unless refused (then -10150). 0 after an error.
bool item_argument(LiteralListNode* node, int16_t* id, bool refuse_null) {
    int32_t value = 0;
    int is_null = 0;
    if (!get_integer_null_parameter(node, &value, &is_null)) return false;
    if (is_null && refuse_null) {
        vm::i_error(kBadParameterType);
        return false;
    }
    *id = static_cast<int16_t>(value);
    return true;
}

enum class EnvFile { Own, Global, Temporary };

EnvFile select_file(const char* name) {
    const char* own = LocalEnvFile();
    // The comparison is exact, including case, so another spelling of the own file's path is
    // handled as a temporary file. Testing the own file first decides the case where both names
    // are equal.
    if (name[0] == '\0' || (own != nullptr && std::strcmp(name, own) == 0)) return EnvFile::Own;
    const char* shared = GlobalEnvFile();
    if (shared != nullptr && std::strcmp(name, shared) == 0) return EnvFile::Global;
    return EnvFile::Temporary;
}

// get_any_env: the item's text of the selected file; the 32-bit result.
Result32 get_any_env(const char* name, int16_t id, char* buffer, uint16_t size) {
    switch (select_file(name)) {
        case EnvFile::Own:
            return read_setting_text(TextItem{id}, buffer, size);
        case EnvFile::Global:
            return IDGetGlobalEnv(id, buffer, size);
        case EnvFile::Temporary:
            break;
    }
    int32_t error = 0;
    EnvironmentHandle* handle = InitTempEnv(name, env_allocate, env_release, &error);
    if (handle == nullptr) return error != 0 ? error : make_result(kOutOfMemory);
    const Result32 r = IDGetTempEnv(&handle, id, buffer, size);
    ExitTempEnv(handle);
    return r;
}

// put_any_env: the text stored as the item of the selected file; the 32-bit result.
Result32 put_any_env(const char* name, int16_t id, const char* text) {
    switch (select_file(name)) {
        case EnvFile::Own:
            return put_setting_text(TextItem{id}, text);
        case EnvFile::Global:
            return IDPutGlobalEnv(id, text);
        case EnvFile::Temporary:
            break;
    }
    int32_t error = 0;
    EnvironmentHandle* handle = InitTempEnv(name, env_allocate, env_release, &error);
    if (handle == nullptr) return error != 0 ? error : make_result(kOutOfMemory);
    const Result32 r = IDPutTempEnv(&handle, id, text);
    // The handle is closed after a failed write too, and the write's own result is what the caller
    // gets.
    ExitTempEnv(handle);
    return r;
}

// The option \sq of a connection-option text with its value masked: the value runs to
// the next single backslash (a doubled one belongs to it).
std::string mask_sq_option(const char* text) {
    std::string out;
    const size_t n = std::strlen(text);
    size_t i = 0;
    while (i < n) {
        // With the text \sqab\\c\xy the result is \sq*****\xy: the doubled backslash and the c
        // belong to the value, and the single backslash ends it.
        if (text[i] == '\\' && i + 2 < n && std::tolower(static_cast<unsigned char>(text[i + 1])) == 's' &&
            std::tolower(static_cast<unsigned char>(text[i + 2])) == 'q') {
            out.append(text + i, 3);
            // The mask has a fixed length, so it does not show how long the value was.
            out += kMask;
            i += 3;
            while (i < n) {
                if (text[i] == '\\') {
                    if (i + 1 < n && text[i + 1] == '\\') {
                        i += 2;
                        continue;
                    }
                    // The ending backslash is not consumed, so the outer loop sees it as the start
                    // of the next option and can mask that one too.
                    break;
                }
                ++i;
            }
            continue;
        }
        out += text[i++];
    }
    return out;
}

void append_number(std::string* out, long number) {
    // 24 characters hold the longest 64-bit number, 20 with its sign, and the terminator.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", number);
    *out += digits;
}

// One listed item: id ";" title ";" value.
void append_item(std::string* out, int16_t id, int kinds, bool own_file) {
    if (!out->empty()) *out += ';';
    append_number(out, id);
    *out += ';';
    char value[kListValueSize];
    // For a named file, IDGetEnv reads the environment that dal_env_list has pushed, so this must
    // run before that is popped.
    const Result32 r = own_file ? read_setting_text(TextItem{id}, value, sizeof value)
                                : IDGetEnv(id, value, sizeof value);
    const bool stored = r == 0;
    const EnvVarDescriptor* info = GetEnvInfo(id, kinds);
    if (info != nullptr && info->title != nullptr)
        *out += info->title;
    else
        append_number(out, id);
    *out += ';';
    // The value falls back in order: the stored text, the descriptor's text default, its number
    // default, then a dash.
    if (stored)
        *out += masked_env_value(id, value);
    else if (info != nullptr && info->text_default != nullptr)
        *out += info->text_default;
    else if (info != nullptr && info->kind == kEnvKindNumber)
        append_number(out, info->number_default);
    else
        *out += '-';
}

// $envlist's optional SMINT argument (NULL and missing: the default); false after an error.
bool optional_smint(LiteralListNode* node, int32_t* value, int32_t fallback) {
    *value = fallback;
    if (node == nullptr) return true;
    int is_null = 0;
    int32_t read = 0;
    if (!get_integer_null_parameter(node, &read, &is_null)) return false;
    // The narrowing keeps 16 bits: 40000 becomes -25536 here, and dal_env_list turns it back into
    // 40000 by its unsigned cast.
    if (!is_null) *value = static_cast<int16_t>(read);
    return true;
}

bool optional_boolean(LiteralListNode* node, bool* value) {
    *value = false;
    if (node == nullptr) return true;
    if (node->literal == nullptr) return false;
    if (literal_is_null(node->literal)) return true;
    // A Boolean is true only for the byte 1; other types are read as an integer, where any nonzero
    // value is true.
    if (!literal_holds_reference(node->literal) && type_code(node->literal->type) == kTypeBoolean) {
        *value = literal_value(node->literal)[0] == 1;
        return true;
    }
    int32_t read = 0;
    if (!get_integer_parameter(node, &read)) return false;
    *value = read != 0;
    return true;
}

size_t list_length(const LiteralListNode* node) {
    size_t n = 0;
    for (; node != nullptr; node = node->next) ++n;
    return n;
}

// The item's descriptor for $envinfo and $envname (refusing a NULL item); false after
// an error, the arguments freed.
bool described_item(LiteralListNode* arguments, const EnvVarDescriptor** info) {
    if (arguments == nullptr || (arguments->next != nullptr && arguments->next->next != nullptr)) {
        wrong_count(arguments);
        return false;
    }
    int16_t id = 0;
    const bool ok = item_argument(arguments, &id, true);
    free_literal_list(arguments);
    // The descriptor may be null although the result is true, so callers test it.
    if (ok) *info = GetEnvInfo(id, 0);
    return ok;
}

}  // namespace

std::string masked_env_value(int16_t id, const char* value) {
    if (id == kCookieSeedItem) return kMask;
    if (id == kItemStoredConnection.id || id == kItemGivenConnection.id) return mask_sq_option(value);
    return value;
}

Literal* dal_get_env(Literal*, LiteralListNode* arguments) {
    if (list_length(arguments) != 2) return wrong_count(arguments);
    char* name = file_name(arguments);
    int16_t id = 0;
    if (name == nullptr || !item_argument(arguments->next, &id, false)) {
        if (name != nullptr) free_memory(name);
        restore_trailing_zeros(arguments);
        free_literal_list(arguments);
        return nullptr;
    }
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    char text[kGetEnvSize];
    text[0] = '\0';
    const Result32 r = get_any_env(name, id, text, sizeof text);
    free_memory(name);
    // A missing item is answered with a NULL VARCHAR rather than an error, so a program can tell
    // it from an item stored as empty text.
    if (result_primary(r) == kEnvNotFound) return new_basic_literal(make_type_word(kTypeVarchar, 0, 0), nullptr);
    if (result_failed(r)) {
        vm::i_sql_error(r, kErrorClassClient);
        return nullptr;
    }
    return make_varchar(text, static_cast<uint32_t>(std::strlen(text)));
}

Literal* dal_put_env(Literal*, LiteralListNode* arguments) {
    if (list_length(arguments) != 3) return wrong_count(arguments);
    char* name = file_name(arguments);
    int16_t id = 0;
    char* value = nullptr;
    if (name != nullptr && item_argument(arguments->next, &id, false)) {
        uint32_t length = 0;
        const char* bytes = check_string(arguments->next->next, &length, 1);
        if (bytes != nullptr) {
            while (length > 0 && bytes[length - 1] == ' ') --length;
            // One byte more than the trimmed text for the terminator: "on" followed by two blanks
            // has length 2 and takes 3 bytes.
            value = static_cast<char*>(alloc_memory(length + 1));
            if (value != nullptr) {
                std::memcpy(value, bytes, length);
                value[length] = '\0';
            } else {
                vm::i_error(kOutOfMemory);
            }
        }
    }
    // Success and failure meet here; the name and the value are separate copies, so the list can
    // go before the write.
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    if (name != nullptr && value != nullptr) {
        const Result32 r = put_any_env(name, id, value);
        if (result_failed(r)) vm::i_sql_error(r, kErrorClassClient);
    }
    if (name != nullptr) free_memory(name);
    if (value != nullptr) free_memory(value);
    return nullptr;
}

Literal* dal_locate_env_files(Literal*, LiteralListNode* arguments) {
    if (list_length(arguments) > 1) return wrong_count(arguments);
    int kind = 0;
    if (arguments != nullptr) {
        char* name = file_name(arguments);
        restore_trailing_zeros(arguments);
        free_literal_list(arguments);
        if (name == nullptr) return nullptr;
        kind = env_file_type(name);
        free_memory(name);
        // 0 means no filter in the loop below, so a name whose kind is 0 must be refused here;
        // otherwise it would list every file.
        if (kind == 0) {
            vm::i_error(kBadParameterType);
            return nullptr;
        }
    }
    // find_env_files is given no size, so the vector must have room for kEnvFilesMax entries
    // beforehand.
    std::vector<EnvFileFound> found(kEnvFilesMax);
    const int count = find_env_files(found.data());
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (kind != 0 && found[i].program_kind != kind) continue;
        if (!list.empty()) list += ';';
        list += found[i].folder;
        list += found[i].name;
    }
    return make_varchar(list.data(), static_cast<uint32_t>(list.size()));
}

Literal* dal_env_info(Literal*, LiteralListNode* arguments) {
    const EnvVarDescriptor* info = nullptr;
    if (!described_item(arguments, &info)) return nullptr;
    std::string text;
    if (info != nullptr) {
        if (info->short_help != nullptr) text += info->short_help;
        // A described item gives at least the semicolon, even with both helps missing; an item
        // without a descriptor gives an empty text.
        text += ';';
        if (info->long_help != nullptr) text += info->long_help;
    }
    return make_varchar(text.data(), static_cast<uint32_t>(text.size()));
}

Literal* dal_env_name(Literal*, LiteralListNode* arguments) {
    const EnvVarDescriptor* info = nullptr;
    if (!described_item(arguments, &info)) return nullptr;
    const char* title = info != nullptr && info->title != nullptr ? info->title : "";
    return make_varchar(title, static_cast<uint32_t>(strnlen(title, kTitleMax)));
}

Literal* dal_env_list(Literal*, LiteralListNode* arguments) {
    if (list_length(arguments) > 5) return wrong_count(arguments);
    LiteralListNode* node = arguments;
    char* name = nullptr;
    if (node != nullptr && node->literal != nullptr && !literal_is_null(node->literal)) {
        name = file_name(node);
        if (name == nullptr) {
            restore_trailing_zeros(arguments);
            free_literal_list(arguments);
            return nullptr;
        }
    }
    // Stepping stops at the end of the list, so missing arguments reach the optional_ readers as
    // null and take their defaults.
    auto next = [&node]() { return node != nullptr ? (node = node->next) : nullptr; };
    int32_t kinds = 0;
    int32_t from = 0;
    int32_t to = 0;
    bool all = false;
    const bool ok = optional_smint(next(), &kinds, kDefaultKinds) && optional_smint(next(), &from, 0) &&
                    optional_smint(next(), &to, -1) && optional_boolean(next(), &all);
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    if (!ok) {
        if (name != nullptr) free_memory(name);
        return nullptr;
    }
    const bool own_file = name == nullptr;
    if (!own_file) {
        Result32 r = PushEnv();
        if (!result_failed(r)) {
            r = InitEnvWithFile(name, 0, nullptr, nullptr);
            // If the file does not load, the push is undone at once, because the cleanup at the
            // end is not reached.
            if (result_failed(r)) PopEnv();
        }
        free_memory(name);
        if (result_failed(r)) {
            vm::i_sql_error(r, kErrorClassClient);
            return nullptr;
        }
    }
    const uint16_t low = static_cast<uint16_t>(from);
    // The default -1 becomes 65535, above the largest id of 32767, so a missing upper bound
    // excludes nothing.
    const uint16_t high = static_cast<uint16_t>(to);
    EnvEnumeration e{};
    e.mask = kinds;
    e.skip_negative = all ? 0 : 1;
    EnumEnvVars(&e);
    std::string list;
    int16_t id = 0;
    while (EnumEnvNext(&e, &id)) {
        if (id < 0 || static_cast<int32_t>(id) < low || static_cast<int32_t>(id) > high) continue;
        append_item(&list, id, kinds, own_file);
    }
    if (!own_file) {
        // The file's environment is closed before the program's own is brought back, the reverse
        // of the setup, and after the last append_item has read from it.
        DeInitEnv();
        PopEnv();
    }
    return make_varchar(list.data(), static_cast<uint32_t>(list.size()));
}

}  // namespace qx::syslib
