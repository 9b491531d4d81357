#include "common/settings/control_files.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/base/app_type.h"
#include "common/text/case_compare.h"
#include "common/files/directory_paths.h"
#include "common/settings/environment_file.h"
#include "common/files/file_switch.h"
#include "common/settings/install_home.h"
#include "common/base/result_code.h"
#include "common/text/strings.h"

namespace qx {
namespace {

constexpr const char* kSetupQ = "quarlinde.setup";
constexpr const char* kSetupDb = "db/setup";
constexpr const char* kSetup = "setup";

char search_root[kMaxPath];

struct Search {
    int result = kControlNotFound;
    int access = kAccessFallback;
    bool folder_mode = false;
    FileHandle handle = -1;
    int16_t error = 0;
    char path[kMaxPath] = {};
};

// What one request looks for: the names of its kind, decided before the probes.
struct Request {
    int kind = 0;
    int scope = 0;
    const char* folder = nullptr;  // caller's folder (or the split-off part of the name)
    const char* given = nullptr;   // caller's name g
    const char* name = nullptr;    // name n used by the probes
    bool name_given = false;
    bool protocol_fallback = false;       // kind 5 without a date
    const char* items_folder = nullptr;   // item 155 (kinds 2, 8, 11)
    const char* trace_folder = nullptr;   // folder part of item 156 (kind 7)
    const char* trace_name = nullptr;     // t (kind 7)
    const char* trace_default = nullptr;  // a (kind 7)
};

bool program_is_admin() {
    return sql_what_am_i == 5 || sql_what_am_i == 10;
}

const char* environment_name() {
    switch (sql_what_am_i) {
        case 1:
        case 2:
        case 5:
            return "qxds.env";
        case 3:
        case 10:
        case 11:
            return "qxas.env";
        case 4:
            return "odbcgw.env";
        case 7:
            return "qxos.env";
        case 13:
            return "qxcm.env";
        default:
            return "qxvm.env";
    }
}

const char* log_name() {
    switch (sql_what_am_i) {
        case 1:
        case 2:
            return "qxds.log";
        case 5:
            return "admin.log";
        case 3:
        case 10:
        case 11:
            return "qxas.log";
        case 4:
            return "odbcgw.log";
        case 7:
            return "qxos.log";
        case 13:
            return "qxcm.log";
        default:
            return "qxvm.log";
    }
}

// Program kinds that keep their files in the local places by default.
bool program_is_local() {
    switch (sql_what_am_i) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 7:
        case 10:
        case 11:
        case 13:
            return true;
        default:
            return false;
    }
}

// An item of the local environment; false when unset or no environment is set.
bool read_item(int16_t id, char* buffer, uint16_t size) {
    return IDGetEnv(id, buffer, size) == 0 && buffer[0] != '\0';
}

const char* file_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Copies the folder part of `path` (up to and including its last '/').
void folder_part(char* out, size_t size, const char* path) {
    size_t n = static_cast<size_t>(file_part(path) - path);
    if (n >= size) n = size - 1;
    std::memcpy(out, path, n);
    out[n] = '\0';
}

void date_suffix(char* out, size_t size, int32_t number) {
    time_t when = static_cast<time_t>(number);
    struct tm local {};
    localtime_r(&when, &local);
    std::snprintf(out, size, "-%02d%02d%02d", local.tm_mday, local.tm_mon + 1, local.tm_year % 100);
}

// "A0000000.tmp" with characters 1 to 7 the number in base 32.
void temporary_name(char* out, int32_t number) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::memcpy(out, "A0000000.tmp", 13);
    for (int i = 7; i >= 1; --i) {
        out[i] = digits[number & 31];
        number >>= 5;
    }
}

