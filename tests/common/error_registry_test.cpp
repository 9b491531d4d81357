/*
 * Checks how error records are registered, looked up, changed and forgotten. Registering a code
 * gives an id, and the lookups take that id until newer registrations push the record out. Two
 * limits work together: a table of the 128 newest ids and a ring of bytes in which longer records
 * displace older ones sooner. Codes that are no valid id, and calls made without a registry, pass
 * through unchanged. The fixture starts the registry before each test and captures the service
 * flags that registrations raise.
 */
#include "common/log/error_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/memory/server_memory.h"
#include "common/hooks/service_flags.h"
#include "common/memory/small_objects.h"
#include "tests/common/log_fixture.h"
#include "tests/common/memory_test_support.h"

namespace qx {
namespace {

class ErrorRegistry : public test::LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        ASSERT_EQ(err_init(), 0);
    }

    // The strings are copies that end with this call, so the registry has to keep the texts itself
    // for the later reads to work.
    static int32_t described(int16_t primary, int16_t system, std::string path = "",
                             std::string name = "") {
        ErrorDescription d;
        d.system = system;
        d.operation = kOpWrite;
        d.device = 3;
        d.offset = 8192;
        d.bytes = 512;
        d.device_path = path.c_str();
        d.file_name = name.c_str();
        return reg_described_error(primary, 0, d);
    }

    // Passing null asks just whether the record is still there.
    static bool known(int32_t id) { return get_error_details(id, nullptr) == 1; }
};

TEST_F(ErrorRegistry, ids_run_through_2001_values_and_each_raises_flag_4) {
    EXPECT_EQ(err_init(), 0);  // a second start keeps the registry
    EXPECT_EQ(reg_primary_error(-1), kFirstErrorId);
    // With the first registration this makes 2001, which uses up the ids from kFirstErrorId to
    // kLastErrorId; the next one starts over. Together with that one, 2002 flags are raised.
    for (int i = 1; i < 2001; ++i) reg_primary_error(-1);
    EXPECT_EQ(get_previous_error(0), kLastErrorId);
    EXPECT_EQ(reg_primary_error(-1), kFirstErrorId);
    ASSERT_EQ(test::Captured::flags.size(), 2002u);
    for (uint32_t flags : test::Captured::flags) EXPECT_EQ(flags, kServiceFlagErrorRegistered);
}

TEST_F(ErrorRegistry, without_registry_codes_pass_through_unregistered) {
    err_exit();
    err_exit();  // stopping twice, or a registry never started, is fine
    EXPECT_EQ(reg_primary_error(-5), -5);
    // The second half of the result, 2, is lost here, since there is no record to keep it in.
    EXPECT_EQ(reg_sql_error(make_result(kNoBackupRunning, 2)), kNoBackupRunning);
    EXPECT_EQ(result_to_code(make_result(kNoBackupRunning, 2)), kNoBackupRunning);
    EXPECT_EQ(qualify_error(-5, -7), -5);
    // A lookup without a record hands back its argument as the primary code and 0 as the
    // secondary.
    EXPECT_EQ(primary_error(kFirstErrorId), kFirstErrorId);
    EXPECT_EQ(secondary_error(kFirstErrorId), 0);
    EXPECT_EQ(get_previous_error(0), 0);
    EXPECT_TRUE(test::Captured::flags.empty());
}

