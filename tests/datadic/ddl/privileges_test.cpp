// GRANT, REVOKE and the user's PrivilegeList on a user database copied from the model,
// each statement in a transaction of the current process committed or rolled back by
// its result.
#include <gtest/gtest.h>

#include <algorithm>

#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_checks.h"
#include "datadic/memory/dictionary_services.h"
#include "tests/datadic/ddl/privileges_fixture.h"
#include "tests/datadic/memory/reversed_byte_order.h"

namespace qx::test {
namespace {

using dd::grant_option;
using dd::kPrivDelete;
using dd::kPrivInsert;
using dd::kPrivReferences;
using dd::kPrivSelect;
using dd::kPrivUpdate;
using dd::PrivilegeTable;

constexpr Result32 kDbaRefusal = make_result(kCommandPrivilegeViolation, kDbaRequired);
constexpr Result32 kSaRefusal = make_result(kCommandPrivilegeViolation, kSaRequired);
constexpr Result32 kNoGrantOption = make_result(kCommandPrivilegeViolation, kGrantPrivilegeRequired);
constexpr Result32 kNotAllowed = make_result(kOperationNotAllowed);

// (grantor, grantee, bits) of the rows about an object (and column).
struct Held {
    int32_t grantor, grantee;
    uint32_t bits;
    bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Held& h) {
    return o << "{" << h.grantor << " -> " << h.grantee << ": " << std::hex << h.bits << std::dec << "}";
}

class Privileges : public PrivilegesTest {
  protected:
    std::vector<Held> held(PrivilegeTable kind, uint32_t object, int16_t column = 0) {
        std::vector<Held> out;
        for (const dd::PrivilegeRow& r : rows(kind)) {
            if (r.object == object && r.column == column) out.push_back({r.grantor, r.grantee, r.bits});
        }
        return out;
    }
};

TEST_F(Privileges, grant_of_object_privileges_checks_the_object_the_rights_and_the_caller) {
    const uint32_t missing = dic::object_word(dic::kKindTable, 4000);
    const struct {
        const char* what;
        const char* caller;
        GrantSpec spec;
        Result32 result;
    } steps[] = {
        {"with the option", "system", {kPrivSelect, table_, {}, {"bob"}, true}, 0},
        {"to a group", "system", {kPrivInsert, table_, {}, {"staff"}}, 0},
        {"to public", "system", {kPrivDelete, other_, {}, {"public"}}, 0},
        {"an unknown grantee", "system", {kPrivSelect, table_, {}, {"zed"}}, make_result(kUnknownUser)},
        {"to oneself", "bob", {kPrivSelect, table_, {}, {"bob"}}, kNotAllowed},
        {"a right the kind does not take", "system", {kPrivReferences, table_, {}, {"bob"}},
         make_result(kObjectPrivilegeViolation, kInvalidPrivilege)},
        {"a missing object", "system", {kPrivSelect, missing, {}, {"bob"}}, make_result(kUnknownDatabaseObject)},
        {"an index", "system", {kPrivSelect, dic::object_word(dic::kKindIndex, 3), {}, {"bob"}},
         make_result(kNoObjectPrivileges)},
        {"columns of a view", "system", {kPrivSelect, dic::object_word(dic::kKindView, 3), {1}, {"bob"}},
         make_result(kNoColumnPrivileges)},
        {"DELETE on columns", "system", {kPrivDelete, table_, {1}, {"bob"}}, make_result(kColumnPrivilegeKind)},
        {"a column the table lacks", "system", {kPrivSelect, table_, {1, 99}, {"bob"}},
         make_result(kIntegrityColumnNotFound)},
        {"by a holder of the grant option", "bob", {kPrivSelect, table_, {}, {"carl"}}, 0},
        {"without the grant option", "bob", {kPrivInsert, table_, {}, {"carl"}}, kNoGrantOption},
        {"without any right", "carl", {kPrivSelect, other_, {}, {"bob"}}, kNoGrantOption},
        {"columns with the option", "system", {kPrivSelect | kPrivUpdate, table_, {1, 2}, {"carl"}, true}, 0},
        {"a column without the option", "carl", {kPrivSelect, table_, {1, 3}, {"bob"}}, kNoGrantOption},
        {"columns with the option held", "carl", {kPrivSelect, table_, {1, 2}, {"bob"}}, 0},
        {"a later grantee fails", "system", {kPrivUpdate, other_, {}, {"carl", "zed"}}, make_result(kUnknownUser)},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(as(s.caller, kStmtGrant, s.spec), s.result) << s.what;
        if (s.result != 0) {
            EXPECT_EQ(answer_type(), server_answer::kResNoData) << s.what;
        }
    }
    // The creator grants without any row; the grantor is the current user, never the sender's word.
    make_creator(other_, carl_);
    EXPECT_EQ(as("carl", kStmtGrant, {kPrivSelect, other_, {}, {"bob"}}), 0);

    EXPECT_EQ(held(PrivilegeTable::Object, table_),
              (std::vector<Held>{{1, bob_, kPrivSelect | grant_option(kPrivSelect)},
                                 {1, staff_, kPrivInsert},
                                 {bob_, carl_, kPrivSelect}}));
    EXPECT_EQ(held(PrivilegeTable::Object, other_),
              (std::vector<Held>{{1, dd::kPublicGroupId, kPrivDelete}, {carl_, bob_, kPrivSelect}}));
    const uint32_t with_option = kPrivSelect | kPrivUpdate | grant_option(kPrivSelect | kPrivUpdate);
    EXPECT_EQ(held(PrivilegeTable::Column, table_, 1), (std::vector<Held>{{1, carl_, with_option}, {carl_, bob_, kPrivSelect}}));
    EXPECT_EQ(held(PrivilegeTable::Column, table_, 2), (std::vector<Held>{{1, carl_, with_option}, {carl_, bob_, kPrivSelect}}));
    EXPECT_TRUE(held(PrivilegeTable::Column, table_, 3).empty());
    // A second grant adds to the row.
    EXPECT_EQ(as("system", kStmtGrant, {kPrivUpdate, table_, {}, {"bob"}}), 0);
    EXPECT_EQ(held(PrivilegeTable::Object, table_)[0], (Held{1, bob_, kPrivSelect | kPrivUpdate | grant_option(kPrivSelect)}));
    // Nothing on the model, nothing to a DBA.
    EXPECT_EQ(as("system", kStmtGrant, {kPrivSelect, table_, {}, {"bob"}, false, kModelDatabaseId}), kNotAllowed);
    EXPECT_EQ(as("system", kStmtGrant, {dd::kDbaPrivilege, 0, {}, {"ann"}}), 0);
    EXPECT_EQ(as("system", kStmtGrant, {kPrivSelect, table_, {}, {"ann"}}), kNotAllowed);
}

TEST_F(Privileges, command_privileges_follow_the_callers_rights) {
    const struct {
        const char* what;
        const char* caller;
        uint8_t code;
        GrantSpec spec;
        Result32 result;
        const char* grantee;
        int32_t database;
        const char* kind;
        bool resource;
    } steps[] = {
        {"DBA to a user", "system", kStmtGrant, {dd::kDbaPrivilege, 0, {}, {"ann"}}, 0, "ann", kSalesDatabase, "DBA", true},
        {"DBA to a group", "system", kStmtGrant, {dd::kDbaPrivilege, 0, {}, {"staff"}}, kNotAllowed, "staff",
         kSalesDatabase, "Grp", false},
        {"resource to a user", "system", kStmtGrant, {dd::kResourcePrivilege, 0, {}, {"carl"}}, 0, "carl",
         kSalesDatabase, "Usr", true},
        {"resource to a group", "ann", kStmtGrant, {dd::kResourcePrivilege, 0, {}, {"staff"}}, 0, "staff",
         kSalesDatabase, "Grp", true},
        {"resource to a DBA", "system", kStmtGrant, {dd::kResourcePrivilege, 0, {}, {"ann"}}, kNotAllowed, "ann",
         kSalesDatabase, "DBA", true},
        {"resource by a user", "bob", kStmtGrant, {dd::kResourcePrivilege, 0, {}, {"carl"}}, kDbaRefusal, "carl",
         kSalesDatabase, "Usr", true},
        {"SA outside the Master", "ann", kStmtGrant, {dd::kSaPrivilege, 0, {}, {"carl"}}, kNotAllowed, "carl",
         kSalesDatabase, "Usr", true},
        {"SA in the Master by level 1", "system", kStmtGrant, {dd::kSaPrivilege, 0, {}, {"alice"}, false, kMasterDatabaseId},
         0, "alice", kMasterDatabaseId, "SA", true},
        {"resource in the Master", "system", kStmtGrant,
         {dd::kResourcePrivilege, 0, {}, {"alice"}, false, kMasterDatabaseId}, kNotAllowed, "alice", kMasterDatabaseId,
         "SA", true},
        {"SA revoked", "system", kStmtRevoke, {dd::kSaPrivilege, 0, {}, {"alice"}, false, kMasterDatabaseId}, 0, "alice",
         kMasterDatabaseId, "DBA", true},
        {"SA revoked from a DBA", "system", kStmtRevoke, {dd::kSaPrivilege, 0, {}, {"alice"}, false, kMasterDatabaseId},
         kNotAllowed, "alice", kMasterDatabaseId, "DBA", true},
        {"DBA revoked in the Master", "system", kStmtRevoke,
         {dd::kDbaPrivilege, 0, {}, {"alice"}, false, kMasterDatabaseId}, kSaRefusal, "alice", kMasterDatabaseId, "DBA",
         true},
        {"DBA revoked", "system", kStmtRevoke, {dd::kDbaPrivilege, 0, {}, {"ann"}}, 0, "ann", kSalesDatabase, "Usr", true},
        {"DBA revoked from a user", "system", kStmtRevoke, {dd::kDbaPrivilege, 0, {}, {"ann"}}, kDbaRefusal, "ann",
         kSalesDatabase, "Usr", true},
        {"resource revoked by a user", "bob", kStmtRevoke, {dd::kResourcePrivilege, 0, {}, {"carl"}}, kDbaRefusal,
         "carl", kSalesDatabase, "Usr", true},
        {"resource revoked", "system", kStmtRevoke, {dd::kResourcePrivilege, 0, {}, {"carl"}}, 0, "carl",
         kSalesDatabase, "Usr", false},
        {"from the caller itself", "ann", kStmtRevoke, {dd::kResourcePrivilege, 0, {}, {"ann"}}, kNotAllowed, "ann",
         kSalesDatabase, "Usr", true},
        {"DBA again", "system", kStmtGrant, {dd::kDbaPrivilege, 0, {}, {"ann"}}, 0, "ann", kSalesDatabase, "DBA", true},
        {"DBA and resource revoked", "system", kStmtRevoke, {dd::kDbaPrivilege | dd::kResourcePrivilege, 0, {}, {"ann"}},
         0, "ann", kSalesDatabase, "Usr", false},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(as(s.caller, s.code, s.spec), s.result) << s.what;
        const std::optional<dd::UserRow> row = user(s.database, s.grantee);
        ASSERT_TRUE(row.has_value()) << s.what;
        EXPECT_STREQ(row->kind, s.kind) << s.what;
        EXPECT_EQ(row->resource, s.resource) << s.what;
    }
}

TEST_F(Privileges, revoke_takes_rows_of_every_grantor_only_from_a_privileged_caller) {
    make_creator(other_, carl_);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect | kPrivInsert, table_, {}, {"bob"}, true}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect, other_, {}, {"bob"}}), 0);
    ASSERT_EQ(as("carl", kStmtGrant, {kPrivSelect | kPrivDelete, other_, {}, {"bob"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect | kPrivUpdate, table_, {2}, {"bob"}}), 0);
    const struct {
        const char* what;
        const char* caller;
        GrantSpec spec;
        Result32 result;
    } steps[] = {
        {"only the grant option", "system", {kPrivSelect, table_, {}, {"bob"}, true}, 0},
        {"one of two privileges", "system", {kPrivInsert, table_, {}, {"bob"}}, 0},
        {"a row it never granted", "bob", {kPrivSelect, table_, {}, {"carl"}}, make_result(kUnknownDatabaseObject)},
        {"its own row only", "carl", {kPrivSelect, other_, {}, {"bob"}}, 0},
        {"a column without a row", "system", {kPrivSelect, table_, {3}, {"bob"}}, make_result(kUnknownColumn)},
        {"the last column privilege", "system", {kPrivSelect | kPrivUpdate, table_, {2}, {"bob"}}, 0},
    };
    for (const auto& s : steps) EXPECT_EQ(as(s.caller, kStmtRevoke, s.spec), s.result) << s.what;
    EXPECT_EQ(held(PrivilegeTable::Object, table_), (std::vector<Held>{{1, bob_, kPrivSelect}}));
    EXPECT_EQ(held(PrivilegeTable::Object, other_), (std::vector<Held>{{1, bob_, kPrivSelect}, {carl_, bob_, kPrivDelete}}));
    EXPECT_TRUE(held(PrivilegeTable::Column, table_, 2).empty());
    // A privileged caller takes the privilege from every grantor's row; a row left with
    // none is deleted.
    EXPECT_EQ(as("system", kStmtRevoke, {kPrivSelect | kPrivDelete, other_, {}, {"bob"}}), 0);
    EXPECT_TRUE(held(PrivilegeTable::Object, other_).empty());
}

