// The module list and the links that create and remove modules.
#include <gtest/gtest.h>

#include <cstring>

#include "comms/generic/module_list.h"
#include "comms/generic/protocol_family.h"
#include "comms/setup/transport_set.h"
#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

using test::define_fake;
using test::fakes;

class ModuleList : public test::NetTest {};

// Joins the module names from head to tail, each followed by a space, which is why the expected
// strings end in one. The text sits in a static buffer, so the returned pointer stays valid after
// the call, but the next call overwrites it.
const char* names_in_order() {
    static char text[128];
    text[0] = '\0';
    for (ProtocolModule* m = first_protocol(); m != nullptr; m = m->next) {
        std::strcat(text, m->name);
        std::strcat(text, " ");
    }
    return text;
}

TEST_F(ModuleList, NewModulesGoToTheHeadAndSameNamesSpreadByTicks) {
    define_fake(0, "tcp", 2);
    define_fake(1, "ipc", 4);
    define_fake(2, "tcp", 2);
    test::use_fake_external({0, 1, 2});
    ASSERT_EQ(link_external_protocols(), 0);
    EXPECT_STREQ(names_in_order(), "tcp ipc tcp ");
    // The name string reads the same from either end, so this check is the one that shows fake 2,
    // linked last, at the head.
    EXPECT_EQ(find_external_protocol(), fakes[2].module);

    test::use_manual_ticks();
    // Two modules share the name "tcp", and the expected picks follow the ticks modulo 2, counted
    // from the head: 0 and 2 give fake 2, while 1 and 7 give fake 0.
    struct {
        uint32_t ticks;
        int fake;
    } cases[] = {{0, 2}, {1, 0}, {2, 2}, {7, 0}};
    for (const auto& c : cases) {
        test::set_manual_ticks(c.ticks);
        EXPECT_EQ(find_protocol("tcp"), fakes[c.fake].module) << c.ticks;
    }
    EXPECT_EQ(find_protocol("ipc"), fakes[1].module);
    EXPECT_EQ(find_protocol("TCP"), nullptr) << "names match exactly";
    unlink_external_protocols();
}

TEST_F(ModuleList, FirstInternalLinkAddsMemAndAdmAndTheLastRemovesBoth) {
    // No admin module is provided yet, so "mem" stands alone here; "adm" joins it only after
    // use_fake_admin below.
    ASSERT_EQ(link_internal_protocols(), 0);
    EXPECT_STREQ(names_in_order(), "mem ");
    unlink_internal_protocols();
    EXPECT_EQ(protocol_count(), 0);

    define_fake(3, "adm", 10);
    test::use_fake_admin(3);
    ASSERT_EQ(link_internal_protocols(), 0);
    // The second link only raises the count. A repeated set-up would list both names twice.
    ASSERT_EQ(link_internal_protocols(), 0);
    EXPECT_STREQ(names_in_order(), "adm mem ");
    unlink_internal_protocols();
    EXPECT_EQ(protocol_count(), 2) << "only the last unlink removes them";
    unlink_internal_protocols();
    EXPECT_EQ(protocol_count(), 0);
    EXPECT_EQ(fakes[3].module, nullptr);
}

// The link call succeeds for this application type but counts nothing. The unlink at the end
// therefore starts from a count of 0 and has to leave it there, which the fixture checks before it
// restores the type.
TEST_F(ModuleList, ApplicationTypeNineLinksNoInternalModule) {
    sql_what_am_i = kAppApplicationServerCgi;
    EXPECT_EQ(link_internal_protocols(), 0);
    EXPECT_EQ(protocol_count(), 0);
    EXPECT_EQ(internal_link_count(), 0);
    unlink_internal_protocols();
}

TEST_F(ModuleList, ExternalLinksRunTheSetUpOnceAndTheLastUnlinkRemovesEveryExternalModule) {
    define_fake(0, "tcp", 2);
    define_fake(1, "ipc", 4);
    test::use_fake_external({0, 1});
    ASSERT_EQ(link_internal_protocols(), 0);
    ASSERT_EQ(link_external_protocols(), 0);
    ASSERT_EQ(link_external_protocols(), 0);
    // "mem" was linked first and so sits at the tail, with the external modules in front of it. A
    // set-up run by both links would show "tcp" and "ipc" twice.
    EXPECT_STREQ(names_in_order(), "ipc tcp mem ");
    unlink_external_protocols();
    EXPECT_EQ(protocol_count(), 3);
    unlink_external_protocols();
    EXPECT_STREQ(names_in_order(), "mem ") << "the internal module stays";
    unlink_internal_protocols();
}

TEST_F(ModuleList, AFailedSetUpUnlinksAgainAndRemovesWhatItAdded) {
    define_fake(0, "tcp", 2);
    test::use_fake_external({0});
    // Takes the place of the set-up from use_fake_external. It adds a module before it reports its
    // error, so the failing link has something to undo.
    ScopedTransportSet failing({[](char*) -> int32_t {
        Result32 status = 0;
        test::fill_fake(add_protocol(&status), 0);
        return protocol_error(2, kProtocolObjectNotCreated);
    }});
    // No unlink follows: the failed link itself has to take back its count and the added module.
    Result32 status = link_external_protocols();
    EXPECT_EQ(result_primary(status), kProtocolObjectNotCreated);
    EXPECT_EQ(result_secondary(status), kTcpError);
    EXPECT_EQ(external_link_count(), 0);
    EXPECT_EQ(protocol_count(), 0);
}

TEST(ProtocolFamily, CodesCarryTheFamilyOfTheirProtocol) {
    struct {
        int32_t number;
        Result32 code;
        Result32 expected;
    } cases[] = {
        {0, kNoConnectionAvailable, static_cast<Result32>(0xCD6BCD3Du)},
        {2, kOperationInProgress, make_result(kOperationInProgress, kTcpError)},
        {4, kConnectionLost, make_result(kConnectionLost, kSharedMemoryCommsError)},
        {10, kConnectionLost, make_result(kConnectionLost, kSharedMemoryCommsError)},
        {6, make_result(kConnectionLost, kTcpError), make_result(kConnectionLost, kDynamicLinkError)},
        {8, kConnectionLost, kConnectionLost},
        {0, make_result(0, kTcpError), make_result(0, kTcpError)},
    };
    // Number 6 replaces a family that is already there, 8 leaves the code as it came, and the last
    // row shows a zero primary code passing unchanged under number 0.
    for (const auto& c : cases) {
        EXPECT_EQ(protocol_error(c.number, c.code), c.expected) << c.number << " " << c.code;
    }
    // Without a module the family is dropped and only the primary code remains.
    EXPECT_EQ(protocol_error_ptr(nullptr, make_result(kConnectionLost, kTcpError)),
              make_result(kConnectionLost));
}

}  // namespace
}  // namespace qx
