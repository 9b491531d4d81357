// INSERT, UPDATE and DELETE on the data server: the preparations installed for
// StatementCodes 61, 62 and 63, the row steps the answer step calls, and the row
// changes they are made of.
//
// Invariants (code cites them by number):
// 1. The target is the first QueryObject of the process's first QueryTableSet; the
//    statement's own record (DmlState) hangs at that set's `state`, its row step at
//    `step`. A status other than 0 moves no step: -12892 and -12890 resume the step.
// 2. Table level (process flag kProcTableExclusive): rows change in the user's
//    transaction under the target's set locks. Row level: each row changes in a short
//    second transaction (the process's other transaction, begun by system_trans, its
//    marker 0x10 while the user's is current), whose undo is an entry of the user's
//    logical undo log written before its commit; the changed record's X lock passes
//    to the user transaction before that commit.
// 3. The user transaction is current whenever a row step returns.
// 4. Rows are stored with NULL indicators 0 and 1 only, a NULL's value bytes 1.
// 5. A statement changes every row at most once: the records it made are kept in its
//    RecordSet, and reads of the target (scans, index reads, record access, the record
//    ids it fetches) pass over them.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct ServerProcess;
struct BlockFile;
struct ResultColumn;
struct ColumnPlace;

// What the server tells a statement of its connection.
struct DmlSession {
    uint32_t client_version;  // recorded at login; 0 none
    int32_t privilege;        // 1 SA
    int32_t user;
};

// Record ids a statement made: a bitmap in the arena over the records from 8 * first
// on, grown in either direction (a statement of one row takes 256 bytes wherever its
// record lies in the file).
struct RecordSet {
    uint8_t* bits;
    uint32_t size;   // bytes
    uint32_t first;  // bits[0] covers records 8 * first .. 8 * first + 7
};
bool record_in_set(const RecordSet* set, int32_t record);
ResultCode add_record_to_set(RecordSet* set, int32_t record);

struct DmlAssignment {
    int16_t column;           // from 1
    ExpressionNode* value;
};

struct DmlState;
struct TableRules;

// What a rule's column variables are bound to: the row, and while a domain rule binds,
// the column it checks (0 while the table rule binds).
struct RuleBinding {
    DmlState* state;
    uint8_t* row;
    uint16_t column;  // from 1
};

// The target's rules, decoded once per statement (query/dml/table_rules.h).
struct RuleState {
    TableRules* described;          // defaults and stored rules; null: none
    ExpressionNode* table_rule;     // null: none
    ExpressionNode** domain_rules;  // column c at c - 1; null: no column has one
    uint8_t* bound_row;             // the row they are bound to
    RuleBinding binding;
};

struct DmlState {
    uint8_t code;             // StatementCode
    int16_t mode;
    QueryTableSet* set;       // the target's set
    QueryObject* target;
    IsamTable* table;         // null: a virtual table
    QueryTableSet* query_set; // the query's set (UPDATE and DELETE mode 0, INSERT mode 1)
    Selection* source;        // rows come from here: the query's root or the full scan
    uint8_t* source_row;
    const ResultColumn* record_column;  // the record id in the query's rows
    const StoredColumn* layout;         // the target's columns, column c at c - 1
    uint16_t columns;
    const uint8_t* nulls_allowed;       // column c at c - 1; null: every column
    uint32_t row_length;      // stored row length
    uint16_t granule;
    uint8_t* buffer;          // the row buffer
    uint32_t buffer_size;
    uint8_t* row;             // the row being changed or inserted
    uint8_t* work;            // UPDATE: the assignments' copy; then the old version read again
    uint8_t* image;           // UPDATE: the item rebuilt in place
    uint32_t old_stored;      // stored length of the row read
    uint32_t new_stored;      // stored length of the new version
    const uint8_t* stored;    // the new version's stored form
    uint16_t assignment_count;
    DmlAssignment* assignments;
    uint16_t target_count;    // INSERT mode 1
    uint16_t* target_columns;
    uint16_t return_count;    // INSERT mode 0
    int32_t record_word;      // the record id that assignments read
    uint32_t count;           // rows changed
    bool blobs;               // the target has blob columns
    bool compressed;
    ResultCode ind_trn_code;  // begin_ind_trn's, when xlock_target_set chose row locks
    RecordSet made;           // invariant 5
    RuleState rules;
};

DmlState* dml_state(ServerProcess* process);

// Installs the three preparations (set_statement_preparation).
void install_dml_operators();

