/*
 * Maps program kind numbers to display names and builds the version text from them. The table is
 * indexed directly by the number, so its null entries keep later names in their places.
 */
#include "common/base/program_kind.h"

#include <cstdio>
#include <iterator>

namespace qx {
namespace {

// Indexed by ApplicationType; null where a code has no display name.
constexpr const char* kDisplayNames[] = {
    nullptr,                       // 0
    "Data Server",                 // 1
    nullptr,                       // 2 data server without a name of its own
    "Application Server",          // 3
    nullptr,                       // 4
    "Data Server Administrator",   // 5
    "Shared Memory Manager",       // 6
    "Server Program",              // 7
    "Automation Client",           // 8
    "Application Server CGI",      // 9
    "Application Server Variant",  // 10
    "Application Server Engine",   // 11
    nullptr,                       // 12
    "Cluster Manager",             // 13
    "Console",                     // 14
    "Shutdown Tool",               // 15
    "Communications Process",      // 16
    "Environment Editor",          // 17
};

}  // namespace

const char* get_application_type(int type) {
    // The table has 18 entries, so 17 is the last valid type; negative values are refused before
    // they can index it.
    if (type < 0 || type >= static_cast<int>(std::size(kDisplayNames))) return nullptr;
    return kDisplayNames[type];
}

void display_version_info(int type, ServiceError* record) {
    const char* name = get_application_type(type);
    record->code = kServiceInformationText;
    record->secondary = 0;
    record->name = nullptr;
    // A kind without a name leaves the first line empty. The text is cut to the record's buffer
    // and stays NUL-terminated. Date and time are those of this source file's compilation.
    std::snprintf(record->text, sizeof record->text, "%s\nVersion: %s\nBuild Date: %s %s\n",
                  name != nullptr ? name : "", kVersion, __DATE__, __TIME__);
}

}  // namespace qx
