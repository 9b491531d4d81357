/*
 * Checks the names of program kinds, the version record built from them, and the product mutex.
 * The mutex depends on the global sql_what_am_i, which its tests save, set and restore. It is
 * recursive for its holder and free for others only after as many unlocks as locks.
 */
#include "common/base/program_kind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "common/base/app_type.h"
#include "common/base/product_mutex.h"

namespace qx {
namespace {

TEST(ProgramKind, codes_without_a_kind_have_no_name) {
    for (int type : {-1, 0, 2, 4, 12, 18, 255})
        EXPECT_EQ(get_application_type(type), nullptr) << type;
    for (int type : {1, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17}) {
        ASSERT_NE(get_application_type(type), nullptr) << type;
        EXPECT_NE(get_application_type(type)[0], '\0') << type;
    }
}

TEST(ProgramKind, version_info_is_an_information_record) {
    ServiceError record{};
    // Set to a nonzero value so that the check for 0 below proves the field is written.
    record.secondary = 7;
    display_version_info(1, &record);
    EXPECT_EQ(record.code, 16144);
    EXPECT_EQ(record.secondary, 0);
    EXPECT_EQ(record.name, nullptr);
    // The build date and time are the library's own: compare the text before them and
    // the shape of what follows ("Dec 16 2026 01:02:03").
    const std::string head = std::string(get_application_type(1)) + "\nVersion: 4.0.39\nBuild Date: ";
    const std::string text = record.text;
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_match(text.substr(head.size()),
                                 std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
        << text;
}

TEST(ProductMutex, lock_needs_an_application_type) {
    uint8_t saved = sql_what_am_i;
    EXPECT_EQ(init_qxmutex(), 0);
    // With type 0 the lock is refused with an error code and not taken, so no unlock follows.
    sql_what_am_i = 0;
    EXPECT_EQ(lock_qxmutex(), -12861);
    sql_what_am_i = 1;
    EXPECT_EQ(lock_qxmutex(), 0);
    EXPECT_EQ(unlock_qxmutex(), 0);
    sql_what_am_i = saved;
}

TEST(ProductMutex, another_thread_waits_until_every_take_of_the_holder_is_given_back) {
    uint8_t saved = sql_what_am_i;
    sql_what_am_i = 1;
    ASSERT_EQ(lock_qxmutex(), 0);
    ASSERT_EQ(lock_qxmutex(), 0);  // the holder takes it again
    EXPECT_TRUE(qxmutex_held());
    std::atomic<bool> got{false};
    // The thread's unlock of a mutex it does not hold must not use up one of the main thread's two
    // takes; otherwise the lock would succeed after a single release below. It gives the mutex
    // back so that nothing stays held at the end.
    std::thread other([&] {
        EXPECT_FALSE(qxmutex_held());
        EXPECT_EQ(unlock_qxmutex(), 0);  // not its own: nothing happens
        lock_qxmutex();
        got = true;
        unlock_qxmutex();
    });
    // Gives the thread time to reach its lock. A pause that is too short can hide a mistake but
    // cannot make a correct mutex fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got) << "held twice";
    unlock_qxmutex();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got) << "held once";
    unlock_qxmutex();
    // Joining first guarantees that the thread has set the flag and released the mutex before both
    // are checked.
    other.join();
    EXPECT_TRUE(got);
    EXPECT_FALSE(qxmutex_held());
    sql_what_am_i = saved;
}

}  // namespace
}  // namespace qx
