// Built-in library tests: the call-level API fixture with the library installed (the
// fixture puts the runtime's defaults back at the end), so sessions see the system
// symbols, and a helper that runs a text and gives its items as the console would print
// them; a fixture whose test calls natives inside a session.
#pragma once

#include "dal/api/api_entry.h"
#include "syslib/install/system_library.h"
#include "tests/dal/api_fixture.h"

namespace qx::test {

class LibraryTest : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        syslib::install_system_library();
    }

    // The bytes of every item of the run, or the run's error details after "!".
    std::vector<std::string> values(const std::string& text) {
        const ApiRun run = run_dal(text);
        std::vector<std::string> out;
        for (const ApiItem& item : run.items) out.push_back(item.bytes);
        if (run.final != -2) out.push_back("!" + std::to_string(run.error.error) + " " + run.error.details);
        return out;
    }
};

// Natives called directly inside a session, where their errors are raised.
class SessionNativeTest : public LibraryTest {
  protected:
    DalProcess* session = nullptr;
    InterpreterContext saved{};

    void SetUp() override {
        LibraryTest::SetUp();
        session = process_at(api::handle_slot(init()));
        saved = current;
        current = InterpreterContext{};
        current.process = session;
    }

    void TearDown() override {
        current = saved;
        LibraryTest::TearDown();
    }
};

}  // namespace qx::test
