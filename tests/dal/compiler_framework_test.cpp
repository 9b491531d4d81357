// The compiler's framework: program life cycle, items, the error slot, clean-up after
// a failure, and the pieces only the SQL side and the trigger generator reach (REMOTE
// depth, source text of CREATE, built tokens, statement operands).
#include "common/memory/server_memory.h"
#include "dal/compiler/expressions/expressions.h"
#include "tests/dal/compiler_fixture.h"

namespace qx::test {
namespace {

using namespace qx::compiler;

TEST_F(CompilerTest, compiled_program_is_left_alone_and_the_current_process_restored) {
    DalProcess other{};
    // The process made current here is not the one passed to compile_program, so a compiler that
    // left its own process in place would show up below.
    current.process = &other;
    Program* program = make_program({{"PRINT 1;"}});
    ASSERT_EQ(compile_program(&process, program, 0), 1);
    EXPECT_EQ(current.process, &other);
    EXPECT_EQ(program->compiled, 1);
    Instruction* first = program->first_instruction;
    ASSERT_NE(first, nullptr);
    // This text arrives after the compile. The second call returns 1 without compiling it, so the
    // listing still has no print of 2.
    send_text(nullptr, program, "PRINT 2;", -1, 0);
    EXPECT_EQ(compile_program(&process, program, 0), 1);
    EXPECT_EQ(program->first_instruction, first);
    EXPECT_EQ(dump_commands(first), "push int:1; print 1 0; halt");
    free_program(program);

    // Errors go to the process being compiled for, never to the one that was current.
    Program* bad = make_program({{"\nBREAK;"}});
    EXPECT_EQ(compile_program(&process, bad, 0), 0);
    EXPECT_EQ(current.process, &other);
    EXPECT_EQ(other.result.error, 0);
    EXPECT_EQ(process.result.error, -12430);
    EXPECT_EQ(process.result.line, 2);
    EXPECT_STREQ(process.result.program_name, bad->name);
    EXPECT_EQ(process.result.error_class, kErrorClassClient);
    free_program(bad);
}

TEST_F(CompilerTest, text_literal_item_and_text_compile_as_one_program) {
    Literal* value = new_int4_literal(41);
    // An item's literal comes before its text, so the two pieces read as PRINT 41, 2; and give one
    // print of two values.
    Program* program = make_program({{"PRINT "}, {", 2;", value}});
    ASSERT_EQ(compile_program(&process, program, 0), 1);
    const Instruction* push = program->first_instruction;
    ASSERT_EQ(push->op, kOpPush);
    EXPECT_EQ(operand_pointer<Literal>(push->a), value) << "the item's own literal";
    EXPECT_EQ(literal_count(value), 1u) << "the instruction holds the item's reference";
    EXPECT_EQ(dump_commands(program->first_instruction), "push int:41; push int:2; print 2 0; halt");
    EXPECT_EQ(program->first_item, nullptr) << "send items are consumed";
    free_program(program);
}

TEST_F(CompilerTest, lines_above_65535_are_kept_as_65535) {
    const std::string far = std::string(70000, '\n') + "PRINT 1;";
    Program* program = make_program({{far}});
    ASSERT_EQ(compile_program(&process, program, 0), 1);
    EXPECT_EQ(program->first_instruction->line, 65535);
    free_program(program);
    const Compiled error = compile_text(std::string(70000, '\n') + "BREAK;");
    EXPECT_EQ(error.line, 65535);
}

TEST_F(CompilerTest, failed_compilation_frees_everything_it_made) {
    ASSERT_EQ(create_server_heap(4 * 1024 * 1024), kOk);
    // The rows stop in different states: in an unfinished expression with a procedure and loops
    // open, inside a method and its SWITCH, at a missing separator, in an open comment, and with
    // one closing brace too many.
    const struct {
        bool strict;
        const char* source;
    } failing[] = {
        {true,
         "PROCEDURE p(a) ARGUMENT INTEGER a := 3; { WHILE (a) { LABEL l: GOTO m; FOR EACH c "
         "BREAK; UNDECLARE u; INTEGER x := 'text' + 1.5 + $2 + "},
        {false, "CLASS C { VOID m() { SWITCH x { CASE 1: PRINT NEW Counter(1, 'a'); GOTO q; "},
        {false, "LABEL a: PRINT 'x', 'y', 'z' GOTO a;"},
        {false, "PRINT 1; /* never closed"},
        {true, "STATIC { INTEGER i := 1; FOR (i := 0; i < 3; i++) CONTINUE; } }"},
    };
    for (const auto& f : failing) {
        // The first run may grow the allocator's block index, which it keeps.
        compile_text(f.source, f.strict);
        // Empty blocks the allocator keeps back are not the compiler's.
        release_small_object_spares();
        // The baseline follows a first run and the release of spares, so a difference after the
        // second run can only be what that run left behind.
        const int64_t bytes = sql_size_map.bytes_in_use;
        const int64_t objects = live_small_objects();
        const Compiled c = compile_text(f.source, f.strict);
        EXPECT_FALSE(c.ok) << f.source;
        release_small_object_spares();
        EXPECT_EQ(sql_size_map.bytes_in_use, bytes) << f.source;
        EXPECT_EQ(live_small_objects(), objects) << f.source;
    }
    release_small_object_spares();
    destroy_server_heap();
}

TEST_F(CompilerTest, statement_operands_built_tokens_and_rest_lists) {
    const DirectResult built = direct("", [] {
        compile_token(kUnitSelect);
        compile_identifier("abc");
        compile_ext_token(kExtDrop);
        // The braces give 5 and then 2, while the listing prints [2 5], cursor kind first and INTO
        // offset second. The offset is carried as given, since this list has no INTO.
        StatementOperands operands{5, 2};
        generate_stat(kOpTry, &operands, 57);
        // generate_stat took the three tokens above with it, so this list holds just INTO c. An
        // empty name leaves the list empty.
        generate_rest_cursor(64, "c");
        generate_rest_cursor(64, "");
        generate_stat_command(kOpPop, value_operand(0), value_operand(0));
    });
    EXPECT_EQ(built.error, 0);
    EXPECT_EQ(built.listing,
              "try/57 [2 5] {SELECT abc DROP}; rest/64 {INTO c}; rest/64 {}; pop; halt");
}

TEST_F(CompilerTest, create_statement_keeps_its_source_text) {
    const DirectResult creat = direct("CREATE DEFAULT d ON x AS 1; PRINT 2;", [] {
        record_text_start();
        while (!check_token(0, kUnitSemicolon)) {
            if (check_token(0, kUnitLiteral))
                embedded_expr_value_expr(0);
            else
                next_token();
        }
        // The semicolon is still the current token here. That is why the quoted text ends with it
        // while the token list does not, and why PRINT 2 is in neither.
        generate_creat(35);
        next_token();
    });
    EXPECT_EQ(creat.listing,
              "push int:1; creat/35 {CREATE DEFAULT d ON x AS ?} \"CREATE DEFAULT d ON x AS 1;\"; "
              "halt");
}

TEST_F(CompilerTest, remote_statement_keeps_every_unit_and_pushes_only_literals) {
    const DirectResult remote = direct("x = y + 1 AND z = LOCAL :v", [] {
        // With the depth set, x, y and z stay in the token list as names, while 1 and LOCAL :v
        // each become a ? with a value put on the stack. The depth lives in the shared cs, so it
        // is set back to 0 afterwards.
        cs.remote_depth = 1;
        search_condition(0);
        cs.remote_depth = 0;
    });
    EXPECT_EQ(remote.error, 0);
    EXPECT_TRUE(remote.at_end);
    EXPECT_EQ(remote.tokens, "{c:x = c:y + ? AND c:z = ?}");
    EXPECT_EQ(remote.listing, "push int:1; load_colvar v; halt");
}

}  // namespace
}  // namespace qx::test
