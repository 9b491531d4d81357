/*
 * Scripted transport modules let tests drive the protocol layer without a network. Each slot of
 * fakes holds the results to return and records the calls it gets; sends and receives wait in its
 * pending list until a poll or a test completes them. A test resets the slots, defines and selects
 * some, and then has the protocol setup fill modules from them through the registered transport
 * set. Definitions must precede that filling, because names, numbers and optional entry points are
 * taken over at that moment.
 */
#include "fake_module.h"

#include <cstring>

#include "comms/generic/module_list.h"
#include "comms/setup/protocol_setup.h"
#include "comms/setup/transport_set.h"
#include "common/text/strings.h"

namespace qx::test {

FakeModule fakes[kMaxFakes];

namespace {

// Slots that init_fakes turns into modules, in this order. The admin module is chosen apart from
// them, and -1 means there is none.
std::vector<int> external_slots;
int admin_slot = -1;

// Module entry points are plain functions without a context argument, so each slot gets its own
// instantiation and N finds its state. The request is recorded before the result is looked at, so
// refused ones show too; a null accept keeps the earlier callback.
template <int N>
int32_t fake_publish(CallerValue user, const char* name, const char* brand, AcceptCallback accept) {
    FakeModule& f = fakes[N];
    f.publications.push_back(std::string(name ? name : "") + "/" + (brand ? brand : ""));
    if (f.publish_result != 0) return f.publish_result;
    if (accept != nullptr) {
        f.accept = accept;
        f.accept_user = user;
    }
    return 0;
}

template <int N>
int32_t fake_terminate() {
    ++fakes[N].terminated;
    return 0;
}

// One poll either completes the waiting sends and returns their number, or answers at most one
// connect.
template <int N>
int32_t fake_poll() {
    FakeModule& f = fakes[N];
    ++f.polls;
    if (f.complete_sends) {
        int done = 0;
        // Ordinary sends go before out-of-band ones. The search starts anew after each completion,
        // because the callback may add or remove operations.
        for (int i = fake_find(N, true, false); i >= 0 || (i = fake_find(N, true, true)) >= 0;
             i = fake_find(N, true, false)) {
            const FakeOperation& op = f.pending[static_cast<size_t>(i)];
            // The reported length leaves out the reserved prefix. It is computed before
            // fake_complete, which erases the entry that op refers to.
            int32_t length = op.length - ((op.flags & kFlagReserve) ? kTransportReserve : 0);
            fake_complete(N, i, length, 0);
            ++done;
        }
        if (done > 0) return done;
    }
    if (!f.answer_connects) return 0;
    for (size_t i = 0; i < f.pending.size(); ++i) {
        const FakeOperation& op = f.pending[i];
        // A posted ordinary receive of exactly 4 bytes is taken as one waiting for a connect
        // answer.
        if (op.send || op.length != 4 || (op.flags & kFlagOutOfBand)) continue;
        if (f.connect_status == 0) std::memcpy(op.buffer, f.connect_answer, 4);
        fake_complete(N, static_cast<int>(i), 4, f.connect_status);
        // The completion has changed the list, so the loop must not go on with its index.
        return 1;
    }
    return 0;
}

// Channel numbers tell the slot: slot 0 counts up from 1000, slot 2 from 3000. A refused access
// leaves the channel unwritten.
template <int N>
int32_t fake_access(uint32_t* channel, const char*, const char*) {
    FakeModule& f = fakes[N];
    if (f.access_result != 0) return f.access_result;
    *channel = static_cast<uint32_t>((N + 1) * 1000) + ++f.next_channel;
    return 0;
}

template <int N>
int32_t fake_close(uint32_t channel) {
    FakeModule& f = fakes[N];
    f.closed.push_back(channel);
    // Operations of a closed channel vanish without their completion being called.
    std::erase_if(f.pending, [channel](const FakeOperation& op) { return op.channel == channel; });
    return 0;
}

template <int N, bool Send>
int32_t fake_transfer(uint32_t channel, CallerValue user, void* buffer, int32_t length,
                      ProtocolCompletion completion, int32_t flags) {
    FakeModule& f = fakes[N];
    int32_t result = Send ? f.send_result : f.receive_result;
    if (result != 0) return result;
    if (!Send && (flags & kFlagOutOfBand)) {
        // An out-of-band receive replaces the one posted before.
        std::erase_if(f.pending, [channel](const FakeOperation& op) {
            return !op.send && (op.flags & kFlagOutOfBand) && op.channel == channel;
        });
    }
    // Only the pointer is kept, so the caller's buffer must stay valid until the operation
    // completes or its channel closes.
    f.pending.push_back(
        {Send, channel, user, static_cast<uint8_t*>(buffer), length, completion, flags});
    return 0;
}

template <int N>
int32_t fake_identify(uint32_t, char* text, int32_t size) {
    max_strcpy(size, text, fakes[N].identity.c_str());
    return 0;
}

template <int N>
int32_t fake_lookup(CallerValue caller, const char* name, const char* brand, const char*,
                    int32_t duration, LookupReport report) {
    FakeModule& f = fakes[N];
    // A duration of 0 cancels: it is counted but not listed as a lookup, and the stored report
    // callback stays.
    if (duration == 0) {
        ++f.lookup_cancels;
        return 0;
    }
    f.lookups.push_back(std::string(name ? name : "") + "/" + (brand ? brand : ""));
    if (f.lookup_result != 0) return f.lookup_result;
    f.report = report;
    f.lookup_caller = caller;
    return 0;
}

template <int N>
void fill(ProtocolModule* module) {
    FakeModule& f = fakes[N];
    max_strcpy(sizeof module->name, module->name, f.name.c_str());
    module->number = f.number;
    module->PublishService = fake_publish<N>;
    module->TerminateService = fake_terminate<N>;
    module->PollService = fake_poll<N>;
    module->AccessService = fake_access<N>;
    module->TerminateChannel = fake_close<N>;
    module->SendData = fake_transfer<N, true>;
    module->ReceiveData = fake_transfer<N, false>;
    module->IdentifyService = f.identify ? fake_identify<N> : nullptr;
    module->Lookup = f.lookup ? fake_lookup<N> : nullptr;
    f.module = module;
}

int32_t init_fakes(char*) {
    for (int n : external_slots) {
        Result32 status = 0;
        ProtocolModule* module = add_protocol(&status);
        if (module == nullptr) return status;
        fill_fake(module, n);
    }
    return 0;
}

int32_t exit_fake(ProtocolModule* module) {
    // The back pointer is cleared before remove_protocol, so no slot keeps pointing at a removed
    // module.
    for (FakeModule& f : fakes) {
        if (f.module == module) f.module = nullptr;
    }
    remove_protocol(module);
    return 0;
}

int32_t fake_start_admin() {
    return admin_slot >= 0 ? 1 : 0;
}

void fill_admin(ProtocolModule* module) {
    fill_fake(module, admin_slot);
}

void register_fakes() {
    unregister_transport_set();
    register_transport_set({init_fakes, exit_fake, fake_start_admin, fill_admin});
}

}  // namespace

void reset_fakes() {
    for (FakeModule& f : fakes) f = FakeModule{};
    external_slots.clear();
    admin_slot = -1;
    register_fakes();
}

// The TCP module replaces the external fakes, while an admin fake chosen with use_fake_admin still
// applies.
void use_tcp_alone() {
    unregister_transport_set();
    register_transport_set({add_tcp_module, nullptr, fake_start_admin, fill_admin});
}

FakeModule& define_fake(int n, const char* name, int32_t number) {
    fakes[n].name = name;
    fakes[n].number = number;
    return fakes[n];
}

// Turns a run-time slot number into the template argument; numbers other than 0 to 2 end up in
// slot 3.
void fill_fake(ProtocolModule* module, int n) {
    switch (n) {
        case 0: fill<0>(module); break;
        case 1: fill<1>(module); break;
        case 2: fill<2>(module); break;
        default: fill<3>(module); break;
    }
}

void use_fake_external(const std::vector<int>& slots) {
    external_slots = slots;
}

void use_fake_admin(int n) {
    admin_slot = n;
}

void fake_incoming(int n, uint32_t channel) {
    FakeModule& f = fakes[n];
    if (f.accept != nullptr) f.accept(channel, f.accept_user, nullptr, 0);
}

// Gives the oldest match or -1. The index holds only until the pending list changes.
int fake_find(int n, bool send, bool out_of_band) {
    auto& pending = fakes[n].pending;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].send == send && ((pending[i].flags & kFlagOutOfBand) != 0) == out_of_band) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int fake_find_last(int n, bool send, bool out_of_band) {
    auto& pending = fakes[n].pending;
    for (size_t i = pending.size(); i-- > 0;) {
        if (pending[i].send == send && ((pending[i].flags & kFlagOutOfBand) != 0) == out_of_band) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void fake_complete(int n, int i, int32_t length, int32_t status) {
    // A copy, because the entry may be erased below and the callback may change the list. A bad
    // index throws through at().
    FakeOperation op = fakes[n].pending.at(static_cast<size_t>(i));
    if (op.send) {
        fakes[n].sent_flags.push_back(op.flags);
        fakes[n].sent_bytes.emplace_back(op.buffer, op.buffer + op.length);
    }
    // An out-of-band receive stays posted after completion, so it can complete again until it is
    // replaced or its channel closes.
    if (op.send || !(op.flags & kFlagOutOfBand)) {
        fakes[n].pending.erase(fakes[n].pending.begin() + i);
    }
    // Called last, when the records and the list are up to date, since the callback may post new
    // operations.
    op.completion(op.channel, op.user, length, status);
}

// Places the bytes behind the reserved prefix, if the receive has one, without completing it;
// fake_complete does that separately.
void fake_deliver(int n, int i, const void* bytes, int32_t length) {
    FakeOperation& op = fakes[n].pending.at(static_cast<size_t>(i));
    uint8_t* target = op.buffer + ((op.flags & kFlagReserve) ? kTransportReserve : 0);
    std::memcpy(target, bytes, static_cast<size_t>(length));
}

}  // namespace qx::test