// Joins the parts with '/' where the text so far does not end in one. False when the
// result does not fit.
bool join(char* out, const char* a, const char* b, const char* c, const char* d) {
    size_t len = 0;
    out[0] = '\0';
    for (const char* part : {a, b, c, d}) {
        if (part == nullptr || part[0] == '\0') continue;
        size_t n = std::strlen(part);
        bool slash = len > 0 && out[len - 1] != '/';
        if (len + (slash ? 1 : 0) + n >= kMaxPath) return false;
        if (slash) out[len++] = '/';
        std::memcpy(out + len, part, n + 1);
        len += n;
    }
    return true;
}

void open_found(Search& s) {
    const bool resource = (s.access & kAccessResource) != 0;
    auto open = [&](bool write) {
        if (write) {
            return resource ? quib_open_resource_rw(&s.handle, s.path)
                            : quib_open_rw(&s.handle, s.path);
        }
        return resource ? quib_open_resource_ro(&s.handle, s.path)
                        : quib_open_ro(&s.handle, s.path);
    };
    const int keep = s.access & kAccessResource;
    int code;
    switch (s.access & 3) {
        case kAccessReadOnly:
            code = open(false);
            break;
        case kAccessReadWrite:
            code = open(true);
            break;
        default:
            if (quib_readonly(s.path) == 1) {
                s.access = kAccessReadOnly | keep;
                code = open(false);
            } else {
                code = open(true);
                if (code == kFileReadOnly) {
                    s.access = kAccessReadOnly | keep;
                    code = open(false);
                } else {
                    s.access = kAccessReadWrite | keep;
                }
            }
            break;
    }
    if (code != 0) s.handle = -1;
    s.result = code == 0 ? kControlFound : kControlOpenFailed;
    s.error = static_cast<int16_t>(code);
}

// One place: true when it ends the search (a hit of any kind).
bool probe(Search& s, const char* folder, const char* sub1, const char* sub2, const char* name) {
    if (name == nullptr) return false;  // an absent name finds nothing
    if (!join(s.path, folder, sub1, sub2, name) || s.path[0] == '\0' || !quib_exists(s.path)) {
        s.result = kControlNotFound;
        return false;
    }
    int code = 0;
    const bool is_folder = quib_is_path(s.path, &code) == 1;
    if (s.folder_mode || is_folder) {
        s.result = s.folder_mode && is_folder ? kControlFound : kControlNotFound;
        return true;
    }
    open_found(s);
    return true;
}

