/*
 * Runs DAL code from a file. execute_file copies name and location out of their literals and picks
 * the way: a control file placeholder goes to run_control_file, which finds, checks and reads the
 * file whole, and any other name goes to run_script_file, which feeds the lines of a work file one
 * by one. Both collect the text in a Program through send_text and end in compile_and_push. Until
 * push_executable receives the Program, each failure on the way has to free it.
 */
#include "dal/execute/execute_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/files/file_api.h"
#include "common/files/file_switch.h"
#include "common/files/work_files.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/memory/small_objects.h"
#include "common/settings/control_files.h"
#include "common/text/case_compare.h"
#include "dal/compiler/framework.h"
#include "dal/errors/error_control.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_runs.h"
#include "dal/program/program.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

// Longer names are cut to this length; the longest placeholder has 21 characters, so it fits
// whole.
constexpr size_t kNameMax = 31;

struct ControlFile {
    const char* placeholder;
    const char* default_name;
};

// find_control_file recognises the startup entry by comparing its default name with "startup.dal",
// so that name must change in both places.
constexpr ControlFile kControlFiles[] = {
    {"<< Startup File >>", "startup.dal"},
    {"<< Initialize File >>", "initialize.dal"},
    {"<< Connect File >>", "login.dal"},
    {"<< Shutdown File >>", "shutdown.dal"},
};

// A name that starts with "<<" but matches no placeholder gives null and is then treated as an
// ordinary script name.
const ControlFile* control_file(const char* name) {
    if (std::strncmp(name, "<<", 2) != 0) return nullptr;
    for (const ControlFile& file : kControlFiles)
        if (strcicmp(name, file.placeholder) == 0) return &file;
    return nullptr;
}

