// Settings of the resource space and the key it is found by.
#include "comms/space/space_settings.h"

#include <fcntl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "comms/space/resource_space.h"
#include "comms/space/space_key.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

using test::SpaceTest;

class SpaceSettingsTest : public SpaceTest {};

TEST_F(SpaceSettingsTest, defaults_apply_without_global_env) {
    SpaceSettings settings{};
    ASSERT_EQ(read_space_settings(nullptr, nullptr, &settings), 0);
    EXPECT_STREQ(settings.key_name, "QUARLINDE_SHARED_MEM.46");
    EXPECT_EQ(settings.min_response_time, 30);
    // The default folder is procs under the installation home.
    EXPECT_EQ(settings.pipe_folder, pipe_folder());
    EXPECT_EQ(settings.max_services, 60);
    EXPECT_EQ(settings.max_consoles, 40);
    EXPECT_EQ(get_min_response_time(), 30);
}

TEST_F(SpaceSettingsTest, items_of_global_env_override_the_defaults) {
    // As the checks below show, item 600 is the key name, 602 the minimum response time, 603 the
    // pipe folder, 604 the services and 605 the consoles.
    write_global({{600, "OWNKEY"},
                  {602, "45"},
                  {603, install_.path("pipes") + "//"},
                  {604, "10"},
                  {605, "5"}});
    SpaceSettings settings{};
    ASSERT_EQ(read_space_settings(nullptr, nullptr, &settings), 0);
    // A 6 is added to the configured name. The program runs as kind 6 here.
    EXPECT_STREQ(settings.key_name, "OWNKEY6");
    EXPECT_EQ(settings.min_response_time, 45);
    // The two slashes at the end of item 603 are dropped, so that file names can be joined to the
    // folder with one.
    EXPECT_EQ(settings.pipe_folder, install_.path("pipes"));
    EXPECT_EQ(settings.max_services, 10);
    EXPECT_EQ(settings.max_consoles, 5);
    // The getter takes no settings and still has to agree with item 602: 45 here, and 30 in the
    // test above, where the item is missing.
    EXPECT_EQ(get_min_response_time(), 45);
}

TEST_F(SpaceSettingsTest, an_explicit_key_name_wins_and_an_empty_one_clears_it) {
    write_global({{600, "ITEMKEY"}});
    set_memory_key("EXPLICIT");
    EXPECT_STREQ(get_memory_key(), "EXPLICIT");
    SpaceSettings settings{};
    ASSERT_EQ(read_space_settings(nullptr, nullptr, &settings), 0);
    // The explicit name goes before item 600 and gets its 6 in the same way.
    EXPECT_STREQ(settings.key_name, "EXPLICIT6");

    set_memory_key("");
    // An empty name is stored as none at all: the getter gives null, and item 600 counts again.
    EXPECT_EQ(get_memory_key(), nullptr);
    ASSERT_EQ(read_space_settings(nullptr, nullptr, &settings), 0);
    EXPECT_STREQ(settings.key_name, "ITEMKEY6");
}

TEST_F(SpaceSettingsTest, a_long_key_name_is_cut_to_30_characters_before_the_6) {
    // The name has 40 characters. The first 30 stay, which is "0123456789" three times, and the 6
    // makes 31.
    set_memory_key("0123456789012345678901234567890123456789");
    SpaceSettings settings{};
    ASSERT_EQ(read_space_settings(nullptr, nullptr, &settings), 0);
    EXPECT_STREQ(settings.key_name, "0123456789012345678901234567896");
    attach();
    // The key file carries the cut name too, so two names that differ only after the 30th
    // character lead to one space.
    EXPECT_TRUE(install_.exists("home/procs/0123456789012345678901234567896.key"));
}

TEST_F(SpaceSettingsTest, sizes_outside_their_bounds_read_as_the_defaults) {
    // Services may be 1 to 32767 and consoles 0 to 16383, both ends included. A value outside is
    // not moved to the nearest bound but replaced by the default, so 32768 services read as 60.
    struct Case {
        const char* services;
        const char* consoles;
        int32_t s;
        int32_t k;
    } cases[] = {{"0", "-1", 60, 40},
                 {"32768", "16384", 60, 40},
                 {"32767", "16383", 32767, 16383},
                 {"1", "0", 1, 0},
                 {"-5", "100000", 60, 40}};
    for (const Case& c : cases) {
        // Each round writes over the two items of the round before, and the settings are read
        // afresh.
        write_global({{604, c.services}, {605, c.consoles}});
        SpaceSettings settings{};
        ASSERT_EQ(read_space_settings(nullptr, nullptr, &settings), 0);
        EXPECT_EQ(settings.max_services, c.s) << "item 604 " << c.services;
        EXPECT_EQ(settings.max_consoles, c.k) << "item 605 " << c.consoles;
    }
}