// The probes of one search from start folder D; `home_allowed` is false while searching
// under the search root.
int search(const Request& r, Search& s, const char* D, bool home_allowed) {
    const bool local = r.scope == 0 || r.scope == kScopeLocal;
    const bool home = (r.scope == 0 || r.scope == kScopeHome) && home_allowed;
    const char* n = r.name;
    char H[kMaxPath];
#define PROBE(a, b, c, d) \
    if (probe(s, a, b, c, d)) return s.result
// The three setup folders of a place, in their search order.
#define PROBE_SETUPS(base, name)          \
    PROBE(base, kSetupQ, nullptr, name);  \
    PROBE(base, kSetupDb, nullptr, name); \
    PROBE(base, kSetup, nullptr, name)
#define GET_HOME()                                \
    do {                                          \
        int code = load_gcd(H, sizeof H);         \
        if (code != 0) {                          \
            s.error = static_cast<int16_t>(code); \
            return s.result = kControlNoPlace;    \
        }                                         \
    } while (0)

    s.result = kControlNotFound;
    switch (r.kind) {
        case kControlNamedFile:
            if (local) PROBE(r.folder, nullptr, nullptr, n);
            break;
        case kControlEnvironment:
        case kControlNamedEnvironment:
        case kControlInstallScript:
        case kControlHitTrace:
        case kControlLog:
            if (r.folder != nullptr &&
                (r.kind == kControlEnvironment || r.kind == kControlNamedEnvironment)) {
                PROBE(r.folder, nullptr, nullptr, r.given);
            }
            if (local) {
                PROBE(D, nullptr, nullptr, n);
                PROBE_SETUPS(D, n);
                if (r.protocol_fallback) PROBE(D, nullptr, nullptr, "Protocol.log");
            }
            if (home) {
                GET_HOME();
                PROBE(H, nullptr, nullptr, n);
                PROBE_SETUPS(H, n);
                if (r.protocol_fallback) PROBE(H, nullptr, nullptr, "Protocol.log");
            }
            break;
        case kControlScript:
        case kControlStartupScript:
        case kControlInitializeScript:
        case kControlShutdownScript:
        case kControlLoginScript:
            if (r.kind == kControlScript) PROBE(r.folder, nullptr, nullptr, n);
            if (local) {
                if (program_is_admin()) PROBE(D, "adm/scripts", nullptr, n);
                PROBE(D, nullptr, nullptr, n);
                if (r.items_folder != nullptr) PROBE(r.items_folder, nullptr, nullptr, n);
                PROBE(D, kSetupQ, nullptr, n);
                PROBE(D, kSetupQ, "scripts", n);
                PROBE(D, kSetupDb, nullptr, n);
                PROBE(D, kSetup, nullptr, n);
                PROBE(D, kSetupDb, "scripts", n);
                PROBE(D, kSetup, "scripts", n);
            }
            if (home) {
                GET_HOME();
                PROBE(H, kSetupQ, nullptr, n);
                PROBE(H, kSetupQ, "scripts", n);
                PROBE(H, kSetupDb, nullptr, n);
                PROBE(H, kSetup, nullptr, n);
                PROBE(H, kSetupDb, "scripts", n);
                PROBE(H, kSetup, "scripts", n);
            }
            break;
        case kControlConnections:
            if (program_is_admin()) PROBE("./", "adm/setup", nullptr, n);
            if (local) {
                PROBE(D, nullptr, nullptr, n);
                PROBE_SETUPS(D, n);
                if (!r.name_given) PROBE(D, nullptr, nullptr, "hosts.cl1");
            }
            if (home) {
                GET_HOME();
                PROBE(H, nullptr, nullptr, n);
                PROBE_SETUPS(H, n);
                if (!r.name_given) {
                    PROBE(H, nullptr, nullptr, "DAL Preferences");
                    PROBE(H, nullptr, nullptr, "hosts.cl1");
                }
            }
            break;
        case kControlBinaryFile:
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 0 ? !local : !home) continue;
                if (pass == 1) GET_HOME();
                const char* base = pass == 0 ? D : H;
                PROBE(base, nullptr, nullptr, n);
                PROBE(base, kSetupQ, nullptr, n);
                PROBE(base, kSetupQ, "binary", n);
                PROBE(base, kSetupDb, nullptr, n);
                PROBE(base, kSetup, nullptr, n);
                PROBE(base, kSetupDb, "binary", n);
                PROBE(base, kSetup, "binary", n);
            }
            break;
        case kControlApiLog:
            PROBE(r.folder, nullptr, nullptr, r.given);
            if (r.trace_name != nullptr) {
                PROBE(r.trace_folder, nullptr, nullptr, r.trace_name);
                PROBE(r.trace_folder, nullptr, nullptr, r.trace_default);
            }
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 0 ? !local : !home) continue;
                if (pass == 1) GET_HOME();
                const char* base = pass == 0 ? D : H;
                for (const char* t : {r.trace_name, r.trace_default}) {
                    PROBE(base, nullptr, nullptr, t);
                    PROBE_SETUPS(base, t);
                }
            }
            break;
        case kControlProtLog:
            if (local) {
                PROBE_SETUPS(D, n);
            }
            if (home) {
                GET_HOME();
                PROBE_SETUPS(H, n);
            }
            break;
        case kControlScriptsFolder:
            if (r.items_folder != nullptr) PROBE(nullptr, nullptr, nullptr, r.items_folder);
            if (local) {
                PROBE_SETUPS(D, "scripts");
            }
            if (home) {
                GET_HOME();
                PROBE_SETUPS(H, "scripts");
            }
            break;
        case kControlBinaryFolder:
            if (local) {
                if (r.name_given) {
                    PROBE(D, kSetupQ, nullptr, r.given);
                } else {
                    PROBE_SETUPS(D, "binary");
                }
            }
            if (home) {
                GET_HOME();
                if (r.name_given) {
                    PROBE(H, kSetupQ, nullptr, r.given);
                } else {
                    PROBE_SETUPS(H, "binary");
                }
            }
            break;
        case kControlPluginFolder:
        case kControlUnicodeFolder: {
            const char* f = r.kind == kControlPluginFolder ? "plugins" : "unicode";
            if (local) {
                PROBE_SETUPS(D, f);
                PROBE(D, nullptr, nullptr, f);
            }
            if (home) {
                GET_HOME();
                PROBE_SETUPS(H, f);
            }
            break;
        }
        default:  // 9 and anything unknown: nothing is probed
            break;
    }
