#include "comms/space/own_pid.h"

#include <pthread.h>
#include <unistd.h>

#include "comms/space/process_identity.h"
#include "comms/space/resource_space.h"

namespace qx {
namespace {

pid_t cached_pid = 0;
// The attachment (generation) under which this pid was listed, 0 for none.
int32_t listed_generation = 0;

void forget_after_fork() {
    cached_pid = 0;
    listed_generation = 0;
}

}  // namespace

pid_t own_pid() {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, forget_after_fork) == 0;
    if (cached_pid == 0 || !registered) cached_pid = ::getpid();
    return cached_pid;
}

void list_own_pid() {
    own_pid();  // registers the fork handler before anything is remembered
    int32_t generation = shared_space_generation();
    if (listed_generation == generation && shared_space_base() != nullptr) return;
    list_own_process();
    listed_generation = generation;
}

}  // namespace qx
