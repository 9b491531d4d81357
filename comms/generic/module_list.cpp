/*
 * Keeps the linked list of protocol modules and the two link counts that decide how long each kind
 * stays in it. The first link of a kind adds its modules, and the last unlink hands each of them
 * to exit_protocol. A removed module is first detached from its channels and then freed, or parked
 * in a graveyard while a walk is running. A module pointer should therefore be used only while a
 * link of its kind is held or a walk is open.
 */
#include "comms/generic/module_list.h"

#include <cstring>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "comms/adm/adm_protocol.h"
#include "comms/connections/connection_table.h"
#include "comms/generic/protocol_family.h"
#include "comms/mem/mem_protocol.h"
#include "comms/protocol/protocol_names.h"
#include "comms/setup/protocol_setup.h"
#include "comms/setup/transport_set.h"

namespace qx {

namespace {

struct ModuleList {
    ProtocolModule* head = nullptr;
    // Counts holders, not modules; the modules of a kind leave when its count falls to 0.
    int32_t internal_links = 0;
    int32_t external_links = 0;
    // Number of walks open at once; removed modules are freed only at 0.
    int32_t walk_depth = 0;
    ProtocolModule* graveyard = nullptr;  // removed during a walk
};

ModuleList modules;

// Invariant 4: channels of the module lose it; a listener goes back to listening.
void detach_channels(const ProtocolModule* module) {
    int32_t capacity = net_table_capacity();
    for (int32_t index = 1; index <= capacity; ++index) {
        GenChannel* channel = gen_channel(index);
        if (channel == nullptr || channel->module != module) continue;
        channel->module = nullptr;
        channel->channel = 0;
        channel->borrowed = 0;
        channel->oob_receive = nullptr;
        channel->oob_send = nullptr;
        // A channel in use has lost its connection: a listener can take a new partner, while
        // others become idle.
        if (channel->state == kChannelAccepting || channel->state == kChannelConnected) {
            channel->in_band = nullptr;
            channel->state = channel->listener ? kChannelListening : kChannelIdle;
        }
    }
}

void remove_modules(bool internal) {
    ProtocolModule* module = modules.head;
    while (module != nullptr) {
        // Read before exit_protocol, after which the module may no longer exist.
        ProtocolModule* next = module->next;
        if (is_internal_module(module) == internal) exit_protocol(module);
        module = next;
    }
}

}  // namespace

// Puts a zeroed record at the head, so the newest module comes first in every walk: adm, added
// after mem, stands ahead of it.
ProtocolModule* add_protocol(Result32* status) {
    auto* module = static_cast<ProtocolModule*>(system_calloc(1, sizeof(ProtocolModule)));
    if (module == nullptr) {
        if (status != nullptr) *status = kCommsNoMemory;
        return nullptr;
    }
    module->next = modules.head;
    modules.head = module;
    if (status != nullptr) *status = kOk;
    return module;
}

// A module that is no longer in the list, such as one already in the graveyard, is not found and
// nothing happens.
void remove_protocol(ProtocolModule* module) {
    if (module == nullptr) return;
    // Walks the links rather than the modules, so removing the head needs no case of its own.
    for (ProtocolModule** link = &modules.head; *link != nullptr; link = &(*link)->next) {
        if (*link != module) continue;
        *link = module->next;
        detach_channels(module);
        if (modules.walk_depth > 0) {
            // Its next pointer still leads a running walk back into the list.
            module->removed = 1;
            module->removed_next = modules.graveyard;
            modules.graveyard = module;
        } else {
            system_free(module);
        }
        return;
    }
}

// Among several modules of one name the tick count chooses, which spreads the connections. With 3
// matches and 1000 ticks, 1000 % 3 is 1 and the second match is returned.
ProtocolModule* find_protocol(const char* name) {
    if (name == nullptr) return nullptr;
    uint32_t count = 0;
    for (ProtocolModule* m = modules.head; m != nullptr; m = m->next) {
        if (std::strcmp(m->name, name) == 0) ++count;
    }
    if (count == 0) return nullptr;
    uint32_t wanted = count == 1 ? 0 : get_ticks() % count;
    for (ProtocolModule* m = modules.head; m != nullptr; m = m->next) {
        if (std::strcmp(m->name, name) != 0) continue;
        if (wanted == 0) return m;
        --wanted;
    }
    return nullptr;
}

ProtocolModule* find_external_protocol() {
    for (ProtocolModule* m = modules.head; m != nullptr; m = m->next) {
        if (!is_internal_module(m)) return m;
    }
    return nullptr;
}

ProtocolModule* first_protocol() {
    return modules.head;
}

// mem and adm are the internal kind; every other number counts as external.
bool is_internal_module(const ProtocolModule* module) {
    return module->number == kProtocolMem || module->number == kProtocolAdm;
}

// The CGI process gets success without modules or a count, and the unlink skips it likewise.
Result32 link_internal_protocols() {
    if (sql_what_am_i == kAppApplicationServerCgi) return kOk;
    if (modules.internal_links++ > 0) return kOk;
    Result32 status = kOk;
    ProtocolModule* mem = add_protocol(&status);
    if (mem == nullptr) {
        modules.internal_links = 0;
        return protocol_error(kProtocolMem, status);
    }
    add_mem_protocol(mem);
    // If start_admin returns 0, mem alone is enough and the link succeeds.
    if (start_admin() != 0) {
        ProtocolModule* adm = add_protocol(&status);
        if (adm != nullptr) add_adm_protocol(adm);
        if (adm == nullptr) {
            // The count returns to 0 and mem is removed again, so the next link starts from the
            // beginning.
            modules.internal_links = 0;
            remove_modules(true);
            return protocol_error(kProtocolAdm, status);
        }
    }
    return kOk;
}

void unlink_internal_protocols() {
    // The check for 0 keeps a surplus unlink from driving the count negative.
    if (sql_what_am_i == kAppApplicationServerCgi || modules.internal_links == 0) return;
    if (--modules.internal_links == 0) remove_modules(true);
}

Result32 link_external_protocols() {
    if (modules.external_links++ > 0) return kOk;
    char name[kPublishedNameMax + 1] = {};
    Result32 status = init_protocols(name);
    if (result_primary(status) != 0) {
        // init_protocols may have added some modules before it failed; they are removed so that a
        // retry does not add them twice.
        modules.external_links = 0;
        remove_modules(false);
        return status;
    }
    return kOk;
}

void unlink_external_protocols() {
    if (modules.external_links == 0) return;
    if (--modules.external_links == 0) remove_modules(false);
}

int32_t internal_link_count() {
    return modules.internal_links;
}

int32_t external_link_count() {
    return modules.external_links;
}

// Each call needs a matching end_module_walk. Walks may nest.
void begin_module_walk() {
    ++modules.walk_depth;
}

void end_module_walk() {
    // With two nested walks the first end leaves a depth of 1 and frees nothing; the second
    // empties the graveyard.
    if (--modules.walk_depth > 0) return;
    while (modules.graveyard != nullptr) {
        ProtocolModule* module = modules.graveyard;
        modules.graveyard = module->removed_next;
        system_free(module);
    }
}

// Modules in the graveyard are not counted.
int32_t protocol_count() {
    int32_t count = 0;
    for (ProtocolModule* m = modules.head; m != nullptr; m = m->next) ++count;
    return count;
}

}  // namespace qx
