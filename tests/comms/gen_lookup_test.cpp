// Service lookups through the generic layer, over "mem".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/module_list.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "net_fixture.h"

namespace qx {
namespace {

// Global because the lookup callback is a plain function without a user argument. SetUp empties it
// for each test.
std::vector<std::string> reports;

// The four texts are joined with bars, so the end of a lookup, which comes with four empty texts,
// is recorded as "|||".
void found(const char* protocol, const char* name, const char* brand, const char* zone) {
    reports.push_back(std::string(protocol) + "|" + name + "|" + brand + "|" + zone);
}

// Each test starts with a published name and one internal listener, which accounts for one
// internal link and no external one. The link counts in the tests are measured against that.
class GenLookups : public test::NetTest {
  protected:
    void SetUp() override {
        test::NetTest::SetUp();
        reports.clear();
        ASSERT_EQ(GenPublish("Server", "Quarlinde"), 0);
        listener_ = net_alloc_connection(nullptr);
        ASSERT_EQ(GenListen(listener_, 0, [](int32_t, int32_t, int32_t) {}), 0);
    }
    void TearDown() override {
        // The listener is cancelled while its connection record still exists. Only then are the
        // record and the layer itself given up.
        GenCancel(listener_);
        net_free_connection(listener_);
        GenExit();
        test::NetTest::TearDown();
    }
    int32_t listener_ = 0;
};

TEST_F(GenLookups, APublishedServiceIsReportedThenOneEndAndTheLinksGo) {
    ASSERT_EQ(GenLookup("mem", "SERVER", "Quarlinde", "", 10, found), 0);
    // The running lookup holds a link of its own on each side: internal goes from 1 to 2 and
    // external from 0 to 1. Both go back when the end is reported.
    EXPECT_EQ(internal_link_count(), 2);
    EXPECT_EQ(external_link_count(), 1);
    GenService();
    // The name matched in spite of the different case, and the report carries the published
    // spelling.
    EXPECT_EQ(reports, std::vector<std::string>{"mem|Server|Quarlinde|"});
    GenService();
    EXPECT_EQ(reports, (std::vector<std::string>{"mem|Server|Quarlinde|", "|||"}));
    EXPECT_EQ(internal_link_count(), 1);
    EXPECT_EQ(external_link_count(), 0);
    GenService();
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(GenLookups, ADifferentNameOrBrandReportsOnlyTheEnd) {
    struct {
        const char* name;
        const char* brand;
    } cases[] = {{"Other", nullptr}, {nullptr, "VeskSQL"}, {"server", "quarlinde"}};
    // In the last case the name would match, so it is the brand, compared with its case, that
    // keeps the service out.
    for (const auto& c : cases) {
        reports.clear();
        ASSERT_EQ(GenLookup(nullptr, c.name, c.brand, nullptr, 10, found), 0);
        GenService();
        EXPECT_EQ(reports, std::vector<std::string>{"|||"});
        EXPECT_EQ(internal_link_count(), 1);
    }
}

TEST_F(GenLookups, DurationZeroCancelsARunningLookup) {
    ASSERT_EQ(GenLookup("mem", nullptr, nullptr, nullptr, 10, found), 0);
    EXPECT_EQ(GenLookup("mem", nullptr, nullptr, nullptr, 0, found), 0);
    // The end report came from inside the cancelling call, before GenService ran at all.
    EXPECT_EQ(reports, std::vector<std::string>{"|||"});
    EXPECT_EQ(internal_link_count(), 1);
    GenService();
    GenService();
    EXPECT_EQ(reports.size(), 1u) << "the module reports nothing more";
}

TEST_F(GenLookups, AModuleThatCannotStartEndsTheLookupWithItsFamily) {
    test::define_fake(0, "ipc", 4).lookup = true;
    test::fakes[0].lookup_result = kProtocolObjectUnreachable;
    test::use_fake_external({0});
    Result32 status = GenLookup(nullptr, "x", nullptr, nullptr, 10, found);
    // The status joins the module's own code with the family of the module that failed. The caller
    // learns of the failure this way only: no end is reported, and the links already taken are
    // given back.
    EXPECT_EQ(status, make_result(kProtocolObjectUnreachable, kSharedMemoryCommsError));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(external_link_count(), 0);
    EXPECT_EQ(internal_link_count(), 1);
}

}  // namespace
}  // namespace qx
