/*
 * Holds the process-wide table of data server entries that the control layer calls. It starts with
 * functions that fail the creation and otherwise do nothing, and registration replaces them member
 * by member.
 */
#include "server/hooks/data_server_entries.h"

#include <cstring>

#include "common/base/result_code.h"

namespace qx {
namespace {

Result32 no_server(char*, int32_t* cold_start) {
    if (cold_start != nullptr) *cold_start = 0;
    // The name buffer is left untouched, so its content means nothing after this failure.
    return make_result(kServerNotInitialized);
}
void nothing() {}
int32_t no_pass(ServiceReport* report) {
    // Clears the report so that the caller does not act on flags left from an earlier pass.
    if (report != nullptr) *report = ServiceReport{};
    return 0;
}
void no_probe(int, int32_t* words) {
    // Clears all 17 words whatever the code, so the caller's array must have that size even for a
    // probe that fills one or two.
    if (words != nullptr) std::memset(words, 0, sizeof(int32_t) * kProbeWords);
}
int32_t no_routines(uint32_t) {
    return 0;
}
int32_t no_idle() {
    return 0;
}
uint32_t no_slice() {
    return 0;
}
void no_set_slice(uint32_t) {}
const char* no_name() {
    return "";
}

constexpr DataServerEntries kDefaults = {no_server,   nothing, no_pass,     no_probe, no_routines,
                                         no_idle,     no_slice, no_set_slice, no_name};
DataServerEntries current = kDefaults;

template <typename F>
void take(F& into, F given, F fallback) {
    into = given != nullptr ? given : fallback;
}

}  // namespace

// A null member returns to its default, even when an earlier registration had set it.
void register_data_server_entries(const DataServerEntries& e) {
    take(current.init_server, e.init_server, kDefaults.init_server);
    take(current.exit_server, e.exit_server, kDefaults.exit_server);
    take(current.Service_Server, e.Service_Server, kDefaults.Service_Server);
    take(current.Probe_Server, e.Probe_Server, kDefaults.Probe_Server);
    take(current.call_service_routines, e.call_service_routines, kDefaults.call_service_routines);
    take(current.ServiceDoIdle, e.ServiceDoIdle, kDefaults.ServiceDoIdle);
    take(current.time_slice, e.time_slice, kDefaults.time_slice);
    take(current.set_time_slice, e.set_time_slice, kDefaults.set_time_slice);
    take(current.get_server_name, e.get_server_name, kDefaults.get_server_name);
}

void unregister_data_server_entries() {
    current = kDefaults;
}

const DataServerEntries& data_server() {
    return current;
}

}  // namespace qx
