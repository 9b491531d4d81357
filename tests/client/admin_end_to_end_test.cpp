// The administrative statements typed into sessions as the DAL compiles them, against
// the real data server of the test process over "mem": a device and a location added,
// a database created in a folder of its own, the device altered, the location and the
// device removed; the rows of the Master show each step. A Master user of level 2 is
// refused the server's words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

using Items = std::vector<std::string>;

class AdminEndToEnd : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        ok("open database Master alias ma;");
    }
    std::string folder(const char* name) {
        const std::string path = install_.path(name);
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    // The printed rows of a query over the Master (none: PRINTALL ends with 100).
    Items master_rows(const std::string& query) {
        const DalRun r = run(h_, "use database ma; " + query + "; printall;");
        EXPECT_TRUE(r.error == 0 || (r.error == 100 && r.items.empty())) << query << ": " << r.details;
        ok("use database m;");
        return r.items;
    }
};

TEST_F(AdminEndToEnd, devices_and_locations_are_added_used_altered_and_removed) {
    const std::string d2 = folder("d2");
    ok("add device (name = 'd2', path = '" + d2 + "');");
    const Items device = master_rows("select DBID from SysDevices where Name = 'd2'");
    ASSERT_EQ(device.size(), 1u);
    const std::string id = device[0];
    EXPECT_EQ(master_rows("select Path from SysDevices where DBID = " + id), Items{d2});

    ok("add location (name = 'l2', type = 'DATA', purpose = 'FUTURES', dev = " + id + ");");
    EXPECT_EQ(master_rows("select FileType, Purpose, DeviceID from SysLocations where Name = 'l2'"),
              (Items{"Data", "FutureStorage", id}));
    const DalRun in_use = run(h_, "remove device (" + id + ");");
    EXPECT_EQ(in_use.error, -12033) << in_use.details;

    const std::string sales = folder("sales");
    ok("create database sales in location '" + sales + "/';");
    struct stat st{};
    EXPECT_EQ(::stat((sales + "/sales/SysTable.dat").c_str(), &st), 0) << "the database's files in its folder";
    ok("drop database sales;");

    ok("alter device (" + id + ", name = 'd3');");
    EXPECT_EQ(master_rows("select Name from SysDevices where DBID = " + id), Items{"d3"});
    const Items location = master_rows("select DBID from SysLocations where Name = 'l2'");
    ASSERT_EQ(location.size(), 1u);
    ok("remove location (" + location[0] + ");");
    ok("remove device (id = " + id + ");");
    EXPECT_EQ(master_rows("select DBID from SysDevices where DBID = " + id), Items{});
    EXPECT_EQ(master_rows("select DBID from SysLocations where Name = 'l2'"), Items{});
}

TEST_F(AdminEndToEnd, a_master_user_of_level_2_is_refused_the_servers_words) {
    ok("use database ma; add user 'mu' password 'mu1';");
    const int32_t mu = open("mu", "mu1");
    ASSERT_NE(mu, 0) << errors(0).details;
    const DalRun refused = run(mu, "server shutdown 5;");
    EXPECT_EQ(refused.error, -552) << refused.details;
    EXPECT_EQ(refused.secondary, -12071) << refused.details;
    const DalRun comment = run(mu, "server comment 'hello';");
    EXPECT_EQ(comment.error, -552) << comment.details;
    EXPECT_EQ(ok("print 'still';").items, Items{"still"}) << "the server still runs";
}

}  // namespace
}  // namespace qx::test
