// Enumerating items (table rows merged with the stored items) and finding the
// environment files of all program kinds.
#include <cstring>
#include <initializer_list>

#include "common/control_files.h"
#include "common/env_item_descriptors.h"
#include "common/environment_file.h"
#include "common/file_switch.h"
#include "common/strings.h"

namespace qx {
namespace {

// The largest int16_t marks a source that has run out: it never compares below a real id, so the
// other source wins the merge.
constexpr int16_t kEnumEnd = 32767;

// Stored items are left out altogether only when both flags are set; table_only alone does not
// stop them.
bool both_flags(const EnvEnumeration* e) {
    return e->skip_negative && e->table_only;
}

// A stored_count above 0 means the environment is still open. Zeroing it makes a second call
// harmless, so finishing the enumeration and then calling EnumEnvDone closes only once.
void end_enumeration(EnvEnumeration* e) {
    if (e->stored_count > 0) CloseEnv();
    e->stored_count = 0;
    e->next_stored = 0;
    e->next_row = e->row_count;
}

// Uses the same title and program tests as table_candidate. The two must stay in step, or an item
// would be given twice or not at all.
bool reported_by_table(int16_t id, int32_t mask) {
    const EnvVarDescriptor* row = GetEnvInfo(id, 0);
    return row != nullptr && row->title[0] != '\0' && (row->programs & mask) != 0;
}

// Skips unusable items but does not step past the one it returns; EnumEnvNext advances only the
// source whose item it hands out.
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
        const EnvVarDescriptor* row = GetEnvInfoAt(e->next_row, 0);
        if (row->title[0] == '\0' || (row->programs & e->mask) == 0) continue;
        if (row->id < 0 && e->skip_negative) continue;
        return row->id;
    }
    return kEnumEnd;
}

}  // namespace

void EnumEnvVars(EnvEnumeration* e) {
    e->next_row = 0;
    e->row_count = GetEnvInfoCount();
    e->next_stored = 0;
    e->stored_count = 0;
    if (both_flags(e)) return;
    // The row count is already set, so the table rows are still enumerated when the environment
    // cannot be opened.
    if (OpenEnv() != 0) return;
    int count = 0;
    if (GetEnvCnt(&count) != 0) count = 0;
    e->stored_count = count;
    // Closed at once, because end_enumeration closes only for a count above 0.
    if (count == 0) CloseEnv();
}

// Merges two sources by smaller id. Stored 5 with table rows 3 and 8 gives 3, 5, 8, then 0. The
// result is in ascending order only if each source is.
int EnumEnvNext(EnvEnumeration* e, int16_t* id) {
    const int16_t stored = stored_candidate(e);
    const int16_t table = table_candidate(e);
    if (table < stored) {
        *id = table;
        ++e->next_row;
        return 1;
    }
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

// results must have room for kEnvFilesMax entries. Local matches come before home ones, each in
// probe order, and the return value is the number filled in.
int find_env_files(EnvFileFound* results) {
    struct Probe {
        const char* name;
        int32_t bit;
    };
    static constexpr Probe probes[] = {
        {"V.ESK SQL Client Prefs", 1},
        {"V.ESK SQL Environment", 2},
        {"vesksql.cfg", 1},
        {"vesksql.env", 2},
        {"sqlprefs", 1},
        {"sqlenv", 2},
        {"Orvane Client Config", 1},
        {"Orvane Server Config", 2},
        {"qxvm.env", 1},
        {"client.env", 1},
        {"qxds.env", 2},
        {"server.env", 2},
        {"qxas.env", 8},
        {"drovik.env", 8},
        {"qxos.env", 16},
        {"qxcm.env", 64},
        {"dbmsgw.env", 16},
        {"global.env", 32},
    };
    int found = 0;
    for (int scope : {kScopeLocal, kScopeHome}) {
        for (const Probe& p : probes) {
            if (scope == kScopeLocal && p.bit == 32) continue;  // "global.env": home only
            if (scope == kScopeHome && p.bit == 64) continue;   // "qxcm.env": local only
            if (found >= kEnvFilesMax) return found;
            char folder[kMaxPath];
            char name[kMaxPath];
            int access = kAccessReadOnly;
            int16_t error = 0;
            int r = open_control_file(nullptr, kControlNamedEnvironment, 0, scope, nullptr, p.name,
                                      folder, name, &access, &error);
            // A file that was located but could not be opened is listed too; other outcomes are
            // skipped.
            if (r != kControlFound && r != kControlOpenFailed) continue;
            EnvFileFound& f = results[found++];
            f.program_kind = p.bit;
            f.scope = scope;
            max_strcpy(sizeof f.name, f.name, name);
            max_strcpy(sizeof f.folder, f.folder, folder);
        }
    }
    return found;
}

}  // namespace qx
