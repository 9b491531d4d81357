// The specialised operators 74-90 by hand: one table of cases, and for INTEGER and
// BOOLEAN operands a comparison of every operator, and of op 47's inline path, with
// the value layer's calculation of the word it replaces.
#include <string>
#include <vector>

#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Steps one specialised operator at a time over hand-made operands and checks the value, error and
// literal it leaves. A table covers the edge cases, pointer comparisons show which results are
// shared constants, and a sweep over operand pairs compares the specialised ops and op 47 with
// binary_calc_literal. run() is the common path: it clears error and stack, pushes the operands
// left first, steps the instruction and reads the top entry.
constexpr TypeWord kInt = 0x400D;

class SpecialisedTest : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_EQ(
            vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0), 1);
        // The frame and the running state stand in for a program that is under way, since the
        // tests step instructions without starting one.
        proc->state = kProcessRunning;
    }

    static Literal* null_int() {
        Literal* v = int4(0);
        v->count_word |= kLiteralNull;
        return v;
    }
    // -1 stands for NULL: the stored value is then 0 with the null flag set. 0, 1 and 2 are stored
    // unchanged, 2 being MAYBE.
    static Literal* boolean(int v) {
        Literal* b = new_boolean_literal(static_cast<uint8_t>(v < 0 ? 0 : v));
        if (v < 0) b->count_word |= kLiteralNull;
        return b;
    }
    static Literal* varchar(const std::string& bytes) {
        // The size is the text plus 3: two bytes of length in front and a closing NUL behind, so
        // "cd" takes 5.
        Literal* v = new_basic_literal(
            make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(bytes.size()) + 3), nullptr);
        // Created without bytes, the literal starts out as NULL. The flag has to go because the
        // value is filled in by hand below.
        v->count_word &= ~kLiteralNull;
        store_value<uint16_t>(literal_value(v), static_cast<uint16_t>(bytes.size()));
        std::memcpy(literal_value(v) + 2, bytes.data(), bytes.size());
        // This NUL is not part of the length, whereas NULs inside bytes are counted and so belong
        // to the value.
        literal_value(v)[2 + bytes.size()] = '\0';
        return v;
    }

  public:
    using VmTest::clear_error;
    using VmTest::proc;
    using VmTest::value_text;

    struct Outcome {
        std::string value;  // "null" for a null entry
        Literal* literal = nullptr;
        TypeWord type = 0;
        int16_t error = 0;
    };

  protected:
    // Runs the op (its operator word in a for op 47) on the operands; the top value.
    Outcome run(uint8_t op, int64_t a, std::initializer_list<Literal*> operands) {
        // Errors and stack entries of an earlier case would otherwise be taken for results of this
        // one.
        clear_error();
        vm::free_stack_frame(0);
        for (Literal* operand : operands) vm::push_value_stack(operand);
        Code code;
        Instruction* instruction = code.add(op, 0, a);
        Instruction* after = code.add(kOpPop);
        EXPECT_EQ(step(instruction), after);
        // The operands are replaced by a single entry even when the operator fails; the entry is
        // then null.
        EXPECT_EQ(proc->stack.count, 1u) << int(op);
        Outcome out;
        out.literal = vm::get_top_value(1);
        out.value = value_text(out.literal);
        out.type = out.literal != nullptr ? out.literal->type : 0;
        out.error = proc->result.error;
        vm::free_stack_frame(0);
        // code goes away when this function returns, so current must not keep pointing at its
        // instruction.
        current.instruction = nullptr;
        return out;
    }
};