TEST_F(Privileges, bodies_outside_the_image_are_refused_and_write_nothing) {
    const auto refused = [&](const char* what, const std::function<void(std::vector<uint8_t>&)>& spoil) {
        std::vector<uint8_t> s = grant_statement(kStmtGrant, {kPrivSelect, table_, {1}, {"bob"}});
        spoil(s);
        log_in(dd::kLevelAdministrator, "system", "System", 1);
        EXPECT_EQ(run(s), make_result(kQueryStructureBad)) << what;
    };
    const size_t body = statement_header::kBody;
    refused("level 2", [&](std::vector<uint8_t>& s) { store_le16(&s[body + 10], 2); });
    refused("256 columns", [&](std::vector<uint8_t>& s) { store_le16(&s[body + 20], 256); });
    refused("a negative column count", [&](std::vector<uint8_t>& s) { store_le16(&s[body + 20], 0xFFFF); });
    refused("columns past the image", [&](std::vector<uint8_t>& s) { store_le16(&s[body + 20], 40); });
    refused("a reference before the image", [&](std::vector<uint8_t>& s) { store_le32(&s[body + 24], 8); });
    refused("no recorded address", [&](std::vector<uint8_t>& s) { store_le32(&s[statement_header::kRecordedAddress], 0); });
    refused("grantees past the image", [&](std::vector<uint8_t>& s) { store_le16(&s[body + 28], 3); });
    refused("a name without its end", [&](std::vector<uint8_t>& s) { std::memset(&s[body + 32], 'x', 32); });
    refused("a short body", [&](std::vector<uint8_t>& s) { s.resize(body + 30); store_le32(&s[statement_header::kLength], static_cast<uint32_t>(s.size())); });
    EXPECT_TRUE(rows(PrivilegeTable::Object).empty());
    EXPECT_TRUE(rows(PrivilegeTable::Column).empty());
}