// The text of a VARCHAR or CHAR literal, cut to `size - 1` bytes.
void literal_text(const Literal* literal, char* out, size_t size, size_t cut) {
    // Set first, so that a null or NULL literal gives an empty string.
    out[0] = '\0';
    if (literal == nullptr || literal_is_null(literal)) return;
    const uint8_t* value = literal_value(literal);
    size_t n = 0;
    const char* text = nullptr;
    if (type_code(literal->type) == kTypeVarchar) {
        n = load_value<uint16_t>(value);
        text = reinterpret_cast<const char*>(value + 2);
    } else {
        n = type_length(literal->type);
        text = reinterpret_cast<const char*>(value);
    }
    // The text ends at the first zero byte, or at the stored length if there is none. The smaller
    // of `cut` and `size - 1` then limits it: a script name of 40 characters keeps 31.
    n = strnlen(text, n);
    if (n > cut) n = cut;
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Rule 1: the path of the control file, or false when there is none to run.
bool find_control_file(const ControlFile& file, char* path, size_t size) {
    char folder[kMaxPath];
    char found[kMaxPath];
    int access = kAccessReadOnly;
    int16_t error = 0;
    FileHandle handle = -1;
    const int result = open_control_file(&handle, kControlScript, 0, kScopeHome, nullptr,
                                         file.placeholder, folder, found, &access, &error);
    // Only the path is wanted here; read_control_file opens the file again and checks the
    // descriptor it reads from.
    if (handle != -1) quib_close(handle);
    // A file that could not be opened still gives its path, so that read_control_file tries it and
    // logs the refusal. A path that does not fit the buffer counts as no file.
    if (result == kControlFound || result == kControlOpenFailed)
        return std::snprintf(path, size, "%s%s", folder, found) < static_cast<int>(size);
    char scripts[kMaxPath];
    if (!setting_text(kItemScriptsFolder, scripts, sizeof scripts)) return false;
    char name[kMaxPath];
    const char* leaf = file.default_name;
    // Only the last part of the configured startup name is used: "/a/b/my.dal" gives "my.dal",
    // still looked up in the scripts folder.
    if (std::strcmp(file.default_name, "startup.dal") == 0 &&
        setting_text(kItemStartupFile, name, sizeof name)) {
        const char* slash = std::strrchr(name, '/');
        leaf = slash != nullptr ? slash + 1 : name;
    }
    const size_t n = std::strlen(scripts);
    const char* joint = n > 0 && scripts[n - 1] == '/' ? "" : "/";
    if (std::snprintf(path, size, "%s%s%s", scripts, joint, leaf) >= static_cast<int>(size))
        return false;
    return quib_exists(path) == 1;
}

// Rule 1: the file's text when it may run (the caller frees it), else null.
char* read_control_file(const char* path, size_t* length) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; links
    // among the folders before it are still followed.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ProtocolFormat(kLogWarning, "Control file %s not run: it cannot be opened (%d)\n", path,
                       errno);
        return nullptr;
    }
    struct stat st {};
    const char* refused = nullptr;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refused = "not a regular file";
    else if (st.st_uid != geteuid() && st.st_uid != 0)
        refused = "owned by another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        refused = "writable by group or others";
    else if (static_cast<uint64_t>(st.st_size) > kMaxControlFileSize)
        refused = "too large";
    if (refused != nullptr) {
        close(fd);
        ProtocolFormat(kLogWarning, "Control file %s not run: %s\n", path, refused);
        return nullptr;
    }
    const auto size = static_cast<size_t>(st.st_size);
    auto* text = static_cast<char*>(alloc_memory(size + 1));
    if (text == nullptr) {
        close(fd);
        i_error(kOutOfMemory);
        return nullptr;
    }
    size_t done = 0;
    // One read may return fewer bytes than asked, and an interrupted one is repeated. The length
    // handed back is what was really read, which can be less than the size fstat gave.
    while (done < size) {
        const ssize_t n = read(fd, text + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    text[done] = '\0';
    *length = done;
    return text;
}

// Rule 3.
int compile_and_push(Program* program, int mode) {
    DalProcess* p = current.process;
    // compile_program leaves its error in the session, where i_raise_error finds it. The program
    // is freed first because the raise may end the process.
    if (!compile_program(p, program, 0)) {
        free_program(program);
        i_raise_error(1);
        return 0;
    }
    // Drops the running statement's embedded values before the new frame goes on top. A process
    // can get here without a frame, hence the test.
    if (p->frame != nullptr) free_stack_frame(0);
    return push_executable(program, mode);
}

int run_control_file(const ControlFile& file, int mode) {
    char path[kMaxPath];
    if (!find_control_file(file, path, sizeof path)) return 0;
    size_t length = 0;
    char* text = read_control_file(path, &length);
    if (text == nullptr) return 0;
    const char* slash = std::strrchr(path, '/');
    Program* program = create_program(slash != nullptr ? slash + 1 : path, -1, 1);
    int16_t code = program != nullptr ? kOk : kOutOfMemory;
    // An empty file sends nothing, but its empty program is still compiled and pushed.
    if (program != nullptr && length > 0)
        code = send_text(current.process, program, text, static_cast<int32_t>(length), 0);
    free_memory(text);
    if (program == nullptr) return 0;
    if (code != kOk) {
        free_program(program);
        i_sql_error(code, kErrorClassClient);
        return 0;
    }
    return compile_and_push(program, mode);
}

// This and the next function drop the int result of the raisers to give wio_new the callbacks it
// expects; errors of the work-file layer reach the process through them.
void raise_file_error(int32_t result) {
    my_sql_error(result);
}

void raise_file_error_with_item(int32_t result, const char* name) {
    my_sql_error_with_item(result, name);
}

int run_script_file(const char* name, const char* location, int mode) {
    WorkFile* file = wio_new(raise_file_error, raise_file_error_with_item);
    if (file == nullptr) return 0;
    // An empty location is passed as null, that is, as not given.
    if (!wio_open_file(kControlScript, location[0] != '\0' ? location : nullptr, name, file, 1, 1)) {
        wio_delete(file);
        return 0;
    }
    Program* program = create_program(wio_file_name(file), -1, 1);
    int16_t code = program != nullptr ? kOk : kOutOfMemory;
    // Stops at the end of the file or at the first line send_text rejects; without a program it
    // does not start. The file is closed and deleted before either failure is looked at.
    while (code == kOk) {
        const char* line = wio_read_line(file);
        if (line == nullptr) break;
        code = send_text(current.process, program, line, -1, 0);
    }
    wio_close_file(file);
    wio_delete(file);
    if (program == nullptr) return 0;
    if (code != kOk) {
        free_program(program);
        i_sql_error(code, kErrorClassClient);
        return 0;
    }
    return compile_and_push(program, mode);
}

}  // namespace

int execute_file(Literal* name, Literal* location, int mode) {
    char text[kNameMax + 1];
    char place[kMaxPath];
    literal_text(name, text, sizeof text, kNameMax);
    literal_text(location, place, sizeof place, sizeof place - 1);
    // Both literals can go now because text and place are copies. A control file ignores the
    // location.
    free_literal(name);
    free_literal(location);
    if (const ControlFile* file = control_file(text)) return run_control_file(*file, mode);
    return run_script_file(text, place, mode);
}

}  // namespace qx::vm