TEST_F(ErrorRegistry, err_init_without_memory_gives_52947) {
    // Stops the running registry first, because a second err_init would simply keep it.
    err_exit();
    test::FakeSettings::install({{kItemGrowBlockSize, 20000}, {kItemMaximumBlocks, 2}});
    ASSERT_EQ(create_server_heap(0x10000), kOk);
    // Take every free chunk, then the one grow block the budget allows, then again.
    for (int round = 0; round < 2; ++round) {
        for (;;) {
            int32_t count;
            int64_t smallest, largest;
            sqlmem_info(&count, &smallest, &largest);
            if (largest == 0) break;
            sql_malloc(static_cast<size_t>(largest) - 8);
        }
        // No free chunk is left for these 15000 bytes, so the heap has to grow. The second round
        // then uses up the rest of the new block, and the limit of two blocks prevents another.
        if (round == 0) sql_malloc(15000);
    }
    EXPECT_EQ(err_init(), make_result(kTransNoMemory));
    EXPECT_EQ(reg_primary_error(-5), -5);  // still no registry
    deinit_memory();
    destroy_server_heap();
    test::clear_memory_registrations();
}

TEST_F(ErrorRegistry, an_id_is_forgotten_after_128_further_registrations) {
    int32_t id = described(-10108, 5);
    // After 127 more registrations the record is the oldest of the 128 kept, and one more drops
    // it. The primary and system lookups then return the id itself.
    for (int i = 0; i < 127; ++i) reg_primary_error(-1);
    EXPECT_EQ(primary_error(id), -10108);
    reg_primary_error(-1);
    EXPECT_EQ(primary_error(id), id);
    EXPECT_EQ(system_error(id), id);
    EXPECT_EQ(secondary_error(id), 0);
    EXPECT_EQ(get_error_details(id, nullptr), 0);
    EXPECT_EQ(get_error_description(id, nullptr), 0);
}

TEST_F(ErrorRegistry, ring_holds_22_described_records_with_empty_texts) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 22; ++i) ids.push_back(described(static_cast<int16_t>(-100 - i), 0));
    // The argument counts back from the newest record, which is 0.
    EXPECT_EQ(get_previous_error(21), ids[0]);
    ids.push_back(described(-200, 0));  // reuses the bytes of the first
    EXPECT_FALSE(known(ids[0]));
    EXPECT_EQ(primary_error(ids[1]), -101);
    EXPECT_EQ(get_previous_error(0), ids[22]);
    // The newest 22 records remain, so the oldest is now the second one; going back further gives
    // 0.
    EXPECT_EQ(get_previous_error(21), ids[1]);
    EXPECT_EQ(get_previous_error(22), 0);
}

TEST_F(ErrorRegistry, record_that_does_not_fit_before_the_end_goes_to_offset_0) {
    // Longest texts (cut to 1023 and 63 bytes): 1264-byte records, three fit.
    std::string path(1500, 'p');
    std::string name(100, 'n');
    int32_t first = described(-1, 0, path, name);
    int32_t second = described(-2, 0, path, name);
    int32_t third = described(-3, 0, path, name);
    // Three records take 3 * 1264 = 3792 bytes. The fourth does not fit behind them, starts at
    // offset 0 and takes the place of the first.
    int32_t fourth = described(-4, 0, path, name);
    EXPECT_FALSE(known(first));
    EXPECT_TRUE(known(second));
    EXPECT_TRUE(known(third));
    ErrorDescription d;
    ASSERT_EQ(get_error_description(fourth, &d), 1);
    EXPECT_EQ(std::string(d.device_path), path.substr(0, 1023));
    EXPECT_EQ(std::string(d.file_name), name.substr(0, 63));
    // The next records take the second record's block; its rest stays a free block
    // (1080 bytes) that holds five more 184-byte records before the third is reached.
    for (int i = 0; i < 6; ++i) described(-5, 0);
    EXPECT_FALSE(known(second));
    EXPECT_TRUE(known(third));
    // Five records of 184 bytes used 920 of the 1080 free ones. The remaining 160 are too few for
    // this one, so it runs into the third record.
    described(-6, 0);
    EXPECT_FALSE(known(third));
    EXPECT_TRUE(known(fourth));
}

