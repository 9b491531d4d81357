/*
 * Decides whether an error stops the running process or is only left in its SQL code variables.
 * i_raise_error takes the code from the session result, publishes it, and then either clears the
 * error flag and lets the program go on, or undoes the open work and terminates the process. The
 * choice rests on the sign of the code, the caller's check argument and the process's switches,
 * which are matched against a table of code ranges. Two helpers let other code write both
 * variables and read the secondary one.
 */
#include "dal/errors/error_control.h"

#include <cstdio>

#include "common/base/result_code.h"
#include "dal/api/api_trace_log.h"
#include "dal/errors/error_stack.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/scheduler/process_states.h"
#include "dal/services/client_services.h"

namespace qx::vm {

namespace {

// A code range of one switch's list (first <= code <= last).
struct ListedCodes {
    uint8_t run_flag;
    // Codes are negative, so first is the one further from zero: -12060 to -12001 covers -12030.
    int16_t first;
    int16_t last;
};

// These bits are tested against the process's run_flags and do not follow the switch numbers:
// switch 5 sits between 2 and 4, and switch 3 has the highest bit.
constexpr uint8_t kSwitch2 = 0x10;
constexpr uint8_t kSwitch5 = 0x20;
constexpr uint8_t kSwitch4 = 0x40;
constexpr uint8_t kSwitch3 = 0x80;

// The lists of the ERRORCTL switches 2 to 5. The ranges are the documented blocks of
// the catalogue: constraint and access errors of the data server (switch 2),
// privileges (5), conversions (4) and cursor and optimiser errors (3).
constexpr ListedCodes kLists[] = {
    {kSwitch2, -12060, -12001},
    {kSwitch2, kDdlInTransaction, kDdlInTransaction},
    {kSwitch2, kNoDatabaseOpen, kNoDatabaseOpen},
    {kSwitch2, kObjectLocked, kObjectLocked},
    {kSwitch2, kUnknownDatabaseAlias, kUnknownDatabaseAlias},
    {kSwitch2, kDeadlock, kDeadlock},
    {kSwitch2, kDuplicateKey, kDuplicateKey},
    {kSwitch2, kObjectExists, kObjectExists},
    {kSwitch2, kNullInNotNullColumn, kNullInNotNullColumn},
    {kSwitch5, -12100, -12061},
    {kSwitch5, kUnknownLogin, kUnknownLogin},
    {kSwitch5, kCommandPrivilegeViolation, kCommandPrivilegeViolation},
    {kSwitch5, kObjectPrivilegeViolation, kObjectPrivilegeViolation},
    {kSwitch4, -12140, -12101},
    {kSwitch4, kDataTypeSizeUnderflow, kDataTypeSizeUnderflow},
    {kSwitch4, kInvalidDateTimeLiteral, kInvalidDateTimeLiteral},
    {kSwitch4, kDataTypeSizeOverflow, kDataTypeSizeOverflow},
    {kSwitch4, kInvalidIntegerLiteral, kInvalidIntegerLiteral},
    {kSwitch3, -12160, -12141},
    {kSwitch3, kColumnLinkError, kColumnLinkError},
    {kSwitch3, kOptimizerBadStructure, kOptimizerBadStructure},
    {kSwitch3, kBadSubquery, kBadSubquery},
    {kSwitch3, kBadJoinCondition, kBadJoinCondition},
    {kSwitch3, kDistinctRepeated, kDistinctRepeated},
    {kSwitch3, kCompositeAggregate, kCompositeAggregate},
    {kSwitch3, kServerNotImplemented, kServerNotImplemented},
    {kSwitch3, kUpdateAllNull, kUpdateAllNull},
    {kSwitch3, kUnknownTableAlias, kUnknownTableAlias},
    {kSwitch3, kRowsetMotionOutOfRange, kRowsetMotionOutOfRange},
    {kSwitch3, kFetchPastLast, kFetchPastLast},
    {kSwitch3, kNoFetchYet, kNoFetchYet},
    {kSwitch3, kCursorInactive, kCursorInactive},
    {kSwitch3, kSymbolNotInitialized, kSymbolNotInitialized},
    {kSwitch3, kNoSuchSymbol, kNoSuchSymbol},
    {kSwitch3, kCursorNotForUpdate, kCursorNotForUpdate},
    {kSwitch3, kCurrentRowInvalid, kCurrentRowInvalid},
};

constexpr TypeWord kInteger = 0x400D;

// Writes an INTEGER into a system variable's value slot: in place when the slot's
// literal is an unshared INTEGER, else as a new literal. Raises nothing (this runs
// inside every raise, out of memory included): without memory the old value stays.
void store_system_integer(Literal** slot, int32_t value) {
    Literal* old = *slot;
    // A literal with other holders must not be changed in place, or they would see the new value
    // too.
    if (old != nullptr && old->type == kInteger && !literal_holds_reference(old) &&
        literal_count(old) == 1) {
        // The slot may have held NULL; without clearing the bit the stored number would still read
        // as NULL.
        old->count_word &= ~kLiteralNull;
        store_value<int32_t>(literal_value(old), value);
        return;
    }
    Literal* fresh = new_static_literal(kInteger);
    if (fresh == nullptr) return;
    store_value<int32_t>(literal_value(fresh), value);
    *slot = fresh;
    // The old literal is released only once the slot points to the new one, so the slot never
    // refers to a released value.
    remove_referenced_literal(&old);
}

// Both ends of a rowset look the same to the program: kBeforeRowset and kEndOfRowset each store
// kEndOfRowset with secondary 0. Other codes are stored unchanged.
void set_sqlcodes(DalProcess* p, int16_t code, int16_t secondary) {
    const bool end_of_data = code == kBeforeRowset || code == kEndOfRowset;
    if (p->system.sqlcode != nullptr)
        store_system_integer(p->system.sqlcode, end_of_data ? kEndOfRowset : code);
    if (p->system.sqlcode2 != nullptr)
        store_system_integer(p->system.sqlcode2, end_of_data ? 0 : secondary);
}

bool passes(const DalProcess* p, int16_t code) {
    // Switch 1 lets every code through, listed or not, and lives in control_flags; the others are
    // in run_flags and cover only their own lists.
    if (p->control_flags & kControlErrorSwitch1) return true;
    const uint8_t run_flag = error_switch_of(code);
    return run_flag != 0 && (p->run_flags & run_flag) != 0;
}

}  // namespace

// Stores both values as given, without the end-of-rowset mapping of set_sqlcodes.
void write_sqlcodes(int32_t sqlcode, int32_t sqlcode2) {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    if (p->system.sqlcode != nullptr) store_system_integer(p->system.sqlcode, sqlcode);
    if (p->system.sqlcode2 != nullptr) store_system_integer(p->system.sqlcode2, sqlcode2);
}

int32_t read_sqlcode2() {
    const DalProcess* p = current.process;
    const Literal* value = p != nullptr && p->system.sqlcode2 != nullptr ? *p->system.sqlcode2 : nullptr;
    // A missing process or variable, a NULL and a value of another type all read as 0.
    if (value == nullptr || value->type != kInteger || literal_is_null(value)) return 0;
    return load_value<int32_t>(literal_value(value));
}

// The first matching row wins, so row order matters if ranges overlap. Code -12030 matches the
// first row and gives 0x10; an unlisted code gives 0.
uint8_t error_switch_of(int16_t code) {
    for (const ListedCodes& list : kLists)
        if (code >= list.first && code <= list.last) return list.run_flag;
    return 0;
}

int i_raise_error(int check) {
    SessionResult* result = running_result();
    DalProcess* p = current.process;
    const int16_t code = result->error;
    // Published before the decision, so a program that is allowed to continue can still read the
    // codes.
    if (p != nullptr) set_sqlcodes(p, code, result->secondary);
    // Positive codes continue whatever check says; negative ones need check, a process and a
    // matching switch.
    if (code > 0 || (check && p != nullptr && passes(p, code))) {
        result->error_flag = 0;
        return 0;
    }
    result->error_flag = 1;
    // Without a process there is nothing to roll back or terminate; the flag and the result alone
    // report the error.
    if (p == nullptr) return 1;
    deselect_cursors();
    sync_abort_transactions();
    sync_service_deselect_later(0);
    if (p->api_log != nullptr) {
        char line[48];
        // The two log calls form one comment: this line opens it with both codes and the next call
        // closes it.
        std::snprintf(line, sizeof line, "/* ERROR %d (%d):", code, result->secondary);
        api::log_send_text(line, -1, 1);
        api::log_send_text("*/", -1, 1);
    }
    setup_error_stack();
    terminate_process();
    return 1;
}

}  // namespace qx::vm
