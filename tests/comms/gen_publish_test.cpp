// Publishing and listening in the generic layer.
#include <gtest/gtest.h>

#include <string>

#include "comms/connections/connection_table.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "comms/mem/mem_state.h"
#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

using test::define_fake;
using test::fakes;

// channel() hands out connection records and remembers them, so a test can leave its listeners
// behind, even after a failed assertion, and TearDown ends them. The modules are fakes that note
// each publication and can be told to fail, which lets the tests follow the order in which
// GenPublish and GenListen go through the module list.
class GenPublishing : public test::NetTest {
  protected:
    // A connection record to carry a GenChannel.
    int32_t channel() {
        int32_t index = net_alloc_connection(nullptr);
        indexes_.push_back(index);
        return index;
    }
    void TearDown() override {
        for (int32_t index : indexes_) {
            // Run for each record, including those whose listen failed or that the test has
            // cancelled already.
            GenCancel(index);
            net_free_connection(index);
        }
        GenExit();
        test::NetTest::TearDown();
    }
    static void listened(int32_t, int32_t, int32_t) {}

  private:
    std::vector<int32_t> indexes_;
};

// A valid name goes in first, so that each refusal has something to leave untouched. 41 characters
// are too many for the name and 33 for the brand, and null is treated like an empty name.
TEST_F(GenPublishing, RefusesEmptyAndOverlongNamesAndKeepsTheRecordedOne) {
    const std::string n41(41, 'n');
    const std::string b33(33, 'b');
    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    struct {
        const char* name;
        const char* brand;
        ResultCode code;
    } cases[] = {{"", "Quarlinde", kBadServerName},   {"x", "", kBadServerName},
                 {nullptr, "Quarlinde", kBadServerName}, {n41.c_str(), "b", kPublishedNameTooLong},
                 {"x", b33.c_str(), kPublishedNameTooLong}};
    for (const auto& c : cases) {
        Result32 status = GenPublish(c.name, c.brand);
        EXPECT_EQ(result_primary(status), c.code);
        EXPECT_EQ(result_secondary(status), 0) << "no module, no family";
    }
    EXPECT_STREQ(gen_published_name(), "server");
    EXPECT_STREQ(gen_published_brand(), "Quarlinde");
}

TEST_F(GenPublishing, ListeningNeedsAPublishedName) {
    // The missing name is found before any module is linked, so the listener count and the
    // protocol count both stay 0.
    EXPECT_EQ(result_primary(GenListen(channel(), 0, listened)), kServerNotPublished);
    EXPECT_EQ(gen_listener_count(0), 0);
    EXPECT_EQ(protocol_count(), 0);
}

// With an external listener running, GenPublish tells the modules one after another. The middle
// one fails, so the one ahead is published again under the old name, and the one behind is not
// asked.
TEST_F(GenPublishing, AFailureInTheMiddleRestoresTheModulesAheadUnderTheOldName) {
    define_fake(0, "tcp", 2);
    define_fake(1, "ipc", 4);
    define_fake(2, "tcp", 2);
    test::use_fake_external({0, 1, 2});  // list: fake 2, fake 1, fake 0
    ASSERT_EQ(GenPublish("old", "Quarlinde"), 0);
    ASSERT_EQ(GenListen(channel(), 1, listened), 0);
    for (int n : {0, 1, 2}) ASSERT_EQ(fakes[n].publications.size(), 1u);

    fakes[1].publish_result = kPublishFailed;
    Result32 status = GenPublish("new", "Other");
    EXPECT_EQ(status, make_result(kPublishFailed, kSharedMemoryCommsError));
    // Fake 2 comes first in the list: it got old from the listen, new from the second publish, and
    // old again when fake 1 failed.
    EXPECT_EQ(fakes[2].publications,
              (std::vector<std::string>{"old/Quarlinde", "new/Other", "old/Quarlinde"}));
    EXPECT_EQ(fakes[1].publications.back(), "new/Other");
    EXPECT_EQ(fakes[0].publications.size(), 1u) << "nothing behind the failed module";
    EXPECT_STREQ(gen_published_name(), "old");
    EXPECT_STREQ(gen_published_brand(), "Quarlinde");
}

