// Service records: publishing, lookups, renaming, removal, sweeps and id checks.
#include "comms/services/services.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/consoles/console_channels.h"
#include "comms/space/process_identity.h"
#include "comms/space/resource_lock.h"
#include "comms/space/space_layout.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::Peer;
using test::ShmTest;

// Tests on a small service table. An id holds the slot in its high half, counted from 1, and the
// table number in its low half, so slot 2 of table 0 is 131072.
class ServiceTest : public ShmTest {
  protected:
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        // The tests rely on these sizes: four service slots, so that a few publishes fill the
        // table, and the 4 and 2 used again in the ring offsets of the removal test.
        return {{604, "4"}, {605, "2"}};
    }
    uint8_t* record(int32_t slot) const {
        // Records are 396 bytes each and slots start at 1, so slot 2 begins 396 bytes into the
        // table.
        return base() + space::kServiceRecords + static_cast<size_t>(slot - 1) * 396;
    }
    // A service published by a peer that is then killed.
    int32_t dead_service(const char* name, const char* brand = "Quarlinde", int32_t type = 7) {
        // The peer sends its new id and then blocks in peer_hear, so it is killed while its record
        // is still in place. Nothing removes that record on the way out, which is what the sweeps
        // need.
        Peer& peer = start_peer([&](const Peer& self) {
            self.peer_tell(add_service(0, name, brand, type, nullptr));
            self.peer_hear();
            return 0;
        });
        int32_t id = peer.hear();
        EXPECT_NE(id, 0);
        kill_peer(peer);
        return id;
    }
    int32_t publish(const char* name, const char* brand = "Quarlinde", int32_t type = 7) {
        ServiceError error{};
        int32_t id = add_service(0, name, brand, type, &error);
        EXPECT_NE(id, 0) << name << ": " << error.text;
        return id;
    }
};

TEST_F(ServiceTest, the_first_service_is_65536_with_its_fields_at_their_offsets) {
    ServiceError error{};
    int32_t id = add_service(0, "alpha", "NBP002Quarlinde", 4, &error);
    ASSERT_EQ(id, 65536);
    const uint8_t* r = record(1);
    EXPECT_EQ(load_le32(r + 0), 1u);
    EXPECT_EQ(load_le32(r + 4), static_cast<uint32_t>(::getpid()));
    // The fields are read as unsigned, so the stored -1 has to be cast back before it is compared.
    EXPECT_EQ(static_cast<int32_t>(load_le32(r + 8)), -1);
    EXPECT_EQ(static_cast<int32_t>(load_le32(r + 12)), -1);
    EXPECT_EQ(r[16], 4);
    EXPECT_EQ(load_le16(r + 18), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 280), "alpha");
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 312), "NBP002Quarlinde");
    // Name and brand take 32 bytes each, at 280 and 312, so the rest of the record runs from 344
    // to 395 and must start out as zeros.
    for (int i = 344; i < 396; ++i) EXPECT_EQ(r[i], 0) << i;

    error = ServiceError{};
    // Name, brand and type together must be unique, with case ignored. A duplicate gives 0 with no
    // code and no text, so a caller tells it from a real failure by the empty error.
    EXPECT_EQ(add_service(0, "ALPHA", "nbp002quarlinde", 4, &error), 0) << "taken, in any case";
    EXPECT_EQ(error.code, 0);
    EXPECT_STREQ(error.text, "");
    EXPECT_EQ(add_service(0, "alpha", "NBP002Quarlinde", 7, &error), 131072) << "another type";
    EXPECT_EQ(get_service_id(0, "Alpha", "NBP002QUARLINDE", 7, &error), 131072);
    EXPECT_EQ(get_service_id(0, "alpha", "other", 7, &error), 0);
    EXPECT_EQ(error.code, kServiceFailureText);
    // The message prints the brand after the word type, not the numeric type 7.
    EXPECT_STREQ(error.text, "Service: 'alpha' type: 'other' does not exist");
}

