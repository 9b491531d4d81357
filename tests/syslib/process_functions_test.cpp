// The functions that touch the running process: $input, $now, $yield, $exists,
// $syscall, $collectgarbage, $optimize, $getblobid, $random and $root.
#include <cerrno>
#include <csignal>

#include "common/base/byte_order.h"
#include "dal/api/api_entry.h"
#include "dal/process/process_table.h"
#include "syslib/process/process_functions.h"
#include "tests/syslib/library_fixture.h"
#include "values/blob_reference.h"

namespace qx::test {
namespace {

TEST_F(LibraryTest, value_functions) {
    EXPECT_EQ(values("PRINT $syscall('exit 3'), $syscall('true'), $root(16), $root(2.25), $root(NULL), $root(-1);"),
              (std::vector<std::string>{"3", "0", "4.E+00", "1.5E+00", "$NULL", "$NULL"}));
    EXPECT_EQ(values("PRINT $typeof($now()), $now() IS NULL, $typeof($collectgarbage());"),
              (std::vector<std::string>{"8", "$FALSE", "1"}))
        << "a TIMESTAMP and a BOOLEAN";
    EXPECT_EQ(values("PRINT 1; $yield(); $optimize(); $optimize(NULL); PRINT 2;"),
              (std::vector<std::string>{"1", "2"}));
}

// With SIGCHLD ignored the shell's child is reaped by the host, so system() gives -1
// with ECHILD: raised as that number.
TEST_F(LibraryTest, a_failed_syscall_raises_the_host_error) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    const auto got = values("ERRORCTL 1 = 1; GENERIC g = $syscall('exit 3'); PRINT $sqlcode;");
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(ECHILD)}));
}

struct Refused {
    const char* call;
    const char* sqlcode;
};