TEST_F(SpecialisedTest, each_operator_gives_its_value_and_error) {
    struct Case {
        const char* name;
        uint8_t op;
        Literal* left;
        Literal* right;
        std::string value;
        int16_t error;
    };
    // Fits a VARCHAR by itself, but two of them make 80000 bytes, more than the 65535 allowed.
    const std::string big(40000, 'x');
    // "null" means an entry without a literal, "NULL" a literal with the null flag. A failed
    // calculation gives the first together with an error, and a null entry among the operands
    // gives it without one. Division truncates towards zero, so -7 / 2 is -3, and the smallest
    // INTEGER divided by -1 stays as it is without an error. Concatenation turns the trailing NULs
    // of the left side into blanks but keeps those of the right. A NULL BOOLEAN counts as MAYBE,
    // so false AND NULL is still false.
    const Case cases[] = {
        {"add overflows", kOpAddInt, int4(2147483647), int4(1), "null", kSizeOverflow},
        {"sub overflows", kOpSubInt, int4(-2147483647 - 1), int4(1), "null", kSizeOverflow},
        {"mul overflows", kOpMulInt, int4(65536), int4(65536), "null", kSizeOverflow},
        {"add to the largest", kOpAddInt, int4(2147483646), int4(1), "2147483647", 0},
        {"mul to the smallest", kOpMulInt, int4(-65536), int4(32768), "-2147483648", 0},
        {"div truncates", kOpDivInt, int4(-7), int4(2), "-3", 0},
        {"div by zero", kOpDivInt, int4(7), int4(0), "null", kDivideByZero},
        {"div overflow", kOpDivInt, int4(-2147483647 - 1), int4(-1), "-2147483648", 0},
        {"NULL divisor", kOpDivInt, int4(7), null_int(), "NULL", 0},
        {"eq NULL", kOpEqInt, null_int(), int4(1), "boolean:02", 0},
        {"lte", kOpLteInt, int4(3), int4(3), "boolean:01", 0},
        {"gt", kOpGtInt, int4(3), int4(3), "boolean:00", 0},
        {"concat", kOpAddVchar, varchar(std::string("ab\0\0", 4)), varchar("cd"), "'ab  cd'", 0},
        {"concat keeps the right side", kOpAddVchar, varchar("a"), varchar(std::string("b\0", 2)),
         std::string("'ab\0'", 5), 0},
        {"concat past 65535", kOpAddVchar, varchar(big), varchar(big), "null", kSizeOverflow},
        {"concat NULL", kOpAddVchar, varchar("a"), new_varchar_literal(nullptr, 3), "NULL", 0},
        {"eq ignores trailing NULs", kOpEqVchar, varchar("ab"), varchar(std::string("ab\0\0", 4)),
         "boolean:01", 0},
        {"eq counts blanks", kOpEqVchar, varchar("ab"), varchar("ab "), "boolean:00", 0},
        {"eq minds case", kOpEqVchar, varchar("AB"), varchar("ab"), "boolean:00", 0},
        {"neq minds case", kOpNeqVchar, varchar("AB"), varchar("ab"), "boolean:01", 0},
        {"neq NULL", kOpNeqVchar, new_varchar_literal(nullptr, 3), varchar("ab"), "boolean:02", 0},
        {"and", kOpAndBool, boolean(1), boolean(0), "boolean:00", 0},
        {"and NULL", kOpAndBool, boolean(1), boolean(-1), "boolean:02", 0},
        {"false and NULL", kOpAndBool, boolean(-1), boolean(0), "boolean:00", 0},
        {"false or NULL", kOpOrBool, boolean(0), boolean(-1), "boolean:02", 0},
        {"or NULL", kOpOrBool, boolean(-1), boolean(1), "boolean:01", 0},
        {"null entry left", kOpAddInt, nullptr, int4(1), "null", 0},
        {"null entry right", kOpEqVchar, varchar("a"), nullptr, "null", 0},
    };
    for (const Case& c : cases) {
        // The op consumes its operands, so the literals in the table serve for one run only.
        const Outcome out = run(c.op, 0, {c.left, c.right});
        EXPECT_EQ(out.value, c.value) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
    }
}

TEST_F(SpecialisedTest, results_without_a_value_are_the_shared_constants) {
    // Compares addresses, not values: these results reuse one literal each instead of allocating,
    // so whoever receives one must not change it in place.
    EXPECT_EQ(run(kOpEqInt, 0, {null_int(), int4(1)}).literal, litconst_maybe);
    EXPECT_EQ(run(kOpLtInt, 0, {int4(1), int4(2)}).literal, litconst_true);
    EXPECT_EQ(run(kOpEqVchar, 0, {varchar("a"), varchar("b")}).literal, litconst_false);
    EXPECT_EQ(run(kOpAddInt, 0, {null_int(), int4(2)}).literal, litconst_int4_null);
    // The NULL result depends on the operator: adding INTEGER values and joining texts have a
    // constant each.
    EXPECT_EQ(run(kOpAddVchar, 0, {new_varchar_literal(nullptr, 3), varchar("b")}).literal,
              litconst_vchar_null);
    EXPECT_EQ(run(kOpIsNull, 0, {null_int()}).literal, litconst_true);
    EXPECT_EQ(run(kOpIsNotNull, 0, {varchar("")}).literal, litconst_true);
    EXPECT_EQ(run(kOpIsNull, 0, {int4(3)}).literal, litconst_false);
    // An entry without a literal is neither NULL nor NOT NULL; it passes through as null.
    EXPECT_EQ(run(kOpIsNull, 0, {nullptr}).literal, nullptr);
    // Every use adds a reference that must be dropped again when the stack is cleared. A higher
    // count would mean that run() or the op had kept one.
    EXPECT_EQ(literal_count(litconst_maybe), 1u) << "only the constant's own reference is left";
}

