// The server's state after open and its settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log/protocol_log.h"
#include "comms/protocol/protocol_names.h"
#include "server/core/server_settings.h"
#include "server/core/service_report.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {
namespace {

using ServerSettings = DataServerTest;

// The item is text in seconds and the slice is in milliseconds: "0.25" gives 250. "0.001" would be
// 1 and is raised to 5, "20" would be 20000 and is cut to 10000. Text that is no number ends at
// the lower bound, while a missing item gives the default of 100.
TEST_F(ServerSettings, TheTimeSliceComesFromItem306WithinItsBounds) {
    const struct {
        const char* item;  // null: missing
        uint32_t slice;
    } cases[] = {{"0.001", 5}, {"20", 10000}, {nullptr, 100}, {"0.25", 250}, {"garbage", 5}};
    for (const auto& c : cases) {
        if (c.item != nullptr) {
            put(kItemTimeSlice, c.item);
        } else {
            remove(kItemTimeSlice.id);
        }
        // The item takes effect at open, so each case needs its own open and close.
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(server_global.time_slice, c.slice) << (c.item ? c.item : "missing");
        Close_Server();
    }
}

TEST_F(ServerSettings, OpenSetsTheRecordAndTheBrand) {
    put(kItemTableLockSwitch, 3);
    put(kItemServerBrand, "Elsewise");
    ASSERT_EQ(open(), 0);
    const ServerGlobal& g = server_global;
    // Compared by its fixed size, without counting on a terminator.
    EXPECT_EQ(std::string(g.instance_tag, kInstanceTagSize), "Vorn");
    EXPECT_STREQ(g.server_name, "testsrv");
    EXPECT_STREQ(g.login_banner, "");
    EXPECT_EQ(g.table_lock_switch, 3);
    EXPECT_NE(g.flags & kServerRowLocking, 0);
    EXPECT_EQ(g.process_serial, 0u);
    // Both list pointers refer to members of the same record, so a plain copy of the record would
    // still point into the original.
    EXPECT_EQ(g.input_list, &g.list_a);
    EXPECT_EQ(g.working_list, &g.list_b);
    EXPECT_EQ(g.checkpoint_request, 767u);
    EXPECT_STREQ(my_brand(), "Elsewise");
    Close_Server();
    // Without the item the brand falls back to a built-in name, which shows after the next open.
    remove(kItemServerBrand.id);
    ASSERT_EQ(open(), 0);
    EXPECT_STREQ(my_brand(), "Quarlinde");
}

TEST_F(ServerSettings, SetTimeSliceChecksItsRangeAndWritesSeconds) {
    ASSERT_EQ(open(), 0);
    const struct {
        uint32_t ms;
        ResultCode code;
        uint32_t slice;
        // Seconds with five decimals, padded with a blank to eight characters: 250 becomes "
        // 0.25000".
        const char* item;
    } cases[] = {{4, kBadExecutionTime, 100, ""},
                 {10001, kBadExecutionTime, 100, ""},
                 {5, kOk, 5, " 0.00500"},
                 {10000, kOk, 10000, "10.00000"},
                 {250, kOk, 250, " 0.25000"}};
    // Removed after open, so the slice stays 100 and an empty text proves that a refused value
    // wrote nothing. The two refused cases must therefore stay ahead of the accepted ones.
    remove(kItemTimeSlice.id);
    for (const auto& c : cases) {
        EXPECT_EQ(set_time_slice(c.ms), c.code) << c.ms;
        EXPECT_EQ(server_global.time_slice, c.slice) << c.ms;
        EXPECT_EQ(text(kItemTimeSlice), c.item) << c.ms;
    }
}

TEST_F(ServerSettings, RowLockingAndTheServerEnvironment) {
    put(kItemTimeSlice, "1.5");
    put(kItemTableLockSwitch, 1);
    uint32_t slice = 0;
    int32_t lock = 0;
    // Reads the items before the server is opened; 1.5 seconds come back as 1500 milliseconds.
    get_server_env(&slice, &lock);
    EXPECT_EQ(slice, 1500u);
    EXPECT_EQ(lock, 1);
    ASSERT_EQ(open(), 0);
    set_row_locking(0);
    EXPECT_EQ(server_global.flags & kServerRowLocking, 0);
    set_row_locking(1);
    EXPECT_NE(server_global.flags & kServerRowLocking, 0);
}

TEST_F(ServerSettings, SetServerNameTakesUpTo49CharactersAndUndoesARefusedPublication) {
    ASSERT_EQ(open(), 0);
    const std::string fifty(50, 'n');
    const std::string forty_nine(49, 'n');  // longer than a publication may be
    // Cleared so that the renamed flag checked at the end can come only from the calls below.
    server_global.service_flags = 0;

    EXPECT_EQ(set_server_name(fifty.c_str(), 50), make_result(kParameterTooLong));
    EXPECT_EQ(text(kItemServerName), "testsrv");

    const Result32 refused = set_server_name(forty_nine.c_str(), 49);
    EXPECT_NE(refused, make_result(kParameterTooLong)) << "49 characters pass the length check";
    EXPECT_NE(refused, 0) << "the publication refuses more than " << kPublishedNameMax;
    EXPECT_EQ(text(kItemServerName), "testsrv") << "item 302 is back";
    EXPECT_STREQ(get_server_name(), "testsrv");
    EXPECT_EQ(server_global.service_flags, 0u);

    // With the item gone, a write by the next call would show; the text has to stay empty.
    remove(kItemServerName.id);
    EXPECT_EQ(set_server_name("testsrv", 7), 0) << "the same name";
    EXPECT_EQ(text(kItemServerName), "") << "the same name writes nothing";
    put(kItemServerName, "testsrv");

    // Eight characters are passed with a length of 7, so the "!" must not reach the name.
    EXPECT_EQ(set_server_name("renamed!", 7), 0) << "the counted length";
    EXPECT_STREQ(get_server_name(), "renamed");
    EXPECT_EQ(text(kItemServerName), "renamed");
    EXPECT_EQ(server_global.service_flags, kServerFlagRenamed);
}

TEST_F(ServerSettings, ServiceFlagsOfTheManagerExcludeEachOtherAndTheOthersAddUp) {
    // 0x040 and 0x080 replace each other, while the other bits are added: 0x080 with 0x040 raised
    // gives 0x040, but 0x082 with 0x004 raised gives 0x086.
    const struct {
        uint32_t word;
        uint32_t raised;
        uint32_t result;
    } cases[] = {{0, 0x040, 0x040},          {0x080, 0x040, 0x040},
                 {0x040, 0x080, 0x080},      {0x004, 0x100, 0x104},
                 {0x040, 0x022, 0x062}, {0x080 | 0x002, 0x004, 0x086}};
    for (const auto& c : cases) {
        server_global.service_flags = c.word;
        set_server_flags(c.raised);
        EXPECT_EQ(server_global.service_flags, c.result) << std::hex << c.word << " " << c.raised;
    }
    server_global.checkpoint_request = 0x1FF;
    set_server_flags(0x028);
    EXPECT_EQ(server_global.checkpoint_request, 0x1FFu) << "shut-down due keeps the request";
    // 0x020 is still in the service flags from the call before, yet the request is set to 767: the
    // bits raised by this call decide, not those collected so far.
    set_server_flags(0x008);
    EXPECT_EQ(server_global.checkpoint_request, 767u);
    // This test works on the global record without opening a server, so it puts the initial values
    // back for the tests that follow.
    server_global = ServerGlobal{};
}

TEST_F(ServerSettings, ProtocolLogLevelsFromTheirWords) {
    // Words match whole and in either case: "ERROR" is taken, "err" and "debugs" are not. "none"
    // is a level for the log but is refused for the display.
    const struct {
        const char* word;
        int log;      // -1: refused
        int display;  // -1: refused
    } cases[] = {{"none", 0, -1},   {"ERROR", 1, 1}, {"Warning", 2, 2}, {"trace", 3, 3},
                 {"debug", 4, 4},   {"", -1, -1},    {"debugs", -1, -1}, {"err", -1, -1}};
    for (const auto& c : cases) {
        const auto length = static_cast<uint32_t>(std::strlen(c.word));
        // No accepted word stands for 9, so finding it afterwards proves that a refused word left
        // the item alone.
        put(kItemProtocolLogLevel, 9);
        put(kItemProtocolDisplayLevel, 9);
        EXPECT_EQ(set_prot_log_level(c.word, length), c.log < 0 ? kBadParameterValue : kOk) << c.word;
        EXPECT_EQ(set_prot_display_level(c.word, length), c.display < 0 ? kBadParameterValue : kOk)
            << c.word;
        EXPECT_EQ(setting_value(kItemProtocolLogLevel, -1), c.log < 0 ? 9 : c.log) << c.word;
        EXPECT_EQ(setting_value(kItemProtocolDisplayLevel, -1), c.display < 0 ? 9 : c.display)
            << c.word;
        if (c.log >= 0) {
            EXPECT_EQ(static_cast<int>(get_logging_level()), c.log) << c.word;
        }
    }
    // The levels belong to the process and would otherwise stay at those of the last accepted
    // word.
    set_logging_level(kLogWarning);
    set_display_level(kLogWarning);
}

}  // namespace
}  // namespace qx::test
