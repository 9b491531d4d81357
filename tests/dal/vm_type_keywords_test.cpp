// Type keywords read from token lists at run time: the modes of data_type, sizes from
// embedded values and their limits, and extended types.
#include "dal/tokens/token_list.h"
#include "dal/vm/type_keywords.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Feeds short token lists to data_type and extended_data_type and checks the type word, the error
// and where the token pointer ends up. The statement method builds the list, pushes the embedded
// values and makes both current, and the parser then takes the values in order through
// proc->embedded_index. A top-level frame and the running state are set up first. The fixture owns
// the token list, and current.token points into it.
class TypeKeywordTest : public VmTest {
  protected:
    uint8_t* tokens = nullptr;

    void SetUp() override {
        VmTest::SetUp();
        ASSERT_EQ(
            vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
        proc->state = kProcessRunning;
    }
    void TearDown() override {
        // current.token points into this list, so it is cleared before the base fixture tears down
        // the process.
        free_tokens(tokens);
        tokens = nullptr;
        current.token = nullptr;
        VmTest::TearDown();
    }

    // A token list of the codes (kTokenPushedValue takes the next value) made current.
    void statement(std::initializer_list<uint8_t> codes, std::initializer_list<int32_t> values) {
        // Tokens, error and stack values of the statement before are dropped first, so one test
        // can run many statements in a row.
        free_tokens(tokens);
        clear_error();
        vm::free_stack_frame(0);
        TokenList list{};
        for (uint8_t code : codes) add_res_token(&list, code);
        for (int32_t v : values) vm::push_value_stack(int4(v));
        tokens = get_token_list(&list, nullptr);
        current.token = tokens;
        // Starts again at the first pushed value. A stale index would make the sizes come from the
        // wrong place.
        proc->embedded_index = 0;
    }
};

TEST_F(TypeKeywordTest, sizes_and_their_limits) {
    struct Case {
        const char* name;
        int mode;
        std::initializer_list<uint8_t> codes;
        std::initializer_list<int32_t> values;
        TypeWord type;
        int16_t error;
    };
    const uint8_t L = kUnitLeftBracket;
    const uint8_t R = kUnitRightBracket;
    const uint8_t V = kTokenPushedValue;
    // Varchar needs two bytes beyond its characters, so 65535 gives 65537. A decimal packs two
    // digits into a byte: precision 10 takes 5 bytes. In mode 1 the size is passed over unread,
    // which is why that row has a bracketed value token but pushes no value.
    const Case cases[] = {
        {"varchar 65535",
         0,
         {kUnitVarchar, L, V, R},
         {65535},
         make_type_word(kTypeVarchar, 0, 65537),
         0},
        {"varchar 65536", 0, {kUnitVarchar, L, V, R}, {65536}, 0, kTypeSizeTooLarge},
        {"float 6", 0, {kUnitFloat, L, V, R}, {6}, 0, kTypeIllegalSize},
        {"float 4", 0, {kUnitFloat, L, V, R}, {4}, 0x400E, 0},
        {"size 0", 0, {kUnitChar, L, V, R}, {0}, 0, kTypeIllegalSize},
        {"negative size", 0, {kUnitChar, L, V, R}, {-1}, 0, kTypeNegativeSize},
        {"decimal 10, 10",
         0,
         {kUnitDecimal, L, V, kUnitComma, V, R},
         {10, 10},
         0,
         kTypeScaleTooLarge},
        {"decimal 10, 2",
         0,
         {kUnitDecimal, L, V, kUnitComma, V, R},
         {10, 2},
         make_type_word(kTypeDecimal, 2, 5),
         0},
        {"money in a declaration", 0, {kUnitMoney}, {}, make_type_word(kTypeMoney, 2, 5), 0},
        {"money as a result", 1, {kUnitMoney}, {}, make_type_word(kTypeMoney, kScaleUnset, 0), 0},
        {"result sizes stay open", 1, {kUnitVarchar, L, V, R}, {}, kTypeVarchar, 0},
        {"keyword alone", 2, {kUnitInteger}, {}, 0x400D, 0},
        {"not a type", 0, {kUnitComma}, {}, 0, kFunctionNotImplemented},
    };
    for (const Case& c : cases) {
        statement(c.codes, c.values);
        // Starts from a word no row expects, so a result that was not written is noticed.
        TypeWord type = 0xFFFFFFFF;
        const int ok = vm::data_type(c.mode, &type);
        EXPECT_EQ(ok, c.error == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(proc->result.error, c.error) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(type, c.type) << c.name;
            // The parser must consume the closing bracket too, leaving the caller at the next
            // token.
            EXPECT_EQ(current.token[0], kTokenEnd) << c.name << ": the type is passed";
        }
    }
}

TEST_F(TypeKeywordTest, the_keyword_alone_reads_no_size_and_a_non_type_gives_code_0) {
    statement({kUnitDecimal, kUnitLeftBracket, kTokenPushedValue, kUnitRightBracket}, {9});
    TypeWord type = 0;
    // Mode 2 reads one keyword and stops before the bracket, though a size follows and its value
    // is on the stack.
    ASSERT_EQ(vm::data_type(2, &type), 1);
    EXPECT_EQ(type, 0x7F0u) << "DECIMAL, scale not given";
    EXPECT_EQ(current.token[0], kUnitLeftBracket);
    EXPECT_EQ(proc->embedded_index, 0) << "no size value read";
    statement({kUnitSelect}, {});
    type = 0xFFFFFFFF;
    EXPECT_EQ(vm::data_type(0, &type), 0);
    EXPECT_EQ(proc->result.error, kFunctionNotImplemented);
    // The output is written on failure as well: it started with all bits set and comes back with
    // type code 0.
    EXPECT_EQ(type_code(type), 0u);
}

TEST_F(TypeKeywordTest, extended_types_of_results) {
    // The empty brackets mark an array and carry no size. The comma shows that parsing stops right
    // behind them.
    statement({kUnitInteger, kUnitLeftBracket, kUnitRightBracket, kUnitComma}, {});
    DeclaredType type{};
    ASSERT_EQ(vm::extended_data_type(&type), 1);
    EXPECT_EQ(type.kind, kDeclaredBasic);
    EXPECT_EQ(type.array, 1);
    EXPECT_EQ(type.type, 0x400Du);
    EXPECT_EQ(current.token[0], kUnitComma);
    statement({kUnitCursor}, {});
    EXPECT_EQ(vm::extended_data_type(&type), 0) << "CURSOR is a class";
    EXPECT_EQ(proc->result.error, kNoSuchSymbol);
}

}  // namespace
}  // namespace qx::test
