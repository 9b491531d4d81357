// The privilege checks over small dictionaries with hand-made lists.
#include <gtest/gtest.h>

#include "datadic/connections/describe_privileges.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/memory/dictionary_builder.h"
#include "tests/datadic/privilege_lists.h"

namespace qx::test {
namespace {

using namespace dd;

// Runs the privilege checks and the privilege listings against a small in-memory dictionary, with
// no server or files. Database supplies the objects and their creators; HandEntry joins that
// dictionary to a user id, a command word and a hand-made privilege list, and its entry is what
// the dd functions receive. Most tests walk a table of cases and build a fresh entry for each, so
// one case cannot affect the next. The listing tests turn the returned page into text with
// page_rows and compare whole rows.
constexpr int32_t kUser = 5;
constexpr int32_t kCreator = 9;
constexpr uint32_t kTable = dic::object_word(dic::kKindTable, 10);
constexpr uint32_t kOther = dic::object_word(dic::kKindTable, 11);
constexpr uint32_t kView = dic::object_word(dic::kKindView, 12);
constexpr uint32_t kDomain = dic::object_word(dic::kKindDomain, 13);
// Database adds no object 99, so this word is well formed but finds nothing in the dictionary.
constexpr uint32_t kMissing = dic::object_word(dic::kKindTable, 99);
constexpr uint32_t kSIU = kPrivSelect | kPrivInsert | kPrivUpdate;

// The low code tells whether the object or one column was refused; the high part names the
// privilege that was lacking, or is 0 when it has no code.
Result32 refusal(ResultCode low, int16_t high) { return make_result(low, high); }

// Tables t (a, b, c) and u (x), created by kCreator; a view and a domain.
struct Database {
    OwnedDictionary d{7, false};
    Database() {
        MemoryDictionary* m = d.get();
        // Columns are numbered from 1 in the order given, so in t column 2 is b and column 3 is c.
        // The hand-made lists and the expected rows below depend on this order.
        set_creator(m, add_table(m, 10, "ann", "t", {"a", "b", "c"}), kCreator);
        set_creator(m, add_table(m, 11, "ann", "u", {"x"}), kCreator);
        set_creator(m, add_object(m, dic::kKindView, 12, dic::kViewSize, "ann", "v"), kCreator);
        DicAddress domain = add_object(m, dic::kKindDomain, 13, dic::kDomainSize + 12, "ann", "money");
        // The domain alone belongs to kUser, so that the user who otherwise depends on lists also
        // has one created object: it gives has_all 1 in the any-access test and the first row of
        // the listing.
        set_creator(m, domain, kUser);
        dic_set_field16(m, domain, dic::kDomComponentCount, 1);
    }
};

// Plain rights are tried before grant options, in the order select, insert, update, delete,
// references. A result of 0 does not prove that everything is held: EXECUTE has no code, so
// wanting EXECUTE with nothing held gives 0, and it does so even when a missing grant option is
// wanted with it.
TEST(PrivilegeChecks, missing_priv_names_the_first_privilege_wanted_and_not_held) {
    const struct {
        uint32_t wanted, held;
        int16_t code;
    } cases[] = {
        {0, 0, 0},
        {kPrivSelect, kPrivSelect, 0},
        {kPrivSelect | kPrivDelete, 0, kSelectPrivilegeRequired},
        {kPrivInsert | kPrivUpdate, kPrivSelect, kInsertPrivilegeRequired},
        {kPrivUpdate | kPrivDelete, kPrivInsert, kUpdatePrivilegeRequired},
        {kPrivDelete | kPrivReferences, 0, kDeletePrivilegeRequired},
        {kPrivReferences | kPrivExecute, 0, kReferencePrivilegeRequired},
        {kPrivExecute, 0, 0},
        {kPrivExecute | grant_option(kPrivSelect), 0, 0},
        {grant_option(kPrivSelect), kPrivSelect, kGrantPrivilegeRequired},
        {grant_option(kPrivExecute), 0, kGrantPrivilegeRequired},
        {kPrivSelect | grant_option(kPrivSelect), kPrivSelect, kGrantPrivilegeRequired},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missing_priv(c.wanted, c.held), c.code) << std::hex << c.wanted << " held " << c.held;
    }
    // The six object privileges have their grant options in the top six bits of the word,
    // 0xFC000000, clear of the command privileges checked next.
    EXPECT_EQ(grant_option(kObjectPrivileges), 0xFC000000u);
    // Together the command privileges set the lowest bit in each of the three upper bytes. The DBA
    // test is on the byte, not on that one bit: a command word of 0x00020000 also passes as DBA in
    // the cases below.
    EXPECT_EQ(kSaPrivilege | kDbaPrivilege | kResourcePrivilege, 0x01010100u);
}

// The order matters: the object must exist before the creator or a DBA is let through, so kMissing
// fails even for kCreator with kAllPrivileges. After that come the presence of a list, the
// object's entry in it, the entry's table bits, and last its column list.
TEST(PrivilegeChecks, check_access_follows_the_steps_in_order) {
    Database db;
    // kOther stands before kTable, so finding kTable's bits means going past an entry that does
    // not match.
    const std::vector<uint8_t> table_only = privilege_list({{kOther, kPrivDelete, {}}, {kTable, kPrivSelect | kPrivInsert, {}}});
    // The table bits are 0 here, so a right can come only from a column: both columns hold SELECT,
    // and column 2 alone holds its grant option.
    const std::vector<uint8_t> two_columns =
        privilege_list({{kTable, 0, {{1, kPrivSelect}, {2, kPrivSelect | grant_option(kPrivSelect)}}}});
    // Separates the two refusal codes. If the wanted right is held by some other column, the
    // column code is given: INSERT on column 1 is held by column 2, so the search must go on past
    // column 1's own entry. If no column holds it, as with UPDATE, the object code is given.
    const std::vector<uint8_t> mixed_columns = privilege_list({{kTable, kPrivDelete, {{1, kPrivSelect}, {2, kPrivInsert}}}});
    const struct {
        const char* what;
        int32_t user;
        uint32_t command;
        std::vector<uint8_t> list;
        uint32_t object;
        // 0 asks about the whole table. Column rights do not help there, and a refusal then
        // carries the object code even when single columns hold the right.
        int16_t column;
        uint32_t wanted;
        Result32 result;
        // Going in as 0, the word asks which rights are held: it comes back as the entry's bits,
        // or as kAllPrivileges for the creator or a DBA. A nonzero word comes back unchanged, on
        // refusal too.
        uint32_t wanted_after;
    } cases[] = {
        {"a missing object fails", kCreator, kAllPrivileges, table_only, kMissing, 0, kPrivSelect,
         refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"the creator holds everything", kCreator, 0, {}, kTable, 0, 0, 0, kAllPrivileges},
        {"the creator of a column", kCreator, 0, {}, kTable, 3, kPrivUpdate, 0, kPrivUpdate},
        {"a DBA byte holds everything", kUser, kDbaPrivilege, {}, kTable, 0, 0, 0, kAllPrivileges},
        {"a DBA byte grants too", kUser, 0x00020000, {}, kTable, 0, grant_option(kPrivDelete), 0,
         grant_option(kPrivDelete)},
        {"an administrator byte alone is no DBA", kUser, kSaPrivilege, {}, kTable, 0, kPrivSelect,
         refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"no list fails", kUser, kResourcePrivilege, {}, kTable, 0, kPrivSelect,
         refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"no list fails even for the bits", kUser, 0, {}, kTable, 0, 0, refusal(kObjectPrivilegeViolation, 0), 0},
        {"no entry: the bits are none", kUser, 0, table_only, kView, 0, 0, 0, 0},
        {"no entry fails a right", kUser, 0, table_only, kView, 0, kPrivSelect,
         refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"table bits holding the right", kUser, 0, table_only, kTable, 0, kPrivSelect, 0, kPrivSelect},
        {"table bits given for 0", kUser, 0, table_only, kTable, 0, 0, 0, kPrivSelect | kPrivInsert},
        {"table bits hold it for a column", kUser, 0, table_only, kTable, 3, kPrivInsert, 0, kPrivInsert},
        {"table bits without it", kUser, 0, table_only, kTable, 0, kPrivUpdate,
         refusal(kObjectPrivilegeViolation, kUpdatePrivilegeRequired), kPrivUpdate},
        {"a grant option not held", kUser, 0, table_only, kTable, 0, grant_option(kPrivSelect),
         refusal(kObjectPrivilegeViolation, kGrantPrivilegeRequired), grant_option(kPrivSelect)},
        {"EXECUTE has no code", kUser, 0, table_only, kTable, 0, kPrivExecute,
         refusal(kObjectPrivilegeViolation, 0), kPrivExecute},
        {"a granted column", kUser, 0, two_columns, kTable, 2, kPrivSelect, 0, kPrivSelect},
        {"another column of a table with column rights", kUser, 0, two_columns, kTable, 3, kPrivSelect,
         refusal(kColumnPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"the whole table of one with column rights", kUser, 0, two_columns, kTable, 0, kPrivSelect,
         refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"a column's grant option", kUser, 0, two_columns, kTable, 1, grant_option(kPrivSelect),
         refusal(kColumnPrivilegeViolation, kGrantPrivilegeRequired), grant_option(kPrivSelect)},
        {"the column's own entry after a noted one", kUser, 0, mixed_columns, kTable, 2, kPrivSelect,
         refusal(kColumnPrivilegeViolation, kSelectPrivilegeRequired), kPrivSelect},
        {"a noted column after the column's own entry", kUser, 0, mixed_columns, kTable, 1, kPrivInsert,
         refusal(kColumnPrivilegeViolation, kInsertPrivilegeRequired), kPrivInsert},
        {"no column holds it", kUser, 0, mixed_columns, kTable, 1, kPrivUpdate,
         refusal(kObjectPrivilegeViolation, kUpdatePrivilegeRequired), kPrivUpdate},
    };
    for (const auto& c : cases) {
        // The entry points into its own slot and its own copy of the list, so e must live until
        // the check has returned; for the same reason HandEntry cannot be copied.
        HandEntry e(db.d.get(), c.user, c.command, c.list);
        uint32_t wanted = c.wanted;
        EXPECT_EQ(dd_check_access(e.get(), c.object, c.column, &wanted), c.result) << c.what;
        EXPECT_EQ(wanted, c.wanted_after) << c.what;
    }
    uint32_t wanted = kPrivSelect;
    // A null entry is answered like one without a list: a refusal that names the wanted right, not
    // a crash.
    EXPECT_EQ(dd_check_access(nullptr, kTable, 0, &wanted), refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
}

TEST(PrivilegeChecks, lists_are_read_only_inside_their_length) {
    Database db;
    // The entry's column list lies past the end the entry gives: read as none.
    std::vector<uint8_t> list = privilege_list({{kTable, 0, {{3, kPrivSelect}}}});
    HandEntry cut(db.d.get(), kUser, 0, list);
    // 4 bytes of header and one 12-byte record make 16, which is also the offset the record gives
    // for its column list; the whole list is 28 bytes. With the columns out of reach no column is
    // known to hold SELECT, so the refusal carries the object code.
    cut.entry.privilege_length = 16;
    uint32_t wanted = kPrivSelect;
    EXPECT_EQ(dd_check_access(cut.get(), kTable, 3, &wanted), refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
    // A count beyond the list finds nothing past it.
    store_le16(list.data(), 200);
    // 200 records would need 4 + 12 * 200 = 2404 bytes, but the list has 28. The search for kOther
    // has to stop at the length, while kTable's record, which lies inside it, still works.
    HandEntry counted(db.d.get(), kUser, 0, list);
    wanted = kPrivSelect;
    EXPECT_EQ(dd_check_access(counted.get(), kOther, 0, &wanted), refusal(kObjectPrivilegeViolation, kSelectPrivilegeRequired));
    wanted = kPrivSelect;
    EXPECT_EQ(dd_check_access(counted.get(), kTable, 3, &wanted), 0);
}

// has_all is 1 only for the creator or a DBA. Otherwise bits joins the entry's table bits with
// those of its columns: INSERT on the table, SELECT on column 1 and UPDATE on column 3 give all
// three.
TEST(PrivilegeChecks, any_access_and_command_privileges) {
    Database db;
    // kOther's entry holds every bit, yet has_all stays 0 for it: the flag tells where the rights
    // come from, not how many there are.
    const std::vector<uint8_t> list =
        privilege_list({{kTable, kPrivInsert, {{1, kPrivSelect}, {3, kPrivUpdate}}}, {kOther, kAllPrivileges, {{1, 0}}}});
    const struct {
        const char* what;
        int32_t user;
        uint32_t command;
        uint32_t object;
        int has_all;
        uint32_t bits;
    } cases[] = {
        {"no object", kCreator, kAllPrivileges, kMissing, 0, 0},
        {"the creator", kCreator, 0, kTable, 1, kAllPrivileges},
        {"a DBA", kUser, kDbaPrivilege, kView, 1, kAllPrivileges},
        {"the entry's bits and its columns'", kUser, 0, kTable, 0, kPrivInsert | kPrivSelect | kPrivUpdate},
        {"all bits leave the columns aside", kUser, 0, kOther, 0, kAllPrivileges},
        {"no entry", kUser, 0, kView, 0, 0},
        {"the user's own domain", kUser, 0, kDomain, 1, kAllPrivileges},
    };
    for (const auto& c : cases) {
        HandEntry e(db.d.get(), c.user, c.command, list);
        // Both outputs start at 7, a value no case expects, so an output left unwritten shows up,
        // also where 0 is the answer.
        int has_all = 7;
        uint32_t bits = 7;
        dd_any_access(e.get(), c.object, &has_all, &bits);
        EXPECT_EQ(has_all, c.has_all) << c.what;
        EXPECT_EQ(bits, c.bits) << c.what;
    }
    for (uint32_t word : {0u, kResourcePrivilege | kDbaPrivilege, kAllPrivileges}) {
        HandEntry e(db.d.get(), kUser, word, {});
        // The nines show that all four bytes are written, lowest byte first, even when the command
        // word is 0.
        uint8_t bytes[4] = {9, 9, 9, 9};
        EXPECT_EQ(dd_command_privileges(e.get(), bytes), 0);
        EXPECT_EQ(load_le32(bytes), word);
    }
    uint8_t bytes[4] = {9, 9, 9, 9};
    // Without an entry the bytes are still written, as zero, so a caller never reads what its
    // buffer held before.
    dd_command_privileges(nullptr, bytes);
    EXPECT_EQ(load_le32(bytes), 0u);
}

// The page's rows as text: the name, then one character per further column.
std::vector<std::string> page_rows(const uint8_t* page, int32_t columns, const ColumnDescriptor* d) {
    std::vector<std::string> rows;
    // A null page stands for no rows, which is how a DBA's listing comes back.
    if (page == nullptr) return rows;
    // The page header keeps the row count in two bytes at 34 and the row size in four bytes at 36.
    // Rows start right after the header, one row size apart.
    const uint16_t count = load_le16(page + 34);
    const uint32_t size = load_le32(page + 36);
    for (uint16_t r = 0; r < count; ++r) {
        const uint8_t* row = page + kDescribePrivilegesHeader + size_t{size} * r;
        // The name is a varchar: two bytes of length at the value offset, then the characters
        // without a terminator.
        std::string text(reinterpret_cast<const char*>(row + d[0].value_offset + 2), load_le16(row + d[0].value_offset));
        text += ' ';
        // The further columns are single characters with no length in front, so the byte at the
        // value offset is the value itself.
        for (int32_t c = 1; c < columns; ++c) text += static_cast<char>(row[d[c].value_offset]);
        rows.push_back(text);
    }
    return rows;
}

// The letters stand for select, insert, update, delete, reference and execute. Y is held, N is
// not, and C is held on some column only: t has SELECT and DELETE on the table and UPDATE on
// column 2, which gives YNCY--. A list entry with no bits at all still gets its row, as v shows.
TEST(PrivilegeChecks, describe_privileges_lists_created_objects_then_the_list) {
    Database db;
    const std::vector<uint8_t> list = privilege_list(
        {{kTable, kPrivSelect | kPrivDelete, {{2, kPrivUpdate}}}, {kView, 0, {}}, {kOther, 0, {{1, kPrivInsert}}}});
    HandEntry e(db.d.get(), kUser, 0, list);
    int32_t columns = 0;
    const ColumnDescriptor* d = nullptr;
    uint8_t* page = nullptr;
    // Object 0 asks for the listing over all objects, with seven columns; an object word asks for
    // the per-column form tested further down.
    ASSERT_EQ(dd_describe_privileges(e.get(), &columns, &d, &page, 0), 0);
    ASSERT_EQ(columns, 7);
    const char* names[] = {"object", "select_priv", "insert_priv", "update_priv", "delete_priv", "reference_priv",
                           "execute_priv"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(d[i].name, names[i]);
        EXPECT_EQ(d[i].type, i == 0 ? make_type_word(kTypeVarchar, 0, 35) : make_type_word(kTypeChar, 0, 1));
    }
    EXPECT_EQ(page_rows(page, columns, d),
              (std::vector<std::string>{"money ---YY-", "t YNCY--", "v NNNN--", "u NCNN--"}));
    // The page belongs to the caller once the call succeeds. The descriptors in d are not freed.
    dic_memory_free(page);

    // A DBA gets no rows.
    HandEntry dba(db.d.get(), kUser, kDbaPrivilege, list);
    ASSERT_EQ(dd_describe_privileges(dba.get(), &columns, &d, &page, 0), 0);
    // page still held the freed address before this call, so the null was written by the call
    // itself. The user's own domain and the three list entries are left out as well.
    EXPECT_EQ(page, nullptr);
    // A list entry the dictionary lacks.
    HandEntry stale(db.d.get(), kUser, 0, privilege_list({{kMissing, kPrivSelect, {}}}));
    // One entry without its object fails the whole listing; the entry is not skipped.
    EXPECT_EQ(dd_describe_privileges(stale.get(), &columns, &d, &page, 0), make_result(kUnknownDatabaseObject));
}

// A column's letters join the table's bits with its own: INSERT on t gives every column NYN, and
// SELECT and UPDATE on column 2 turn b into YYY. Unlike the listing over all objects, this form
// does give a DBA rows.
TEST(PrivilegeChecks, describe_column_privileges_answers_per_column) {
    Database db;
    const std::vector<uint8_t> list = privilege_list({{kTable, kPrivInsert, {{2, kPrivSelect | kPrivUpdate}}}, {kView, kPrivSelect, {}}});
    const struct {
        const char* what;
        int32_t user;
        uint32_t command;
        uint32_t object;
        Result32 result;
        std::vector<std::string> rows;
    } cases[] = {
        {"the list's entry and columns", kUser, 0, kTable, 0, {"a NYN", "b YYY", "c NYN"}},
        {"the creator", kCreator, 0, kTable, 0, {"a YYY", "b YYY", "c YYY"}},
        {"a DBA", kUser, kDbaPrivilege, kOther, 0, {"x YYY"}},
        {"no entry", kUser, 0, kOther, make_result(kObjectPrivilegeViolation), {}},
        {"a missing table", kUser, 0, kMissing, make_result(kUnknownDatabaseObject, 99), {}},
        {"a view", kUser, 0, kView, make_result(kNoColumnPrivileges), {}},
        {"a domain", kUser, 0, kDomain, make_result(kNoColumnPrivileges), {}},
    };
    for (const auto& c : cases) {
        HandEntry e(db.d.get(), c.user, c.command, list);
        int32_t columns = 0;
        const ColumnDescriptor* d = nullptr;
        uint8_t* page = nullptr;
        EXPECT_EQ(dd_describe_privileges(e.get(), &columns, &d, &page, c.object), c.result) << c.what;
        // The descriptors are handed out on refusals too, so this holds for each case. It is an
        // ASSERT because the next line indexes d[3].
        ASSERT_EQ(columns, 4);
        EXPECT_STREQ(d[3].name, "update_priv");
        EXPECT_EQ(page_rows(page, columns, d), c.rows) << c.what;
        dic_memory_free(page);
    }
}

}  // namespace
}  // namespace qx::test
