#include "common/settings/control_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/files/directory_paths.h"
#include "common/files/file_switch.h"
#include "common/hooks/settings_access.h"
#include "common/settings/install_home.h"
#include "common/text/case_compare.h"
#include "common/text/strings.h"

namespace qx {
namespace {

constexpr const char* kSetupQ = "quarlinde.setup";
constexpr const char* kSetupDb = "db/setup";
constexpr const char* kSetup = "setup";
constexpr const char* kScriptsFolder = "scripts";
constexpr const char* kBinaryFolder = "binary";
constexpr const char* kStartupScript = "startup.dal";
constexpr const char* kStartupPlaceholder = "<< Startup File >>";
constexpr const char* kDefaultLogPlaceholder = "<< Default Log >>";

char search_root[kMaxPath];

// ---- Names by program kind ---------------------------------------------------

// The programs listed here keep their files in the local places by default; all
// others keep them under the installation home and use the last row's names.
struct ProgramFiles {
    uint8_t program;
    const char* environment;
    const char* log;
};

constexpr ProgramFiles kProgramFiles[] = {
    {kAppDataServer, "qxds.env", "qxds.log"},
    {kAppUnnamedDataServer, "qxds.env", "qxds.log"},
    {kAppDataServerAdmin, "qxds.env", "admin.log"},
    {kAppApplicationServer, "qxas.env", "qxas.log"},
    {kAppApplicationServerVariant, "qxas.env", "qxas.log"},
    {kAppApplicationServerEngine, "qxas.env", "qxas.log"},
    {kAppDatabaseGateway, "odbcgw.env", "odbcgw.log"},
    {kAppServerProgram, "qxos.env", "qxos.log"},
    {kAppClusterManager, "qxcm.env", "qxcm.log"},
};
constexpr ProgramFiles kOtherPrograms = {0, "qxvm.env", "qxvm.log"};

const ProgramFiles* listed_program() {
    for (const ProgramFiles& row : kProgramFiles) {
        if (row.program == sql_what_am_i) return &row;
    }
    return nullptr;
}

const ProgramFiles& program_files() {
    const ProgramFiles* row = listed_program();
    return row != nullptr ? *row : kOtherPrograms;
}

bool program_is_local() {
    return listed_program() != nullptr;
}

bool program_is_admin() {
    return sql_what_am_i == kAppDataServerAdmin || sql_what_am_i == kAppApplicationServerVariant;
}

// ---- Probes -----------------------------------------------------------------

// The folder a probe starts from.
enum class Base : uint8_t {
    kPlace,         // D in the local pass, H in the home pass
    kCallerFolder,  // the caller's folder (none: the name alone)
    kItemsFolder,   // item 155
    kTraceFolder,   // the folder part of item 156
    kWorking,       // "./"
    kNone,          // the name alone
};

// The setup folders between the base and the name.
enum class Setup : uint8_t {
    kNone,
    kQ,          // quarlinde.setup, with the sub-folder below it
    kEach,       // each setup folder in turn, with the sub-folder below it
    kEachAndSub  // each setup folder and its sub-folder, in kSetupAndSubOrder
};

// Where script and binary files are looked for: "quarlinde.setup" and its sub-folder
// first, then the two other setup folders, then their sub-folders.
struct SetupStep {
    const char* setup;
    bool sub;
};
constexpr SetupStep kSetupAndSubOrder[] = {{kSetupQ, false}, {kSetupQ, true},  {kSetupDb, false},
                                           {kSetup, false},  {kSetupDb, true}, {kSetup, true}};

// The name a probe looks for.
enum class Probed : uint8_t {
    kName,          // n, the name of the request
    kGiven,         // g, the caller's name
    kTrace,         // t, item 156's file part and the number
    kTraceDefault,  // a, "apilog" and the number
    kItemsFolder,   // item 155 itself
    kText,          // the probe's own text
};

// The pass a probe belongs to.
enum class Pass : uint8_t {
    kFirst,  // once, before the places, whatever the scope
    kLocal,  // with D only
    kHome,   // with H only
    kBoth,   // with D, then again with H
};

// Conditions of a probe (bits; all must hold).
enum ProbeIf : uint8_t {
    kIfFolderGiven = 1,
    kIfAdmin = 2,
    kIfNameGiven = 4,
    kIfNoNameGiven = 8,
    kIfProtocolFallback = 16,
    kIfTraceSet = 32,
};

struct Probe {
    Pass pass;
    Base base;
    Setup setup;
    const char* sub;  // sub-folder below the setup folder
    Probed name;
    uint8_t conditions = 0;
    const char* text = nullptr;  // the name when `name` is kText
};

using P = Pass;
using B = Base;
using S = Setup;
using N = Probed;

constexpr Probe kNamedPlaces[] = {{P::kLocal, B::kCallerFolder, S::kNone, nullptr, N::kName}};

constexpr Probe kEnvironmentFirst[] = {
    {P::kFirst, B::kCallerFolder, S::kNone, nullptr, N::kGiven, kIfFolderGiven}};

// Kinds 1, 4, 5, 13 and 19; the protocol fallback is kind 5's.
constexpr Probe kFilePlaces[] = {
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kName},
    {P::kBoth, B::kPlace, S::kEach, nullptr, N::kName},
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kText, kIfProtocolFallback, "Protocol.log"},
};

