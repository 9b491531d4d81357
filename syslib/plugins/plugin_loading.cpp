// Loading and unloading the plug-in libraries, and their sessions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/files/file_api.h"
#include "common/files/file_switch.h"
#include "common/log/protocol_log.h"
#include "common/process/shared_libraries.h"
#include "common/settings/control_files.h"
#include "common/text/case_compare.h"
#include "syslib/plugins/native_plugins.h"
#include "syslib/plugins/plugin_callbacks.h"
#include "syslib/plugins/plugin_crossing.h"
#include "syslib/plugins/plugin_environments.h"
#include "syslib/plugins/plugin_libraries.h"
#include "syslib/plugins/plugin_queue.h"

namespace qx::syslib {

namespace {

// GetNow's static text, copied at once.
struct Now {
    char text[32];
    // Callers pass Now().text straight to LogFormat; the temporary lives until the end of that
    // full expression, so the text stays valid for the call.
    Now() { std::snprintf(text, sizeof text, "%s", GetNow()); }
};

// How many other descriptors a library's file may try when its descriptor's path
// still names a library that could not be unloaded.
constexpr int kDescriptorTries = 8;

// The effective user is compared, so a process running under a changed identity accepts the files
// of the identity it acts with.
bool trusted_owner(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// Rule 1 for a folder or file: null when it may be trusted, else why not.
const char* ownership_refusal(const struct stat& st, const char* owner_text,
                              const char* write_text) {
    if (!trusted_owner(st.st_uid)) return owner_text;
    // Mode 0775 is refused for its group write bit, 0755 passes; only the write bits matter here.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return write_text;
    return nullptr;
}

bool ends_in_so(const char* name) {
    const size_t n = std::strlen(name);
    // A name that is just ".so" is refused because something must stand before the ending. For
    // "libx.so" n is 7 and the comparison starts at offset 4.
    return n > 3 && strcicmp(name + n - 3, ".so") == 0;
}

// The checked file of rule 1: its descriptor, or -1 with the reason.
int open_checked(int folder, const char* name, char* reason, size_t size) {
    // The name is opened relative to the folder's descriptor, so it is looked up in the very
    // folder that was checked. O_NOFOLLOW makes a symbolic link fail with ELOOP, O_NONBLOCK keeps
    // the open from waiting on a FIFO, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            std::snprintf(reason, size, "it is a symbolic link");
        else
            std::snprintf(reason, size, "it cannot be opened: %s", std::strerror(errno));
        return -1;
    }
    struct stat st {};
    const char* refusal = nullptr;
    // Examines the opened descriptor, not the name, so the answers hold for the file that is
    // loaded later even if the name is given to another file meanwhile.
    if (::fstat(fd, &st) != 0) {
        std::snprintf(reason, size, "it cannot be examined: %s", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
    } else {
        refusal = ownership_refusal(st, "it is not owned by the server's user or root",
                                    "it is writable by its group or others");
    }
    if (refusal != nullptr) {
        std::snprintf(reason, size, "%s", refusal);
        ::close(fd);
        return -1;
    }
    // The descriptor now belongs to the caller; the refusals above have closed theirs.
    return fd;
}

// Loads the library of a checked descriptor with immediate binding (rule 2). A
// descriptor whose path names a library still loaded moves to another number.
int16_t open_library(void** handle, int* fd) {
    // The loader gets a path made from the descriptor number. A library that could not be unloaded
    // may still be known by the same path, which is answered with EBUSY.
    int16_t code = quib_open_dll_descriptor(handle, *fd, kDllImmediateBinding);
    for (int i = 0; code == EBUSY && i < kDescriptorTries; ++i) {
        // Duplicating before closing makes sure the number changes: from descriptor 12 the lowest
        // free number from 13 upwards is taken. If that fails, *fd is still open and EBUSY is
        // returned, so the caller has one descriptor to close on every path.
        const int other = ::fcntl(*fd, F_DUPFD_CLOEXEC, *fd + 1);
        if (other < 0) break;
        ::close(*fd);
        *fd = other;
        code = quib_open_dll_descriptor(handle, *fd, kDllImmediateBinding);
    }
    return code;
}

// The loader's last text, naming the file where it names the descriptor's path.
struct LoaderText {
    // Room for the longest path followed by the loader's whole text, since the path may take the
    // place of a shorter descriptor path.
    char text[kMaxPath + kDllErrorMax + 1];
    LoaderText(const char* path, int fd) {
        const char* loader = quib_get_dll_error()->text;
        char descriptor[32];
        const int n = std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", fd);
        // With descriptor 12 and the path /p/a.so, a text starting "/proc/self/fd/12: " comes out
        // as "/p/a.so: " with the rest unchanged. A text that starts otherwise is copied as it is.
        if (n > 0 && std::strncmp(loader, descriptor, static_cast<size_t>(n)) == 0)
            std::snprintf(text, sizeof text, "%s%s", path, loader + n);
        else
            std::snprintf(text, sizeof text, "%s", loader);
    }
};

// A required export, or null after logging it missing.
void* required_export(void* handle, const char* path, int fd, const char* name,
                      const char* export_name) {
    int16_t code = 0;
    // Only logs and returns null; closing the library is left to the caller, which still holds the
    // handle and the descriptor.
    void* address = quib_get_dll_sym(handle, export_name, &code);
    if (address == nullptr)
        LogFormat(kLogWarning, "%s :  \"%s\": Could not load Plugin function \"%s\", error %d: %s\n",
                  Now().text, name, export_name, code, LoaderText(path, fd).text);
    return address;
}

// The library goes first, because the loader knows it by the descriptor's path and the number must
// not be reused while it is loaded.
void close_library(void* handle, int fd) {
    quib_close_dll(handle);
    ::close(fd);
}

// Does nothing for a library without the export or when no record could be made, so callers need
// not test for either. The record is only borrowed and stays the caller's to free.
void call_exit(const PluginLibrary& library, PluginEnvironment* env, int32_t slot) {
    if (library.exit == nullptr || env == nullptr) return;
    objname_cpy(env->library, library.name);
    objname_cpy(env->function, "QXNExit");
    // Without this, enter_plugin could bring back the context in which an earlier call with the
    // same record ended.
    env->last_callback = InterpreterContext{};
    enter_plugin(env);
    library.exit(env_handle(env), slot);
    exit_plugin(env);
}

// Binds an opened library (load_plugins): the interface checked, QXNInit called, the
// record added. Rule 3 on every failure.
void load_plugins(const char* path, const char* name, void* handle, int fd, PluginEnvironment* env,
                  int32_t slot) {
    auto version =
        reinterpret_cast<QXNVersionFunction>(required_export(handle, path, fd, name, "QXNVersion"));
    if (version == nullptr) return close_library(handle, fd);
    // Called on the program's side: the lock stays taken.
    const int32_t found = version(QXN_CLIENT_VERSION, QXN_INTERFACE_VERSION);
    // The version must be equal; a newer interface is refused just like an older one.
    if (found != QXN_INTERFACE_VERSION) {
        LogFormat(kLogWarning, "%s : Incompatable Plugin \"%s\" version %d required %d\n",
                  Now().text, name, found, QXN_INTERFACE_VERSION);
        return close_library(handle, fd);
    }
    // Zeroed, so the library starts with no functions and a null array, which the first addition
    // can reallocate.
    PluginLibrary library{};
    objname_cpy(library.name, name);
    library.handle = handle;
    library.descriptor = fd;
    library.state = 1;
    // All required exports are fetched before QXNInit is called, so a library that lacks one is
    // closed without having been started and needs no QXNExit.
    library.open_session = reinterpret_cast<QXNOpenSessionFunction>(
        required_export(handle, path, fd, name, "QXNOpenSession"));
    if (library.open_session == nullptr) return close_library(handle, fd);
    library.close_session = reinterpret_cast<QXNCloseSessionFunction>(
        required_export(handle, path, fd, name, "QXNCloseSession"));
    if (library.close_session == nullptr) return close_library(handle, fd);
    auto init = reinterpret_cast<QXNInitFunction>(required_export(handle, path, fd, name, "QXNInit"));
    if (init == nullptr) return close_library(handle, fd);

    PluginCallbackTable table = plugin_callback_table();
    objname_cpy(env->library, library.name);
    objname_cpy(env->function, "QXNInit");
    env->last_callback = InterpreterContext{};
    env->raised = 0;  // each library may raise its own
    enter_plugin(env);
    const int16_t result = init(&table, env_handle(env), slot);
    exit_plugin(env);
    // The table is valid during the call only.
    ::explicit_bzero(&table, sizeof table);
    // A library that reports failure is closed without QXNExit and never enters the array.
    if (result != 0) {
        LogFormat(kLogWarning, "%s :  \"%s\": QXNInit() failed, err = %d \n", Now().text, name,
                  result);
        return close_library(handle, fd);
    }
    int16_t code = 0;
    // Optional, so it is looked up directly instead of through required_export: a missing one is
    // not logged and leaves null, which call_exit accepts.
    library.exit = reinterpret_cast<QXNExitFunction>(quib_get_dll_sym(handle, "QXNExit", &code));
    // Added only after QXNInit has succeeded, so name look-ups cannot reach the library while it
    // is starting. From here the array's record holds the handle and the descriptor, and
    // exit_native_plugins closes them.
    code = add_lib_rec(library);
    if (code != kOk) {
        LogFormat(kLogError, "%s :load_plugins(): add_lib_rec() for \"%s\" failed, err = %d \n",
                  Now().text, name, code);
        // QXNInit has already succeeded, so the library gets its QXNExit before it is closed.
        call_exit(library, env, slot);
        close_library(handle, fd);
    }
}

// One entry of the folder: the checks of rule 1, then the library bound.
void load_entry(int folder, const char* folder_refusal, const char* path, const char* name,
                PluginEnvironment* env, int32_t slot) {
    // Passed over without a log line. As find_library compares shortened names, of two files whose
    // names agree that far only the first one scanned is loaded.
    if (std::strcmp(name, kPluginSkippedName) == 0 || find_library(name) != nullptr) return;
    char reason[160];
    int fd = -1;
    // The tests run from name to folder to file, and the file is opened only when the first two
    // pass. Each refusal leaves fd at -1 and fills reason, which the log line below relies on.
    if (!ends_in_so(name)) {
        std::snprintf(reason, sizeof reason, "the name does not end in \".so\"");
    } else if (folder_refusal != nullptr) {
        std::snprintf(reason, sizeof reason, "%s", folder_refusal);
    } else {
        fd = open_checked(folder, name, reason, sizeof reason);
    }
    if (fd < 0) {
        LogFormat(kLogWarning, "%s :load_plugins(): \"%s\" not loaded: %s\n", Now().text, path,
                  reason);
        return;
    }
    void* handle = nullptr;
    // The descriptor is passed by address because it may be moved to another number; the code
    // below must use the new value.
    const int16_t code = open_library(&handle, &fd);
    if (code != 0) {
        LogFormat(kLogTrace, "%s :load_plugins(): quib_open_dll(\"%s\") returned  err = %d: %s\n",
                  Now().text, path, code, LoaderText(path, fd).text);
        ::close(fd);
        return;
    }
    // Takes over the handle and the descriptor: it either stores them in the array or closes them.
    load_plugins(path, name, handle, fd, env, slot);
}

// The folder's own check of rule 1: null when it may be trusted, else why not.
const char* check_folder(int folder) {
    // A folder that cannot be opened is treated as a refusal, not as the end of the scan, so each
    // library file in it is still logged with the reason.
    if (folder < 0) return "the folder cannot be opened";
    struct stat st {};
    if (::fstat(folder, &st) != 0) return "the folder cannot be examined";
    return ownership_refusal(st, "the folder is not owned by the server's user or root",
                             "the folder is writable by its group or others");
}

}  // namespace

// Returns 1 once the folder has been scanned, even if no library was loaded, and 0 when the folder
// is not found, its path is too long, the scan cannot start or no record can be made.
int init_native_plugins(int32_t slot) {
    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    int16_t error = 0;
    const int r = open_control_file(nullptr, kControlPluginFolder, 0, 0, nullptr, nullptr,
                                    found_folder, found_name, nullptr, &error);
    if (r != kControlFound) {
        LogFormat(kLogTrace, "%s :load_plugins(): open_control_file() returned %d, err = %d\n",
                  Now().text, r, error);
        return 0;
    }
    char path[kMaxPath];
    const int folder_length =
        std::snprintf(path, sizeof path, "%s%s/", found_folder, found_name);
    // snprintf returns the length the whole text needs, so a value of at least the buffer size
    // means the path was cut off.
    if (folder_length < 0 || folder_length >= static_cast<int>(sizeof path)) {
        LogFormat(kLogTrace, "%s :load_plugins(): open_control_file() returned %d, err = %d\n",
                  Now().text, r, kPathTooLong);
        return 0;
    }
    DirectoryScan scan;
    const int scanned = quib_scan_dir(path, &scan, 0);
    if (scanned != 0) {
        LogFormat(kLogTrace, "%s :load_plugins(): quib_scan_dir(\"%s\") returned  err = %d\n",
                  Now().text, path, scanned);
        return 0;
    }
    // One record serves all libraries of the scan, so its handle stays the same from one QXNInit
    // to the next and becomes invalid at free_env below.
    PluginEnvironment* env = new_env();
    if (env == nullptr) {
        LogFormat(kLogError, "%s : load_plugins()  new_env() returned NULL, Out Of Memory!\n",
                  Now().text);
        quib_scan_close(&scan);
        return 0;
    }
    env->slot = slot;
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Checked once; the result is applied to each entry in load_entry.
    const char* folder_refusal = check_folder(folder);
    for (;;) {
        char entry[kMaxPath];
        // Refilled in each round, because the scan writes into this buffer.
        std::snprintf(entry, sizeof entry, "%s", path);
        int is_file = 0;
        int code = 0;
        if (quib_scan_next(&scan, &is_file, entry, sizeof entry, &code) != 1) break;
        // An entry that fails is logged and skipped; only a return value other than 1 ends the
        // scan.
        if (code != 0) {
            LogFormat(kLogTrace, "%s :load_plugins(): quib_scan_next(\"%s\") returned  err = %d\n",
                      Now().text, entry, code);
            continue;
        }
        if (!is_file) continue;
        // folder_length is the offset of the bare name: for the folder "/p/x/" it is 5, so
        // "/p/x/a.so" yields "a.so".
        load_entry(folder, folder_refusal, entry, entry + folder_length, env, slot);
    }
    if (folder >= 0) ::close(folder);
    free_env(env);
    quib_scan_close(&scan);
    return 1;
}

// Each library gets its QXNExit in load order and is closed at once. When no record can be made,
// QXNExit is skipped but the library is still closed.
void exit_native_plugins(int32_t slot) {
    for (int32_t i = 0; i < library_count(); ++i) {
        PluginLibrary* library = library_at(i);
        PluginEnvironment* env = new_env();
        if (env != nullptr) env->slot = slot;
        call_exit(*library, env, slot);
        free_env(env);
        library->state = 0;
        close_library(library->handle, library->descriptor);
    }
    // The tables go only after the loop, which reads the library array and takes its records from
    // the environment table.
    free_library_table();
    free_env_table();
    drop_all_plugin_programs();
}

namespace {

// One environment for the event, each library's export called in load order.
template <typename Call>
int for_each_library(int32_t slot, const char* function, Call&& call) {
    PluginEnvironment* env = new_env();
    // Without a record no library is called at all, and the 0 tells the caller so.
    if (env == nullptr) return 0;
    env->slot = slot;
    objname_cpy(env->function, function);
    for (int32_t i = 0; i < library_count(); ++i) {
        const PluginLibrary& library = *library_at(i);
        objname_cpy(env->library, library.name);
        env->last_callback = InterpreterContext{};
        call(library, env);
        // Cleared after the call, so the callback can still log the code while the next library
        // starts from 0.
        env->raised = 0;
    }
    free_env(env);
    return 1;
}

}  // namespace

// A library that answers with an error is logged and the others are still called. The return value
// is 1 all the same; 0 means only that no record could be made.
int open_native_plugin_session(int32_t slot) {
    const int opened = for_each_library(
        slot, "QXNOpenSession", [slot](const PluginLibrary& library, PluginEnvironment* env) {
            enter_plugin(env);
            const int32_t result = library.open_session(env_handle(env), slot);
            exit_plugin(env);
            // Logs both the library's own result and the code it raised through the callback,
            // which is 0 if it raised none.
            if (result != 0)
                LogFormat(kLogError, "%s : %s: QXNOpenSession()  err = %d: (%d)\n", Now().text,
                          library.name, result, env->raised);
        });
    if (opened == 0)
        LogFormat(kLogError, "%s : open_native_plugin_session()  new_env() returned NULL, Out Of Memory!\n",
                  Now().text);
    return opened;
}

// Libraries are told in load order, the same as on opening. The result is ignored: if no record
// can be made, no library hears of the closing.
void close_native_plugin_session(int32_t slot) {
    for_each_library(slot, "QXNCloseSession",
                     [slot](const PluginLibrary& library, PluginEnvironment* env) {
                         enter_plugin(env);
                         library.close_session(env_handle(env), slot);
                         exit_plugin(env);
                     });
}

}  // namespace qx::syslib