#undef PROBE_SETUPS
#undef PROBE
#undef GET_HOME
    return s.result;
}

bool is_folder_kind(int kind) {
    return kind == kControlScriptsFolder || kind == kControlBinaryFolder ||
           kind == kControlPluginFolder || kind == kControlUnicodeFolder;
}

// Splits a found path into its folder (with the last '/') and the rest.
void report(const char* path, char* found_folder, char* found_name) {
    const char* name = file_part(path);
    if (found_folder != nullptr) folder_part(found_folder, kMaxPath, path);
    if (found_name != nullptr) max_strcpy(kMaxPath, found_name, name);
}

// Storage behind a Request's texts.
struct RequestTexts {
    char folder[kMaxPath];
    char given[kMaxPath];
    char name[kMaxPath];
    char items_folder[kMaxPath];
    char trace_item[kMaxPath];
    char trace_folder[kMaxPath];
    char trace_name[kMaxPath];
    char trace_default[64];
};

// Decides the names of a search (kind, names by program kind, placeholders, items).
void prepare(Request& r, RequestTexts& t, int kind, int32_t number, int scope, const char* folder,
             const char* name) {
    r.kind = kind;
    r.scope = scope;
    r.folder = folder;
    r.given = name != nullptr && name[0] != '\0' ? name : nullptr;
    // A name with a '/' and no folder is searched as folder and name (on copies).
    if (r.given != nullptr && folder == nullptr && std::strchr(r.given, '/') != nullptr) {
        folder_part(t.folder, sizeof t.folder, r.given);
        max_strcpy(sizeof t.given, t.given, file_part(r.given));
        r.folder = t.folder;
        r.given = t.given;
    }
    r.name_given = r.given != nullptr;
    if (kind == kControlScript && r.given != nullptr) {
        if (std::strcmp(r.given, "<< Startup File >>") == 0) r.kind = kControlStartupScript;
        if (std::strcmp(r.given, "<< Initialize File >>") == 0) r.kind = kControlInitializeScript;
        if (std::strcmp(r.given, "<< Connect File >>") == 0) r.kind = kControlLoginScript;
        if (std::strcmp(r.given, "<< Shutdown File >>") == 0) r.kind = kControlShutdownScript;
    }
    const bool via_script = r.kind != kind;
    r.name = r.given;
    switch (r.kind) {
        case kControlEnvironment:
            r.name = environment_name();
            break;
        case kControlScript:
            if (read_item(155, t.items_folder, sizeof t.items_folder))
                r.items_folder = t.items_folder;
            break;
        case kControlStartupScript: {
            char item[kMaxPath];
            if (read_item(153, item, sizeof item)) {
                max_strcpy(sizeof t.name, t.name, file_part(item));
                r.name = t.name;
            } else {
                r.name = program_is_admin() ? "iadmin.dal" : "startup.dal";
            }
            if (read_item(155, t.items_folder, sizeof t.items_folder))
                r.items_folder = t.items_folder;
            break;
        }
        case kControlInitializeScript:
        case kControlShutdownScript:
        case kControlLoginScript:
            r.name = !via_script                          ? nullptr
                     : r.kind == kControlInitializeScript ? "initialize.dal"
                     : r.kind == kControlShutdownScript   ? "shutdown.dal"
                                                          : "login.dal";
            if (r.name && read_item(155, t.items_folder, sizeof t.items_folder)) {
                r.items_folder = t.items_folder;
            }
            break;
        case kControlConnections:
            if (r.name == nullptr) r.name = "connect.def";
            break;
        case kControlInstallScript:
            r.name = "install.dal";
            break;
        case kControlLog:
            if (r.name == nullptr || strcicmp(r.name, "<< Default Log >>") == 0) {
                if (number != 0) {
                    char suffix[32];
                    date_suffix(suffix, sizeof suffix, number);
                    std::snprintf(t.name, sizeof t.name, "%s%s", log_name(), suffix);
                    r.name = t.name;
                } else {
                    r.name = log_name();
                    r.protocol_fallback = true;
                }
            }
            break;
        case kControlBinaryFile:
            if (r.name == nullptr) {
                temporary_name(t.name, number);
                r.name = t.name;
            }
            break;
        case kControlApiLog:
            if (read_item(156, t.trace_item, sizeof t.trace_item)) {
                folder_part(t.trace_folder, sizeof t.trace_folder, t.trace_item);
                // A name that does not fit is not probed.
                if (std::snprintf(t.trace_name, sizeof t.trace_name, "%s.%d",
                                  file_part(t.trace_item),
                                  number) < static_cast<int>(sizeof t.trace_name)) {
                    r.trace_folder = t.trace_folder;
                    r.trace_name = t.trace_name;
                }
            }
            std::snprintf(t.trace_default, sizeof t.trace_default, "apilog.%d", number);
            r.trace_default = t.trace_default;
            break;
        case kControlProtLog:
            r.name = "prot.log";
            break;
        case kControlScriptsFolder:
            if (read_item(155, t.items_folder, sizeof t.items_folder))
                r.items_folder = t.items_folder;
            break;
        case kControlHitTrace:
            if (r.name == nullptr) r.name = "hittrace.xml";
            break;
        default:
            break;
    }
}

}  // namespace