constexpr Probe kScriptFirst[] = {{P::kFirst, B::kCallerFolder, S::kNone, nullptr, N::kName}};

constexpr Probe kScriptPlaces[] = {
    {P::kLocal, B::kPlace, S::kNone, "adm/scripts", N::kName, kIfAdmin},
    {P::kLocal, B::kPlace, S::kNone, nullptr, N::kName},
    {P::kLocal, B::kItemsFolder, S::kNone, nullptr, N::kName},
    {P::kBoth, B::kPlace, S::kEachAndSub, kScriptsFolder, N::kName},
};

constexpr Probe kConnectionsFirst[] = {
    {P::kFirst, B::kWorking, S::kNone, "adm/setup", N::kName, kIfAdmin}};

constexpr Probe kConnectionsPlaces[] = {
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kName},
    {P::kBoth, B::kPlace, S::kEach, nullptr, N::kName},
    {P::kHome, B::kPlace, S::kNone, nullptr, N::kText, kIfNoNameGiven, "DAL Preferences"},
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kText, kIfNoNameGiven, "hosts.cl1"},
};

constexpr Probe kBinaryPlaces[] = {
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kName},
    {P::kBoth, B::kPlace, S::kEachAndSub, kBinaryFolder, N::kName},
};

constexpr Probe kTraceFirst[] = {
    {P::kFirst, B::kCallerFolder, S::kNone, nullptr, N::kGiven},
    {P::kFirst, B::kTraceFolder, S::kNone, nullptr, N::kTrace, kIfTraceSet},
    {P::kFirst, B::kTraceFolder, S::kNone, nullptr, N::kTraceDefault, kIfTraceSet},
};

constexpr Probe kTracePlaces[] = {
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kTrace},
    {P::kBoth, B::kPlace, S::kEach, nullptr, N::kTrace},
    {P::kBoth, B::kPlace, S::kNone, nullptr, N::kTraceDefault},
    {P::kBoth, B::kPlace, S::kEach, nullptr, N::kTraceDefault},
};

// Kinds 10 and 11.
constexpr Probe kSetupPlaces[] = {{P::kBoth, B::kPlace, S::kEach, nullptr, N::kName}};

constexpr Probe kScriptsFolderFirst[] = {{P::kFirst, B::kNone, S::kNone, nullptr, N::kItemsFolder}};

constexpr Probe kBinaryFolderPlaces[] = {
    {P::kBoth, B::kPlace, S::kQ, nullptr, N::kName, kIfNameGiven},
    {P::kBoth, B::kPlace, S::kEach, nullptr, N::kName, kIfNoNameGiven},
};

constexpr Probe kDataFolderPlaces[] = {
    {P::kBoth, B::kPlace, S::kEach, nullptr, N::kName},
    {P::kLocal, B::kPlace, S::kNone, nullptr, N::kName},
};

// ---- Kinds --------------------------------------------------------------------

