/*
 * Checks the names in a statement's body and prepares the database, tables and current user that
 * the statement works with. begin_user_statement fills the UserStatement step by step and stops at
 * the first failure; whatever was opened by then is closed by the structure's destructor. It reads
 * four bytes of the body without knowing its length, so the caller checks that first. A result of
 * 0 does not mean the user is privileged: the statement must look at that flag itself.
 */
#include "datadic/ddl/users/statement_context.h"

#include <string.h>

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/session_block.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_steps.h"

namespace qx::dd {
namespace {

namespace sb = session_block;

constexpr int kExclusive = 5;

Result32 open_table_of(UserStatement* s, int table, SystemTableAccessor** out) {
    Result32 error = 0;
    *out = init_table(s->database, table, kExclusive, &error);
    return *out != nullptr ? 0 : error;
}

}  // namespace

bool good_name(const uint8_t* body, size_t at, size_t length, bool may_be_empty) {
    // The first test keeps length - at from wrapping. With length 40, a name at 8 has its 32 bytes
    // and passes; at 9 just 31 are left and it is refused.
    if (at > length || kObjectNameSize > length - at) return false;
    const size_t n = strnlen(reinterpret_cast<const char*>(body + at), kObjectNameSize);
    return n < kObjectNameSize && (may_be_empty || n > 0);
}

bool good_records(const uint8_t* body, size_t length, size_t first, size_t count, size_t size,
                  std::initializer_list<size_t> names, std::initializer_list<size_t> user_names) {
    // Dividing avoids the overflow that count * size could have with a huge count. With length
    // 100, first 8 and size 36, 92 / 36 gives 2, so a count of 3 is refused. size must not be 0.
    if (first > length || count > (length - first) / size) return false;
    for (size_t i = 0; i < count; ++i) {
        for (size_t name : names) {
            if (!good_name(body, first + i * size + name, length)) return false;
        }
        for (size_t name : user_names) {
            if (!good_name(body, first + i * size + name, length, true)) return false;
        }
    }
    return true;
}

Result32 begin_user_statement(UserStatement* s, const uint8_t* body, bool with_privileges) {
    s->request = current_dictionary_request();
    if (s->request == nullptr || s->request->session == nullptr) return make_result(kServerNotImplemented);
    s->database = static_cast<int32_t>(load_le32(body));
    if (s->request->dictionary == nullptr) return make_result(kDatabaseNotOpen);
    Result32 code = make_result(dd_resolve_database(s->request->dictionary, &s->entry, nullptr, s->database));
    if (code == 0) code = open_table_of(s, kSysUsers, &s->users);
    if (code == 0) code = open_table_of(s, kSysMembers, &s->members);
    // Without with_privileges these two accessors stay null.
    if (code == 0 && with_privileges) code = open_table_of(s, kSysPrivileges, &s->privileges);
    if (code == 0 && with_privileges) code = open_table_of(s, kSysColumnPrivs, &s->column_privileges);
    if (code != 0) return code;
    s->level = static_cast<int16_t>(load_le16(s->session() + sb::kPrivilege));
    std::memcpy(s->session_login, s->session() + sb::kLoginName, kObjectNameMax);
    UserRow row;
    if (s->level == kLevelAdministrator) {
        s->privileged = true;
        // Not finding a row is no failure here, but a read error still reaches the caller through
        // code.
        if (find_user(s->users, s->session_login, false, &row, &code)) {
            s->current_id = row.id;
            objname_cpy(s->current_name, row.user_name);
        } else {
            s->current_id = kSystemUserId;
            std::memcpy(s->current_name, s->session() + sb::kUserName, kObjectNameMax);
        }
        return code;
    }
    const bool found = find_user(s->users, s->session_login, true, &row, &code);
    if (!found) return code;
    s->current_id = row.id;
    objname_cpy(s->current_name, row.user_name);
    // A found row can still come with a code, so both are tested. Comparing the primary part alone
    // lets the violation through whatever its detail, and the final return 0 then drops it.
    if (code == 0) {
        s->privileged = true;
    } else if (result_primary(code) != kCommandPrivilegeViolation) {
        return code;
    }
    return 0;
}

}  // namespace qx::dd
