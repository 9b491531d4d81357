// Finding the environment and preference files of all program kinds.
#include <cstring>
#include <initializer_list>

#include "common/settings/control_files.h"
#include "common/settings/env_item_descriptors.h"
#include "common/files/file_switch.h"
#include "common/text/strings.h"

namespace qx {

// Tries the probes in the local places first and then in the installation home, with a null
// handle, using just the folder and name that come back. Hits are stored in that order, so a name
// present in both scopes gives two records. The caller's array must have room for kEnvFilesMax
// records.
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
            // Each scope skips one of the 18 probes, so a run yields at most 17 + 17 = 34 records,
            // exactly kEnvFilesMax. After adding a probe, raise that limit too, or the last home
            // hits can be dropped.
            if (found >= kEnvFilesMax) return found;
            char folder[kMaxPath];
            char name[kMaxPath];
            int access = kAccessReadOnly;
            int16_t error = 0;
            int r = open_control_file(nullptr, kControlNamedEnvironment, 0, scope, nullptr, p.name,
                                      folder, name, &access, &error);
            // A file whose open failed still counts as found and gets a record.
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