// How a kind names its file, when opening and when creating.
enum class Naming : uint8_t {
    kGiven,           // the caller's name
    kGivenOrDefault,  // the caller's name, else the kind's default
    kDefault,         // the kind's default
    kProgram,         // the environment file of the program kind
    kLog,             // the log of the program kind unless a name is given, dated
    kTemporary,       // the caller's name, else a temporary name made from the number
    kTrace,           // item 156 or "apilog", with the number
    kStartup,         // opening: item 153's file part, else by program kind; creating:
                      // the caller's name unless it is none or the startup placeholder
    kViaScript,       // only when kind 2's placeholder asked for the kind
    kNoFile,          // a folder kind: nothing is created
};

struct ProbeList {
    const Probe* probes = nullptr;
    int count = 0;
    template <int n>
    constexpr ProbeList(const Probe (&list)[n]) : probes(list), count(n) {}
    constexpr ProbeList() = default;
};

struct KindRule {
    const char* default_name;
    Naming open_name;
    Naming create_name;
    const char* sub_folder;  // created below the setup folder
    ProbeList first;
    ProbeList places;
    bool folder_mode = false;
    bool scripts_item = false;  // item 155 is a place of the search
};

using M = Naming;

// Indexed by ControlFileKind. Columns: default name, naming when opening, naming when
// creating, sub-folder made below the setup folder, probes before the places, probes of
// the places, folder mode, item 155 is a place.
// clang-format off
const KindRule kKinds[] = {
    /*  0 */ {nullptr,          M::kGiven,          M::kGiven,          nullptr,        {},                  kNamedPlaces},
    /*  1 */ {nullptr,          M::kProgram,        M::kProgram,        nullptr,        kEnvironmentFirst,   kFilePlaces},
    /*  2 */ {kStartupScript,   M::kGiven,          M::kStartup,        kScriptsFolder, kScriptFirst,        kScriptPlaces, false, true},
    /*  3 */ {"connect.def",    M::kGivenOrDefault, M::kDefault,        nullptr,        kConnectionsFirst,   kConnectionsPlaces},
    /*  4 */ {"install.dal",    M::kDefault,        M::kDefault,        nullptr,        {},                  kFilePlaces},
    /*  5 */ {nullptr,          M::kLog,            M::kLog,            nullptr,        {},                  kFilePlaces},
    /*  6 */ {nullptr,          M::kTemporary,      M::kTemporary,      kBinaryFolder,  {},                  kBinaryPlaces},
    /*  7 */ {"apilog",         M::kTrace,          M::kTrace,          nullptr,        kTraceFirst,         kTracePlaces},
    /*  8 */ {kStartupScript,   M::kStartup,        M::kStartup,        kScriptsFolder, {},                  kScriptPlaces, false, true},
    /*  9 */ {"brand.def",      M::kDefault,        M::kDefault,        nullptr,        {},                  {}},
    /* 10 */ {"prot.log",       M::kDefault,        M::kDefault,        nullptr,        {},                  kSetupPlaces},
    /* 11 */ {kScriptsFolder,   M::kDefault,        M::kNoFile,         kScriptsFolder, kScriptsFolderFirst, kSetupPlaces, true, true},
    /* 12 */ {kBinaryFolder,    M::kGivenOrDefault, M::kNoFile,         kBinaryFolder,  {},                  kBinaryFolderPlaces, true},
    /* 13 */ {nullptr,          M::kGiven,          M::kGiven,          nullptr,        kEnvironmentFirst,   kFilePlaces},
    /* 14 */ {"plugins",        M::kDefault,        M::kGiven,          nullptr,        {},                  kDataFolderPlaces, true},
    /* 15 */ {"unicode",        M::kDefault,        M::kGiven,          nullptr,        {},                  kDataFolderPlaces, true},
    /* 16 */ {"initialize.dal", M::kViaScript,      M::kGiven,          nullptr,        {},                  kScriptPlaces, false, true},
    /* 17 */ {"shutdown.dal",   M::kViaScript,      M::kGiven,          nullptr,        {},                  kScriptPlaces, false, true},
    /* 18 */ {"login.dal",      M::kViaScript,      M::kGiven,          nullptr,        {},                  kScriptPlaces, false, true},
    /* 19 */ {"hittrace.xml",   M::kGivenOrDefault, M::kGivenOrDefault, nullptr,        {},                  kFilePlaces},
};
// clang-format on

