// $create, $delete, $rename, $mkdir, $rmdir, $fileexists, $execfileexists, $filestamp,
// $filemodified, $filecreated, $getcwd.
#include <cstring>

#include "common/files/apple_double.h"
#include "common/files/file_switch.h"
#include "common/files/work_files.h"
#include "common/memory/small_objects.h"
#include "common/settings/control_files.h"
#include "common/text/message_catalogue.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "syslib/files/file_functions.h"
#include "syslib/files/file_support.h"
#include "syslib/natives/argument_helpers.h"
#include "values/literal_algebra.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kTimestamp = 0x800A;
constexpr size_t kCwdSize = 1025;

// The only argument as a path (freed list), or null after the error.
char* only_path(LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) {
        wrong_count(arguments);
        return nullptr;
    }
    // path_argument builds its own string, so the list can be freed before the path is used, and
    // it is freed here even when the argument was rejected. The caller releases the path with
    // free_memory.
    char* path = path_argument(arguments);
    free_literal_list(arguments);
    return path;
}

// A path operation on the only argument; its host error raised with the path.
Literal* path_operation(LiteralListNode* arguments, int (*operation)(const char*)) {
    char* path = only_path(arguments);
    if (path == nullptr) return nullptr;
    const int code = operation(path);
    // The path is the error's item, so it is freed only after the raise. Success and failure both
    // return null; a script tells them apart by the raised error alone.
    if (code != 0) raise_host_error(code, path);
    free_memory(path);
    return nullptr;
}

// A stamp of the path: a zero stamp with an error raises it (-12154 for error 2, else
// -10108, without item) and gives null.
Literal* stamp_of(LiteralListNode* arguments, uint32_t (*stamp)(const char*, int*), bool as_timestamp) {
    char* path = only_path(arguments);
    if (path == nullptr) return nullptr;
    int code = 0;
    const uint32_t seconds = stamp(path, &code);
    // Neither error result below names the path, so it can go as soon as the stamp has been read.
    free_memory(path);
    // Both tests are needed: a stamp of 0 with code still 0 is an ordinary value and goes on to
    // the literal below.
    if (seconds == 0 && code != 0) {
        // The host's own code travels along as the secondary part of the result, under whichever
        // primary code is picked.
        const ResultCode primary = code == kFileNotFound ? kNoSuchFile : kSystemIoError;
        vm::i_sql_error(make_result(primary, static_cast<ResultCode>(code)), kErrorClassClient);
        return nullptr;
    }
    Literal* value = new_int4_literal(static_cast<int32_t>(seconds));
    if (value == nullptr || !as_timestamp) return value;
    return convert_literal(kTimestamp, value);
}

int create_path(const char* path) {
    // An existing file stays as it is.
    if (quib_exists(path)) return 0;
    // The file may come into being between the test above and this call, so kFileExists from the
    // create counts as success too.
    const int code = quib_create(path, 0);
    return code == kFileExists ? 0 : code;
}

// These two do nothing on purpose: dal_exec_file_exists hands them to its work file, so that a
// script that cannot be opened gives false instead of an error.
void silent_error(int32_t) {}
void silent_item_error(int32_t, const char*) {}

}  // namespace

Literal* dal_create_file(Literal*, LiteralListNode* arguments) {
    return path_operation(arguments, create_path);
}

Literal* dal_delete_file(Literal*, LiteralListNode* arguments) {
    uint8_t mode = 0;
    // The mode is optional and only its bit 64 matters here. A mode text "ad" yields 2 + 64 = 66,
    // so the resource fork is deleted as well; without a second argument mode is 0 and the fork is
    // left alone.
    char* path = path_and_mode(arguments, &mode);
    if (path == nullptr) return nullptr;
    const int code = quib_delete(path);
    // Runs whatever the delete above returned; the error raised afterwards is that of the main
    // file.
    if ((mode & 64) != 0) delete_resource_fork(path);
    if (code != 0) raise_host_error(code, path);
    free_memory(path);
    return nullptr;
}

Literal* dal_rename_file(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next == nullptr || arguments->next->next != nullptr)
        return wrong_count(arguments);
    char* old_path = path_argument(arguments);
    // The second argument is looked at only when the first gave a path, so one call raises at most
    // one argument error, and a non-null new_path implies a non-null old_path.
    char* new_path = old_path != nullptr ? path_argument(arguments->next) : nullptr;
    free_literal_list(arguments);
    if (new_path != nullptr) {
        // An existing target is never replaced.
        const int code = quib_exists(new_path) ? kFileExists : quib_rename(old_path, new_path);
        // The item names the path at fault: the target when it already exists, otherwise the
        // source.
        if (code != 0) raise_host_error(code, code == kFileExists ? new_path : old_path);
    }
    free_memory(old_path);
    free_memory(new_path);
    return nullptr;
}

Literal* dal_mkdir(Literal*, LiteralListNode* arguments) {
    return path_operation(arguments, quib_mkdir);
}

Literal* dal_rmdir(Literal*, LiteralListNode* arguments) {
    return path_operation(arguments, quib_rmdir);
}

Literal* dal_file_exists(Literal*, LiteralListNode* arguments) {
    char* path = only_path(arguments);
    if (path == nullptr) return nullptr;
    const int exists = quib_exists(path);
    free_memory(path);
    return new_boolean_literal(exists ? 1 : 0);
}

Literal* dal_exec_file_exists(Literal*, LiteralListNode* arguments) {
    char* name = only_path(arguments);
    if (name == nullptr) return nullptr;
    // Found and opened for reading as EXECUTE FILE opens a script.
    WorkFile* file = wio_new(silent_error, silent_item_error);
    int found = 0;
    if (file != nullptr) {
        // The lookup goes through the control-script open, so true means that the name could be
        // found and opened, which is more than dal_file_exists tests.
        found = wio_open_file(kControlScript, nullptr, name, file, 1, 1);
        // Only a successful open is closed, while the work file itself is deleted in both cases.
        if (found) wio_close_file(file);
        wio_delete(file);
    }
    free_memory(name);
    // The pointer is only compared here, not followed, so testing it after wio_delete is sound.
    // Waiting until now lets one free_memory serve both outcomes.
    if (file == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return new_boolean_literal(found ? 1 : 0);
}

// Gives the stamp as a plain integer; dal_file_mod_time returns the same quib_stamp value
// converted to a timestamp.
Literal* dal_file_stamp(Literal*, LiteralListNode* arguments) {
    return stamp_of(arguments, quib_stamp, false);
}

Literal* dal_file_mod_time(Literal*, LiteralListNode* arguments) {
    return stamp_of(arguments, quib_stamp, true);
}

Literal* dal_file_create_time(Literal*, LiteralListNode* arguments) {
    return stamp_of(arguments, quib_created, true);
}

Literal* dal_getcwd(Literal*, LiteralListNode* arguments) {
    if (arguments != nullptr) return wrong_count(arguments);
    char folder[kCwdSize] = {};
    const int code = quib_cwd(folder, sizeof folder);
    if (code != 0) {
        // There is no path to name here, so the error goes out without an item.
        raise_host_error(code, nullptr);
        return nullptr;
    }
    return make_varchar(folder, static_cast<uint32_t>(strnlen(folder, sizeof folder)));
}

}  // namespace qx::syslib