// The answer as a sender of the other byte order writes it: every field the checks
// note, the order arrays and the privilege list reversed (test::ReversedByteOrder).
std::vector<uint8_t> other_order(const std::vector<uint8_t>& answer) {
    CheckedAnswer checked;
    EXPECT_EQ(check_dictionary_answer(answer.data(), answer.size(), false, &checked), kOk);
    EXPECT_TRUE(checked.queries.empty());
    std::vector<uint8_t> a = answer;
    for (size_t unit = 0; unit < checked.fields.size(); ++unit) {
        uint8_t* p = &a[2 * unit];
        switch (checked.fields[unit]) {
            case FieldKind::Half: store_le16(p, load_be16(p)); break;
            case FieldKind::Word:
            case FieldKind::Address:
            case FieldKind::ObjectWord:
            case FieldKind::TypeWord:
            case FieldKind::PrivilegeWord:
            case FieldKind::OperatorWord: reverse_word(p); break;
            default: break;
        }
    }
    for (const CheckedValue& v : checked.values) reverse_value(v.type, &a[v.offset], v.length);
    const size_t block = dic::kRecord + size_t{checked.used};
    for (size_t i = 0; i < 2 * size_t{checked.count}; ++i) reverse_word(&a[block + 4 * i]);
    uint8_t* list = &a[block + 8 * size_t{checked.count}];
    const dd::PrivilegeListView view{list, checked.privilege_length};
    std::vector<size_t> columns;
    for (size_t i = 0; i < view.count(); ++i) {
        if (view.columns(i) != 0) columns.push_back(view.columns(i));
    }
    for (size_t at : columns) {
        for (size_t k = 0; k < view.column_count(at); ++k) {
            store_le16(list + at + 4 + 8 * k, load_be16(list + at + 4 + 8 * k));
            reverse_word(list + at + 8 + 8 * k);
        }
        store_le16(list + at, load_be16(list + at));
    }
    for (size_t i = 0; i < view.count(); ++i) {
        for (size_t f : {0, 4, 8}) reverse_word(list + 4 + 12 * i + f);
    }
    if (checked.privilege_length != 0) store_le16(list, load_be16(list));
    return a;
}