// Unknown kinds probe nothing and create the given name.
constexpr KindRule kUnknownKind = {nullptr, M::kGiven, M::kGiven, nullptr, {}, {}};

const KindRule& rule_of(int kind) {
    constexpr int count = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);
    return kind >= 0 && kind < count ? kKinds[kind] : kUnknownKind;
}

// Kind 2 names that ask for another kind.
struct Placeholder {
    const char* text;
    int kind;
};

constexpr Placeholder kPlaceholders[] = {
    {kStartupPlaceholder, kControlStartupScript},
    {"<< Initialize File >>", kControlInitializeScript},
    {"<< Connect File >>", kControlLoginScript},
    {"<< Shutdown File >>", kControlShutdownScript},
};

// ---- Texts and paths -----------------------------------------------------------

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

// The base name of a log: the given name, or the program's log for none or the
// default-log placeholder.
const char* log_base(const char* given) {
    return given == nullptr || strcicmp(given, kDefaultLogPlaceholder) == 0 ? program_files().log
                                                                            : given;
}

// "<name>.<number>"; false when it does not fit.
bool numbered(char* out, size_t size, const char* name, int32_t number) {
    return std::snprintf(out, size, "%s.%d", name, number) < static_cast<int>(size);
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

// ---- One search ----------------------------------------------------------------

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
    const char* folder = nullptr;         // caller's folder (or the split-off part of the name)
    const char* given = nullptr;          // caller's name g
    const char* name = nullptr;           // name n used by the probes
    bool protocol_fallback = false;       // kind 5 without a date
    const char* items_folder = nullptr;   // item 155
    const char* trace_folder = nullptr;   // folder part of item 156 (kind 7)
    const char* trace_name = nullptr;     // t (kind 7)
    const char* trace_default = nullptr;  // a (kind 7)
};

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

bool conditions_hold(uint8_t conditions, const Request& r) {
    return !((conditions & kIfFolderGiven) && r.folder == nullptr) &&
           !((conditions & kIfAdmin) && !program_is_admin()) &&
           !((conditions & kIfNameGiven) && r.given == nullptr) &&
           !((conditions & kIfNoNameGiven) && r.given != nullptr) &&
           !((conditions & kIfProtocolFallback) && !r.protocol_fallback) &&
           !((conditions & kIfTraceSet) && r.trace_name == nullptr);
}

const char* base_of(const Probe& p, const Request& r, const char* place) {
    switch (p.base) {
        case Base::kPlace:
            return place;
        case Base::kCallerFolder:
            return r.folder;
        case Base::kItemsFolder:
            return r.items_folder;
        case Base::kTraceFolder:
            return r.trace_folder;
        case Base::kWorking:
            return "./";
        case Base::kNone:
            break;
    }
    return nullptr;
}

const char* name_of(const Probe& p, const Request& r) {
    switch (p.name) {
        case Probed::kName:
            return r.name;
        case Probed::kGiven:
            return r.given;
        case Probed::kTrace:
            return r.trace_name;
        case Probed::kTraceDefault:
            return r.trace_default;
        case Probed::kItemsFolder:
            return r.items_folder;
        case Probed::kText:
            break;
    }
    return p.text;
}

// A probe whose base is missing (no items folder) is skipped: it would probe the name
// alone in the working folder.
bool base_missing(const Probe& p, const Request& r) {
    return (p.base == Base::kItemsFolder && r.items_folder == nullptr) ||
           (p.base == Base::kTraceFolder && r.trace_folder == nullptr);
}

// Runs the probes of `list` that belong to `pass` (and kBoth ones for the two place
// passes) with `place` as D or H; true when one ends the search.
bool run_probes(const ProbeList& list, Pass pass, const Request& r, Search& s, const char* place) {
    for (int i = 0; i < list.count; ++i) {
        const Probe& p = list.probes[i];
        const bool in_pass = p.pass == pass || (p.pass == Pass::kBoth && pass != Pass::kFirst);
        if (!in_pass || !conditions_hold(p.conditions, r) || base_missing(p, r)) continue;
        const char* base = base_of(p, r, place);
        const char* name = name_of(p, r);
        switch (p.setup) {
            case Setup::kNone:
            case Setup::kQ:
                if (probe(s, base, p.setup == Setup::kQ ? kSetupQ : nullptr, p.sub, name)) {
                    return true;
                }
                break;
            case Setup::kEach:
                for (const char* setup : {kSetupQ, kSetupDb, kSetup}) {
                    if (probe(s, base, setup, p.sub, name)) return true;
                }
                break;
            case Setup::kEachAndSub:
                for (const SetupStep& step : kSetupAndSubOrder) {
                    if (probe(s, base, step.setup, step.sub ? p.sub : nullptr, name)) return true;
                }
                break;
        }
    }
    return false;
}

