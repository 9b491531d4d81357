/*
 * Holds the descriptor table of the environment items and translates between program kind names
 * and bits. Each row lookup first makes sure the working-folder defaults are filled in, then sets
 * the defaults that depend on the program kind. Rows are changed in place and shared by all
 * callers, so a returned pointer shows the defaults of the latest lookup of that row, not those of
 * its own call.
 */
#include "common/env_item_descriptors.h"

#include <unistd.h>

#include "common/case_compare.h"
#include "common/strings.h"

namespace qx {
namespace {

EnvVarDescriptor info[] = {
#include "common/env_item_table.inc"
    {0, 0, 0, "", nullptr, nullptr, nullptr, 0},
};

// Leaves out the closing empty row, so loops and index checks never reach it.
constexpr int kRowCount = static_cast<int>(sizeof info / sizeof info[0]) - 1;

struct ProgramKind {
    const char* name;
    int bit;
};

constexpr ProgramKind file_list[] = {
    {"Virtual Machine", kEnvVirtualMachine},       {"Database Server", kEnvDatabaseServer},
    {"Application Server", kEnvApplicationServer}, {"Dadu Zudivi", kEnvGateway},
    {"Cluster Manager", kEnvClusterManager},       {"Global", kEnvGlobal},
};

// Rows 300 and 2721 default to the working folder at first use; two separate copies.
char html_location[1024];
char temporary_path[1024];
bool initialised = false;

// Runs once, so a later change of working folder does not alter the defaults. The buffers are
// static because the rows keep pointers to them. If getcwd fails, both defaults are empty strings.
void initialise_once() {
    if (initialised) return;
    initialised = true;
    char cwd[1024];
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    max_strcpy(sizeof html_location, html_location, cwd);
    max_strcpy(sizeof temporary_path, temporary_path, cwd);
    for (int i = 0; i < kRowCount; ++i) {
        if (info[i].id == 300) info[i].text_default = html_location;
        if (info[i].id == 2721) info[i].text_default = temporary_path;
    }
}

// Rows 301, 342 and 343 carry per-kind defaults, set before the row is handed out.
EnvVarDescriptor* adjust(EnvVarDescriptor* row, int program_kind) {
    // Each case sets a value for every kind, so nothing lingers from an earlier lookup. For row
    // 343 a database server gets 2, and a following lookup with kind 0 puts back 3.
    switch (row->id) {
        case 301:
            row->text_default = program_kind == kEnvDatabaseServer      ? "Quarlinde"
                                : program_kind == kEnvApplicationServer ? "Drovik"
                                : program_kind == kEnvGateway           ? "Dadu Zudivi"
                                                                        : "";
            break;
        case 342:
            row->number_default = program_kind == kEnvDatabaseServer ? 2 : 1;
            break;
        case 343:
            row->number_default = program_kind == kEnvDatabaseServer ? 2 : 3;
            break;
        default:
            break;
    }
    return row;
}

}  // namespace

// The first row with the id wins; an unknown id gives null.
const EnvVarDescriptor* GetEnvInfo(int16_t id, int program_kind) {
    initialise_once();
    for (int i = 0; i < kRowCount; ++i) {
        if (info[i].id == id) return adjust(&info[i], program_kind);
    }
    return nullptr;
}

// Valid indexes run from 0 to GetEnvInfoCount() - 1; others give null.
const EnvVarDescriptor* GetEnvInfoAt(int index, int program_kind) {
    initialise_once();
    if (index < 0 || index >= kRowCount) return nullptr;
    return adjust(&info[index], program_kind);
}

int GetEnvInfoCount() {
    initialise_once();
    return kRowCount;
}

// Ignores case; null and unknown names give 0.
int env_file_type(const char* name) {
    if (name == nullptr) return 0;
    for (const ProgramKind& kind : file_list) {
        if (strcicmp(name, kind.name) == 0) return kind.bit;
    }
    return 0;
}

// Compares the whole value, so a combination of several bits gives null.
const char* env_file_type_name(int bit) {
    for (const ProgramKind& kind : file_list) {
        if (kind.bit == bit) return kind.name;
    }
    return nullptr;
}

}  // namespace qx