TEST_F(LibraryTest, refused_arguments) {
    const Refused cases[] = {
        {"$syscall('')", "-12386"},
        {"$syscall()", "-10018"},
        {"$now(1)", "-10018"},
        {"$getblobid(1)", "-10150"},
        {"$random(1, 2)", "-10018"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(values(std::string("ERRORCTL 1 = 1; GENERIC g = ") + c.call + "; PRINT $sqlcode;"),
                  (std::vector<std::string>{c.sqlcode}));
    }
}

TEST_F(LibraryTest, exists_sees_what_the_running_code_sees) {
    const char* text =
        "INTEGER g;\n"
        "PROCEDURE p() RETURNS BOOLEAN, BOOLEAN, BOOLEAN;\n"
        "{ INTEGER loc; RETURN $exists('loc'), $exists('g'), $exists('nosuch'); }\n"
        "PROCEDURE q() RETURNS INTEGER; { INTEGER hidden; RETURN 1; }\n"
        "BOOLEAN a, b, c;\n"
        "CALL p() RETURNING a, b, c;\n"
        "PRINT a, b, c, q(), $exists('hidden'), $exists('$sqlcode');\n";
    EXPECT_EQ(values(text), (std::vector<std::string>{"$TRUE", "$TRUE", "$FALSE", "1", "$FALSE", "$TRUE"}));
    const char* members =
        "CLASS Box { INTEGER n := 0; BOOLEAN sees() { RETURN $exists('n'); } }\n"
        "Box b = NEW Box();\n"
        "PRINT b:sees(), $exists('n');\n";
    EXPECT_EQ(values(members), (std::vector<std::string>{"$TRUE", "$FALSE"})) << "an attribute inside its method only";
}

TEST_F(LibraryTest, random_steps_and_seeds) {
    syslib::RandomState& g = syslib::random_state();
    // Step 3 of the counter adds the constant; a new seed is XORed once.
    const uint32_t stepped = 5u * 1800000011u + 0x416BA783u;
    g = {5, 3, 0};
    EXPECT_EQ(values("PRINT $random(7);"), (std::vector<std::string>{std::to_string(static_cast<int32_t>(stepped ^ 7u))}));
    EXPECT_EQ(g.counter, 4u);
    EXPECT_EQ(g.last_seed, 7);
    g.state = 5;
    g.counter = 3;
    EXPECT_EQ(values("PRINT $random(7);"), (std::vector<std::string>{std::to_string(static_cast<int32_t>(stepped))}))
        << "the same seed again is not XORed";
    g = {5, 3, 0};
    EXPECT_EQ(values("PRINT $random(0);"), (std::vector<std::string>{std::to_string(static_cast<int32_t>(stepped))}));
    EXPECT_EQ(g.last_seed, 0) << "0 never reseeds";
    g = {0, 0, 0};
    EXPECT_EQ(values("PRINT $random() IS NULL;"), (std::vector<std::string>{"$FALSE"}));
    EXPECT_NE(g.state, 0u) << "the first call seeds";
    EXPECT_EQ(g.counter, 0u) << "seeding does not advance the counter";
}

TEST_F(LibraryTest, input_takes_the_next_value_item) {
    const int32_t h = init();
    send_lines(h, "INTEGER v = $input(); PRINT v + 1;\nPRINT $input();");
    ASSERT_EQ(_CLExec(h), 0);
    ApiItem item;
    EXPECT_NE(get_item(h, &item, 0), 0) << "nothing is printed before an item came";
    const int32_t value = 41;
    ASSERT_EQ(_CLSendItem(h, 3, 4, 0, 0, &value), 0);
    ASSERT_EQ(get_item(h, &item), 0);
    EXPECT_EQ(item.bytes, "42");
    const std::string text = "text";
    ASSERT_EQ(_CLSendItem(h, 12, static_cast<int32_t>(text.size()), 0, 0, text.data()), 0);
    const ApiRun run = read_all(h);
    ASSERT_EQ(run.items.size(), 1u);
    EXPECT_EQ(run.items[0].bytes, "text");
    EXPECT_EQ(run.final, -2);
    EXPECT_EQ(at(api::handle_slot(h))->api_program, nullptr) << "the emptied program is freed";
    end(h);
}

class ProcessNativeTest : public SessionNativeTest {
  protected:
    // A LONGBIN sent as an item of the session, taken over.
    Literal* sent_blob() {
        const std::string bytes = "blob bytes";
        const int32_t h = api::slot_handle(session->slot);
        EXPECT_EQ(_CLSendItem(h, 15, static_cast<int32_t>(bytes.size()), 0, 0, bytes.data()), 0);
        Literal* blob = session->api_program->first_item->literal;
        session->api_program->first_item->literal = nullptr;
        set_literal_count(blob, 0);
        return blob;
    }
};

TEST_F(ProcessNativeTest, getblobid_by_the_kind_of_reference) {
    Literal* blob = sent_blob();
    uint8_t* reference = literal_value(blob);
    const int32_t client_id = static_cast<int32_t>(load_be32(reference + blob_ref::kClientBlobId));
    Literal* id = syslib::getblobid(nullptr, append_literal_list(nullptr, copy_literal(blob)));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(load_value<int32_t>(literal_value(id)), client_id);
    free_literal(id);
    // A server blob: bit 1 of byte 3 selects the id at offset 16.
    Literal* server = copy_literal(blob);
    uint8_t* bytes = literal_value(server);
    const uint16_t kind = load_be16(bytes + blob_ref::kKind);
    store_be16(bytes + blob_ref::kKind, static_cast<uint16_t>(kind | 0x0002));
    store_be32(bytes + blob_ref::kBlobId, 0x01020304);
    id = syslib::getblobid(nullptr, append_literal_list(nullptr, server));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(load_value<int32_t>(literal_value(id)), 0x01020304);
    free_literal(id);
    Literal* null_blob = make_blob_literal(1, 1);
    null_blob->count_word |= kLiteralNull;
    id = syslib::getblobid(nullptr, append_literal_list(nullptr, null_blob));
    ASSERT_NE(id, nullptr);
    EXPECT_TRUE(literal_is_null(id));
    EXPECT_EQ(id->type, make_type_word(kTypeInt, 0, 4));
    free_literal(id);
    free_literal(blob);
}

TEST_F(ProcessNativeTest, input_is_refused_in_the_template_process) {
    ASSERT_NE(proc_clone.process, nullptr);
    current.process = proc_clone.process;
    EXPECT_EQ(syslib::qxt_input(nullptr, nullptr), nullptr);
    EXPECT_EQ(proc_clone.process->result.error, -12452);
    EXPECT_STREQ(proc_clone.process->result.item1, "$input");
    EXPECT_NE(proc_clone.process->state, kProcessSuspended);
}

}  // namespace
}  // namespace qx::test
