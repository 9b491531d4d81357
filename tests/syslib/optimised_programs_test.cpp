// Optimised equals plain: the acceptance scripts and a seeded corpus of generated class
// programs compiled through the embedding API with and without the optimise bit give
// the same items and the same errors.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "dal/api/embedding_api.h"
#include "tests/dal/optimizer_corpus.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

class OptimisedProgramsTest : public LibraryTest {
  protected:
    void TearDown() override {
        for (int32_t n = 1; n <= max_program_count; ++n) _QXIRelease(n);
        LibraryTest::TearDown();
    }

    // The program compiled (optimised or not) and run in a fresh session to its end.
    ApiRun compile_and_run(const std::string& text, uint32_t options) {
        ApiRun run;
        uint32_t word = options;
        if (_QXICompile(&word, text.c_str(), "[API]", 1) != 0) {
            run.final = -100;
            run.error = get_err(0);
            return run;
        }
        const int32_t h = init();
        const int32_t r = _QXIRun(h, static_cast<int32_t>(word), -1);
        if (r == -6) {
            run = read_all(h);
        } else {
            run.final = r;
            run.error = get_err(h);
        }
        end(h);
        _QXIRelease(static_cast<int32_t>(word));
        return run;
    }

    void expect_same(const std::string& text) {
        const ApiRun plain = compile_and_run(text, 0);
        const ApiRun optimised = compile_and_run(text, kQxiOptimize);
        ASSERT_NE(plain.final, -100) << plain.error.details;
        EXPECT_EQ(optimised.items, plain.items);
        EXPECT_EQ(optimised.final, plain.final);
        EXPECT_EQ(optimised.error.error, plain.error.error);
        EXPECT_EQ(optimised.error.details, plain.error.details);
    }
};

TEST_F(OptimisedProgramsTest, acceptance_scripts_give_the_same_items_optimised_and_plain) {
    init();  // starts the runtime
    for (const char* script : {"c1", "c2", "c4"}) {
        SCOPED_TRACE(script);
        std::ifstream in(std::string(QX_TEST_DATA_DIR) + "/dal_scripts/" + script + ".dal");
        ASSERT_TRUE(in.good());
        std::stringstream text;
        text << in.rdbuf();
        expect_same(text.str());
    }
}

TEST_F(OptimisedProgramsTest, generated_programs_give_the_same_items_optimised_and_plain) {
    init();
    const uint32_t seed = std::random_device{}();
    std::printf("corpus seed %u\n", seed);
    for (uint32_t n = 0; n < 8; ++n) {
        const Generated g = generate(seed + n);
        const std::string text = std::string(kCorpusInitialize) + "\n" + g.declaration + g.main;
        SCOPED_TRACE(text);
        const ApiRun plain = compile_and_run(text, 0);
        ASSERT_EQ(plain.items.size(), g.printed) << plain.error.details;
        expect_same(text);
    }
}

}  // namespace
}  // namespace qx::test
