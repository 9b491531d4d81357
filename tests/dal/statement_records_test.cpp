// Statement records, byte for byte: the header of a new record, the inline buffer, the
// transaction records and the token-list statements sent for REMOTE and code-0
// statements, with the values and names a statement carries and the ones it refuses.
#include "dal/statements/send_statement.h"
#include "tests/dal/object_fixture.h"
#include "tests/dal/statement_fixture.h"

namespace qx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Statements are built, sent to a fake client and compared with the bytes expected of them. Two
// tests create records directly and look at size, code and buffer choice. The transaction tests
// run DAL text, while the SendStatTest ones push a value and step a single hand-made send
// instruction, so each value or name is seen by itself. In both, the fake keeps what it was handed
// in FakeClient::sent, and a connection has to be current first or the statement is refused. The
// last fixture does the same for objects and arrays.
Bytes copy_of(const uint8_t* record, size_t n) {
    return Bytes(record, record + n);
}

// The size is a little-endian number at offset 20 and the code sits at offset 46: 64 gives 40 00
// 00 00 and code 57 gives 39. The pairs given to zero_but are offset and length of the bytes that
// may differ from zero.
TEST_F(StatementTest, a_new_record_is_zero_but_its_size_and_code) {
    uint8_t* record = vm::alloc_statement(57, 64);
    ASSERT_NE(record, nullptr);
    const Bytes bytes = copy_of(record, 64);
    EXPECT_EQ(hex_at(bytes, 20, 4), "40 00 00 00");
    EXPECT_EQ(bytes[46], 0x39);
    EXPECT_TRUE(zero_but(bytes, {{20, 1}, {46, 1}}));
    vm::free_stat(record);
}

TEST_F(StatementTest, the_inline_buffer_serves_one_record_of_at_most_80_bytes_at_a_time) {
    uint8_t* small = vm::create_statement(4, 80);
    EXPECT_EQ(small, proc->statement_buffer);
    // One byte over the limit goes to the heap. The inline buffer is also taken at this point, so
    // the size is not the only reason here.
    uint8_t* large = vm::create_statement(4, 81);
    EXPECT_NE(large, proc->statement_buffer);
    // A second record while the first is queued takes the heap.
    uint8_t* second = vm::create_statement(5, 52);
    EXPECT_NE(second, proc->statement_buffer);
    vm::free_stat(small);
    EXPECT_EQ(proc->statement_buffer_in_use, 0);
    vm::free_stat(small);  // left alone: nothing to free
    // The large and second records are still allocated, so this shows that heap records do not
    // keep the inline buffer busy.
    uint8_t* again = vm::create_statement(6, 52);
    EXPECT_EQ(again, proc->statement_buffer) << "free again once released";
    vm::free_stat(again);
    vm::free_stat(large);
    vm::free_stat(second);
}

class TransactionRecordTest : public StatementTest {
  protected:
    RunOutcome run(const std::string& text) { return run_text(text, false); }
};

// Each record is a 46-byte header, the code, one more byte and a token list. COMMIT therefore
// takes 46 + 2 + 3 = 51 bytes, 33 in hex, its tokens being the keyword 78, the semicolon 30 and
// the end token 01. BEGIN is one byte longer because its keyword is an extended one of two bytes,
// 04 08.
TEST_F(TransactionRecordTest, commit_rollback_and_begin_records) {
    FakeConnection& a = FakeClient::add("a", 1, 600);
    proc->current_connection = FakeClient::handle(&a);
    ASSERT_EQ(run("COMMIT; ROLLBACK; BEGIN;").error, 0);
    ASSERT_EQ(FakeClient::sent.size(), 3u);
    const Bytes& commit = FakeClient::sent[0].bytes;
    EXPECT_EQ(commit.size(), 51u);
    EXPECT_EQ(hex_at(commit, 20, 4), "33 00 00 00");
    EXPECT_EQ(hex_at(commit, 46, 5), "56 01 78 30 01");
    EXPECT_TRUE(zero_but(commit, {{20, 1}, {46, 5}}));
    const Bytes& rollback = FakeClient::sent[1].bytes;
    EXPECT_EQ(hex_at(rollback, 46, 5), "57 01 84 30 01");
    const Bytes& begin = FakeClient::sent[2].bytes;
    EXPECT_EQ(begin.size(), 52u);
    EXPECT_EQ(hex_at(begin, 20, 4), "34 00 00 00");
    // The 600 given to the fake connection comes back in the header of BEGIN: 600 is 0x0258,
    // stored as 58 02 00 00. COMMIT leaves these bytes zero.
    EXPECT_EQ(hex_at(begin, 36, 4), "58 02 00 00");
    EXPECT_EQ(hex_at(begin, 46, 6), "58 01 04 08 30 01");
    EXPECT_TRUE(zero_but(begin, {{20, 1}, {36, 2}, {46, 6}}));
    for (const SentRecord& r : FakeClient::sent) EXPECT_EQ(r.answer_size, 152u);
    EXPECT_EQ(proc->statement_buffer_in_use, 0) << "the sender released the inline records";
}