bool has_home_probes(const ProbeList& list) {
    for (int i = 0; i < list.count; ++i) {
        if (list.probes[i].pass == Pass::kHome || list.probes[i].pass == Pass::kBoth) return true;
    }
    return false;
}

// The probes of one search from start folder D; `home_allowed` is false while searching
// under the search root.
int search(const Request& r, Search& s, const char* D, bool home_allowed) {
    const KindRule& rule = rule_of(r.kind);
    s.result = kControlNotFound;
    if (run_probes(rule.first, Pass::kFirst, r, s, nullptr)) return s.result;
    if ((r.scope == 0 || r.scope == kScopeLocal) &&
        run_probes(rule.places, Pass::kLocal, r, s, D)) {
        return s.result;
    }
    if ((r.scope == 0 || r.scope == kScopeHome) && home_allowed && has_home_probes(rule.places)) {
        char H[kMaxPath];
        int code = load_gcd(H, sizeof H);
        if (code != 0) {
            s.error = static_cast<int16_t>(code);
            return s.result = kControlNoPlace;
        }
        run_probes(rule.places, Pass::kHome, r, s, H);
    }
    return s.result;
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
    if (kind == kControlScript && r.given != nullptr) {
        for (const Placeholder& p : kPlaceholders) {
            if (std::strcmp(r.given, p.text) == 0) r.kind = p.kind;
        }
    }
    const KindRule& rule = rule_of(r.kind);
    if (rule.scripts_item &&
        setting_text(kItemScriptsFolder, t.items_folder, sizeof t.items_folder)) {
        r.items_folder = t.items_folder;
    }
    switch (rule.open_name) {
        case Naming::kGiven:
            r.name = r.given;
            break;
        case Naming::kGivenOrDefault:
            r.name = r.given != nullptr ? r.given : rule.default_name;
            break;
        case Naming::kDefault:
            r.name = rule.default_name;
            break;
        case Naming::kProgram:
            r.name = program_files().environment;
            break;
        case Naming::kLog:
            r.name = log_base(r.given);
            if (r.name == r.given) break;  // a given name is searched as it stands
            if (number != 0) {
                char suffix[32];
                date_suffix(suffix, sizeof suffix, number);
                std::snprintf(t.name, sizeof t.name, "%s%s", r.name, suffix);
                r.name = t.name;
            } else {
                r.protocol_fallback = true;
            }
            break;
        case Naming::kTemporary:
            r.name = r.given;
            if (r.name == nullptr) {
                temporary_name(t.name, number);
                r.name = t.name;
            }
            break;
        case Naming::kTrace:
            r.name = r.given;
            if (setting_text(kItemApiLogFile, t.trace_item, sizeof t.trace_item)) {
                folder_part(t.trace_folder, sizeof t.trace_folder, t.trace_item);
                // A name that does not fit is not probed.
                if (numbered(t.trace_name, sizeof t.trace_name, file_part(t.trace_item), number)) {
                    r.trace_folder = t.trace_folder;
                    r.trace_name = t.trace_name;
                }
            }
            numbered(t.trace_default, sizeof t.trace_default, rule.default_name, number);
            r.trace_default = t.trace_default;
            break;
        case Naming::kStartup: {
            char item[kMaxPath];
            if (setting_text(kItemStartupFile, item, sizeof item)) {
                max_strcpy(sizeof t.name, t.name, file_part(item));
                r.name = t.name;
            } else {
                r.name = program_is_admin() ? "iadmin.dal" : rule.default_name;
            }
            break;
        }
        case Naming::kViaScript:
            r.name = r.kind != kind ? rule.default_name : nullptr;
            break;
        case Naming::kNoFile:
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
    s.folder_mode = rule_of(r.kind).folder_mode;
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

// The name a new file of the kind gets; null when it does not fit a path.
const char* created_name(const KindRule& rule, const char* given, int32_t number, char* made,
                         size_t size) {
    switch (rule.create_name) {
        case Naming::kGiven:
        case Naming::kNoFile:
        case Naming::kViaScript:
            return given;
        case Naming::kGivenOrDefault:
            return given != nullptr ? given : rule.default_name;
        case Naming::kDefault:
            return rule.default_name;
        case Naming::kProgram:
            return program_files().environment;
        case Naming::kStartup:
            return given == nullptr || std::strcmp(given, kStartupPlaceholder) == 0
                       ? rule.default_name
                       : given;
        case Naming::kTemporary:
            if (given != nullptr) return given;
            temporary_name(made, number);
            return made;
        case Naming::kLog: {
            char suffix[32] = "";
            if (number != 0) date_suffix(suffix, sizeof suffix, number);
            return std::snprintf(made, size, "%s%s", log_base(given), suffix) <
                           static_cast<int>(size)
                       ? made
                       : nullptr;
        }
        case Naming::kTrace:
            return numbered(made, size, given != nullptr ? given : rule.default_name, number)
                       ? made
                       : nullptr;
    }
    return given;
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
    const KindRule& rule = rule_of(kind);
    const char* given = name != nullptr && name[0] != '\0' ? name : nullptr;
    char folder[kMaxPath] = {};
    char file[kMaxPath] = {};
    char item[kMaxPath];
    bool direct = false;  // the items chose the folder

    if (scope == 0) {
        if (kind == kControlApiLog && setting_text(kItemApiLogFile, item, sizeof item)) {
            folder_part(folder, sizeof folder, item);
            if (file_part(item)[0] != '\0') {
                max_strcpy(sizeof file, file, file_part(item));
                given = file;
            }
        } else if (kind == kControlStartupScript &&
                   setting_text(kItemStartupFile, item, sizeof item)) {
            setting_text(kItemScriptsFolder, folder, sizeof folder);
        } else if (kind == kControlScript || kind == kControlScriptsFolder) {
            setting_text(kItemScriptsFolder, folder, sizeof folder);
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
                placed = sql_what_am_i == kAppDataServer
                             ? join(folder, base, kSetupDb, nullptr, nullptr)
                             : join(folder, base, nullptr, nullptr, nullptr);
            }
        }
        if (!placed) {
            if (error != nullptr) *error = ENAMETOOLONG;
            return kControlNoPlace;
        }
        if (!make_folder(folder, error)) return kControlNoPlace;
        // The binary folder kind names its own sub-folder.
        const char* sub =
            kind == kControlBinaryFolder && given != nullptr ? given : rule.sub_folder;
        if (sub != nullptr) {
            char deeper[kMaxPath];
            if (!join(deeper, folder, sub, nullptr, nullptr)) {
                if (error != nullptr) *error = ENAMETOOLONG;
                return kControlNoPlace;
            }
            max_strcpy(sizeof folder, folder, deeper);
            if (!make_folder(folder, error)) return kControlNoPlace;
        }
    }

    if (rule.create_name == Naming::kNoFile) {
        report(folder, found_folder, found_name);
        return kControlFound;
    }

    char made[kMaxPath];
    const char* leaf = created_name(rule, given, number, made, sizeof made);
    char path[kMaxPath];
    if (leaf == nullptr || !join(path, folder, leaf, nullptr, nullptr)) {
        if (error != nullptr) *error = ENAMETOOLONG;  // the name does not fit a path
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
    const int scope = sql_what_am_i == kAppDataServer || sql_what_am_i == kAppUnnamedDataServer ||
                              sql_what_am_i == kAppDataServerAdmin
                          ? kScopeLocal
                          : kScopeHome;
    int16_t error = 0;
    int r = create_control_file(nullptr, kControlScriptsFolder, 0, scope, 0, nullptr, nullptr,
                                nullptr, &error);
    if (r == kControlOpenFailed || r == kControlNoPlace)
        return make_result(kScriptsFolderFailed, error);
    return 0;
}

}  // namespace qx
