/*
 * Works out who runs a dictionary statement and applies the checks it must pass before it writes.
 * begin_dictionary_statement comes first, because the later checks read the user, level and
 * command word it stores in DictionaryStatement. check_create_head gathers the CREATE steps: it
 * reads the head, settles owner and creator in the statement's own bytes, then asks for the create
 * right and a free name. check_change_right does the matching work for an existing object, and
 * answer_created builds the reply to a CREATE.
 */
#include "datadic/ddl/objects/statement_rules.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_header.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/ddl_answers.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/patch/statement_body.h"

namespace qx::dd {
namespace {

constexpr uint32_t kResourceByte = 0xFF000000u;
constexpr uint32_t kSystemIdLimit = 20;
constexpr uint32_t kMasterSystemIdLimit = 36;
constexpr size_t kCreateOwner = 36;
constexpr size_t kCreateCreator = 68;
// One past the creator's four bytes at 68, so a body of this length holds everything
// check_create_head writes.
constexpr size_t kCreateHeadEnd = 72;
constexpr size_t kTableAnswerSize = 40;
constexpr size_t kAnswerFileName = 28;
constexpr size_t kAnswerFileNameSize = 10;

}  // namespace

bool DictionaryStatement::dba() const {
    return (command & kDbaByte) != 0;
}

bool DictionaryStatement::master() const {
    return database == kMasterDatabaseId;
}

// Each step needs the one before it: the request leads to the entry, and the entry to the memory
// dictionary. After a failure the remaining fields are not filled, so s must not be used.
Result32 begin_dictionary_statement(DictionaryStatement* s, int32_t database) {
    s->request = current_dictionary_request();
    if (s->request == nullptr || s->request->session == nullptr) return make_result(kServerNotImplemented);
    if (s->request->dictionary == nullptr) return make_result(kDatabaseNotOpen);
    s->database = database;
    const ResultCode resolved = dd_resolve_database(s->request->dictionary, &s->entry, nullptr, database);
    if (resolved != 0) return make_result(resolved);
    s->dictionary = entry_dictionary(s->entry);
    if (s->dictionary == nullptr) return make_result(kDatabaseNotOpen);
    s->level = static_cast<int16_t>(load_le16(s->request->session->bytes + session_block::kPrivilege));
    // Invariant 1: the entry's user as OPEN found it (a level-1 session without a row
    // opens as user 1).
    s->user_id = s->entry->user_id;
    std::snprintf(s->user_name, sizeof s->user_name, "%.31s", s->entry->user_name);
    s->command = s->level == kLevelAdministrator ? kAllPrivileges : s->entry->privileges;
    return 0;
}

// Id 25 is a system object in the Master, where the limit is 36, and an ordinary one elsewhere,
// where it is 20.
bool is_system_object(int32_t database, uint32_t id) {
    return id < (database == kMasterDatabaseId ? kMasterSystemIdLimit : kSystemIdLimit);
}

Result32 check_create_right(const DictionaryStatement& s) {
    if (s.level == kLevelAdministrator || (s.command & (kResourceByte | kDbaByte)) != 0) return 0;
    return make_result(kCommandPrivilegeViolation, kResourceRequired);
}

Result32 check_change_right(const DictionaryStatement& s, uint32_t word, DicAddress* object) {
    *object = 0;
    if (dic::word_kind(word) == 0) return make_result(kUnknownDatabaseObject);
    const DicAddress found = find_obj_by_ID(s.dictionary, dic::word_kind(word), dic::word_id(word));
    if (found == 0) return make_result(kUnknownDatabaseObject);
    *object = found;
    const auto creator = static_cast<int32_t>(dic_field32(s.dictionary, found, dic::kObjCreator));
    const char* owner = obj_owner(s.dictionary, found);
    // Both marks are needed: an object of creator 1 under another owner falls through to the
    // ordinary test below. When both match, the DBA byte does not help.
    if (creator == kSystemUserId && owner != nullptr && strcasecmp(owner, "system") == 0) {
        return s.level == kLevelAdministrator ? 0 : make_result(kSystemOwnedObject);
    }
    if (s.level == kLevelAdministrator || s.dba() || creator == s.user_id) return 0;
    return make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired);
}

Result32 check_name_free(const DictionaryStatement& s, const char* owner, const char* name) {
    return find_obj_by_name(s.dictionary, owner, name) != 0 ? make_result(kObjectExists) : 0;
}

Result32 check_create_head(DictionaryStatement* s, CreateHead* head) {
    StatementBody body = open_statement_body(s->statement(), s->length());
    // The length test also covers the direct writes at offsets 36 to 71 below, which do not go
    // through the checked reader.
    if (body.bad || s->length() < statement_header::kBody + kCreateHeadEnd) return make_result(kQueryStructureBad);
    *head = read_create_head(&body);
    if (body.bad || head->name[0] == '\0') return make_result(kQueryStructureBad);
    uint8_t* at = s->statement() + statement_header::kBody;
    if (head->owner[0] == '\0') {
        std::snprintf(head->owner, sizeof head->owner, "%s", s->user_name);
        // Clears the whole name field first, so no old bytes stay behind a shorter name.
        std::memset(at + kCreateOwner, 0, kObjectNameSize);
        std::memcpy(at + kCreateOwner, head->owner, std::strlen(head->owner));
    } else if (!s->dba() && s->level != kLevelAdministrator && objname_cmp(head->owner, s->user_name) != 0) {
        return make_result(kIllegalCreatorName);
    }
    head->creator = s->user_id;
    store_le32(at + kCreateCreator, static_cast<uint32_t>(s->user_id));
    // The right is tested first, so a user without it gets that refusal even when the name is
    // taken.
    Result32 result = check_create_right(*s);
    if (result == 0) result = check_name_free(*s, head->owner, head->name);
    return result;
}

bool answer_created(DictionaryRequest* request, int32_t id, const char* file_name) {
    const size_t size = file_name != nullptr ? kTableAnswerSize : server_answer::kHeaderSize + 4;
    if (!make_answer(request, size, server_answer::kResDd)) return false;
    store_le32(request->answer + kAnswerNewId, static_cast<uint32_t>(id));
    if (file_name != nullptr) {
        // strncpy fills the rest of the 10 bytes with NULs; a name of exactly 10 characters has no
        // NUL after it.
        std::strncpy(reinterpret_cast<char*>(request->answer + kAnswerFileName), file_name, kAnswerFileNameSize);
    }
    return true;
}

}  // namespace qx::dd
