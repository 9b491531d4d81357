// Service-flag sink: how this library raises the data server's service flags.
//
// The data server registers the function that ORs bits into its service-flag word;
// the control layer reads and clears that word at its next service step. While
// nothing is registered the bits are dropped.
#pragma once

#include <cstdint>

namespace qx {

// An error was registered with the error registry.
inline constexpr uint32_t kServiceFlagErrorRegistered = 0x04;

struct ServiceFlagSinkServices {
    // ORs the bits into the service-flag word.
    void (*raise)(uint32_t flags) = nullptr;
};

// Registers the sink (copied); unregister_service_flag_sink drops the bits again.
void register_service_flag_sink(const ServiceFlagSinkServices& services);
void unregister_service_flag_sink();

// Passes the bits to the registered sink.
void raise_service_flags(uint32_t flags);

}  // namespace qx