int open_control_file(FileHandle* handle, int kind, int32_t number, int scope, const char* folder,
                      const char* name, char* found_folder, char* found_name, int* access,
                      int16_t* error) {
    if (handle != nullptr) *handle = -1;
    Request r;
    RequestTexts texts;
    prepare(r, texts, kind, number, scope == kScopeLocal || scope == kScopeHome ? scope : 0, folder,
            name);
    Search s;
    s.access = access != nullptr ? *access : kAccessFallback;
    s.folder_mode = is_folder_kind(r.kind);
    int result = kControlNotFound;
    if (search_root[0] != '\0') {
        char root[kMaxPath];
        size_t n = std::strlen(search_root);
        if (n + 1 < sizeof root) {
            std::memcpy(root, search_root, n + 1);
            if (n == 0 || root[n - 1] != '/') std::memcpy(root + n, "/", 2);
            result = search(r, s, root, false);
        }
    }
    if (result == kControlNotFound) result = search(r, s, "./", true);
    if (access != nullptr) *access = s.access;
    if (error != nullptr) *error = result == kControlFound ? 0 : s.error;
    if (result == kControlFound || result == kControlOpenFailed) {
        report(s.path, found_folder, found_name);
    }
    if (s.handle != -1) {
        if (handle != nullptr) {
            *handle = s.handle;
        } else {
            quib_close(s.handle);
        }
    }
    return result;
}

namespace {

// Creates the folder when it is missing; false with the code in `error`.
bool make_folder(const char* folder, int16_t* error) {
    if (folder[0] == '\0') return true;
    int code = gen_path(folder);
    if (code != 0) {
        if (error != nullptr) *error = static_cast<int16_t>(code);
        return false;
    }
    return true;
}

bool folder_exists(const char* path) {
    int code = 0;
    return quib_is_path(path, &code) == 1;
}

}  // namespace