TEST_F(ServiceTest, names_and_brands_over_31_characters_are_refused_and_never_cut) {
    std::string long_name(32, 'n');
    std::string fits(31, 'n');
    ServiceError error{};
    EXPECT_EQ(add_service(0, long_name.c_str(), "b", 7, &error), 0);
    EXPECT_EQ(error.code, kPublishedNameTooLong);
    EXPECT_STREQ(error.text, "The published name is too long");
    // Cleared so that the next check cannot pass on the code left by the one before.
    error = ServiceError{};
    EXPECT_EQ(add_service(0, "n", long_name.c_str(), 7, &error), 0);
    EXPECT_EQ(error.code, kPublishedNameTooLong);
    // 31 characters are the longest that fit, since the 32-byte field also holds the terminator.
    int32_t id = publish(fits.c_str());
    EXPECT_EQ(get_service_id(0, fits.c_str(), "Quarlinde", 7, &error), id);
    // The sought name is compared in full. Were it cut to 31 characters first, this longer one
    // would match the record.
    EXPECT_EQ(get_service_id(0, (fits + "x").c_str(), "Quarlinde", 7, &error), 0)
        << "a longer name is no neighbour of the record";
    // A null brand, kNoServiceType and pid 0 leave those fields as they are. The long name makes
    // the whole call fail, and the old name stays.
    EXPECT_EQ(set_service_info(id, long_name.c_str(), nullptr, kNoServiceType, 0, -1), 0);
    ServiceName name;
    ASSERT_EQ(get_service_info(id, &name, nullptr, nullptr, nullptr, nullptr, &error), 1);
    EXPECT_EQ(std::string(name), fits);
}

TEST_F(ServiceTest, set_service_info_renames_unless_another_live_record_would_be_equal) {
    capture_log(1);
    int32_t first = publish("no_name");
    int32_t second = publish("beta");
    // Both records have the same brand and type 7, and case does not count, so the new name would
    // make them equal. The next call changes name and type together, and the result is checked as
    // a whole.
    EXPECT_EQ(set_service_info(first, "BETA", nullptr, kNoServiceType, 0, -1), 0);
    EXPECT_EQ(set_service_info(first, "beta", nullptr, 4, 0, -1), 1) << "another type is not equal";
    // Giving the record a pid that is not running turns it into one with a dead publisher, so the
    // next lookup deletes it.
    EXPECT_EQ(set_service_info(first, nullptr, "Drovik", kNoServiceType, 4321, 88), 1);
    ServiceName name;
    ServiceName brand;
    int32_t type = -1;
    pid_t pid = 0;
    int32_t queue = 0;
    ServiceError error{};
    EXPECT_EQ(get_service_info(first, &name, &brand, &type, &pid, &queue, &error), 0)
        << "pid 4321 is not alive";
    EXPECT_EQ(set_service_info(first, nullptr, nullptr, kNoServiceType, 0, -1), 0)
        << "the dead publisher's record was deleted";
    ASSERT_EQ(get_service_info(second, &name, &brand, &type, &pid, &queue, &error), 1);
    EXPECT_STREQ(name, "beta");
    EXPECT_EQ(type, 7);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(queue, -1);
    EXPECT_EQ(set_service_info(second, nullptr, nullptr, kNoServiceType, 0, 65537), 1);
    ASSERT_EQ(get_service_info(second, nullptr, nullptr, nullptr, nullptr, &queue, &error), 1);
    EXPECT_EQ(queue, 65537);
    // 7 << 16 is 458752, a slot beyond the four in the table. There is no error record to fill
    // here, so the reason goes to the log.
    EXPECT_EQ(set_service_info(7 << 16, "x", nullptr, kNoServiceType, 0, -1), 0);
    EXPECT_NE(captured_log().find(" ERROR: Set service info failed: invalid service ID: 458752.\n"),
              std::string::npos)
        << captured_log();
}

