// The restart's module state: how far the start of the transaction manager and the
// recovery of the databases have come. Reset by prepare_server while the transaction
// manager is down.
#pragma once

#include <cstdint>

namespace qx {

enum StartState : int32_t {
    kStartNothing = 0,         // nothing started
    kStartMasterRecovered = 1, // transaction manager up, Master recovered
    kStartSynchronised = 2,    // user databases recovered, Master synchronised
};

struct RestartState {
    int32_t start_state = kStartNothing;
    bool start_cold = false;        // new restart file; in state 1 the log is still "TEMP.LOG"
    bool use_tmp_devices = true;    // logs placed through the restart file's temporary devices
    int32_t restart_id = 0;         // SysVariables parameter 12 (stored most significant first)
    int32_t vm_dev_id = 0;          // 0 before the devices are loaded
    int32_t vm_med_no = 0;
    int recovery_mode = 0;          // the mode the Master was recovered with (0, 1, 2)
    bool cold_requested = false;    // the restart running was asked for COLD
    const char* master_path = nullptr;  // the restart running's master path (its caller's text)
    // the code that crashed the manager is the transaction system's tm_crash_error
};

RestartState& restart_state();

}  // namespace qx