TEST_F(TransactionRecordTest, a_remote_statement_is_sent_as_its_token_list) {
    FakeConnection& a = FakeClient::add("a");
    proc->current_connection = FakeClient::handle(&a);
    const RunOutcome out = run("INTEGER a = 7;\nREMOTE DELETE FROM t WHERE b = 5;");
    ASSERT_EQ(out.error, 0);
    ASSERT_EQ(FakeClient::sent.size(), 1u);
    const SentRecord& r = FakeClient::sent[0];
    EXPECT_EQ(r.connection, &a);
    ASSERT_EQ(r.bytes.size(), 70u);
    EXPECT_EQ(hex_at(r.bytes, 20, 4), "46 00 00 00");
    EXPECT_EQ(r.bytes[46], 0);
    EXPECT_EQ(r.bytes[47], 1);
    EXPECT_TRUE(zero_but(r.bytes, {{20, 1}, {47, 23}}));
    EXPECT_EQ(hex_at(r.bytes, 48, 22),
              "02 02 00 04 0B 8E CA 03 74 00 DA 03 62 00 3F 0D 05 00 00 00 30 01");
    EXPECT_EQ(r.answer_size, FakeClient::result_size(0, 0));
    EXPECT_EQ(r.cursor_kind, 0);
    EXPECT_EQ(r.marker, 0);
}

TEST_F(TransactionRecordTest, without_a_connection_a_server_statement_stops_at_its_line) {
    unregister_dal_client_services();
    const RunOutcome out = run("INTEGER a = 7;\nREMOTE DELETE FROM t WHERE b = 5;");
    EXPECT_EQ(out.error, kNoOpenConnection);
    EXPECT_EQ(out.line, 2);
}

// Values and names a token-list statement carries, one instruction at a time.
class SendStatTest : public StatementTest {
  protected:
    FakeConnection* a = nullptr;
    void SetUp() override {
        // The base fixture has to be set up first, since it provides the process that receives the
        // connection handle here.
        StatementTest::SetUp();
        by_hand();
        a = &FakeClient::add("a");
        proc->current_connection = FakeClient::handle(a);
    }
    // op 6 over "DELETE FROM t WHERE b = ?" with the value pushed first.
    Instruction* delete_where_value() {
        // The last token is a placeholder that the sender replaces with the token of the pushed
        // value. A caller therefore pushes exactly one value before it steps this instruction.
        return statement(kOpSend, 0, tokens([](TokenList* l) {
                             add_res_token(l, kUnitDelete);
                             add_res_token(l, kUnitWhere);
                             add_res_token(l, kUnitEqual);
                             add_res_token(l, kTokenPushedValue);
                         }));
    }
    // The body after the line token and DELETE WHERE =, without the end token.
    static std::string sent_value() {
        const Bytes& b = FakeClient::sent.back().bytes;
        // The value starts at 54: 48 bytes up to the token list, 3 for the line token and 3 for
        // the one-byte DELETE, WHERE and equal tokens. Taking off 55 also drops the end token, so
        // a 60-byte record yields the 5 bytes of an INT4 token.
        return hex_at(b, 54, b.size() - 55);
    }
};

TEST_F(SendStatTest, values_without_token_kind_or_too_long_send_nothing) {
    const UniChar units[] = {0x41, 0x42};
    struct Case {
        Literal* value;
        int16_t error;
    };
    std::string long_text(70000, 'x');
    // The string token stores its length in two bytes, so 70000 characters cannot be expressed and
    // the statement is refused instead of being cut short.
    Literal* big = make_var_literal(kTypeChar, long_text.data(), 70000);
    ASSERT_NE(big, nullptr);
    const Case cases[] = {
        {new_unicode_literal(units, 2), kUnknownDbmsType},
        {big, kSizeOverflow},
    };
    for (const Case& c : cases) {
        // The error of the previous case would otherwise still be recorded and could hide a case
        // that sets none.
        clear_error();
        push(c.value);
        step(delete_where_value());
        EXPECT_EQ(proc->result.error, c.error);
        EXPECT_TRUE(FakeClient::sent.empty());
        EXPECT_EQ(proc->stack.count, 0u) << "the common end drops the values";
    }
}