TEST_F(ServiceTest, a_dead_publishers_record_is_deleted_by_whoever_meets_it) {
    int32_t id = dead_service("gone");
    ServiceError error{};
    // The lookup by id finds the publisher dead, answers 0 and clears the record; a zero in its
    // first four bytes marks a free slot.
    EXPECT_EQ(get_service_pid(id, &error), 0);
    EXPECT_EQ(load_le32(record(1)), 0u) << "deleted";
    EXPECT_EQ(get_service_id(0, "gone", "Quarlinde", 7, &error), 0);

    int32_t again = dead_service("gone");
    // This time the record is met by a search for its name, which must delete it as well, so that
    // the name can be published again below.
    EXPECT_EQ(get_service_id(0, "gone", "Quarlinde", 7, &error), 0);
    EXPECT_EQ(load_le32(record(again >> 16)), 0u) << "find_service deletes it on the way";
    int32_t mine = publish("gone");
    EXPECT_EQ(get_service_pid(mine, &error), ::getpid());
}

TEST_F(ServiceTest, a_reused_pid_does_not_keep_a_dead_publishers_record) {
    // A live process whose identity entry carries another start stamp: the pid now
    // names another process than the one that published.
    Peer& stranger = start_peer([](const Peer& self) {
        self.peer_hear();
        return 0;
    });
    int32_t id = publish("reused");
    ASSERT_EQ(set_service_info(id, nullptr, nullptr, kNoServiceType, stranger.pid, -1), 1);
    uint8_t* table = base() + space::kIdentityTable;
    // Entries are 8 bytes, the pid at 0 and the start stamp at 4, so entry 255 begins at byte
    // 2040. The table is shared between processes, hence the atomic stores.
    int entry = 255;
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(table + 8 * entry)).store(stranger.pid);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(table + 8 * entry + 4)).store(12345);
    ServiceError error{};
    EXPECT_EQ(get_service_id(0, "reused", "Quarlinde", 7, &error), 0);
    EXPECT_EQ(load_le32(record(id >> 16)), 0u);
    // The planted entry is taken out again before the stranger is told to finish, so it does not
    // outlive the process it names.
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(table + 8 * entry)).store(0);
    stranger.tell(0);
}

TEST_F(ServiceTest, a_full_table_is_swept_of_dead_publishers_before_it_refuses) {
    publish("one");
    dead_service("two");
    publish("three");
    dead_service("four");
    ServiceError error{};
    // The slots hold one, two, three and four, with two and four dead. A dead record stays while a
    // free slot is left; only the full table sets off the sweep, and the new service then takes
    // the lowest free slot, 2.
    EXPECT_EQ(add_service(0, "five", "Quarlinde", 7, &error), 2 * 65536) << "swept";
    EXPECT_EQ(load_le32(record(4)), 0u) << "every dead one went";
    publish("six");
    // Six has taken slot 4, so all four publishers are alive and a sweep frees nothing. The
    // refusal is a plain 0 without a code, just as for a duplicate.
    EXPECT_EQ(add_service(0, "seven", "Quarlinde", 7, &error), 0);
    EXPECT_EQ(error.code, 0) << "a full table says nothing";
}

TEST_F(ServiceTest, ids_are_checked_by_table_low_half_high_half_and_slot) {
    int32_t id = publish("checked");
    // 65538 has low half 2, which names no table, and 327680 is slot 5 of four; both are invalid.
    // 131072 is a proper id whose slot is empty, so it gets the other wording. 65537 names table
    // 1, which is not set up in this test.
    struct Case {
        int32_t id;
        const char* text;
    } cases[] = {
        {0, "Get service info failed, invalid service id: 0"},
        {65536 + 2, "Get service info failed, invalid service id: 65538"},
        {5 * 65536, "Get service info failed, invalid service id: 327680"},
        {2 * 65536, "Failed to get service info, bad service id: 131072"},
        {65536 + 1, "Get service info failed, resource space not initialized"},
    };
    for (const Case& c : cases) {
        ServiceError error{};
        EXPECT_EQ(get_service_info(c.id, nullptr, nullptr, nullptr, nullptr, nullptr, &error), 0);
        EXPECT_EQ(error.code, kServiceFailureText) << c.id;
        EXPECT_STREQ(error.text, c.text) << c.id;
        EXPECT_EQ(get_service_info_ptr(c.id), nullptr) << c.id;
    }
    ServiceError error{};
    EXPECT_EQ(get_service_pid(2 * 65536, &error), 0);
    EXPECT_STREQ(error.text, "Get service PID failed, bad service id: 131072");
    EXPECT_EQ(get_service_info_ptr(id), record(1));
    EXPECT_EQ(get_memtype_for_id(id), 0);
    EXPECT_EQ(get_memtype_for_id(65536 + 1), 1);
    // Low halves 0 and 1 name the two tables; any other low half, such as 5, gives 2 for no table.
    EXPECT_EQ(get_memtype_for_id(65536 + 5), 2);
}

