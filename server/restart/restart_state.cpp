/*
 * Holds the single RestartState shared by the steps, built on first use.
 */
#include "server/restart/restart_state.h"

namespace qx {

RestartState& restart_state() {
    static RestartState state;
    return state;
}

}  // namespace qx
