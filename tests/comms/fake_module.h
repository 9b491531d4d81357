// Fake ProtocolModules for the tests of the generic and Net layers: scripted
// results, recorded calls, and completions that the test releases itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comms/generic/protocol_module.h"

namespace qx::test {

struct FakeOperation {
    bool send;
    uint32_t channel;
    CallerValue user;
    uint8_t* buffer;
    int32_t length;
    ProtocolCompletion completion;
    int32_t flags;
};

struct FakeModule {
    ProtocolModule* module = nullptr;
    std::string name;
    int32_t number = 8;
    // Script.
    int32_t publish_result = 0;
    int32_t access_result = 0;
    int32_t send_result = 0;
    int32_t receive_result = 0;
    bool identify = false;
    std::string identity;
    bool lookup = false;
    int32_t lookup_result = 0;
    // When set, each poll answers a pending 4-byte in-band receive (a connect) with
    // these bytes, or fails it with connect_status.
    bool answer_connects = false;
    uint8_t connect_answer[4] = {0, 0, 0, 0};
    int32_t connect_status = 0;
    // When set, each poll completes every pending send in full.
    bool complete_sends = false;
    int polls = 0;
    // Record.
    std::vector<std::string> publications;  // "name/brand"
    int terminated = 0;
    AcceptCallback accept = nullptr;
    CallerValue accept_user = 0;
    uint32_t next_channel = 0;
    std::vector<uint32_t> closed;
    std::vector<FakeOperation> pending;
    // Every completed send: its flags and the bytes it carried (reserve included).
    std::vector<int32_t> sent_flags;
    std::vector<std::vector<uint8_t>> sent_bytes;
    std::vector<std::string> lookups;  // "name/brand" of each start
    int lookup_cancels = 0;
    LookupReport report = nullptr;
    CallerValue lookup_caller = 0;
};

inline constexpr int kMaxFakes = 4;
extern FakeModule fakes[kMaxFakes];

// Forgets every fake; the transports of the process are the fakes from now on (none
// until use_fake_external / use_fake_admin name some), until the transport set is
// unregistered.
void reset_fakes();
// The external transport is the real "tcp" alone (no "ipc"), and no "adm".
void use_tcp_alone();
// Describes fake n before it is created.
FakeModule& define_fake(int n, const char* name, int32_t number);
// Fills a module from add_protocol as fake n.
void fill_fake(ProtocolModule* module, int n);
// The external modules of the process are the given fakes, added in that order
// (so the last one heads the list).
void use_fake_external(const std::vector<int>& slots);
// start_admin answers 1 and "adm" is fake n.
void use_fake_admin(int n);
// Announces an incoming channel to fake n's published service.
void fake_incoming(int n, uint32_t channel);
// Index in fake n's pending list of the first operation of that kind, -1 if none.
int fake_find(int n, bool send, bool out_of_band);
// The same for the newest such operation.
int fake_find_last(int n, bool send, bool out_of_band);
// Completes pending operation i of fake n (an out-of-band receive stays pending).
void fake_complete(int n, int i, int32_t length, int32_t status);
// Copies bytes into the buffer of pending receive i (after the reserve when flagged).
void fake_deliver(int n, int i, const void* bytes, int32_t length);

}  // namespace qx::test
