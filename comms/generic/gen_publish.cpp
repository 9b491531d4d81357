// Publishing, listening and accepting.
//
// Invariants:
// 1. The recorded name and brand change only when every module took the new ones.
// 2. A listener is counted only when the modules of its kind started; the first
//    listener of a kind starts them, the last one shuts them.
// 3. An incoming channel goes to the first listening channel of its kind in index
//    order; a channel of an internal module may borrow an external listener.
#include <cstring>

#include "comms/adm/adm_protocol.h"
#include "comms/connections/connection_table.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/gen_state.h"
#include "comms/generic/module_list.h"
#include "comms/generic/protocol_family.h"
#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/text/strings.h"

namespace qx {

// Starts zeroed: the published name is empty, so GenListen refuses every channel until GenPublish
// has stored a name.
GenLayerState gen_state{};

namespace {

// The application server and its engine publish differently.
bool is_application_server() {
    return sql_what_am_i == kAppApplicationServer ||
           sql_what_am_i == kAppApplicationServerEngine;
}

// The acceptance word: 4 zero bytes, sent from storage that outlives every send.
uint8_t acceptance_word[4] = {0, 0, 0, 0};

// Picks the modules a publish reaches. With internal_only an application server takes mem alone
// and other processes take mem and adm. Without it an application server takes only the numbers
// from kProtocolTcp to kProtocolIpc, and other processes take every module in the list.
bool publishes_on(const ProtocolModule* module, bool internal_only) {
    if (internal_only) {
        if (is_application_server()) return module->number == kProtocolMem;
        return is_internal_module(module);
    }
    if (is_application_server()) {
        return module->number >= kProtocolTcp && module->number <= kProtocolIpc;
    }
    return true;
}

// Declared ahead because publish_on hands it to the modules, while its definition needs the
// listener helpers further down.
void accept_channel(uint32_t channel, CallerValue user, void* unused, int32_t status);

// The module's own address travels as the caller value, and accept_channel casts it back to learn
// which module an incoming channel belongs to. For adm the name and brand arguments are ignored.
Result32 publish_on(ProtocolModule* module, const char* name, const char* brand) {
    if (module->number == kProtocolAdm) {
        // The name is this process's whether or not it could be stored for the partner:
        // an environment file that cannot be written does not stop the server's "adm".
        char admin_name[kAdminNameSize];
        admin_self(admin_name, sizeof admin_name);
        return module->PublishService(reinterpret_cast<CallerValue>(module), admin_name,
                                      admin_brand(), accept_channel);
    }
    return module->PublishService(reinterpret_cast<CallerValue>(module), name, brand,
                                  accept_channel);
}

// Stops at the first module that fails. With restore the modules before it get the recorded name
// again; without it their services are withdrawn. The record is written only after the loop: if A
// and B succeed and C fails, A and B are undone and the record still holds the old name.
Result32 publish_all(bool internal_only, bool restore, const char* name, const char* brand) {
    for (ProtocolModule* module = first_protocol(); module != nullptr; module = module->next) {
        if (!publishes_on(module, internal_only)) continue;
        Result32 status = publish_on(module, name, brand);
        if (result_primary(status) == 0) continue;
        // Undo the modules ahead of the failed one (invariant 1).
        for (ProtocolModule* ahead = first_protocol(); ahead != module; ahead = ahead->next) {
            if (!publishes_on(ahead, internal_only)) continue;
            if (restore) {
                publish_on(ahead, gen_state.published_name, gen_state.published_brand);
            } else {
                ahead->TerminateService();
            }
        }
        return protocol_error(module->number, status);
    }
    // The startup functions pass the recorded buffers themselves; comparing the addresses avoids
    // copying a buffer onto itself.
    if (name != gen_state.published_name) {
        max_strcpy(sizeof gen_state.published_name, gen_state.published_name, name);
    }
    if (brand != gen_state.published_brand) {
        max_strcpy(sizeof gen_state.published_brand, gen_state.published_brand, brand);
    }
    return kOk;
}

// Linking comes first because publish_all reaches only modules already in the list. A failed
// publish gives the link back; a successful start keeps it, and external_started tells
// one_less_listener that it must be released.
Result32 startup_external() {
    Result32 status = link_external_protocols();
    if (result_primary(status) != 0) return status;
    status = publish_all(false, false, gen_state.published_name, gen_state.published_brand);
    if (result_primary(status) != 0) {
        unlink_external_protocols();
        return status;
    }
    gen_state.external_started = 1;
    return kOk;
}

// Publishes mem, then adm, and skips either one when the list has none. If adm fails, the service
// of mem is withdrawn before the unlink, which may remove the module.
Result32 startup_internal() {
    Result32 status = link_internal_protocols();
    if (result_primary(status) != 0) return status;
    ProtocolModule* mem = find_protocol("mem");
    if (mem != nullptr) {
        status = publish_on(mem, gen_state.published_name, gen_state.published_brand);
        if (result_primary(status) != 0) {
            unlink_internal_protocols();
            // The constant stands in for module->number, since the module may be gone after the
            // unlink.
            return protocol_error(kProtocolMem, status);
        }
    }
    ProtocolModule* adm = is_application_server() ? nullptr : find_protocol("adm");
    if (adm != nullptr) {
        status = publish_on(adm, gen_state.published_name, gen_state.published_brand);
        if (result_primary(status) != 0) {
            if (mem != nullptr) mem->TerminateService();
            unlink_internal_protocols();
            return protocol_error(kProtocolAdm, status);
        }
    }
    gen_state.internal_started = 1;
    return kOk;
}

// Withdraws the services of one kind of module.
void terminate_kind(bool internal) {
    for (ProtocolModule* module = first_protocol(); module != nullptr; module = module->next) {
        if (is_internal_module(module) == internal) module->TerminateService();
    }
}

Result32 one_more_listener(int32_t external) {
    int32_t& count = external ? gen_state.external_listeners : gen_state.internal_listeners;
    // The internal modules stay while external listeners remain (one_less_listener):
    // a new first internal listener must not link and publish them again.
    const bool started = external ? gen_state.external_started : gen_state.internal_started;
    if (count == 0 && !started) {
        Result32 status = external ? startup_external() : startup_internal();
        if (result_primary(status) != 0) return status;
    }
    // Counted only after a successful start, so a failed first listener leaves 0 and the next one
    // tries the start again.
    ++count;
    return kOk;
}

// With one listener of each kind, ending the internal one leaves the internal modules running for
// the external listener; ending the external one then stops both kinds. In the reverse order the
// external modules stop first and the internal ones with the second call.
void one_less_listener(int32_t external) {
    int32_t& count = external ? gen_state.external_listeners : gen_state.internal_listeners;
    if (count == 0) return;
    --count;
    if (external && count == 0) {
        // The lookup and the services end while the modules are still linked, because the unlink
        // below may remove them.
        if (gen_state.lookup_running) end_lookup();
        terminate_kind(false);
        if (gen_state.external_started) {
            gen_state.external_started = 0;
            unlink_external_protocols();
        }
    }
    if (gen_state.external_listeners == 0 && gen_state.internal_listeners == 0) {
        // The block above runs only for external listeners, so a lookup can still be running here
        // when the last listener was internal.
        if (gen_state.lookup_running) end_lookup();
        terminate_kind(true);
        if (gen_state.internal_started) {
            gen_state.internal_started = 0;
            unlink_internal_protocols();
        }
    }
}

// The first listening channel of the kind, in index order; 0 when none.
int32_t find_listener(int32_t external) {
    int32_t capacity = net_table_capacity();
    // Channel numbers start at 1, which leaves 0 free to mean that none was found.
    for (int32_t index = 1; index <= capacity; ++index) {
        GenChannel* channel = gen_channel(index);
        // A channel still accepting is passed over, so a second caller gets the next listener or a
        // refusal.
        if (channel != nullptr && channel->state == kChannelListening &&
            channel->external == external) {
            return index;
        }
    }
    return 0;
}

// The caller value is the module's address, passed on by accept_channel. The channel is closed
// whatever the status, since nothing follows a refusal.
void refusal_sent(uint32_t channel, CallerValue user, int32_t, int32_t) {
    reinterpret_cast<ProtocolModule*>(user)->TerminateChannel(channel);
}

void acceptance_sent(uint32_t channel, CallerValue user, int32_t, int32_t status) {
    auto index = static_cast<int32_t>(user);
    GenChannel* gen = gen_channel(index);
    // The completion may arrive after the channel was cancelled or took another partner; state and
    // handle must both still match.
    if (gen == nullptr || gen->state != kChannelAccepting || gen->channel != channel) return;
    if (status == 0) {
        gen->state = kChannelConnected;
        ChannelCompletion listen = gen->in_band;
        // Cleared before the call: transfer refuses an in-band operation while in_band is set, and
        // the listener's completion may start a read at once.
        gen->in_band = nullptr;
        if (listen != nullptr) listen(index, 0, 0);
        return;
    }
    // The listener returns to waiting with in_band untouched, so its completion serves the next
    // partner. The module's channel is closed last, when a completion raised by the closing no
    // longer passes the check above.
    ProtocolModule* module = gen->module;
    gen->borrowed = 0;
    gen->module = nullptr;
    gen->channel = 0;
    gen->state = kChannelListening;
    module->TerminateChannel(channel);
}

// Pairs an incoming channel with a listener and answers with one 4-byte word: zero when accepted,
// an error code when refused. The listener's completion waits until acceptance_sent sees the word
// go out.
void accept_channel(uint32_t channel, CallerValue user, void*, int32_t status) {
    if (status != 0) return;
    auto* module = reinterpret_cast<ProtocolModule*>(user);
    bool internal = is_internal_module(module);
    int32_t index = find_listener(internal ? 0 : 1);
    bool borrowed = false;
    // Borrowing goes one way: an external channel is refused when no external listener is free,
    // even if an internal one is.
    if (index == 0 && internal && gen_state.external_listeners > 0) {
        index = find_listener(1);
        borrowed = index != 0;
    }
    if (index == 0) {
        // The word lies in the module because the send may finish after this function has
        // returned. GenConnect on the other side can read this byte order.
        store_be32(module->reject_word, static_cast<uint32_t>(protocol_error(
                                            module->number, kNoConnectionAvailable)));
        if (module->SendData(channel, user, module->reject_word, 4, refusal_sent, 0) != 0) {
            module->TerminateChannel(channel);
        }
        return;
    }
    GenChannel* gen = gen_channel(index);
    // Filled in before the send, as acceptance_sent checks these fields and may be called from
    // within SendData.
    gen->state = kChannelAccepting;
    gen->module = module;
    gen->channel = channel;
    gen->borrowed = borrowed ? 1 : 0;
    if (module->SendData(channel, index, acceptance_word, 4, acceptance_sent, 0) != 0) {
        // Looked up again after the call into the module, then set back to listening with its
        // completion kept.
        gen = gen_channel(index);
        gen->borrowed = 0;
        gen->module = nullptr;
        gen->channel = 0;
        gen->state = kChannelListening;
        module->TerminateChannel(channel);
    }
}

}  // namespace

// Without listeners the name is only recorded, and the first listener of a kind publishes it. With
// listeners it is published at once, and a failure brings back the old name.
Result32 GenPublish(const char* name, const char* brand) {
    if (name == nullptr || name[0] == '\0' || brand == nullptr || brand[0] == '\0') {
        return protocol_error_ptr(nullptr, kBadServerName);
    }
    // A name of exactly kPublishedNameMax characters passes, as the buffer has one more byte for
    // the terminator.
    if (std::strlen(name) > kPublishedNameMax || std::strlen(brand) > kBrandMax) {
        return protocol_error_ptr(nullptr, kPublishedNameTooLong);
    }
    if (gen_state.external_listeners == 0 && gen_state.internal_listeners == 0) {
        max_strcpy(sizeof gen_state.published_name, gen_state.published_name, name);
        max_strcpy(sizeof gen_state.published_brand, gen_state.published_brand, brand);
        return kOk;
    }
    // Without an external listener only the internal modules take the new name.
    return publish_all(gen_state.external_listeners == 0, true, name, brand);
}

// Only the record is emptied: further GenListen calls fail, while running listeners and their
// counts stay as they are.
void GenExit() {
    gen_state.published_name[0] = '\0';
    gen_state.published_brand[0] = '\0';
}

// Puts an idle channel into the listening state. The completion is called by acceptance_sent once
// a partner has been accepted.
Result32 GenListen(int32_t index, int32_t external, ChannelCompletion completion) {
    if (gen_state.published_name[0] == '\0') {
        return protocol_error_ptr(nullptr, kServerNotPublished);
    }
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
    if (channel->state != kChannelIdle) return protocol_error_ptr(channel->module, kBadProtocolState);
    // find_listener compares this field with 0 or 1, so a caller's 5 must become 1 to be found.
    external = external ? 1 : 0;
    // A channel closed after a connection is idle but keeps its listener mark, so listening again
    // does not count it twice.
    if (!channel->listener) {
        Result32 status = one_more_listener(external);
        if (result_primary(status) != 0) return status;
        channel = gen_channel(index);
        if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
        channel->listener = 1;
    }
    channel->state = kChannelListening;
    channel->external = external;
    channel->borrowed = 0;
    channel->in_band = completion;
    channel->module = nullptr;
    channel->channel = 0;
    return kOk;
}

// Drops the pending completion without calling it. The module's channel is closed before the
// listener is given up, because the last listener may take the module away.
Result32 GenCancel(int32_t index) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
    if (channel_in_use(channel)) disconnect(channel);
    channel->state = kChannelIdle;
    channel->in_band = nullptr;
    if (channel->listener) {
        channel->listener = 0;
        one_less_listener(channel->external);
    }
    return kOk;
}

// An index without a channel counts as external.
int32_t GenExternal(int32_t index) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return 1;
    return channel->borrowed ? 1 : channel->external;
}

// Points into the shared record, so the text changes with the next successful GenPublish and is
// empty after GenExit.
const char* gen_published_name() {
    return gen_state.published_name;
}

const char* gen_published_brand() {
    return gen_state.published_brand;
}

int32_t gen_listener_count(int32_t external) {
    return external ? gen_state.external_listeners : gen_state.internal_listeners;
}

}  // namespace qx