TEST_F(ServiceTest, enum_service_and_the_service_list_show_live_services) {
    int32_t ipc = publish("served", "NBP002Quarlinde", 4);
    publish("plain");
    ASSERT_EQ(set_service_info(ipc, nullptr, nullptr, kNoServiceType, 0, 65536 + 3), 1);
    dead_service("dead");
    ServiceName name;
    ServiceName brand;
    // The second argument is the slot. Served is shown because its type matches and it has been
    // given a queue id.
    EXPECT_EQ(enum_service(0, 1, &name, &brand, 4), 1);
    EXPECT_STREQ(name, "served");
    EXPECT_STREQ(brand, "NBP002Quarlinde");
    // A slot with nothing to show still returns 1, with both strings emptied, so a caller can walk
    // on to later slots. Only a slot past the table, or a table that is not there, returns 0.
    EXPECT_EQ(enum_service(0, 2, &name, &brand, 4), 1) << "another type: empty";
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(brand, "");
    EXPECT_EQ(enum_service(0, 2, &name, &brand, 7), 1) << "no queue id: empty";
    EXPECT_STREQ(name, "");
    EXPECT_EQ(enum_service(0, 5, &name, &brand, 4), 0);
    EXPECT_EQ(enum_service(1, 1, &name, &brand, 4), 0);

    uint8_t entries[72 * 4];
    std::memset(entries, 0xEE, sizeof entries);
    // The result counts the live services, here 2, even though only max entries are written. An
    // entry is 72 bytes, so the 0xEE at byte 72 shows that the second was not touched.
    EXPECT_EQ(get_service_list(entries, 1), 2) << "the dead one is deleted, not counted";
    EXPECT_STREQ(reinterpret_cast<const char*>(entries), "served");
    EXPECT_STREQ(reinterpret_cast<const char*>(entries + 32), "NBP002Quarlinde");
    EXPECT_EQ(load_le32(entries + 64), 4u);
    EXPECT_EQ(load_le32(entries + 68), 0u);
    EXPECT_EQ(entries[72], 0xEE) << "at most max entries";
    EXPECT_EQ(load_le32(record(3)), 0u);
}

TEST_F(ServiceTest, remove_service_frees_the_rings_and_logs_bad_ids) {
    capture_log(2);
    int32_t id = publish("console");
    int32_t input = 0;
    int32_t output = 0;
    ServiceError error{};
    ASSERT_EQ(publish_console(id, &input, &output, &error), 1);
    uint8_t* in_ring = base() + space::input_rings_offset(4, 2);
    uint8_t* out_ring = base() + space::output_rings_offset(4);
    // The first byte of a ring is 1 while it is taken and 0 once it is free; removing the service
    // must give back both.
    EXPECT_EQ(in_ring[0], 1);
    EXPECT_EQ(out_ring[0], 1);
    remove_service(id);
    EXPECT_EQ(in_ring[0], 0);
    EXPECT_EQ(out_ring[0], 0);
    for (int i = 0; i < 396; ++i) ASSERT_EQ(record(1)[i], 0) << i;
    // The slot is empty now, so the same id is reported as bad. Id 3 has slot 0 and low half 3 and
    // fails earlier, as invalid.
    remove_service(id);
    remove_service(3);
    std::string log = captured_log();
    EXPECT_NE(log.find("), remove_service() Failed, Bad service id: 65536\n"), std::string::npos);
    EXPECT_NE(log.find("), remove_service() Failed, Invalid service id: 3\n"), std::string::npos);
}

}  // namespace
}  // namespace qx