TEST_F(SendStatTest, a_missing_value_goes_as_a_null_varchar) {
    ASSERT_EQ(vm::push_value_stack(nullptr), 1);
    step(delete_where_value());
    ASSERT_EQ(FakeClient::sent.size(), 1u);
    // 27 marks a null, 16 is the varchar kind, and the zeros after it carry no length from any
    // declared type.
    EXPECT_EQ(sent_value(), "27 16 00 00 00");
}

TEST_F(SendStatTest, names_from_values_and_variables) {
    // ? name from a value: db!o.t split into its parts.
    push(text("db!o.t"));
    step(statement(kOpSend, 0, tokens([](TokenList* l) {
                       add_res_token(l, kUnitDelete);
                       add_res_token(l, kUnitWhere);
                       add_res_token(l, kUnitEqual);
                       add_res_token(l, kTokenPushedName);
                   })));
    ASSERT_EQ(FakeClient::sent.size(), 1u);
    // The one value becomes three name tokens with the separators between them: db, then 32 for
    // the exclamation mark, o, then 33 for the dot, and t.
    EXPECT_EQ(sent_value(), "03 64 62 00 32 03 6F 00 33 03 74 00");

    // c: a variable named like the column: its value; unassigned: -10016 and nothing sent.
    global("b", 0x400D, int4(3));
    global("e", 0x400D, nullptr);
    auto column = [&](const char* name) {
        const std::string n = name;
        return statement(kOpSend, 0, tokens([n](TokenList* l) {
                             add_res_token(l, kUnitDelete);
                             add_res_token(l, kUnitWhere);
                             add_res_token(l, kUnitEqual);
                             alloc_token(l, kTokenColumnName, static_cast<uint32_t>(n.size() + 1));
                             // The name is written after the token's code byte, with its
                             // terminating zero, which is why the size asked for is one more than
                             // the length. The address is taken from last only after the
                             // allocation, because that call is what places the new token.
                             std::memcpy(l->last + 1, n.c_str(), n.size() + 1);
                         }));
    };
    step(column("b"));
    EXPECT_EQ(sent_value(), "0D 03 00 00 00");
    step(column("zz"));
    EXPECT_EQ(sent_value(), "03 7A 7A 00") << "no such variable: the name";
    // Earlier steps of this test have already left three records in the list, so the refusal is
    // shown by an unchanged count and not by an empty list.
    const size_t before = FakeClient::sent.size();
    step(column("e"));
    EXPECT_EQ(proc->result.error, kSymbolNotInitialized);
    EXPECT_STREQ(proc->result.item1, "e");
    EXPECT_EQ(FakeClient::sent.size(), before);
}

TEST_F(SendStatTest, a_failed_send_and_no_connection) {
    // The fake still records the statement when it reports failure, so a count of one shows that
    // the send is not tried again.
    FakeClient::send_result = 0;
    push(int4(1));
    step(delete_where_value());
    EXPECT_EQ(FakeClient::sent.size(), 1u) << "handed over once";
    proc->current_connection = nullptr;
    push(int4(1));
    step(delete_where_value());
    EXPECT_EQ(proc->result.error, kNoOpenConnection);
    // The count stays at one because the lack of a connection is found before the client is
    // called.
    EXPECT_EQ(FakeClient::sent.size(), 1u);
}

// Objects and arrays need the session's system classes.
class ObjectValueTest : public ObjectTest {
  protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // The fake client is put in place after the object fixture, and TearDown clears it before
        // that fixture goes, in the reverse order.
        FakeClient::reset();
        FakeClient::install();
    }
    void TearDown() override {
        FakeClient::reset();
        ObjectTest::TearDown();
    }
};

TEST_F(ObjectValueTest, objects_and_arrays_are_no_server_values) {
    slot = open();
    FakeConnection& a = FakeClient::add("a");
    at(slot)->current_connection = FakeClient::handle(&a);
    // LOCAL makes the variable's own value part of the statement. An array, and below it an
    // object, has no token kind, so the error is the same as for a Unicode value.
    EXPECT_EQ(exec("INTEGER[] v = NEW INTEGER[2];\nREMOTE DELETE FROM t WHERE b = LOCAL v;").error,
              kUnknownDbmsType);
    EXPECT_EQ(exec("Object o = NEW Object();\nREMOTE DELETE FROM t WHERE b = LOCAL o;").error,
              kUnknownDbmsType);
    EXPECT_TRUE(FakeClient::sent.empty());
    // The process gives up the handle while the fake connection still exists, as TearDown resets
    // the fake client before the base fixture is taken down.
    at(slot)->current_connection = nullptr;
}

}  // namespace
}  // namespace qx::test
