// The texts of the virtual tables' rows, as one table of lists by kind.
#include <array>
#include <cstdio>

#include "comms/protocol/protocol_names.h"
#include "query/process/server_process.h"
#include "server/virtual/virtual_tables.h"

namespace qx {
namespace {

// Pairs an array with its length, so lists of different sizes can share one table and be
// range-checked alike.
struct TextList {
    const char* const* texts;
    int count;
};

constexpr const char* kPrivileges[] = {"Usr", "SA", "DBA"};
constexpr const char* kDictionaryStates[] = {"unused", "active", "suspended", "complete", "resize", "open"};
constexpr const char* kCaching[] = {"Page Caching", "Sequential Caching"};

// By ServerProcess state: the text, or null where the state's own rule decides.
constexpr const char* kWaitingForQuery = "WaitingForQuery";
constexpr const char* kWaitingForTransaction = "WaitingForTransaction";
// The position is the state number, so the order must follow the server's states. ProcessState
// settles DO_PROCESS and LOAD_ROWS before it looks here; DROP_CONNECTION gives null.
constexpr const char* kProcessStates[] = {
    kWaitingForQuery,        // EMPTY
    "ReadyToRun",            // COLLECT_TABLES
    kWaitingForTransaction,  // OPEN_TABLES
    kWaitingForTransaction,  // PREP_PROCESS
    kWaitingForTransaction,  // GET_SET_LOCKS
    nullptr,                 // DO_PROCESS
    kWaitingForQuery,        // RESET_PROCESS
    kWaitingForQuery,        // KILL_PROCESS
    kWaitingForTransaction,  // END_USER_TRANS
    nullptr,                 // DROP_CONNECTION
    nullptr,                 // LOAD_ROWS
};
constexpr const char* kTransactionStates[] = {"Aborted", "Ready", "Aborting", "WaitingForLock"};

// N is deduced from the array, so a text added to a list raises its count as well.
template <size_t N>
constexpr TextList list(const char* const (&texts)[N]) {
    return TextList{texts, static_cast<int>(N)};
}

// The order must match the enumerators of VirtualText, whose values are used as the index.
constexpr std::array<TextList, 5> kTexts = {
    list(kPrivileges), list(kProcessStates), list(kTransactionStates), list(kDictionaryStates),
    list(kCaching),
};

constexpr int32_t kRunWaitingForLock = 2;
constexpr int32_t kLoadPageFull = 3;

}  // namespace

// A value outside the list gives null, so privilege level 3 has no text while 2 gives "DBA". The
// kind must be one of the enumerators.
const char* virtual_text(VirtualText kind, int value) {
    const TextList& l = kTexts[static_cast<size_t>(kind)];
    return value >= 0 && value < l.count ? l.texts[value] : nullptr;
}

const char* PrivilegeLevel(int level) {
    return virtual_text(VirtualText::kPrivilegeLevel, level);
}

const char* ProtocolStr(int32_t protocol, char* buffer, size_t size) {
    if (protocol == 0) {
        std::snprintf(buffer, size, "%s", "Internal");
        return buffer;
    }
    return protocol_to_name(buffer, size, protocol);
}

const char* ProcessState(int state, int32_t run_status, int32_t load_status) {
    if (state == kStateDoProcess)
        return run_status == kRunWaitingForLock ? kWaitingForTransaction : "Running";
    if (state == kStateLoadRows) {
        // Waiting for a lock outranks a full page: with both reported, the text is
        // "WaitingForTransaction".
        if (run_status == kRunWaitingForLock) return kWaitingForTransaction;
        return load_status == kLoadPageFull ? "WaitingForNextPage" : "Running";
    }
    return virtual_text(VirtualText::kProcessState, state);
}

const char* TransactionState(bool waiting, bool aborting, bool live) {
    // The flags are ranked, so a transaction that is both waiting and aborting gives 3,
    // "WaitingForLock"; with no flag set it gives 0, "Aborted".
    const int value = waiting ? 3 : aborting ? 2 : live ? 1 : 0;
    return virtual_text(VirtualText::kTransactionState, value);
}

const char* DDLockType(int state) {
    return virtual_text(VirtualText::kDDLockType, state);
}

}  // namespace qx