// The same list, but the failure comes while the first listener starts. There is no older name to
// return to, so the module ahead is terminated instead.
TEST_F(GenPublishing, AFailedStartTerminatesTheModulesAheadAndCountsNoListener) {
    define_fake(0, "tcp", 2);
    define_fake(1, "ipc", 4);
    define_fake(2, "tcp", 2);
    test::use_fake_external({0, 1, 2});
    fakes[1].publish_result = kPublishFailed;
    // Succeeds although fake 1 is set to fail: without a listener the name is only recorded, and
    // the modules hear of it in GenListen.
    ASSERT_EQ(GenPublish("name", "Quarlinde"), 0);
    Result32 status = GenListen(channel(), 1, listened);
    EXPECT_EQ(status, make_result(kPublishFailed, kSharedMemoryCommsError));
    EXPECT_EQ(fakes[2].terminated, 1);
    EXPECT_EQ(fakes[0].terminated, 0);
    EXPECT_TRUE(fakes[0].publications.empty());
    EXPECT_EQ(gen_listener_count(1), 0);
    EXPECT_EQ(protocol_count(), 0) << "the external link was given back";
}

// Runs the same steps for three kinds of process. The data server publishes through all its
// modules, while the two application server kinds leave out adm internally and dlp externally.
TEST_F(GenPublishing, ApplicationServersPublishMemInternallyAndTransportsOnly) {
    for (uint8_t type : {kAppApplicationServer, kAppApplicationServerEngine, kAppDataServer}) {
        SCOPED_TRACE(type);
        sql_what_am_i = type;
        // The fakes' notes must start empty in each round, since the checks count publications.
        test::reset_fakes();
        define_fake(0, "tcp", 2);
        define_fake(1, "dlp", 6);
        define_fake(3, "adm", 10);
        test::use_fake_admin(3);
        test::use_fake_external({0, 1});
        ASSERT_EQ(GenPublish("first", "Quarlinde"), 0);
        int32_t internal = channel();
        int32_t external = channel();
        ASSERT_EQ(GenListen(internal, 0, listened), 0);
        EXPECT_STREQ(mem_state.published_name, "first");
        // The right side is false for the data server, so it is the one that must have published
        // through adm; for the other two kinds the list must be empty.
        EXPECT_EQ(fakes[3].publications.empty(), type != kAppDataServer) << "adm only for other kinds";
        ASSERT_EQ(GenListen(external, 1, listened), 0);
        EXPECT_EQ(fakes[0].publications.size(), 1u);
        EXPECT_EQ(fakes[1].publications.empty(), type != kAppDataServer);

        ASSERT_EQ(GenPublish("second", "Quarlinde"), 0);
        // A new name reaches mem only in the data server. In the application servers mem keeps
        // first, while tcp gets second in each kind.
        EXPECT_STREQ(mem_state.published_name, type == kAppDataServer ? "second" : "first");
        EXPECT_EQ(fakes[0].publications.back(), "second/Quarlinde");
        GenCancel(internal);
        GenCancel(external);
        // Both listeners are gone, so the next round starts without links.
        EXPECT_EQ(protocol_count(), 0);
    }
}

// The internal listener starts mem and adm together. When adm fails, mem must not stay published
// on its own, so its name and its listener are cleared and the link is given back.
TEST_F(GenPublishing, AFailingAdmWithdrawsMemAndCountsNoListener) {
    define_fake(3, "adm", 10).publish_result = kPublishFailed;
    test::use_fake_admin(3);
    ASSERT_EQ(GenPublish("server", "Quarlinde"), 0);
    Result32 status = GenListen(channel(), 0, listened);
    EXPECT_EQ(status, make_result(kPublishFailed, kSharedMemoryCommsError));
    EXPECT_EQ(gen_listener_count(0), 0);
    EXPECT_STREQ(mem_state.published_name, "");
    EXPECT_EQ(mem_state.the_listener, 0);
    EXPECT_EQ(protocol_count(), 0);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The external listener keeps the internal modules linked after the internal one is cancelled.
// Listening again must find them there instead of linking and publishing them a second time.
TEST_F(GenPublishing, TheInternalListenerListeningAgainWhileExternalsRemainLinksNothingTwice) {
    sql_what_am_i = kAppDataServer;
    define_fake(3, "adm", 10);
    test::use_fake_admin(3);
    ASSERT_EQ(GenPublish("first", "Quarlinde"), 0);
    int32_t internal = channel();
    int32_t external = channel();
    ASSERT_EQ(GenListen(internal, 0, listened), 0);
    ASSERT_EQ(GenListen(external, 1, listened), 0);
    // Taken before the second listen, as the figure that must not grow.
    const size_t publications = fakes[3].publications.size();
    // A re-listen on the slot: cancelled, then listening again.
    GenCancel(internal);
    ASSERT_EQ(GenListen(internal, 0, listened), 0);
    EXPECT_EQ(internal_link_count(), 1) << "the internal modules stay linked once";
    EXPECT_EQ(fakes[3].publications.size(), publications) << "and are not published again";
    GenCancel(internal);
    GenCancel(external);
    // Only when the external listener has gone too does the count of linked protocols drop to 0.
    EXPECT_EQ(protocol_count(), 0) << "the last listener takes them away";
}

}  // namespace
}  // namespace qx
