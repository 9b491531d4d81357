#include "server/statements/statement_queue.h"

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/images/statement_layout.h"

namespace qx {
namespace {

namespace sh = statement_header;

void swap_roles() {
    ServerGlobal& g = server_global;
    StatementList* input = g.input_list;
    g.input_list = g.working_list;
    g.working_list = input;
}

// A LOGIN sent in the other byte order (its mark is a single byte either way). A
// request too short to hold the mark is none: the bytes there are a previous one's.
bool is_foreign_login(const StatementEntry* entry) {
    const uint8_t* s = entry->statement;
    return !entry->server_made && entry->received > statement_body::kLoginByteOrderMark &&
           s[sh::kStatementCode] == statement_body::kControl &&
           s[sh::kSubCode] == statement_body::kSubLogin &&
           s[statement_body::kLoginByteOrderMark] != 1;
}

// Takes the entry off `list`; false when it is not there.
bool unlink(StatementList* list, StatementEntry* entry) {
    StatementEntry* previous = nullptr;
    for (StatementEntry* e = list->first; e != nullptr; previous = e, e = e->next) {
        if (e != entry) continue;
        (previous == nullptr ? list->first : previous->next) = e->next;
        if (list->last == e) list->last = previous;
        --list->count;
        e->next = nullptr;
        e->on_list = nullptr;
        return true;
    }
    return false;
}

bool contains(const StatementList* list, const StatementEntry* entry) {
    for (const StatementEntry* e = list->first; e != nullptr; e = e->next) {
        if (e == entry) return true;
    }
    return false;
}

StatementEntry* search(StatementEntry* entry, bool take) {
    ServerGlobal& g = server_global;
    for (int round = 0; round < 2; ++round) {
        StatementList* list = g.working_list;
        if (take ? unlink(list, entry) : contains(list, entry)) return entry;
        if (round == 0) swap_roles();
    }
    return nullptr;
}

}  // namespace

void init_statement_queue() {
    ServerGlobal& g = server_global;
    g.list_a = StatementList{};
    g.list_b = StatementList{};
    g.input_list = &g.list_a;
    g.working_list = &g.list_b;
}

Result32 load_statement_queue(int32_t connection, StatementEntry* entry) {
    StatementList* input = server_global.input_list;
    // Either list: the entry has one link (invariant 1).
    if (entry->on_list != nullptr) {
        LogNow(kLogWarning);
        LogString(kLogWarning, "Duplicate load on statement queue.\n");
        return -1;
    }
    // A converted LOGIN is marked as sent in this order; a failed conversion leaves the
    // mark foreign: the dispatch answers it.
    if (is_foreign_login(entry) &&
        byte_swap_statement(entry->statement, entry->received, 0, 1) == 0) {
        entry->statement[statement_body::kLoginByteOrderMark] = 1;
    }
    store_le32(entry->statement + sh::kConnection, static_cast<uint32_t>(connection));
    entry->next = nullptr;
    entry->on_list = input;
    (input->last == nullptr ? input->first : input->last->next) = entry;
    input->last = entry;
    ++input->count;
    return kOk;
}

StatementEntry* get_statement_queue_entry() {
    ServerGlobal& g = server_global;
    if (g.working_list->first == nullptr) swap_roles();
    StatementEntry* entry = g.working_list->first;
    if (entry != nullptr) unlink(g.working_list, entry);
    return entry;
}

StatementEntry* find_statement_queue_entry(StatementEntry* entry) {
    return search(entry, false);
}

StatementEntry* remove_statement_queue_entry(StatementEntry* entry) {
    return search(entry, true);
}

}  // namespace qx
