// The argument helpers of native functions.
#include "common/memory/small_objects.h"
#include "dal/api/api_entry.h"
#include "syslib/natives/argument_helpers.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

// The helpers run inside a session, where their errors are raised.
class HelperTest : public SessionNativeTest {
  protected:
    // The code stays until the result is replaced, so a test that checks several calls has to
    // clear it in between.
    int16_t raised() const { return session->result.error; }

    // The list owns the literal: free_literal_list releases both, and the tests do not free the
    // literal themselves.
    static LiteralListNode* list_of(Literal* literal) {
        return append_literal_list(nullptr, literal);
    }
};

TEST_F(HelperTest, make_c_string_drops_trailing_nuls_and_leading_blanks) {
    // The length 6 counts the two NULs. Cutting them leaves "  ab", and dropping the blanks leaves
    // "ab". The caller owns the returned text and frees it.
    char* text = syslib::make_c_string("  ab\0\0", 6, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab");
    free_memory(text);
    // Nothing is left of three blanks and a NUL. With 0 as the last argument that is an error;
    // with 1, as in the next call, an empty text is returned, which must be freed too.
    EXPECT_EQ(syslib::make_c_string("   \0", 4, 0), nullptr);
    EXPECT_EQ(raised(), -12386);
    text = syslib::make_c_string("", 0, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free_memory(text);
}

TEST_F(HelperTest, integer_parameters_by_type) {
    struct Case {
        const char* name;
        Literal* literal;
        int result;
        int32_t value;
        int is_null;
        int16_t code;
    };
    // A two-byte integer has to be widened with its sign, so that -7 arrives as -7 in the int32_t.
    int16_t small = -7;
    const Case cases[] = {
        {"INTEGER", new_int4_literal(42), 1, 42, 0, 0},
        {"SMINT", new_basic_literal(make_type_word(kTypeInt, 0, 2), &small), 1, -7, 0, 0},
        {"NULL", new_varchar_literal(nullptr, 0), 1, 0, 1, 0},
        {"VARCHAR", new_varchar_literal("1", -1), 0, 0, 0, -10150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->result = SessionResult{};
        LiteralListNode* list = list_of(c.literal);
        // Neither output is expected to be -1, so a success that left one of them unwritten would
        // be noticed. NULL counts as a success with value 0 and is_null 1.
        int32_t value = -1;
        int is_null = -1;
        EXPECT_EQ(syslib::get_integer_null_parameter(list, &value, &is_null), c.result);
        if (c.result == 1) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(is_null, c.is_null);
        }
        EXPECT_EQ(raised(), c.code);
        free_literal_list(list);
    }
    int32_t value = 0;
    EXPECT_EQ(syslib::get_integer_parameter(nullptr, &value), 0);
    EXPECT_EQ(raised(), -10018) << "a missing argument is wrong count";
}

TEST_F(HelperTest, check_string_takes_text_only_and_reads_null_as_empty) {
    LiteralListNode* list = list_of(new_varchar_literal(nullptr, 0));
    // The 9 shows that the length is really set to 0.
    uint32_t length = 9;
    const char* text = syslib::check_string(list, &length, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(literal_is_null(list->literal)) << "replaced by an empty VARCHAR in the list";
    free_literal_list(list);

    // Binary data is refused even when its bytes would make readable text.
    list = list_of(make_var_literal(kTypeVarbin, "ab", 2));
    EXPECT_EQ(syslib::check_string(list, &length, 0), nullptr);
    EXPECT_EQ(raised(), -10150);
    free_literal_list(list);
}

TEST_F(HelperTest, blobs_are_read_through_the_client_store) {
    const std::string bytes = "blob bytes";
    const int32_t h = api::slot_handle(session->slot);
    // Sending the item through the client interface is what creates the blob literal; the test
    // then takes it out of the program's second item.
    ASSERT_EQ(_CLSend(h, "PRINT ", -1), 0);
    ASSERT_EQ(_CLSendItem(h, 15, static_cast<int32_t>(bytes.size()), 0, 0, bytes.data()), 0);
    SendItem* item = session->api_program->first_item->next;
    ASSERT_NE(item, nullptr);
    Literal* blob = item->literal;
    ASSERT_NE(blob, nullptr);
    LiteralListNode* list = list_of(blob);
    // The literal now belongs to the list. Without clearing the item, both the program and the
    // list would hold it.
    item->literal = nullptr;
    set_literal_count(blob, 0);
    uint32_t length = 0;
    int binary = 0;
    const uint8_t* reference = syslib::check_blob(list, &length, &binary);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(binary, 1);
    std::string read(4, '\0');
    // Offset 5 counts from 0: in "blob bytes" it is the b after the blank, and four bytes from
    // there are "byte".
    ASSERT_EQ(syslib::read_blob_2(reference, reinterpret_cast<uint8_t*>(read.data()), 5, 4), 1);
    EXPECT_EQ(read, "byte");
    uint32_t type = 0;
    uint8_t* owned = nullptr;
    // This call fetches the whole content, where check_blob gave only a reference. The buffer
    // handed back in owned must live until whole has been read, so it is freed last.
    const uint8_t* whole = syslib::get_string_data(list, &length, &type, 1, &owned);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole), length), bytes);
    EXPECT_EQ(type, kTypeLongbin);
    free_memory(owned);
    free_literal_list(list);
}

}  // namespace
}  // namespace qx::test