int create_control_file(FileHandle* handle, int kind, int32_t number, int scope, int /*unused*/,
                        const char* name, char* found_folder, char* found_name, int16_t* error) {
    if (handle != nullptr) *handle = -1;
    if (error != nullptr) *error = 0;
    const bool skip_search = (scope & kCreateSkipSearch) != 0;
    scope &= ~kCreateSkipSearch;
    if (scope != kScopeLocal && scope != kScopeHome) scope = 0;
    if (!skip_search) {
        int access = kAccessFallback;
        int r = open_control_file(handle, kind, number, scope, nullptr, name, found_folder,
                                  found_name, &access, error);
        if (r != kControlNotFound) return r;
    }
    const char* given = name != nullptr && name[0] != '\0' ? name : nullptr;
    char folder[kMaxPath] = {};
    char file[kMaxPath] = {};
    char item[kMaxPath];
    bool direct = false;  // the items chose the folder

    if (scope == 0) {
        if (kind == kControlApiLog && read_item(156, item, sizeof item)) {
            folder_part(folder, sizeof folder, item);
            if (file_part(item)[0] != '\0') {
                max_strcpy(sizeof file, file, file_part(item));
                given = file;
            }
        } else if (kind == kControlStartupScript && read_item(153, item, sizeof item)) {
            if (!read_item(155, folder, sizeof folder)) folder[0] = '\0';
        } else if (kind == kControlScript || kind == kControlScriptsFolder) {
            if (!read_item(155, folder, sizeof folder)) folder[0] = '\0';
        }
        if (folder[0] != '\0') {
            if (!make_folder(folder, error)) return kControlNoPlace;
            direct = true;
        } else {
            scope = program_is_local() ? kScopeLocal : kScopeHome;
        }
    }

    if (!direct && kind == kControlNamedFile) {
        // Exactly the given path: its own folder, nothing of the setup folders.
        if (given != nullptr) folder_part(folder, sizeof folder, given);
        if (!make_folder(folder, error)) return kControlNoPlace;
        if (given != nullptr) given = file_part(given);
    } else if (!direct) {
        char base[kMaxPath];
        if (search_root[0] != '\0') {
            max_strcpy(sizeof base, base, search_root);
        } else if (scope == kScopeHome) {
            int code = load_gcd(base, sizeof base);
            if (code != 0) {
                if (error != nullptr) *error = static_cast<int16_t>(code);
                return kControlNoPlace;
            }
        } else {
            max_strcpy(sizeof base, base, "./");
        }
        bool placed = false;
        if (search_root[0] == '\0' && (scope == kScopeHome || !program_is_local())) {
            placed = join(folder, base, kSetupQ, nullptr, nullptr);
        } else {
            for (const char* setup : {kSetupDb, kSetupQ, kSetup}) {
                if (join(folder, base, setup, nullptr, nullptr) && folder_exists(folder)) {
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                placed = sql_what_am_i == 1 ? join(folder, base, kSetupDb, nullptr, nullptr)
                                            : join(folder, base, nullptr, nullptr, nullptr);
            }
        }
        if (!placed) {
            if (error != nullptr) *error = 36;
            return kControlNoPlace;
        }
        if (!make_folder(folder, error)) return kControlNoPlace;
        const char* sub = nullptr;
        switch (kind) {
            case kControlScript:
            case kControlStartupScript:
            case kControlScriptsFolder:
                sub = "scripts";
                break;
            case kControlBinaryFile:
                sub = "binary";
                break;
            case kControlBinaryFolder:
                sub = given != nullptr ? given : "binary";
                break;
            default:
                break;
        }
        if (sub != nullptr) {
            char deeper[kMaxPath];
            if (!join(deeper, folder, sub, nullptr, nullptr)) {
                if (error != nullptr) *error = 36;
                return kControlNoPlace;
            }
            max_strcpy(sizeof folder, folder, deeper);
            if (!make_folder(folder, error)) return kControlNoPlace;
        }
    }

    if (kind == kControlScriptsFolder || kind == kControlBinaryFolder) {
        report(folder, found_folder, found_name);
        return kControlFound;
    }

    char made_name[kMaxPath];
    const char* leaf = given;
    switch (kind) {
        case kControlEnvironment:
            leaf = environment_name();
            break;
        case kControlScript:
        case kControlStartupScript:
            if (given == nullptr || std::strcmp(given, "<< Startup File >>") == 0) {
                leaf = "startup.dal";
            }
            break;
        case kControlConnections:
            leaf = "connect.def";
            break;
        case kControlInstallScript:
            leaf = "install.dal";
            break;
        case kControlLog: {
            const char* base =
                given == nullptr || strcicmp(given, "<< Default Log >>") == 0 ? log_name() : given;
            char suffix[32] = "";
            if (number != 0) date_suffix(suffix, sizeof suffix, number);
            if (std::snprintf(made_name, sizeof made_name, "%s%s", base, suffix) >=
                static_cast<int>(sizeof made_name)) {
                leaf = nullptr;
            } else {
                leaf = made_name;
            }
            break;
        }
        case kControlBinaryFile:
            if (given == nullptr) {
                temporary_name(made_name, number);
                leaf = made_name;
            }
            break;
        case kControlApiLog:
            if (std::snprintf(made_name, sizeof made_name, "%s.%d", given ? given : "apilog",
                              number) >= static_cast<int>(sizeof made_name)) {
                leaf = nullptr;
            } else {
                leaf = made_name;
            }
            break;
        case kControlBrand:
            leaf = "brand.def";
            break;
        case kControlProtLog:
            leaf = "prot.log";
            break;
        case kControlHitTrace:
            if (given == nullptr) leaf = "hittrace.xml";
            break;
        default:
            break;
    }
    char path[kMaxPath];
    if (leaf == nullptr || !join(path, folder, leaf, nullptr, nullptr)) {
        if (error != nullptr) *error = 36;  // the name does not fit a path
        return kControlNoPlace;
    }
    int code = quib_create(path, 0);
    if (code == 0 && handle != nullptr) {
        code = quib_open_rw(handle, path);
        if (code != 0) *handle = -1;
    }
    if (code != 0) {
        if (error != nullptr) *error = static_cast<int16_t>(code);
        return kControlNoPlace;
    }
    report(path, found_folder, found_name);
    return kControlFound;
}

void set_search_root(const char* path) {
    if (path == nullptr) {
        search_root[0] = '\0';
    } else {
        max_strcpy(sizeof search_root, search_root, path);
    }
}

int get_global_working_dir(char* buffer, size_t size) {
    char home[kMaxPath];
    if (load_gcd(home, sizeof home) != 0) return 0;
    std::snprintf(buffer, size, "%s/%s", home, kSetupQ);
    return 1;
}

void get_local_working_dir(char* buffer, size_t size, const char* path) {
    if (size == 0) return;
    folder_part(buffer, size, path);
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '/') buffer[--n] = '\0';
    const char* last = file_part(buffer);
    if (strcicmp(last, kSetup) == 0 || strcicmp(last, kSetupQ) == 0) {
        n = static_cast<size_t>(last - buffer);
        if (n > 0 && buffer[n - 1] == '/') --n;
        buffer[n] = '\0';
    }
}

int32_t create_script_folder() {
    const int scope =
        sql_what_am_i == 1 || sql_what_am_i == 2 || sql_what_am_i == 5 ? kScopeLocal : kScopeHome;
    int16_t error = 0;
    int r = create_control_file(nullptr, kControlScriptsFolder, 0, scope, 0, nullptr, nullptr,
                                nullptr, &error);
    if (r == kControlOpenFailed || r == kControlNoPlace) return make_result(-12789, error);
    return 0;
}

}  // namespace qx
