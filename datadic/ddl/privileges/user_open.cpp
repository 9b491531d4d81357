/*
 * Composes the answer for a user who opens a database: the dictionary block is built, the user's
 * values are stored in its header, and the privilege list is appended unless the user is a DBA. On
 * success the caller owns the answer, and also the built dictionary if it asked for one through
 * `fresh`.
 */
#include "datadic/ddl/privileges/user_open.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/privileges/object_privileges.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/load/dictionary_load.h"

namespace qx::dd {

namespace {
constexpr int kShared = 3;
}  // namespace

Result32 dd_user_open_answer(int32_t database, const char* name, const char* login_name,
                             int32_t user_id, const char* user_name, uint32_t command_word,
                             uint8_t** answer, uint32_t* length, int32_t abort_time,
                             MemoryDictionary* fresh) {
    *answer = nullptr;
    *length = 0;
    if (fresh != nullptr) *fresh = MemoryDictionary{};
    MemoryDictionary built;
    uint8_t* composed = nullptr;
    uint32_t composed_length = 0;
    Result32 code = get_memory_dictionary(&composed, &composed_length, name, database, &built);
    if (code != 0) {
        free_dictionary(&built);
        return code;
    }
    // The field is zeroed and at most kNameSize - 1 characters are copied, so a long name is cut
    // and still ends in a zero byte.
    std::memset(composed + dic::kHeaderUserName, 0, kNameSize);
    std::strncpy(reinterpret_cast<char*>(composed + dic::kHeaderUserName), user_name, kNameSize - 1);
    // An abort time of 0 selects the default.
    store_le32(composed + dic::kHeaderAbortTime,
               static_cast<uint32_t>(abort_time != 0 ? abort_time : kDefaultAbortTime));
    store_le32(composed + dic::kHeaderUserId, static_cast<uint32_t>(user_id));
    store_le32(composed + dic::kHeaderPrivileges, command_word);
    // From here the holder owns the block. Appending the list may move it, so `composed` must not
    // be used again.
    AnswerHolder holder{composed, composed_length};
    if ((command_word & kDbaByte) == 0) {
        PrivilegeTables tables;
        code = open_privilege_tables(database, kShared, &tables);
        if (code == 0) code = dd_load_object_priv(&holder, &tables, login_name, user_id);
        // Closed before the result is examined, so success and failure share this step.
        close_privilege_tables(&tables);
    }
    if (code != 0) {
        dic_memory_free(holder.bytes);
        free_dictionary(&built);
        return code;
    }
    *answer = holder.bytes;
    *length = static_cast<uint32_t>(holder.length);
    // Ownership of the built dictionary moves with the struct copy, so it is freed only when it is
    // not handed over.
    if (fresh != nullptr && built.block != nullptr) {
        *fresh = built;
    } else {
        free_dictionary(&built);
    }
    return 0;
}

}  // namespace qx::dd
