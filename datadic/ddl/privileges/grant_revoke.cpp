/*
 * Runs GRANT and REVOKE for a list of grantees. read_body turns the statement into a Grant,
 * begin_user_statement prepares the caller's context, and each grantee's user row is then looked
 * up in turn. Level 0 changes the kind and resource flag in that row; level 1 changes rows of the
 * object or column privilege table, after check_object has accepted the object and, for GRANT,
 * may_grant the caller. for_rows is the scan behind the privilege-row work: it finds the rows and
 * its callback decides what happens to them. The first failure ends the statement, and rows
 * already written are not undone here.
 */
#include "datadic/ddl/privileges/grant_revoke.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/privileges/privilege_rows.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/statement_context.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/patch/statement_body.h"

namespace qx::dd {
namespace {

// Body offsets.
constexpr size_t kGrantOption = 8;
constexpr size_t kLevel = 10;
constexpr size_t kPrivilegeWord = 12;
constexpr size_t kObject = 16;
constexpr size_t kColumnCount = 20;
constexpr size_t kColumns = 24;
constexpr size_t kGranteeCount = 28;
constexpr size_t kGrantees = 32;
constexpr size_t kMaxColumns = 255;

// The decoded body without the grantee names, which dd_grant_revoke reads from the body one at a
// time. At level 1 a column_count of 0 means the whole object.
struct Grant {
    bool grant = true;
    bool option = false;       // GRANT: WITH GRANT OPTION; REVOKE: only the grant options
    bool objects = false;      // level 1
    uint32_t word = 0;
    uint32_t object = 0;
    size_t column_count = 0;
    int16_t columns[kMaxColumns] = {};
    size_t grantee_count = 0;
};

// Invariant 1.
bool read_body(const uint8_t* body, size_t length, int kind, Grant* g) {
    const DictionaryRequest* request = current_dictionary_request();
    if (request == nullptr || length < kGrantees) return false;
    StatementBody checked = open_statement_body(request->statement, request->statement_length);
    g->grant = kind == kStmtGrant;
    g->option = body_i16(&checked, kGrantOption) != 0;
    const int16_t level = body_i16(&checked, kLevel);
    g->objects = level == 1;
    g->word = body_u32(&checked, kPrivilegeWord);
    g->object = body_u32(&checked, kObject);
    const int16_t columns = body_i16(&checked, kColumnCount);
    g->grantee_count = body_u16(&checked, kGranteeCount);
    // A negative count is refused before the cast, which would turn it into a huge number; the
    // upper bound keeps the copy below inside the columns array.
    if (checked.bad || (level != 0 && level != 1) || columns < 0 || static_cast<size_t>(columns) > kMaxColumns) {
        return false;
    }
    if (g->objects && columns > 0) {
        g->column_count = static_cast<size_t>(columns);
        // Three columns ask for 6 bytes, and the third is read at offset 4 of that record. At
        // level 0 the count is range-checked but otherwise ignored.
        const size_t at = body_record(&checked, kColumns, 2 * g->column_count);
        for (size_t i = 0; i < g->column_count && !checked.bad; ++i) {
            g->columns[i] = static_cast<int16_t>(body_u16_at(&checked, at + 2 * i));
        }
    }
    return !checked.bad && good_records(body, length, kGrantees, g->grantee_count, kObjectNameSize, {0});
}

// Only changes the row held in the accessor's buffer; the caller's update_row stores it.
void set_user_kind(SystemTableAccessor* users, const char* kind, bool resource) {
    CatalogueRow row;
    bind_catalogue_row(&row, kSysUsers, table_row_buffer(users));
    put_text(&row, kKindColumn, kind);
    put_int(&row, kResourceColumn, resource ? 1 : 0);
}

// Command privileges of one grantee, whose row the users' accessor holds.
Result32 grant_command(UserStatement* s, const Grant& g, UserRow* row) {
    if (!s->privileged) return s->refused();
    // The strongest privilege in the word wins: DBA together with RESOURCE is handled as DBA
    // alone, which sets the resource flag anyway.
    const bool sa = (g.word & kSaByte) != 0;
    const bool dba = !sa && (g.word & kDbaByte) != 0;
    const bool resource = !sa && !dba && (g.word & kResourcePrivilege) != 0;
    const bool group = is_kind(*row, kKindGroup);
    if (sa) {
        if (!s->master() || s->level != kLevelAdministrator || group) return make_result(kOperationNotAllowed);
        set_user_kind(s->users, kKindAdministrator, true);
    } else if (dba) {
        if (group) return make_result(kOperationNotAllowed);
        set_user_kind(s->users, kKindDba, true);
    } else if (resource) {
        if (s->master() || is_kind(*row, kKindAdministrator) || is_kind(*row, kKindDba)) {
            return make_result(kOperationNotAllowed);
        }
        set_user_kind(s->users, row->kind, true);
    } else {
        return make_result(kOperationNotAllowed);
    }
    return update_row(s->users);
}

// Tests the bits in the order SA, DBA, RESOURCE and acts on the first one present. Losing SA
// leaves a DBA, and losing DBA leaves a plain user; the resource flag is carried over from the row
// unless RESOURCE is revoked along with DBA.
Result32 revoke_command(UserStatement* s, const Grant& g, UserRow* row) {
    if (g.word & kSaByte) {
        if (!is_kind(*row, kKindAdministrator) || s->level != kLevelAdministrator) {
            return make_result(kOperationNotAllowed);
        }
        set_user_kind(s->users, kKindDba, row->resource);
    } else if (g.word & kDbaByte) {
        if (!is_kind(*row, kKindDba) || !s->privileged || s->master()) return s->refused();
        // REVOKE DBA, RESOURCE takes both.
        set_user_kind(s->users, kKindUser, row->resource && (g.word & kResourcePrivilege) == 0);
    } else if (g.word & kResourcePrivilege) {
        if (!s->privileged) return s->refused();
        if (s->master()) return 0;
        set_user_kind(s->users, row->kind, false);
    } else {
        return make_result(kOperationNotAllowed);
    }
    return update_row(s->users);
}

// Invariant 4: the rights of a kind, 0 when it takes none.
uint32_t rights_of_kind(uint32_t kind) {
    switch (kind) {
        case dic::kKindTable:
        case dic::kKindView: return kPrivSelect | kPrivInsert | kPrivUpdate | kPrivDelete;
        case dic::kKindDomain: return kPrivReferences;
        case dic::kKindVariable: return kPrivSelect | kPrivUpdate;
        case kKindProcedure: return kPrivExecute;
        default: return 0;
    }
}

// The kinds check_object looks up in the memory dictionary. A procedure takes EXECUTE but is not
// among them, so its word is not looked up there and the caller never counts as its creator.
bool held_in_dictionary(uint32_t kind) {
    return kind == dic::kKindTable || kind == dic::kKindView || kind == dic::kKindDomain ||
           kind == dic::kKindVariable;
}

// Invariant 4 for the object and the columns.
Result32 check_object(UserStatement* s, const Grant& g, bool* creator) {
    *creator = false;
    const uint32_t kind = dic::word_kind(g.object);
    const uint32_t rights = rights_of_kind(kind);
    if (rights == 0) return make_result(kNoObjectPrivileges);
    if (g.column_count > 0 && kind != dic::kKindTable) return make_result(kNoColumnPrivileges);
    MemoryDictionary* d = entry_dictionary(s->entry);
    const DicAddress object = held_in_dictionary(kind) ? find_obj_by_ID(d, kind, dic::word_id(g.object)) : 0;
    if (held_in_dictionary(kind) && object == 0) return make_result(kUnknownDatabaseObject);
    const uint32_t asked = g.word & kObjectPrivileges;
    if ((asked & ~rights) != 0) return make_result(kObjectPrivilegeViolation, kInvalidPrivilege);
    // DELETE fits a table, so it passes the test above, but it cannot be limited to columns and is
    // refused here.
    if (g.column_count > 0 && (asked & ~(kPrivSelect | kPrivInsert | kPrivUpdate)) != 0) {
        return make_result(kColumnPrivilegeKind);
    }
    for (size_t i = 0; i < g.column_count; ++i) {
        const uint8_t* column = nullptr;
        if (g.columns[i] < 1 || g.columns[i] > 255 || dd_describe(s->entry, g.object, g.columns[i], &column) != kOk) {
            return make_result(kIntegrityColumnNotFound);
        }
    }
    *creator = object != 0 && static_cast<int32_t>(dic_field32(d, object, dic::kObjCreator)) == s->current_id;
    return 0;
}

// Runs `each` on every row of the table about (object, grantee) and, for columns, the
// column; `each` answers 1 to go on, 0 to start again from the first row (after a
// deletion), or a negative code. `grantor` 0: any grantor.
template <typename Each>
Result32 for_rows(SystemTableAccessor* table, PrivilegeTable kind, uint32_t object, int16_t column,
                  int32_t grantor, int32_t grantee, Each each) {
    // A pass ends when no further row is read or a read fails. After a deletion the scan does not
    // go on from the deleted row but starts a new pass; this comes to an end because each deletion
    // leaves one matching row fewer.
    for (;;) {
        Result32 error = 0;
        bool again = false;
        for (int found = first_row(table, &error); found == 1; found = next_row(table, &error)) {
            PrivilegeRow row;
            read_privilege_row(table, kind, &row);
            if (row.object != object || row.grantee != grantee || (grantor != 0 && row.grantor != grantor) ||
                (kind == PrivilegeTable::Column && row.column != column)) {
                continue;
            }
            const Result32 result = each(row);
            if (result < 0 || result_failed(result)) return result;
            if (result == 0) {
                again = true;
                break;
            }
        }
        if (!again) return error;
    }
}

// The grant options the caller holds on the object (its own rows, any grantor).
Result32 held_options(UserStatement* s, const Grant& g, PrivilegeTable kind, int16_t column, uint32_t* held) {
    *held = 0;
    SystemTableAccessor* table = kind == PrivilegeTable::Object ? s->privileges : s->column_privileges;
    // Grantor 0 lets options received from several grantors add up: one row may bring the SELECT
    // option and another the UPDATE option.
    return for_rows(table, kind, g.object, column, 0, s->current_id, [&](const PrivilegeRow& row) -> Result32 {
        *held |= row.bits;
        return 1;
    });
}

// Invariant 3 for GRANT.
Result32 may_grant(UserStatement* s, const Grant& g, bool creator) {
    if (s->privileged || creator) return 0;
    const uint32_t wanted = grant_option(g.word & kObjectPrivileges);
    const Result32 refused = make_result(kCommandPrivilegeViolation, kGrantPrivilegeRequired);
    uint32_t held = 0;
    if (g.column_count == 0) {
        const Result32 code = held_options(s, g, PrivilegeTable::Object, 0, &held);
        if (code != 0) return code;
        return (held & wanted) != 0 ? 0 : refused;
    }
    // Options are gathered afresh for each column, so holding one on column 1 does not help for
    // column 2, and each column needs the options for all the asked rights.
    for (size_t i = 0; i < g.column_count; ++i) {
        const Result32 code = held_options(s, g, PrivilegeTable::Column, g.columns[i], &held);
        if (code != 0) return code;
        if ((held & wanted) != wanted) return refused;
    }
    return 0;
}

// Each grantor has its own row for an object and grantee, so the caller's grant is merged into the
// caller's row or starts a new one; another grantor's row is not touched. If the grantee already
// holds SELECT from the caller, a GRANT of UPDATE leaves one row with both.
Result32 grant_row(UserStatement* s, const Grant& g, PrivilegeTable kind, int16_t column, int32_t grantee) {
    SystemTableAccessor* table = kind == PrivilegeTable::Object ? s->privileges : s->column_privileges;
    const uint32_t privileges = g.word & (kind == PrivilegeTable::Object ? kObjectPrivileges
                                                                         : kPrivSelect | kPrivInsert | kPrivUpdate);
    // Adds the matching option bits. A later GRANT without the option does not take an earlier
    // option away, as the bits are only ORed in.
    const uint32_t bits = privileges | (g.option ? grant_option(privileges) : 0);
    bool found = false;
    Result32 code = for_rows(table, kind, g.object, column, s->current_id, grantee, [&](const PrivilegeRow& row) -> Result32 {
        found = true;
        PrivilegeRow changed = row;
        changed.bits |= bits;
        Result32 locked = lock_row(table);
        if (locked != 0) return locked;
        fill_privilege_row(table, kind, changed);
        const Result32 updated = update_row(table);
        return updated != 0 ? updated : 1;
    });
    if (code != 0 || found) return code;
    PrivilegeRow row;
    row.object = g.object;
    row.column = column;
    row.grantor = s->current_id;
    row.grantee = grantee;
    row.bits = bits;
    fill_privilege_row(table, kind, row);
    return new_row(table);
}

Result32 revoke_rows(UserStatement* s, const Grant& g, PrivilegeTable kind, int16_t column, int32_t grantee) {
    SystemTableAccessor* table = kind == PrivilegeTable::Object ? s->privileges : s->column_privileges;
    const uint32_t privileges = g.word & kObjectPrivileges;
    // Taking a right takes its grant option with it; with option set, the right itself stays.
    // REVOKE SELECT clears the SELECT bit and its option bit, REVOKE of the option only the
    // second.
    const uint32_t cleared = grant_option(privileges) | (g.option ? 0 : privileges);
    bool found = false;
    // A privileged caller reaches the rows of any grantor, another caller only the rows it granted
    // itself. This is what limits REVOKE, as may_grant is not called for it.
    Result32 code = for_rows(table, kind, g.object, column, s->privileged ? 0 : s->current_id, grantee,
                             [&](const PrivilegeRow& row) -> Result32 {
        found = true;
        PrivilegeRow changed = row;
        changed.bits &= ~cleared;
        Result32 locked = lock_row(table);
        if (locked != 0) return locked;
        // A row with no rights left is deleted, and the 0 makes for_rows start again.
        if ((changed.bits & kObjectPrivileges) == 0) {
            const Result32 deleted = delete_row(table);
            return deleted != 0 ? deleted : 0;
        }
        if (changed.bits == row.bits) return 1;
        fill_privilege_row(table, kind, changed);
        const Result32 updated = update_row(table);
        return updated != 0 ? updated : 1;
    });
    if (code != 0) return code;
    // Having no matching row is an error, but a row that lacks the named right is not: it counts
    // as found and is left as it is.
    if (!found) return make_result(kind == PrivilegeTable::Object ? kUnknownDatabaseObject : kUnknownColumn);
    return 0;
}

Result32 object_privileges(UserStatement* s, const Grant& g, const UserRow& grantee) {
    if (g.grant && (is_kind(grantee, kKindDba) || is_kind(grantee, kKindAdministrator))) {
        return make_result(kOperationNotAllowed);
    }
    if (g.column_count == 0) {
        return g.grant ? grant_row(s, g, PrivilegeTable::Object, 0, grantee.id)
                       : revoke_rows(s, g, PrivilegeTable::Object, 0, grantee.id);
    }
    for (size_t i = 0; i < g.column_count; ++i) {
        const Result32 code = g.grant ? grant_row(s, g, PrivilegeTable::Column, g.columns[i], grantee.id)
                                      : revoke_rows(s, g, PrivilegeTable::Column, g.columns[i], grantee.id);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace

Result32 dd_grant_revoke(uint8_t* body, size_t length, int kind) {
    Grant g;
    if (!read_body(body, length, kind, &g)) return make_result(kQueryStructureBad);
    // The database id at offset 0 is read only after read_body has shown that the body is long
    // enough.
    if (static_cast<int32_t>(load_le32(body)) == kModelDatabaseId) return make_result(kOperationNotAllowed);
    UserStatement s;
    Result32 code = begin_user_statement(&s, body, true);
    if (code != 0) return code;
    bool creator = false;
    if (g.objects) {
        // check_object must come first because it sets creator, which may_grant reads.
        code = check_object(&s, g, &creator);
        if (code == 0 && g.grant) code = may_grant(&s, g, creator);
        if (code != 0) return code;
    }
    for (size_t i = 0; code == 0 && i < g.grantee_count; ++i) {
        UserRow row;
        // The command functions rely on this lookup leaving the users accessor on the grantee's
        // row, which they then update. Names are 32 bytes apart: the first is at offset 32, the
        // second at 64.
        if (!find_user(s.users, name_at(body, kGrantees + i * kObjectNameSize), false, &row, &code)) {
            return code != 0 ? code : make_result(kUnknownUser);
        }
        if (row.id == s.current_id || row.id == kSystemUserId) return make_result(kOperationNotAllowed);
        if (!g.objects) {
            code = g.grant ? grant_command(&s, g, &row) : revoke_command(&s, g, &row);
        } else {
            code = object_privileges(&s, g, row);
        }
    }
    return code;
}

}  // namespace qx::dd
