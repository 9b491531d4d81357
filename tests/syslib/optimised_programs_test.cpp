// Optimised equals plain: the acceptance scripts and a seeded corpus of generated class
// programs compiled through the embedding API with and without the optimise bit give
// the same items and the same errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client/install/sql_client.h"
#include "dal/api/api_entry.h"
#include "dal/api/embedding_api.h"
#include "dal/compiler/framework.h"
#include "dal/optimizer/optimizer.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/program/program.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"
#include "tests/dal/optimizer_corpus.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

// With the SQL client, as the runner of the acceptance scripts has it (the XML
// functions keep their documents in its blob store).
class OptimisedProgramsTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        install_sql_client();
    }
    void TearDown() override {
        for (int32_t n = 1; n <= max_program_count; ++n) _QXIRelease(n);
        for (int32_t h : handles) _CLEnd(h);
        handles.clear();
        uninstall_sql_client();
        LibraryTest::TearDown();
    }

    static inline std::vector<ApiItem>* collected = nullptr;
    static int collect(uint32_t, int32_t type, uint32_t length, int32_t, uint32_t flags,
                       const uint8_t* data, int32_t) {
        collected->push_back(ApiItem{type, static_cast<int32_t>(flags),
                                     std::string(reinterpret_cast<const char*>(data), length)});
        return 0;
    }

    // The program compiled (optimised or not) and run in a fresh session to its end: the
    // items it printed (taken by the output callback, so that those before an error
    // that ends the run are kept), its final code and its error.
    ApiRun compile_and_run(const std::string& text, uint32_t options) {
        ApiRun run;
        uint32_t word = options;
        if (_QXICompile(&word, text.c_str(), "[API]", 1) != 0) {
            run.final = -100;
            run.error = get_err(0);
            return run;
        }
        const int32_t h = init();
        collected = &run.items;
        EXPECT_EQ(_QXIOutput(h, 0, collect), 0);
        run.final = _QXIRun(h, static_cast<int32_t>(word), -1);
        run.error = get_err(h);
        collected = nullptr;
        end(h);
        _QXIRelease(static_cast<int32_t>(word));
        return run;
    }

    // Each run in a fresh working folder of its own, so that files one run leaves do
    // not change what the other finds.
    ApiRun run_in_folder(const std::string& folder, const std::string& text, uint32_t options) {
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
        const ApiRun run = compile_and_run(text, options);
        EXPECT_EQ(::chdir(".."), 0);
        return run;
    }

    // The plain run's items, to be checked by the caller.
    ApiRun expect_same(const std::string& text, const std::string& folder = "run") {
        const ApiRun plain = run_in_folder(folder + ".plain", text, 0);
        const ApiRun optimised = run_in_folder(folder + ".optimised", text, kQxiOptimize);
        EXPECT_NE(plain.final, -100) << plain.error.details;
        EXPECT_EQ(optimised.items, plain.items);
        EXPECT_EQ(optimised.final, plain.final);
        EXPECT_EQ(optimised.error.error, plain.error.error);
        EXPECT_EQ(optimised.error.details, plain.error.details);
        return plain;
    }
};

std::string script_file(const std::string& name) {
    std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/dal_scripts/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(OptimisedProgramsTest, acceptance_scripts_give_the_same_items_optimised_and_plain) {
    init();  // starts the runtime
    for (const std::string script : {"c1", "c2", "c4", "c5", "f1", "f2"}) {
        SCOPED_TRACE(script);
        const std::string text = script_file(script + ".dal");
        ASSERT_FALSE(text.empty());
        const ApiRun plain = expect_same(text, script);
        // The plain run printed the lines the runner of the scripts prints.
        const std::string out = script_file(script + ".out");
        EXPECT_EQ(std::count_if(plain.items.begin(), plain.items.end(),
                                [](const ApiItem& v) { return (v.flags & 1) != 0; }),
                  std::count(out.begin(), out.end(), '\n'));
        EXPECT_EQ(plain.final, script_file(script + ".err").empty() ? -2 : -1);
    }
}

TEST_F(OptimisedProgramsTest, generated_programs_give_the_same_items_optimised_and_plain) {
    init();
    const uint32_t seed = corpus_seed();
    for (uint32_t n = 0; n < 8; ++n) {
        const Generated g = generate(seed + n);
        const std::string text = std::string(kCorpusInitialize) + "\n" + g.declaration + g.main;
        SCOPED_TRACE(text);
        const ApiRun plain = compile_and_run(text, 0);
        // a generated loop may leave INTEGER: the run stops at -12126, optimised as plain
        if (plain.error.error != -12126) {
            ASSERT_EQ(plain.items.size(), g.printed) << plain.error.details;
        }
        expect_same(text, "corpus" + std::to_string(n));
    }
}

// A built-in function of the library called by name becomes sys_call (op 20) with its
// native function; a procedure of the program keeps its call by name (op 18).
TEST_F(OptimisedProgramsTest, built_in_functions_are_called_directly) {
    const int32_t h = init();
    DalProcess* p = api::session_of(h);
    ASSERT_NE(p, nullptr);
    const InterpreterContext saved = current;
    current = InterpreterContext{};
    current.process = p;
    Program* program = create_program("[API]", -1, 1);
    const std::string text =
        "PROCEDURE f(n) RETURNS INTEGER; { RETURN n + 1; } PRINT $len('abc'), f(1);";
    send_text(p, program, text.data(), static_cast<int32_t>(text.size()), 0);
    ASSERT_EQ(compile_program(p, program, 0), 1);
    auto calls = [&](uint8_t op) {
        std::vector<const Instruction*> found;
        for (const Instruction* i = program->first_instruction; i != nullptr; i = i->next)
            if (i->op == op) found.push_back(i);
        return found;
    };
    EXPECT_EQ(calls(kOpCallFunc).size(), 2u);
    EXPECT_TRUE(calls(kOpSysCall).empty());
    ASSERT_EQ(vm::optimize_executable_code("[API]", program->first_instruction, 0), 1);
    const Symbol* len = vm::find_global_symbol(p->globals, "$len");
    ASSERT_TRUE(len != nullptr && len->procedure != nullptr);
    const std::vector<const Instruction*> direct = calls(kOpSysCall);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0]->a.pointer, reinterpret_cast<void*>(len->procedure->code->native));
    ASSERT_EQ(calls(kOpCallFunc).size(), 1u);
    EXPECT_STREQ(static_cast<const char*>(calls(kOpCallFunc)[0]->a.pointer), "f");
    free_program(program);
    current = saved;
}

}  // namespace
}  // namespace qx::test