TEST_F(SpecialisedTest, maybe_takes_the_false_branch) {
    vm::push_value_stack(null_int());
    vm::push_value_stack(int4(1));
    Code code;
    Instruction* eq = code.add(kOpEqInt);
    Instruction* branch = code.add(kOpFbr);
    Instruction* target = code.add(kOpPop);
    branch->a = pointer_operand(target);
    EXPECT_EQ(step(eq), branch);
    EXPECT_EQ(step(branch), target);
}

// The value layer's answer for the word (what op 47 computed before its fast path).
SpecialisedTest::Outcome value_layer(SpecialisedTest* test, OperatorWord word, Literal* left,
                                     Literal* right) {
    SpecialisedTest::Outcome out;
    test->clear_error();
    // Goes past the instruction and the stack altogether, so the expected answer does not depend
    // on the code under test. Only the result is freed here; the operands are left to the call.
    Literal* result = binary_calc_literal(word, left, right);
    out.value = SpecialisedTest::value_text(result);
    out.type = result != nullptr ? result->type : 0;
    out.error = test->proc->result.error;
    // The result is released here, so the outcome carries its text and type but leaves the literal
    // pointer null.
    free_literal(result);
    return out;
}

TEST_F(SpecialisedTest, integer_and_boolean_operators_match_the_value_layer) {
    struct Pair {
        uint8_t op;  // 47 where no specialised op replaces the word
        OperatorWord word;
    };
    // Each row pairs an operator word with the op that replaces it. The row that has op 47 itself
    // simply runs the generic path twice.
    const Pair integers[] = {
        {kOpAddInt, 0x080A0000}, {kOpSubInt, 0x100A0000}, {kOpMulInt, 0x180A0000},
        {kOpDivInt, 0x200A0000}, {kOpCalc, 0x280A0000},   {kOpEqInt, 0x18120000},
        {kOpNeqInt, 0x18920000}, {kOpLtInt, 0x10120000},  {kOpGtInt, 0x08120000},
        {kOpLteInt, 0x08920000}, {kOpGteInt, 0x10920000}};
    // Chosen so that the pairs reach the edges: 2147483647 + 1 overflows, 0 as the right operand
    // divides by zero, and the smallest value meets -1.
    const int32_t values[] = {0, 1, -7, 12, 2147483647, -2147483647 - 1, -1};
    // Index 7, one past the array, stands for NULL. With 8 operands on each side and 11 operators
    // this makes 704 combinations.
    auto integer = [&](int i) { return i < 7 ? int4(values[i]) : null_int(); };
    for (const Pair& pair : integers) {
        for (int l = 0; l < 8; ++l) {
            for (int r = 0; r < 8; ++r) {
                // New literals are made for each of the three calculations, since each consumes
                // the operands it is given.
                const Outcome expected = value_layer(this, pair.word, integer(l), integer(r));
                const Outcome special = run(pair.op, pair.word, {integer(l), integer(r)});
                // Runs the same word through op 47, whose inline path must agree with the value
                // layer just as the specialised op does. The word matters here because op 47 takes
                // its operator from the operand.
                const Outcome generic = run(kOpCalc, pair.word, {integer(l), integer(r)});
                for (const Outcome* got : {&special, &generic}) {
                    EXPECT_EQ(got->value, expected.value)
                        << std::hex << pair.word << " " << l << " " << r;
                    EXPECT_EQ(got->error, expected.error)
                        << std::hex << pair.word << " " << l << " " << r;
                    if (got->literal != nullptr && !literal_is_null(got->literal)) {
                        EXPECT_EQ(got->type, expected.type) << std::hex << pair.word;
                    }
                }
            }
        }
    }
    // BOOLEAN operands that are not NULL: a NULL one is MAYBE to and_bool and or_bool
    // (the cases above), where the value layer makes the whole result NULL.
    const Pair booleans[] = {{kOpAndBool, 0x101A0000}, {kOpOrBool, 0x081A0000}};
    for (const Pair& pair : booleans) {
        // Covers false, true and MAYBE on both sides. The helper's -1 for NULL is left out because
        // the two sides differ there by design.
        for (int l = 0; l <= 2; ++l) {
            for (int r = 0; r <= 2; ++r) {
                const Outcome expected = value_layer(this, pair.word, boolean(l), boolean(r));
                const Outcome special = run(pair.op, 0, {boolean(l), boolean(r)});
                EXPECT_EQ(special.value, expected.value) << int(pair.op) << " " << l << " " << r;
            }
        }
    }
}

}  // namespace
}  // namespace qx::test
