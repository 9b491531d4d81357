// The echo service of the kuv tests and benchmark, run in a forked child: it sends
// every message and out-of-band record back, in order, on GEN index 2, on TCP, or on
// both, or publishes "tcp" as the data server does with item 233 (its relay started
// by the forwarding adapters).
#pragma once

#include <string>

#include "tests/support/free_port.h"

namespace qx::test {

enum class EchoOn { gen_index_2, tcp, gen_and_tcp, tcp_through_item_233 };

// Publishes (GEN under gen_name, TCP under tcp_name, brand "Quarlinde"), writes the
// publish status and the relay's pid (item 233, else 0) as two 32-bit words on
// `ready`, and serves until `control` gives 'q' or ends; then withdraws and exits 0.
// With item 233 each relay started again is written on `ready` too.

[[noreturn]] void run_echo(const std::string& gen_name, const std::string& tcp_name, EchoOn on,
                           int control, int ready);

}  // namespace qx::test