// ---- Preparation -----------------------------------------------------------------
ResultCode prep_update_stat(ServerProcess* process);
ResultCode prep_delete_stat(ServerProcess* process);
ResultCode prep_insert_stat(ServerProcess* process);
// 1 when the target is changed at table level (modes 5/5, kProcTableExclusive), else 0
// with the second transaction begun.
int xlock_target_set(ServerProcess* process);
// 1 when row locks cannot be used; *data and *second the highest modes met.
int target_is_locked(ServerProcess* process, uint8_t* data, uint8_t* second);
ResultCode begin_ind_trn(ServerProcess* process);
void update_index_needed(ServerProcess* process, QueryTableSet* set);
ResultCode prep_return_values(ServerProcess* process);
// The place of target column `column` (from 1) in `row`, laid out as the target's
// stored row; kColumnLinkError outside 1..n.
ResultCode place_target_column(const DmlState* state, uint8_t* row, int32_t column, ColumnPlace* out);

// ---- Row steps ---------------------------------------------------------------------
ResultCode pro_update(ServerProcess* process);
ResultCode pro_delete(ServerProcess* process);
ResultCode pro_insert(ServerProcess* process);

// ---- Row changes ---------------------------------------------------------------------
ResultCode ins_trans(ServerProcess* process, IsamTable* table, const uint8_t* row);
ResultCode del_trans(ServerProcess* process, IsamTable* table, uint8_t* buffer, int update);
ResultCode delete_data(BlockFile* file, int32_t record);
ResultCode IsPreUpd(IsamTable* table, int32_t record, uint8_t* buffer);
ResultCode read_row(IsamTable* table, int32_t record, uint8_t* buffer, uint32_t* row_length,
                    uint32_t* stored_length);
ResultCode update_set_row(ServerProcess* process, const StoredColumn* layout, int32_t database,
                          uint8_t* row, uint32_t row_length);
ResultCode ins_move_row(ServerProcess* process, Selection* query, const StoredColumn* layout);
ResultCode ins_returning_row(ServerProcess* process);
ResultCode Clear_Table(ServerProcess* process, QueryObject* target);
ResultCode del_virtual(ServerProcess* process, int32_t connection);
// DELETE without WHERE of a virtual table: only the connections table, whose rows
// but the requester's own go (an SA's right); their number in *count.
ResultCode del_all_virtual(ServerProcess* process, uint32_t* count);
ResultCode primary_key_exists(const IsamTable* table);

// ---- Defaults and rules (rules_defaults.cpp) ------------------------------------------
struct ColumnDefault;
// Decodes the target's table rule and its columns' domain rules (INSERT and UPDATE).
ResultCode prep_table_rules(DmlState* state);
// Completes the row: indicator 3 takes the column's default, else its domain's, else
// NULL; a present blob is made permanent (a blob this connection did not create:
// kAccessDenied).
ResultCode set_default(ServerProcess* process, uint8_t* row);
// The table rule (false: kRuleViolation), then per column: an indicator above 3 or a
// NULL where none is allowed kNullInNotNullColumn, its domain's rule (no result
// kRuleEvaluateError, false kRuleViolation). Then every NULL is stored as indicator 1
// with value bytes 1 (invariant 4).
ResultCode test_rule_integrity(ServerProcess* process, uint8_t* row);
ResultCode link_rule_expression_columns(ExpressionNode* expression, RuleBinding* binding);
ResultCode link_rule_expression_array(uint16_t count, ExpressionNode** expressions, RuleBinding* binding);
ResultCode link_rule_column_bind_var(ColumnNode* node, RuleBinding* binding);
ResultCode do_literal_default(TypeWord type, uint8_t* indicator, uint8_t* value, const ColumnDefault& literal);
ResultCode get_current_user(TypeWord type, uint8_t* indicator, uint8_t* value, ServerProcess* process);
ResultCode do_now_default(TypeWord type, uint8_t* indicator, uint8_t* value);
ResultCode do_serial_default(ServerProcess* process, const QueryObject* counters, TypeWord type,
                             uint8_t* indicator, uint8_t* value, uint32_t sequence_id);

// The second transaction, current: committed and forgotten (the user's stays other).
ResultCode commit_current_second(ServerProcess* process);
// Leaves the second transaction: rolled back on a failure other than kWaitAndRetry,
// the user's current again (invariant 3); gives back `code`.
ResultCode leave_second(ServerProcess* process, ResultCode code);

// The second transaction of a row-locked statement ended: committed (1) or rolled back.
ResultCode end_second_transaction(ServerProcess* process, bool commit);

}  // namespace qx
