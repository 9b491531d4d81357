// Service lookups and the service pass over every module.
#include "comms/generic/gen_api.h"
#include "comms/generic/gen_state.h"
#include "comms/generic/module_list.h"
#include "comms/generic/protocol_family.h"

namespace qx {

namespace {

// Folds empty text into null, so modules see a single form of "not given".
const char* or_null(const char* text) {
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

const char* or_empty(const char* text) {
    return text != nullptr ? text : "";
}

// The caller value is the module pointer that start_lookup passed in. A report with all three
// texts empty only marks that module as finished; it is not forwarded, because end_lookup sends
// one closing report for all modules together.
void lookup_reported(CallerValue caller, const char* name, const char* brand, const char* zone) {
    auto* module = reinterpret_cast<ProtocolModule*>(caller);
    if (or_null(name) == nullptr && or_null(brand) == nullptr && or_null(zone) == nullptr) {
        module->lookup_state = 2;
        return;
    }
    if (gen_state.lookup_completion != nullptr) {
        gen_state.lookup_completion(module->name, or_empty(name), or_empty(brand), or_empty(zone));
    }
}

Result32 start_lookup(ProtocolModule* module, const char* name, const char* brand,
                      const char* zone, int32_t duration) {
    // The state is set before the call because the module may report its end from inside Lookup;
    // setting it afterwards would overwrite the 2 and the lookup would seem to run on.
    module->lookup_state = 1;
    int32_t code = module->Lookup(reinterpret_cast<CallerValue>(module), or_null(name),
                                  or_null(brand), or_null(zone), duration, lookup_reported);
    if (code != 0) {
        // A module that failed to start counts as finished, so end_lookup does not try to stop it.
        module->lookup_state = 2;
        return protocol_error(module->number, code);
    }
    return kOk;
}

}  // namespace

void end_lookup() {
    if (!gen_state.lookup_running) return;
    // Clearing the flag first makes a nested call return at once.
    gen_state.lookup_running = 0;
    for (ProtocolModule* module = first_protocol(); module != nullptr; module = module->next) {
        if (module->lookup_state == 1 && module->Lookup != nullptr) {
            // A duration of 0 without texts or callback stops a module that is still searching.
            module->Lookup(reinterpret_cast<CallerValue>(module), nullptr, nullptr, nullptr, 0,
                           nullptr);
        }
        module->lookup_state = 0;
    }
    GenLookupCompletion completion = gen_state.lookup_completion;
    // The completion is cleared before the closing report, so a callback that starts a new lookup
    // does not lose the one it installs.
    gen_state.lookup_completion = nullptr;
    if (completion != nullptr) completion("", "", "", "");
    unlink_internal_protocols();
    unlink_external_protocols();
}

Result32 GenLookup(const char* protocol, const char* name, const char* brand, const char* zone,
                   int32_t duration, GenLookupCompletion completion) {
    // Only one lookup runs at a time: a new call ends the previous one, whose completion gets its
    // closing report. With duration 0 that is all the call does.
    if (gen_state.lookup_running) end_lookup();
    if (duration == 0) return kOk;
    Result32 status = link_internal_protocols();
    if (result_primary(status) != 0) return status;
    status = link_external_protocols();
    if (result_primary(status) != 0) {
        unlink_internal_protocols();
        return status;
    }
    gen_state.lookup_running = 1;
    gen_state.lookup_completion = completion;
    status = kOk;
    if (or_null(protocol) != nullptr) {
        ProtocolModule* module = find_protocol(protocol);
        // An unknown protocol, or a module without Lookup, still gives kOk. No module is then in
        // state 1, so the next GenService ends the lookup with the empty report.
        if (module != nullptr && module->Lookup != nullptr) {
            status = start_lookup(module, name, brand, zone, duration);
        }
    } else {
        for (ProtocolModule* module = first_protocol(); module != nullptr;
             module = module->next) {
            if (module->Lookup == nullptr) continue;
            status = start_lookup(module, name, brand, zone, duration);
            if (result_primary(status) != 0) break;
        }
    }
    if (result_primary(status) != 0) {
        // The caller learns of the failure from the status, so the completion is removed first and
        // gets no closing report. end_lookup then stops the modules already started and returns
        // both links.
        gen_state.lookup_completion = nullptr;
        end_lookup();
    }
    return status;
}

int32_t GenService() {
    int32_t events = 0;
    begin_module_walk();
    for (ProtocolModule* module = first_protocol(); module != nullptr; module = module->next) {
        // A module marked as removed can still be in the list during the walk and is not polled.
        if (!module->removed && module->PollService != nullptr) events += module->PollService();
    }
    end_module_walk();
    // Checked after polling, so a lookup whose last module finished in this pass is closed in the
    // same pass.
    if (gen_state.lookup_running) {
        bool running = false;
        for (ProtocolModule* module = first_protocol(); module != nullptr;
             module = module->next) {
            if (module->lookup_state == 1) running = true;
        }
        if (!running) end_lookup();
    }
    return events;
}

}  // namespace qx
