// Arrays: indexed and associative, their length, keys and the natives of the class
// Array, run in sessions; key types and the counts of cloned elements at the level of
// the array operations.
#include "dal/arrays/arrays.h"
#include "dal/objects/object_access.h"
#include "dal/symbols/symbol_directory.h"
#include "tests/dal/object_fixture.h"

namespace qx::test {
namespace {

// Runs small array programs in sessions and compares their output, then checks below the language
// what output cannot show. In an expected text the values of one PRINT are joined by blanks and
// closed by "|", while an error appears as its bare code. The table kArrays feeds ArrayRun; the
// ArrayTest cases look at released objects, the stored key type and the reference counts of cloned
// elements. Tests that call the vm functions directly must first set current.process to the
// session, and they find errors in that session's result.
struct ArrayCase {
    const char* program;
    const char* printed;  // values printed, then the error code
};

class ArrayRun : public ObjectTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayRun, prints_or_fails_with) {
    EXPECT_EQ(printed(GetParam().program), GetParam().printed) << GetParam().program;
}

// The finalizer prints, so the moment an object is released becomes visible in the program's
// output.
constexpr char kFin[] =
    "CLASS Fin { INTEGER id := 0; Fin(INTEGER i) { id := i; } "
    "VOID finalize() { PRINT 'bye', id; } } ";

// Positions run from 0 to length - 1, so both 5 and -1 fail for five elements. Removing slot 1 of
// 1, 2, 3 moves the 3 down and leaves length 2. Arrays with text keys start at length 0 and keep
// their elements in key order: after 'c', 'a', 'b' are set, m[0] is the value of 'a' and m[2] that
// of 'c'. Writing an existing key replaces its value, and removing an unknown key changes nothing.
// A clone has its own elements, but object elements are shared, so inc() through d raises c's
// counter from 3 to 4.
const ArrayCase kArrays[] = {
    {"INTEGER[] a = NEW INTEGER[3]; PRINT a:length;", "3|"},
    {"INTEGER[] a = NEW INTEGER[3]; a:setLength(5); PRINT a:length; PRINT a[4];", "-10016"},
    {"INTEGER[] a = NEW INTEGER[3]; a:setLength(5); PRINT a:length;", "5|"},
    {"INTEGER[] a = NEW INTEGER[5]; a[5] = 1;", "-16023"},
    {"INTEGER[] a = NEW INTEGER[5]; PRINT a[-1];", "-16023"},
    {"INTEGER[] a = NEW INTEGER[2]; a[0] = '12'; PRINT a[0] + 1;", "13|"},
    {"INTEGER[] a = NEW INTEGER[-1];", "-12400"},
    {"INTEGER[] a = NEW INTEGER[NULL];", "-12385"},
    {"INTEGER[] a = NEW INTEGER[1]; a:setLength(-1);", "-12400"},
    {"INTEGER[] a = NEW INTEGER[1]; a:setLength(2.5);", "-10150"},
    {"INTEGER[] a = NEW INTEGER[1]; a:setLength();", "-10018"},
    {"INTEGER[] a = NEW INTEGER[1]; PRINT a:getSlot(0);", "-12385"},
    {"INTEGER[] a = NEW INTEGER[1]; a:length := 4;", "-12489"},
    {"INTEGER[] a = NEW INTEGER[3]; a[0] = 1; a[1] = 2; a[2] = 3; a:removeSlot(1); "
     "PRINT a:length, a[0], a[1];",
     "2 1 3|"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m['b'] = 'x'; m['a'] = 'y'; "
     "PRINT m:getSlot(0), m:getSlot(1), m['b'], m:length;",
     "a b x 2|"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m['b'] = 'x'; PRINT m['zz'];", "-16030"},
    {"VARCHAR[] m = NEW VARCHAR[0]; PRINT m['zz'];", "-16030"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m[NULL] = 'x';", "-12385"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m[1 = 1] = 'x';", "-401"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m['b'] = 'x'; m['b'] = 'z'; PRINT m:length, m['b'];", "1 z|"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m['b'] = 'x'; m:removeSlot('zz'); PRINT m:length; "
     "m:removeSlot('b'); PRINT m:length;",
     "1| 0|"},
    {"VARCHAR[] m = NEW VARCHAR[0]; m['c'] = 'x'; m['a'] = 'y'; m['b'] = 'z'; PRINT m[0], m[2];",
     "y x|"},
    {"INTEGER[] a = NEW INTEGER[2]; a[0] = 4; a[1] = 5; INTEGER[] b = a:clone(); b[0] = 9; "
     "PRINT a[0], b[0], b[1];",
     "4 9 5|"},
    {"CLASS Counter { INTEGER n := 0; Counter(INTEGER s) { n := s; } VOID inc() { n := n + 1; } "
     "INTEGER get() { RETURN n; } } Counter[] c = NEW Counter[1]; c[0] = NEW Counter(3); "
     "Counter[] d = c:clone(); d[0]:inc(); PRINT c[0]:get(), d:length;",
     "4 1|"},
    {"INTEGER[] e; PRINT e IS NULL; e = NEW INTEGER[1]; PRINT e IS NULL;", "$TRUE| $FALSE|"},
};
INSTANTIATE_TEST_SUITE_P(arrays, ArrayRun, ::testing::ValuesIn(kArrays));

class ArrayTest : public ObjectTest {
  protected:
    // Gives null if the session has no global of that name. The object still belongs to the
    // variable; no reference is added here for the caller to release.
    DalObject* global_array(const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(slot)->globals, name);
        return symbol != nullptr ? vm::this_object(symbol->value) : nullptr;
    }
};

// Positions 2 and 4 are released in ascending order, and position 3, never set, prints nothing.
// Both "bye" lines come before the PRINT, so the release happens within setLength itself.
TEST_F(ArrayTest, a_shorter_length_releases_the_positions_beyond_it) {
    EXPECT_EQ(
        printed(std::string(kFin) +
                "Fin[] f = NEW Fin[5]; f[1] = NEW Fin(1); f[2] = NEW Fin(2); f[4] = NEW Fin(4); "
                "f:setLength(2); PRINT f:length, f[1]:id;"),
        "bye 2| bye 4| 2 1|");
}

TEST_F(ArrayTest, the_first_key_chooses_the_key_type) {
    exec("GENERIC[] g = NEW GENERIC[0];");
    // The array operations below are called outside a running program, so the session they report
    // errors to has to be set by hand.
    current.process = at(slot);
    struct KeyCase {
        Literal* key;
        TypeWord key_type;  // 0: refused
        int16_t error;
    };
    const uint8_t date[4] = {0xE4, 0x07, 1, 2};
    const float real = 1.5f;
    const uint8_t yes = 1;
    const int32_t seven = 7;
    // A CHAR key makes the array's key type VARCHAR, and 0x400E becomes 0x800E, so the stored type
    // can differ from the key's own. Boolean and integer keys are refused as illegal types, and a
    // VARCHAR without data as NULL.
    const KeyCase cases[] = {
        {new_basic_literal(0x4009, date), 0x4009, 0},
        {make_var_literal(kTypeChar, "abc", 3), kTypeVarchar, 0},
        {new_varchar_literal("abc", -1), kTypeVarchar, 0},
        {new_basic_literal(0x400E, &real), 0x800E, 0},
        {new_basic_literal(0x100B, &yes), 0, kIllegalOperationType},
        {new_basic_literal(0x400D, &seven), 0, kIllegalOperationType},
        {new_varchar_literal(nullptr, 3), 0, kValueIsNull},
    };
    for (const KeyCase& c : cases) {
        DeclaredType generic{};
        generic.kind = kDeclaredBasic;
        generic.type = kTypeGeneric;
        // The first key fixes an array's key type, so each case needs an empty array of its own.
        DalObject* array = vm::new_array_object(&generic, 0);
        ASSERT_NE(array, nullptr);
        // Starting at -1 makes it visible that the position was written, because the first key
        // lands at 0.
        int32_t position = -1;
        const int set = vm::set_associative_value(array, c.key, &position);
        EXPECT_EQ(set, c.key_type != 0 ? 1 : 0);
        EXPECT_EQ(at(slot)->result.error, c.error);
        if (c.key_type != 0) {
            EXPECT_EQ(array_payload(array)->key_type, c.key_type);
            EXPECT_EQ(array_payload(array)->length, 1);
            EXPECT_EQ(position, 0);
        }
        // The key remains the test's to free, whether it was accepted or refused.
        free_literal(c.key);
        dereference_object(array);
        // A refused key leaves its error in the session. Without this cleanup the next case would
        // find the old code in the result.
        free_session_result(&at(slot)->result);
        at(slot)->result = SessionResult{};
        at(slot)->state = kProcessIdle;
    }
    current = InterpreterContext{};
}

TEST_F(ArrayTest, a_clone_counts_the_objects_of_its_elements_once_more) {
    // Both positions hold the same box, so one clone has to add two references to a single object.
    ASSERT_EQ(exec("CLASS Box { } Box[] a = NEW Box[2]; a[0] = NEW Box(); a[1] = a[0];").error, 0);
    const ArrayPayload* original = array_payload(global_array("a"));
    ASSERT_NE(original, nullptr);
    DalObject* box = vm::this_object(original->elements[0]);
    ASSERT_NE(box, nullptr);
    // Only the difference matters: the count already includes the two positions of a.
    const int32_t before = box->count;
    ASSERT_EQ(exec("Box[] b = a:clone();").error, 0);
    const ArrayPayload* copy = array_payload(global_array("b"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_EQ(vm::this_object(copy->elements[0]), box);
    EXPECT_EQ(box->count, before + 2) << "both positions of the copy hold the box";
}

}  // namespace
}  // namespace qx::test