TEST_F(SpaceSettingsTest, a_key_name_that_could_leave_the_pipe_folder_makes_nothing) {
    for (const char* name : {"../up", "a/b", ".hidden"}) {
        set_memory_key(name);
        // 22 is EINVAL on Linux.
        EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), 22) << name;
        deinit_shared_resources();
        EXPECT_EQ(shared_space_base(), nullptr);
    }
    // Not even the pipe folder is there, so the name was refused before anything was made.
    EXPECT_FALSE(install_.exists("home/procs"));
    EXPECT_FALSE(install_.exists("home/up.key"));
}

TEST_F(SpaceSettingsTest, the_key_is_fnv1a_of_the_key_files_device_and_inode_and_never_0) {
    // These values pin the width and byte order of what is hashed. If either changed, a program
    // would look for an existing space under another key.
    EXPECT_EQ(static_cast<uint32_t>(key_from_file_identity(0x803, 123456789)), 0x0d02a44eu);
    EXPECT_EQ(static_cast<uint32_t>(key_from_file_identity(0, 0)), 0x69691905u);
    attach();
    struct stat st;
    // lstat describes the entry itself, so a link in this place would fail the check for a regular
    // file.
    ASSERT_EQ(::lstat((pipe_folder() + "/QUARLINDE_SHARED_MEM.46.key").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(shared_space_key(), key_of());
    // 0 is IPC_PRIVATE: each process that used it would get a segment of its own, and nothing
    // would be shared.
    EXPECT_NE(shared_space_key(), 0);
}

TEST_F(SpaceSettingsTest, one_home_and_name_give_one_space_and_another_home_or_name_another) {
    attach();
    int mine = segment_of(shared_space_key());
    ASSERT_GE(mine, 0);
    // Same home and name: the same segment, now attached twice.
    EXPECT_EQ(in_child([&] {
                  // The exit code tells the steps apart: 1 for a failed attach, 2 for the wrong
                  // space or count. Segment ids are the same in every process, so the parent's id
                  // can be compared in the child.
                  if (init_shared_resources(nullptr, nullptr, 1) != 0) return 1;
                  return ::shmget(shared_space_key(), 0, 0) == mine &&
                                 num_connected_to_shared_resources() == 2
                             ? 0
                             : 2;
              }),
              0);
    // Each case changes one half of the identity: another home with the default name, then the
    // same home with another name.
    struct Case {
        const char* home;
        const char* key_name;
    } cases[] = {{"home2", ""}, {nullptr, "OTHER"}};
    for (const Case& c : cases) {
        EXPECT_EQ(in_child([&] {
                      // The environment changes in the forked child only, so the test and the next
                      // case keep the first home.
                      if (c.home != nullptr) {
                          ::mkdir(install_.path(c.home).c_str(), 0700);
                          ::setenv("QUARLINDEHOME", install_.path(c.home).c_str(), 1);
                      }
                      set_memory_key(c.key_name);
                      if (init_shared_resources(nullptr, nullptr, 1) != 0) return 1;
                      // key_of() goes by the test's own installation, so it still gives the first
                      // space's key here.
                      bool other = shared_space_key() != key_of() &&
                                   ::shmget(shared_space_key(), 0, 0) != mine;
                      deinit_shared_resources();  // the last one: removed again
                      return other ? 0 : 2;
                  }),
                  0)
            << (c.home ? c.home : c.key_name);
    }
    // The references of the children have gone with them; only the test's own attachment is left.
    EXPECT_EQ(num_connected_to_shared_resources(), 1);
}

TEST_F(SpaceSettingsTest, a_key_file_that_is_not_a_regular_file_of_this_user_is_refused) {
    // The folder is made by hand, because the false key file has to be in place before the first
    // attach.
    ASSERT_EQ(::mkdir(pipe_folder().c_str(), 0700), 0);
    std::string key_file = pipe_folder() + "/QUARLINDE_SHARED_MEM.46.key";
    ASSERT_EQ(::symlink(install_.path("elsewhere").c_str(), key_file.c_str()), 0);
    // The link is refused as a link, although its target does not exist. ELOOP is what an open
    // that follows no links gives for one.
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), ELOOP);
    deinit_shared_resources();
    ASSERT_EQ(::unlink(key_file.c_str()), 0);
    // A plain one-way open of a FIFO waits for its other end, so an answer here also shows that
    // the attach does not hang on one.
    ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0);
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EINVAL);
    deinit_shared_resources();
    ASSERT_EQ(::unlink(key_file.c_str()), 0);
    if (::geteuid() != 0) return;  // a file of another user needs root to make
    int fd = ::open(key_file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    // Root could open this file whatever its mode, so EACCES comes from a check of the owner.
    EXPECT_EQ(init_shared_resources(nullptr, nullptr, 1), EACCES);
    deinit_shared_resources();
    EXPECT_EQ(shared_space_base(), nullptr);
}

}  // namespace
}  // namespace qx
