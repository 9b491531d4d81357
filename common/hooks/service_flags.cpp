/*
 * Keeps one sink pointer and passes flag bits straight to it. Bits raised before registration are
 * not kept for later.
 */
#include "common/hooks/service_flags.h"

namespace qx {
namespace {

ServiceFlagSinkServices sink;

}  // namespace

void register_service_flag_sink(const ServiceFlagSinkServices& services) {
    sink = services;
}

void unregister_service_flag_sink() {
    sink = ServiceFlagSinkServices{};
}

void raise_service_flags(uint32_t flags) {
    if (sink.raise != nullptr) sink.raise(flags);
}

}  // namespace qx
