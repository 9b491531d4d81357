// Crossing between the program and plug-in code: the product lock is free exactly
// while plug-in code runs, and program code always runs with the calling process and
// its formats, while plug-in code gets back what it had when it last called back.
#include <atomic>
#include <chrono>
#include <thread>

#include "common/base/product_mutex.h"
#include "dal/api/api_entry.h"
#include "dal/process/process_table.h"
#include "dal/process/product_lock.h"
#include "tests/syslib/plugins/plugin_fixture.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

bool wait_for(const std::atomic<bool>& flag, int limit_ms = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!flag && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

class PluginCrossing : public PluginTest {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        add_plugin("recorder");
    }
};

TEST_F(PluginCrossing, the_product_lock_is_free_exactly_while_plugin_code_runs) {
    std::atomic<bool> late_holding{false};
    Clock::time_point late_released_at, g_entered_at;
    std::thread late;
    plugin_action() = [&](const PluginEvent& e, const PluginCallbackTable* table) -> int32_t {
        if (e.event == "f") {
            EXPECT_EQ(lib_is_in_use, 0);
            EXPECT_FALSE(qxmutex_held());
            // A thread waiting for the lock gets it while the function runs.
            std::atomic<bool> got{false};
            std::thread waiter([&] {
                lock_qxmutex();
                got = true;
                unlock_qxmutex();
            });
            EXPECT_TRUE(wait_for(got)) << "the lock is free in plug-in code";
            waiter.join();
            // A callback waits while another thread holds the lock.
            std::atomic<bool> holding{false};
            std::atomic<bool> release{false};
            std::thread holder([&] {
                lock_qxmutex();
                holding = true;
                wait_for(release);
                unlock_qxmutex();
            });
            EXPECT_TRUE(wait_for(holding));
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                release = true;
            });
            const auto before = Clock::now();
            EXPECT_EQ(table->GetParamInfo(e.environment, 1, nullptr, nullptr, nullptr), 1);
            EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(90)) << "the callback took the lock";
            holder.join();
            releaser.join();
            EXPECT_FALSE(qxmutex_held()) << "given back when the callback returned";
            // A thread holds the lock as the function returns: the program goes on
            // only once it has it back.
            late = std::thread([&] {
                lock_qxmutex();
                late_holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                late_released_at = Clock::now();
                unlock_qxmutex();
            });
            EXPECT_TRUE(wait_for(late_holding));
        }
        if (e.event == "g") g_entered_at = Clock::now();
        return 0;
    };
    const std::vector<std::string> out =
        values("NATIVE PROCEDURE f(a) RETURNS INTEGER;;\nNATIVE PROCEDURE g() RETURNS INTEGER;;\n"
               "CALL f(1); CALL g(); PRINT 'on';");
    if (late.joinable()) late.join();
    EXPECT_EQ(out, (std::vector<std::string>{"on"}));
    ASSERT_TRUE(late_holding);
    EXPECT_GE(g_entered_at, late_released_at) << "the lock was taken back after f returned";
}

TEST_F(PluginCrossing, callbacks_run_as_the_caller_and_give_the_plugin_back_its_own_context) {
    const int32_t a = init();
    const int32_t b = init();
    DalProcess* pa = process_at(api::handle_slot(a));
    DalProcess* pb = process_at(api::handle_slot(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    // A reads dates day first, B month first.
    EXPECT_TRUE(values_in(a, "$datefmt = 'DD.MM.YYYY';").empty());
    std::vector<std::string> seen;
    plugin_action() = [&](const PluginEvent& e, const PluginCallbackTable* table) -> int32_t {
        if (e.event != "f") return 0;
        DalProcess* caller = current.process;
        DalProcess* other = caller == pa ? pb : pa;
        // Another thread of the plug-in runs the other session meanwhile.
        current = InterpreterContext{};
        current.process = other;
        cc = other->formats;
        int32_t size = 0;
        int16_t error = -1;
        auto* date = static_cast<QXNDate*>(table->GetParamValue(e.environment, 1, QXN_TYPE_DATE, &size, &error));
        seen.push_back(date != nullptr ? std::to_string(date->year) + "-" + std::to_string(date->month) + "-" +
                                             std::to_string(date->day)
                                       : "error " + std::to_string(error));
        EXPECT_EQ(current.process, other) << "the plug-in's own context is back";
        int16_t ignored = 0;
        auto* result = static_cast<int32_t*>(table->GetReturnBuf(e.environment, 1, QXN_TYPE_INT32, 0, &ignored));
        if (result != nullptr) *result = caller == pa ? 1 : 2;
        return 0;
    };
    // Each session's call: the date read with the caller's format, the rest of the
    // program in the caller.
    EXPECT_EQ(values_in(a, "NATIVE PROCEDURE f(d) RETURNS INTEGER;;\nPRINT f('02.01.2020');"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(values_in(b, "NATIVE PROCEDURE f(d) RETURNS INTEGER;;\nPRINT f('01/02/2020');"),
              (std::vector<std::string>{"2"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"2020-1-2", "2020-1-2"}));
}

}  // namespace
}  // namespace qx::test
