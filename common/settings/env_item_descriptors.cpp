/*
 * Describes numbered environment items from one static table, and lists item ids by merging that
 * table with the local environment file. Lookups fill in the working-folder defaults once, then
 * rewrite per-kind defaults in the shared row they return, so a later lookup can change a row
 * already handed out. An enumeration runs from EnumEnvVars through repeated EnumEnvNext calls, and
 * may keep the local environment open until it ends.
 */
#include "common/settings/env_item_descriptors.h"

#include <unistd.h>

#include "common/files/file_api.h"
#include "common/settings/environment_file.h"
#include "common/text/case_compare.h"
#include "common/text/strings.h"

namespace qx {
namespace {

EnvVarDescriptor info[] = {
#include "common/settings/env_item_table.inc"
    {0, 0, 0, "", nullptr, nullptr, nullptr, 0},
};

// Leaves out the closing zero row, so no search or index reaches it.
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
char html_location[kMaxPath];
char temporary_path[kMaxPath];
bool initialised = false;

void initialise_once() {
    if (initialised) return;
    initialised = true;
    char cwd[kMaxPath];
    // Without a working folder both defaults become empty strings.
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
    // Each case assigns a value whatever the kind, replacing what an earlier call left in the row:
    // row 343 gets 2 for the database server and 3 for any other kind.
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

const EnvVarDescriptor* GetEnvInfo(int16_t id, int program_kind) {
    initialise_once();
    for (int i = 0; i < kRowCount; ++i) {
        if (info[i].id == id) return adjust(&info[i], program_kind);
    }
    return nullptr;
}

const EnvVarDescriptor* GetEnvInfoAt(int index, int program_kind) {
    initialise_once();
    if (index < 0 || index >= kRowCount) return nullptr;
    return adjust(&info[index], program_kind);
}

int GetEnvInfoCount() {
    initialise_once();
    return kRowCount;
}

int env_file_type(const char* name) {
    if (name == nullptr) return 0;
    for (const ProgramKind& kind : file_list) {
        if (strcicmp(name, kind.name) == 0) return kind.bit;
    }
    return 0;
}

const char* env_file_type_name(int bit) {
    for (const ProgramKind& kind : file_list) {
        if (kind.bit == bit) return kind.name;
    }
    return nullptr;
}

// ---- Enumeration: table rows merged with the stored items ------------------

namespace {

// Sorts after every other int16_t, so an exhausted source loses the comparison in EnumEnvNext. No
// item may use this id, as it would read as the end.
constexpr int16_t kEnumEnd = 32767;

bool both_flags(const EnvEnumeration* e) {
    return e->skip_negative && e->table_only;
}

// A positive stored_count also means that this enumeration still has the environment open.
// Clearing it makes a second call skip CloseEnv, and moving next_row to the end makes further
// EnumEnvNext calls return 0.
void end_enumeration(EnvEnumeration* e) {
    if (e->stored_count > 0) CloseEnv();
    e->stored_count = 0;
    e->next_stored = 0;
    e->next_row = e->row_count;
}

// Looks at the rows as they stand: the enumeration adjusts no defaults.
bool reported_by_table(int16_t id, int32_t mask) {
    // The first row with the id decides. A stored item whose row has no title or belongs to other
    // kinds is therefore still listed, from the file.
    for (int i = 0; i < kRowCount; ++i) {
        if (info[i].id == id) return info[i].title[0] != '\0' && (info[i].programs & mask) != 0;
    }
    return false;
}

// Moves past skipped items only and stays on the one it returns, so a candidate that loses the
// merge is offered again next time.
int16_t stored_candidate(EnvEnumeration* e) {
    for (; e->next_stored < e->stored_count; ++e->next_stored) {
        int16_t id = 0;
        if (NrGetID(e->next_stored, &id) != 0) continue;
        if (reported_by_table(id, e->mask)) continue;
        if (id < 0 && e->skip_negative) continue;
        return id;
    }
    return kEnumEnd;
}

int16_t table_candidate(EnvEnumeration* e) {
    for (; e->next_row < e->row_count; ++e->next_row) {
        const EnvVarDescriptor* row = &info[e->next_row];
        if (row->title[0] == '\0' || (row->programs & e->mask) == 0) continue;
        if (row->id < 0 && e->skip_negative) continue;
        return row->id;
    }
    return kEnumEnd;
}

}  // namespace

void EnumEnvVars(EnvEnumeration* e) {
    e->next_row = 0;
    initialise_once();
    e->row_count = kRowCount;
    e->next_stored = 0;
    e->stored_count = 0;
    if (both_flags(e)) return;
    // If the file cannot be opened, stored_count stays 0 and the table rows alone are listed.
    if (OpenEnv() != 0) return;
    int count = 0;
    if (GetEnvCnt(&count) != 0) count = 0;
    e->stored_count = count;
    // Closed here because end_enumeration closes only when stored_count is positive.
    if (count == 0) CloseEnv();
}

// Takes the smaller of the two candidates and advances only its source: with 3 in the table and 5
// stored, it gives 3, then compares 5 with the next row. Ascending output depends on the table
// rows being sorted by id, as the stored directory is.
int EnumEnvNext(EnvEnumeration* e, int16_t* id) {
    const int16_t stored = stored_candidate(e);
    const int16_t table = table_candidate(e);
    if (table < stored) {
        *id = table;
        ++e->next_row;
        return 1;
    }
    // The table candidate was not smaller, so a stored end marker means both sources are
    // exhausted.
    if (stored == kEnumEnd) {
        end_enumeration(e);
        return 0;
    }
    *id = stored;
    ++e->next_stored;
    return 1;
}

void EnumEnvDone(EnvEnumeration* e) {
    end_enumeration(e);
}

}  // namespace qx
