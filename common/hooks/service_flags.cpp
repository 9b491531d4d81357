#include "common/hooks/service_flags.h"

namespace qx {
namespace {

ServiceFlagSink registered_sink = nullptr;

}  // namespace

void register_service_flag_sink(ServiceFlagSink sink) {
    registered_sink = sink;
}

void raise_service_flags(uint32_t flags) {
    if (registered_sink != nullptr) registered_sink(flags);
}

}  // namespace qx
