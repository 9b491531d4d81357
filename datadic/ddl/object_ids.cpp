/*
 * Hands out object ids by raising a counter row of SysVariables. take_id does the work on an open
 * accessor. new_ID decides whether it runs in the caller's transaction or in a short one that is
 * swapped into the current process and swapped out afterwards. The two outer functions open the
 * table themselves and use the caller's transaction.
 */
#include "datadic/ddl/object_ids.h"

#include "common/base/byte_order.h"
#include "common/hooks/settings_access.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/manager/transaction_manager.h"

namespace qx::dd {
namespace {

constexpr int kValueColumn = 9;  // SysVariables.Value
constexpr int kExclusive = 5;
constexpr int32_t kOwnAbortSeconds = 3600;

// Keeps the primary code and replaces the secondary one, so the caller sees which table failed.
Result32 with_variables_code(Result32 result) {
    return make_result(result_primary(result), kSysVariablesError);
}

// Invariant 1: read, raise and rewrite under the row lock.
Result32 take_id(SystemTableAccessor* variables, int32_t counter, int32_t* id) {
    // No row and no error means the counter does not exist; that case gets an ISAM error of its
    // own.
    Result32 error = 0;
    if (find_row(variables, 0, &counter, &error) != 1) {
        return error != 0 ? with_variables_code(error) : isam_error(kSysVariablesError);
    }
    // The lock precedes reading the value. Without it, two callers could raise the same number and
    // hand out one id twice.
    Result32 result = lock_row(variables);
    if (result != 0) return with_variables_code(result);
    CatalogueRow row;
    bind_catalogue_row(&row, kSysVariables, table_row_buffer(variables));
    const uint8_t* value = nullptr;
    size_t length = 0;
    get_bytes(&row, kValueColumn, &value, &length);
    uint32_t next = 1;
    if (is_null(&row, kValueColumn)) {
        // A counter created without a value starts from 0.
        uint8_t first[4];
        store_be32(first, next);
        put_bytes(&row, kValueColumn, first, sizeof first);
    } else {
        // load_be32 needs four bytes, so a shorter value is refused rather than read past its end.
        if (length < 4) return make_result(kIntegrityColumnNotFound, kSysVariablesError);
        // The number is raised in place in the row buffer and bytes after the fourth stay as they
        // are. 00 00 00 FF becomes 00 00 01 00, and the id is 256.
        next = load_be32(value) + 1;
        store_be32(const_cast<uint8_t*>(value), next);
    }
    // The id is passed out only after the rewrite succeeded.
    result = update_row(variables);
    if (result != 0) return with_variables_code(result);
    *id = static_cast<int32_t>(next);
    return 0;
}

// Invariant 2.
Result32 take_id_in_own_transaction(SystemTableAccessor* variables, int32_t counter, int32_t* id) {
    ServerProcess* process = current_server_process();
    if (process == nullptr) return take_id(variables, counter, id);  // nobody to lend it to
    const auto previous = static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
    TransactionHandle own = kNoTransaction;
    void* waiter = reinterpret_cast<void*>(static_cast<uintptr_t>(process_to_cursor(process)));
    ResultCode begun = tm_begin(&own, waiter, 0, kOwnAbortSeconds);
    // The process still has its previous transaction here, so this return has nothing to restore.
    if (begun != 0) return make_result(begun, kSysVariablesError);
    set_server_process_field(process, kSpTransaction, own);
    Result32 result = 0;
    if (variables->table != nullptr) {
        for (const BlockFile* file : {variables->table->index_file, variables->table->data_file}) {
            const Result32 locked = sql_lock_set(own, file->set_id, static_cast<SetLockMode>(kExclusive),
                                                 nullptr, nullptr);
            // A lock failure leaves result set, which skips take_id and leads to the rollback
            // below.
            if (result_failed(locked)) {
                result = with_variables_code(locked);
                break;
            }
        }
    }
    if (result == 0) result = take_id(variables, counter, id);
    if (result == 0) {
        // The id may already be stored in *id when the commit fails; it counts only if the result
        // is 0.
        const ResultCode committed = tm_commit(own);
        if (committed != 0) result = make_result(committed, kSysVariablesError);
    } else {
        tm_rollback(own);
    }
    // Reached after success and failure alike; otherwise the process would go on with a
    // transaction that has ended.
    set_server_process_field(process, kSpTransaction, previous);
    return result;
}

}  // namespace

Result32 new_ID(SystemTableAccessor* variables, int32_t counter, int32_t* id, bool own_transaction) {
    if (own_transaction && setting_value(kItemTableLockSwitch, 0) != 0) {
        return take_id_in_own_transaction(variables, counter, id);
    }
    return take_id(variables, counter, id);
}

Result32 dbID_new_ID(int32_t database, int32_t counter, int32_t* id) {
    Result32 error = 0;
    SystemTableAccessor* variables = init_table(database, kSysVariables, kExclusive, &error);
    // A failed open is returned as init_table reported it, without the SysVariables code.
    if (variables == nullptr) return error;
    const Result32 result = new_ID(variables, counter, id, false);
    exit_table(variables);
    return result;
}

Result32 dd_new_ID(const MemoryDictionary* dictionary, int32_t counter, int32_t* id) {
    return dbID_new_ID(static_cast<int32_t>(dic_u32(dictionary, dic::kDatabaseId)), counter, id);
}

}  // namespace qx::dd
