// Making and freeing the record of the running process.
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Makes, frees and fails to make process records, then checks their first settings, what is
// released with them and where current.process points. Each test starts with the fixture's proc as
// current, and the fixture frees that one, so a test that switches to another process has to
// switch back.
TEST_F(VmTest, a_new_process_starts_idle_with_an_empty_directory_and_its_access_table) {
    global("g", 0x400D, int4(1));
    vm::prepare_global_access("g");
    // No global "h" exists, yet the new process gets an access table of 2: the size follows the
    // names prepared, not the globals present.
    vm::prepare_global_access("h");
    DalProcess* first = proc;
    ASSERT_EQ(create_current_process(4), kOk);
    DalProcess* p = current.process;
    EXPECT_NE(p, first);
    EXPECT_EQ(p->slot, 4);
    EXPECT_EQ(p->state, kProcessIdle);
    EXPECT_EQ(p->run_flags, kRunStopOnOutput | kRunStopWhileWaiting);
    EXPECT_EQ(p->bucket_limit, kFirstBucketLimit);
    EXPECT_TRUE(p->settings.flag_byte & kFlagByteAtCreation);
    ASSERT_NE(p->globals, nullptr);
    EXPECT_EQ(p->globals->depth, kDirectoryFirstDepth);
    EXPECT_EQ(p->global_access_size, 2u);
    EXPECT_EQ(p->result.error, 0);
    free_current_process();
    EXPECT_EQ(current.process, nullptr);
    current.process = first;
}

TEST_F(VmTest, freeing_a_process_releases_its_stack_frames_globals_and_program) {
    global("g", 0x400D, int4(1));
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, int4(2), 1), 1);
    const DeclaredType integer = basic(0x400D);
    ASSERT_NE(vm::declare_data_symbol("local", 0, &integer, int4(3)), nullptr);
    vm::push_value_stack(int4(4));
    proc->api_program = create_program("p", -1, 1);
    // The fixture frees the process; its leak check finds every literal and symbol gone.
}

TEST_F(VmTest, a_process_that_cannot_be_made_leaves_nothing) {
    DalProcess* first = proc;
    start_shortage();
    EXPECT_EQ(create_current_process(1), kOutOfMemory);
    end_shortage();
    // A failed creation must leave the old process current, or the fixture could not free it.
    EXPECT_EQ(current.process, first);
}

}  // namespace
}  // namespace qx::test