TEST_F(Privileges, the_list_gathers_the_users_groups_and_public_and_installs_on_a_remote_copy) {
    make_creator(other_, carl_);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect, table_, {}, {"bob"}, true}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivInsert, table_, {}, {"staff"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivDelete, other_, {}, {"public"}}), 0);
    ASSERT_EQ(as("carl", kStmtGrant, {kPrivUpdate, other_, {}, {"bob"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect, other_, {3, 1}, {"staff"}}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivUpdate, other_, {1}, {"bob"}, true}), 0);
    ASSERT_EQ(as("system", kStmtGrant, {kPrivSelect, table_, {}, {"carl"}}), 0);

    // Records in the order their objects are first met (SysPrivileges by key, the
    // object's id first), then the column lists in column order.
    const std::vector<uint8_t> list = list_of("BOB", 0);
    const dd::PrivilegeListView view{list.data(), list.size()};
    ASSERT_EQ(view.count(), 2u);
    const bool table_first = dic::word_id(table_) < dic::word_id(other_);
    const size_t t = table_first ? 0 : 1, o = 1 - t;
    EXPECT_EQ(view.object(t), table_);
    EXPECT_EQ(view.bits(t), kPrivSelect | grant_option(kPrivSelect) | kPrivInsert);
    EXPECT_EQ(view.columns(t), 0u);
    EXPECT_EQ(view.object(o), other_);
    EXPECT_EQ(view.bits(o), kPrivDelete | kPrivUpdate);
    const size_t columns = view.columns(o);
    EXPECT_EQ(columns, 4u + 12 * 2);
    ASSERT_EQ(view.column_count(columns), 2u);
    EXPECT_EQ(view.column_number(columns, 0), 1);
    EXPECT_EQ(view.column_bits(columns, 0), kPrivSelect | kPrivUpdate | grant_option(kPrivUpdate));
    EXPECT_EQ(view.column_number(columns, 1), 3);
    EXPECT_EQ(view.column_bits(columns, 1), kPrivSelect);
    EXPECT_EQ(list.size(), 4u + 12 * 2 + 4 + 8 * 2);
    // ann is reached by public alone.
    const std::vector<uint8_t> ann = list_of("ann", 0);
    const dd::PrivilegeListView ann_view{ann.data(), ann.size()};
    ASSERT_EQ(ann_view.count(), 1u);
    EXPECT_EQ(ann_view.bits(0), kPrivDelete);

    // Appended to the OPEN DATABASE answer, the list installs on a remote copy of the
    // other byte order, where the checks answer as on the data server.
    begin_current();
    uint8_t* composed = nullptr;
    uint32_t length = 0;
    MemoryDictionary built;
    ASSERT_EQ(dd::get_memory_dictionary(&composed, &length, "Sales", kSalesDatabase, &built), 0);
    dd::AnswerHolder holder{composed, length};
    dd::PrivilegeTables tables;
    ASSERT_EQ(dd::open_privilege_tables(kSalesDatabase, 3, &tables), 0);
    {
        // Without memory nothing changes.
        set_dictionary_allocation_failure(true);
        EXPECT_EQ(dd::dd_load_object_priv(&holder, &tables, "bob", 0), make_result(kDictionaryNoMemory));
        set_dictionary_allocation_failure(false);
        EXPECT_EQ(holder.length, length);
        EXPECT_EQ(load_le32(holder.bytes + dic::kHeaderPrivilegeLength), 0u);
    }
    ASSERT_EQ(dd::dd_load_object_priv(&holder, &tables, "bob", 0), 0);
    dd::close_privilege_tables(&tables);
    commit_current();
    ASSERT_EQ(holder.length, length + list.size());
    EXPECT_EQ(load_le32(holder.bytes + dic::kHeaderPrivilegeLength), list.size());
    EXPECT_TRUE(std::equal(list.begin(), list.end(), holder.bytes + length));
    std::vector<uint8_t> answer(holder.bytes, holder.bytes + holder.length);
    dic_memory_free(holder.bytes);
    std::strncpy(reinterpret_cast<char*>(&answer[dic::kHeaderUserName]), "bob", 31);
    store_le32(&answer[dic::kHeaderUserId], static_cast<uint32_t>(bob_));
    store_le32(&answer[dic::kHeaderPrivileges], 0);

    ReversedByteOrder services;
    const std::vector<uint8_t> swapped = other_order(answer);
    DictionaryConnection* remote = nullptr;
    ASSERT_EQ(dd::dd_open_connection(&remote, 9, "far", "zone", 2, "bob", 0), 0);
    MemoryDictionary* installed = nullptr;
    ASSERT_EQ(dd::dd_create_memory_DB(remote, "Sales", swapped.data(), static_cast<uint32_t>(swapped.size()), &installed), 0);
    dd::OpenDatabaseEntry* far = nullptr;
    ASSERT_EQ(dd::dd_resolve_database(remote, &far, nullptr, kSalesDatabase), 0);
    EXPECT_EQ(std::vector<uint8_t>(far->privilege_list, far->privilege_list + far->privilege_length), list);
    dd::OpenDatabaseEntry here = *sales();
    here.user_id = bob_;
    here.privileges = 0;
    here.privilege_list = const_cast<uint8_t*>(list.data());
    here.privilege_length = static_cast<uint32_t>(list.size());
    for (uint32_t object : {table_, other_}) {
        for (int16_t column : {0, 1, 2, 3}) {
            for (uint32_t wanted : {0u, kPrivSelect, kPrivInsert, kPrivUpdate, kPrivDelete, grant_option(kPrivSelect)}) {
                uint32_t a = wanted, b = wanted;
                EXPECT_EQ(dd::dd_check_access(&here, object, column, &a), dd::dd_check_access(far, object, column, &b))
                    << object << " column " << column << " wanted " << wanted;
                EXPECT_EQ(a, b);
            }
        }
    }
    dd::dd_close_connection(remote);
}

}  // namespace
}  // namespace qx::test
