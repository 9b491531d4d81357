// The end of a session (_CLEnd, _CLBreak with kill) with objects whose finalize methods
// use the session's globals: they run while every global is still there, once each,
// and nothing is read after it was freed (the sanitizer build checks the last).
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "dal/objects/dal_object.h"
#include "dal/objects/garbage_collector.h"
#include "dal/vm/statement_operands.h"
#include "tests/dal/api_fixture.h"

namespace qx::test {
namespace {

// What the finalize methods reported through the built-in procedure `note`.
std::vector<int32_t> notes;

// Records one integer for each call. The first argument is taken off the list and the rest of the
// list is freed. A null value is freed here and recorded as -1, as is a value that does not
// convert, so a bad argument still shows as a call. Returning nullptr gives no result, as fits a
// procedure.
Literal* note(Literal*, LiteralListNode* arguments) {
    Literal* value = get_literal_list(&arguments);
    free_literal_list(arguments);
    int32_t n = -1;
    if (value != nullptr && literal_is_null(value))
        free_literal(value);
    else if (!vm::integer_value(value, &n))  // takes the value
        n = -1;
    notes.push_back(n);
    return nullptr;
}

class SessionEndTest : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        // The vector is shared by the whole test program, so the notes of an earlier test must go
        // first.
        notes.clear();
        DalLibraryServices services;
        // NATIVE PROCEDURE declarations are resolved by name through this lookup. Only "note" is
        // known.
        services.find_system_method = [](const char* name) -> NativeFunction {
            return std::string(name) == "note" ? note : nullptr;
        };
        register_dal_library_services(services);
    }
};

// The two ways to finish: end calls _CLEnd, kill calls _CLBreak with 1. Both must finalize alike.
enum class Ending { end, kill };

struct EndCase {
    const char* name;
    const char* text;
    std::vector<int32_t> notes;  // what the finalize methods noted, sorted
};

// The built-in procedure the finalize methods report through.
#define NOTE "NATIVE PROCEDURE note(a) note; "

// In the cycle case each object notes id * 10 plus the id of its next: a gives 12, b gives 21 and
// c, which points to a, gives 31. An object whose neighbour was already freed could not give its
// number. The last case adds its new global to fin, 5 + 2 = 7. The first case never calls note, so
// its list is empty.
const EndCase kEndCases[] = {
    {"a finalize method that counts in a global",
     "CLASS K { VOID finalize() { fin := fin + 1; } } INTEGER fin = 0; K keep = NEW K();",
     {}},
    {"the global it counts in is still there",
     NOTE "CLASS K { VOID finalize() { fin := fin + 1; note(fin); } } "
     "INTEGER fin = 0; K keep = NEW K();",
     {1}},
    {"a finalize method that stores its object into a global runs once",
     NOTE "CLASS K { VOID finalize() { fin := fin + 1; saved := this; note(fin); } } "
     "INTEGER fin = 0; K saved; K keep = NEW K();",
     {1}},
    {"one that stores it into the global that held it",
     NOTE "CLASS K { VOID finalize() { keep := this; fin := fin + 10; note(fin); } } "
     "INTEGER fin = 0; K keep = NEW K();",
     {10}},
    {"objects of a cycle and those they hold see each other",
     NOTE "CLASS K { K next; INTEGER id; VOID finalize() { note(id * 10 + next:id); } } "
     "K a = NEW K(); K b = NEW K(); K c = NEW K(); a:id := 1; b:id := 2; c:id := 3; "
     "a:next := b; b:next := a; c:next := a; a := NULL; b := NULL;",
     {12, 21, 31}},
    {"a finalize method that declares a global and reads it",
     NOTE "CLASS K { VOID finalize() { GLOBAL INTEGER late := 5; note(late + fin); } } "
     "INTEGER fin = 2; K keep = NEW K();",
     {7}},
};

class SessionEndCases : public SessionEndTest,
                        public testing::WithParamInterface<std::tuple<EndCase, Ending>> {};