TEST_F(ErrorRegistry, ring_holds_170_plain_records) {
    // Plain records outlive the id table, so the ring is seen through re-registration
    // of the most recent record: ids stay valid while their bytes are untouched.
    int32_t first = reg_primary_error(-1);
    for (int i = 1; i < 170; ++i) reg_primary_error(-1);
    int32_t last = get_previous_error(0);
    // Ids are handed out in sequence, so 127 steps back is the id 127 lower, the oldest one in the
    // table.
    EXPECT_EQ(get_previous_error(127), last - 127);
    // The 171st record goes back to offset 0 and takes the first record's bytes:
    // the 128 newest registrations are then all still valid.
    reg_primary_error(-2);
    EXPECT_FALSE(known(first));
    // The newest id is now last + 1, so 127 steps back from it is last - 126.
    EXPECT_EQ(get_previous_error(127), last - 126);
}

struct FoldCase {
    const char* what;
    uint32_t result;
    int32_t code;
};

TEST_F(ErrorRegistry, result_to_code_of_plain_results) {
    // A result with an empty high half folds to its low half read as a signed 16-bit number: 52643
    // - 65536 = -12893, while 13 stays 13.
    const FoldCase cases[] = {
        {"end of data", 52643, -12893},
        {"success", 0, 0},
        {"errno", 13, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(result_to_code(static_cast<int32_t>(c.result)), c.code) << c.what;
    }
    EXPECT_EQ(get_previous_error(0), 0);  // nothing registered
}

TEST_F(ErrorRegistry, result_to_code_registers_and_qualifies) {
    // The 2 sits in the high half and needs a place next to the code, so this result is registered
    // with 2 as its secondary code.
    int32_t id = result_to_code(make_result(kNoBackupRunning, 2));
    EXPECT_EQ(id, kFirstErrorId);
    EXPECT_EQ(primary_error(id), kNoBackupRunning);
    EXPECT_EQ(secondary_error(id), 2);

    // Ids fit into 16 bits, so a registered error can itself travel as one half of a result.
    const auto id16 = static_cast<ResultCode>(id);
    // The low half is a known id, so its record gets 5 as the secondary code instead of a new
    // record being made.
    EXPECT_EQ(result_to_code(make_result(id16, 5)), id);
    EXPECT_EQ(secondary_error(id), 5);

    // The id in the high half: the low half becomes the primary, the old one second.
    EXPECT_EQ(result_to_code(make_result(kVmFileIoError, id16)), id);
    EXPECT_EQ(primary_error(id), kVmFileIoError);
    EXPECT_EQ(secondary_error(id), kNoBackupRunning);
    EXPECT_EQ(get_previous_error(1), 0);  // only the one record
}

TEST_F(ErrorRegistry, registering_functions) {
    int32_t id = reg_primary_error(-77);
    // A valid id is not wrapped in a second record.
    EXPECT_EQ(reg_primary_error(id), id);
    EXPECT_EQ(reg_sql_error(52643), -12893);
    EXPECT_EQ(reg_prev_error(id), id);
    EXPECT_EQ(get_previous_error(1), 0);  // none of these registered anew

    int32_t db = reg_db_error(-10108, 0x01020304);
    ErrorDescription d;
    ASSERT_EQ(get_error_description(db, &d), 1);
    EXPECT_EQ(primary_error(db), -10108);
    // The second argument is kept in the descriptor at bytes 36 to 39, lowest byte first; its four
    // different bytes would show a wrong order.
    EXPECT_EQ(
        d.descriptor[36] | d.descriptor[37] << 8 | d.descriptor[38] << 16 | d.descriptor[39] << 24,
        0x01020304);
    EXPECT_EQ(d.operation, 0);
    EXPECT_EQ(d.device, 0);
    EXPECT_EQ(std::string(d.device_path), "");

    // An unregistered code registers the most recent record again under a new id.
    int32_t again = reg_prev_error(-5);
    EXPECT_EQ(again, db + 1);
    EXPECT_EQ(primary_error(again), -10108);
    EXPECT_FALSE(known(db));
}

TEST_F(ErrorRegistry, qualifying_registers_plain_codes_first) {
    // -100 is registered first and then pushed into the secondary place by -200.
    int32_t id = qualify_error(-100, -200);
    EXPECT_EQ(primary_error(id), -200);
    EXPECT_EQ(secondary_error(id), -100);
    EXPECT_EQ(qualify_error(id, 0), id);
    // Nothing to add, so the plain code is not registered either; the next id below confirms it.
    EXPECT_EQ(qualify_error(-300, 0), -300);

    int32_t second = set_secondary_error(-100, 5);
    EXPECT_EQ(second, id + 1);
    EXPECT_EQ(primary_error(second), -100);
    EXPECT_EQ(secondary_error(second), 5);

    set_system_error(second, 13);  // plain records have no system code
    // Without a system code the lookup answers with the id.
    EXPECT_EQ(system_error(second), second);
    int32_t third = described(-1, 2);
    set_system_error(third, 13);
    EXPECT_EQ(system_error(third), 13);
}

TEST_F(ErrorRegistry, qualify_device_error_takes_the_code_once) {
    int32_t id = described(5, 5);
    EXPECT_EQ(qualify_device_error(id, 0), id);
    EXPECT_EQ(primary_error(id), 5);
    // The new code becomes the primary one and the old primary 5 moves to the secondary place. The
    // system code stays.
    EXPECT_EQ(qualify_device_error(id, -10108), id);
    EXPECT_EQ(primary_error(id), -10108);
    EXPECT_EQ(secondary_error(id), 5);
    EXPECT_EQ(system_error(id), 5);
    qualify_device_error(id, -999);  // already qualified: unchanged
    EXPECT_EQ(primary_error(id), -10108);
    EXPECT_EQ(secondary_error(id), 5);

    int32_t plain = reg_primary_error(5);  // not described: unchanged
    qualify_device_error(plain, -10108);
    EXPECT_EQ(primary_error(plain), 5);
}

TEST_F(ErrorRegistry, details_and_description_copy_the_record) {
    ErrorDescription in;
    in.system = 28;
    in.operation = kOpGrow;
    in.device = 7;
    in.offset = -1;
    in.bytes = 1 << 30;
    in.device_path = "/data/";
    in.file_name = "t1.dat";
    uint8_t descriptor[kErrorDescriptorSize];
    // Each byte gets its own index as value, so a shifted or shortened copy would be noticed.
    for (int i = 0; i < kErrorDescriptorSize; ++i) descriptor[i] = static_cast<uint8_t>(i);
    in.descriptor = descriptor;
    int32_t id = reg_described_error(-10108, 3, in);

    ErrorDetails details;
    ASSERT_EQ(get_error_details(id, &details), 1);
    EXPECT_EQ(details.primary, -10108);
    EXPECT_EQ(details.secondary, 3);
    EXPECT_EQ(details.time.date.year, 2002);  // the fixture's clock
    EXPECT_EQ(details.time.date.day, 25);
    EXPECT_EQ(details.time.time.second, 12);
    ErrorDescription out;
    ASSERT_EQ(get_error_description(id, &out), 1);
    EXPECT_EQ(out.system, 28);
    EXPECT_EQ(out.operation, kOpGrow);
    EXPECT_EQ(out.device, 7);
    EXPECT_EQ(out.offset, -1);
    EXPECT_EQ(out.bytes, 1 << 30);
    EXPECT_STREQ(out.device_path, "/data/");
    EXPECT_STREQ(out.file_name, "t1.dat");
    EXPECT_EQ(std::memcmp(out.descriptor, descriptor, kErrorDescriptorSize), 0);

    EXPECT_EQ(get_error_details(0, nullptr), 0);
    // A plain record exists but has no description, so it is refused here although
    // get_error_details would find it.
    EXPECT_EQ(get_error_description(reg_primary_error(-1), nullptr), 0);
}

}  // namespace
}  // namespace qx