// Runs the program to its end, checks that nothing is finalized yet, ends the session in one of
// the two ways and compares the notes. They are sorted first, so the order in which a cycle is
// finalized does not matter.
TEST_P(SessionEndCases, finalize_methods_run_before_the_globals_go) {
    const auto& [c, ending] = GetParam();
    const int32_t h = init();
    send_lines(h, c.text);
    ASSERT_EQ(_CLExec(h), 0) << get_err(h).details;
    const ApiRun run = read_all(h);
    ASSERT_EQ(run.final, -2) << run.error.details;
    // This holds for the cycle case too: a and b are no longer held by any global by now, yet
    // their finalize methods wait for the end of the session.
    EXPECT_EQ(notes, std::vector<int32_t>{}) << "nothing was finalized while the session ran";
    if (ending == Ending::end) {
        EXPECT_EQ(_CLEnd(h), 0);
    } else {
        EXPECT_EQ(_CLBreak(h, 1), 0);
    }
    // The session is already gone, so its handle must not stay among those still open.
    std::erase(handles, h);
    std::vector<int32_t> noted = notes;
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, c.notes);
    // An object may be on any of the three lists, so the sum must be zero to show that none was
    // left behind.
    EXPECT_EQ(list_length(&allocated_list) + list_length(&garbage_list) + list_length(&junk_list),
              0u)
        << "every object went with the session";
}

// Six programs with two endings each make twelve tests.
INSTANTIATE_TEST_SUITE_P(
    Programs, SessionEndCases,
    testing::Combine(testing::ValuesIn(kEndCases), testing::Values(Ending::end, Ending::kill)),
    [](const testing::TestParamInfo<std::tuple<EndCase, Ending>>& info) {
        std::string name = std::get<0>(info.param).name;
        // Test names may hold only letters, digits and underscores, so the spaces of the case name
        // are replaced.
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name + (std::get<1>(info.param) == Ending::end ? "_end" : "_kill");
    });

// The session is killed inside spin(), so one object is held by a global and the other by a local
// variable of a live frame. Both finalize methods add to the same fin, giving 1 and 2, which shows
// that the global outlasts the frame's object as well.
TEST_F(SessionEndTest, a_running_session_killed_finalizes_what_its_frames_hold) {
    const int32_t h = init();
    send_lines(h,
               NOTE "CLASS K { VOID finalize() { fin := fin + 1; note(fin); } } "
               "INTEGER fin = 0; K keep = NEW K(); "
               "PROCEDURE spin() { K mine = NEW K(); LABEL a: GOTO a; } spin();");
    ASSERT_EQ(_CLExec(h), 0) << get_err(h).details;
    ApiItem item;
    // The program loops without output, so no item arrives and the read gives up with -5.
    ASSERT_EQ(get_item(h, &item, 5), -5) << "still running";
    EXPECT_EQ(_CLBreak(h, 1), 0);
    std::erase(handles, h);
    EXPECT_EQ(notes, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(list_length(&allocated_list), 0u);
}

// Each finalize method stores a new object into the global, so every round leaves one more to
// finalize. Without a limit the end would never come. One note per round gives kEndingRounds
// notes, numbered from 1, and the last object is freed without its method being run.
TEST_F(SessionEndTest, finalize_methods_that_make_objects_for_ever_end_with_the_session) {
    const int32_t h = init();
    send_lines(h,
               NOTE "CLASS K { VOID finalize() { fin := fin + 1; note(fin); next := NEW K(); } } "
               "INTEGER fin = 0; K next = NEW K();");
    ASSERT_EQ(_CLExec(h), 0) << get_err(h).details;
    ASSERT_EQ(read_all(h).final, -2);
    EXPECT_EQ(_CLEnd(h), 0);
    std::erase(handles, h);
    EXPECT_EQ(notes.size(), size_t{vm::kEndingRounds})
        << "followed for a bounded number of rounds, the last one's skipped";
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], static_cast<int32_t>(i + 1)) << "each saw the count of those before";
    EXPECT_EQ(list_length(&allocated_list) + list_length(&garbage_list) + list_length(&junk_list),
              0u);
}

TEST_F(SessionEndTest, the_objects_of_the_initialise_file_are_finalized_in_the_session_and_the_clone) {
    // Written before init(), so that the file is there when the session is made.
    write_private("home/quarlinde.setup/scripts/initialize.dal",
                  NOTE "CLASS K { VOID finalize() { fin := fin + 1; note(fin); } } "
                  "INTEGER fin = 0; K keep = NEW K();");
    const int32_t h = init();
    // Changes fin only in the session's copy of the globals. Its finalize method then notes 10 + 1
    // = 11, while the clone still has 0 and notes 1.
    send_lines(h, "fin := 10;");
    ASSERT_EQ(_CLExec(h), 0) << get_err(h).details;
    ASSERT_EQ(read_all(h).final, -2);
    EXPECT_EQ(_CLEnd(h), 0) << "the last session: the clone goes too";
    std::erase(handles, h);
    EXPECT_EQ(notes, (std::vector<int32_t>{11, 1})) << "the session's copy, then the clone's own";
    EXPECT_EQ(list_length(&allocated_list), 0u);
}

}  // namespace
}  // namespace qx::test
