// The system parameters of a restart on a new installation's Master: the ones with a
// default created with their definition text and value, every one applied through the
// data server's real setters (checked by their effect), refusals ending the order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/files/host_driver.h"
#include "datadic/ddl/variables/parameter_setters.h"
#include "datadic/ddl/variables/variables.h"
#include "server/core/parameter_setters.h"
#include "server/core/server_formats.h"
#include "server/core/server_global.h"
#include "server/parameters/system_parameters.h"
#include "tests/datadic/installation_fixture.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {
namespace {

// Each test prepares environment items or stored rows, runs a restart through reset, then reads
// back both the rows and the state that the setters changed. Restarts, reads and writes run in
// transactions of their own, so a check sees what was committed. The setters write into
// program-wide variables, which the fixture saves before the first restart and puts back at the
// end. StoredParameter holds a copy of one row, which outlives the table access it came from.
struct StoredParameter {
    bool exists = false;
    std::string definition;
    bool null = false;
    std::vector<uint8_t> value;
};

class SystemParametersTest : public InstalledTest {
  protected:
    void SetUp() override {
        InstalledTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the installation is used.
        if (HasFatalFailure()) return;
        // Parameter 79 loads the Unicode sequence from the installation's folder.
        ::mkdir(install_.path("home").c_str(), 0700);
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        // Emplaced here and reset first in TearDown, so the setters are in place for the test body
        // and gone before the saved state is put back.
        setters_.emplace(ParameterSetterServices{server_setters_but_the_page_store});
        time_slice_ = server_global.time_slice;
        flags_ = server_global.flags;
        flushing_ = quib_get_flushing();
        trans_ = trans_settings;
    }
    void TearDown() override {
        setters_.reset();
        // The setters' state is the whole program's.
        server_global.time_slice = time_slice_;
        server_global.flags = flags_;
        quib_set_flushing(flushing_);
        trans_settings = trans_;
        exit_formats();  // the format and sequence records the setters made
        InstalledTest::TearDown();
    }

    // The data server's setters, but the page store's size (30): it is the whole test
    // program's, which has no page store to size.
    static Result32 server_setters_but_the_page_store(int32_t id, const ParameterValue* value) {
        // Answering 0 counts as applied; another result would end the restart at this parameter
        // and leave the later ones out.
        return id == 30 ? 0 : apply_server_parameter(id, value);
    }

    Result32 reset(int32_t user_databases = 0) {
        begin_current();
        // The result decides the transaction: rows created by a restart that fails halfway are
        // rolled back with it, so the next restart in the same test starts from the rows committed
        // earlier.
        const Result32 result = reset_system_parms(user_databases);
        if (result == 0) {
            commit_current();
        } else {
            rollback_current();
        }
        return result;
    }

    StoredParameter stored(int32_t number) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysVariables, 3, &error);
        StoredParameter found;
        // A result of 1 means the row was found. Otherwise the defaults stand, so exists is false
        // both for a missing row and for a table that could not be opened.
        if (a != nullptr && dd::find_row(a, 0, &number, &error) == 1) {
            dd::CatalogueRow row;
            dd::bind_catalogue_row(&row, kSysVariables, dd::table_row_buffer(a));
            char text[2100];
            dd::get_text(&row, dd::kVariableDefinition, text, sizeof text);
            found.exists = true;
            found.definition = text;
            found.null = dd::is_null(&row, dd::kVariableValue);
            // Columns are numbered from 1 and places from 0, hence the subtraction. The value
            // starts with a two-byte little-endian length: "alpha" is 05 00 followed by its five
            // letters, and the copy skips those two bytes.
            const uint8_t* data = row.row + row.places[dd::kVariableValue - 1].value;
            found.value.assign(data + 2, data + 2 + load_le16(data));
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }
    void write(int32_t number, const std::vector<uint8_t>& value, bool null = false) {
        begin_current();
        // A null value is passed as a null pointer, which sets it apart from an empty value of
        // length 0.
        ASSERT_EQ(dd::write_sysvariable(kMasterDatabaseId, number, static_cast<int32_t>(value.size()),
                                        null ? nullptr : value.data()),
                  0);
        commit_current();
    }
    // Takes the row out, definition included, so the next restart meets the parameter as missing
    // and not as null.
    void remove(int32_t number) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysVariables, 5, &error);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(dd::find_row(a, 0, &number, &error), 1);
        ASSERT_EQ(dd::delete_row(a), 0);
        dd::exit_table(a);
        commit_current();
    }
    // Integer parameters are stored high byte first, unlike the length before them: 250 becomes 00
    // 00 00 FA.
    static std::vector<uint8_t> be32(int32_t v) {
        std::vector<uint8_t> b(4);
        store_be32(b.data(), static_cast<uint32_t>(v));
        return b;
    }
    static std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

    std::optional<ScopedParameterSetters> setters_;
    uint32_t time_slice_ = 0;
    uint8_t flags_ = 0;
    int flushing_ = 1;
    TransSettings trans_;
};

TEST_F(SystemParametersTest, a_fresh_master_gets_the_defaults_created_and_every_parameter_applied) {
    // Items given before the first restart take the place of the built-in defaults: UseTCPKUV
    // would be created as 0 from an unset item and is 1 here, and protocol level 3 becomes the
    // text 'Trace'.
    settings_.set(kItemUseTcpKuv.id, 1);
    settings_.set(kItemIoFlushing.id, 0);
    settings_.set(kItemProtocolLogLevel.id, 3);
    settings_.set_text(kItemServerDateFormat.id, "YYYY-MM-DD");
    // Starts from the opposite of the item's 0, so that the 0 read after the restart proves the
    // setter ran.
    quib_set_flushing(1);
    ASSERT_EQ(reset(), 0);
    struct Case {
        int32_t number;
        const char* definition;
        std::vector<uint8_t> value;
    };
    const Case cases[] = {
        {35, "CREATE VARIABLE INTEGER LogFlushDelay = 0;", be32(0)},
        {36, "CREATE VARIABLE INTEGER TimeSlice = 100;", be32(100)},
        {37, "CREATE VARIABLE INTEGER CacheFlushFrequency = 7200;", be32(7200)},
        {66, "CREATE VARIABLE INTEGER LogThresholdLimit = 0;", be32(0)},
        {60, "CREATE VARIABLE BOOLEAN UseTCPKUV = '$true';", {1}},
        {61, "CREATE VARIABLE BOOLEAN UseTCPProtocol = '$true';", {1}},
        {65, "CREATE VARIABLE BOOLEAN IOFlushing = '$false';", {0}},
        {38, "CREATE VARIABLE VARCHAR(40) ProtocolLogLevel = 'Trace';", bytes("Trace")},
        {39, "CREATE VARIABLE VARCHAR(40) ProtocolDisplayLevel = 'Warning';", bytes("Warning")},
        {72, "CREATE VARIABLE VARCHAR(120) DateFormat = 'YYYY-MM-DD';", bytes("YYYY-MM-DD")},
        {73, "CREATE VARIABLE VARCHAR(120) AMPMFormat = 'AM+PM';", bytes("AM+PM")},
        {78, "CREATE VARIABLE VARCHAR(520) CharSet = 'ROMAN.TXT';", bytes("ROMAN.TXT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const StoredParameter p = stored(c.number);
        ASSERT_TRUE(p.exists);
        EXPECT_EQ(p.definition, c.definition);
        EXPECT_EQ(p.value, c.value);
    }
    // Applied: by their effect on the server and the environment.
    EXPECT_EQ(server_global.time_slice, 100u);
    EXPECT_EQ(quib_get_flushing(), 0);
    EXPECT_EQ(trans_settings.log_threshold_limit, 0);
    EXPECT_EQ(settings_.text(kItemServerDateFormat.id), "YYYY-MM-DD");
    // The test does not set this item; its text comes from the created parameter 78, by way of its
    // setter.
    EXPECT_EQ(settings_.text(kItemServerCharset.id), "ROMAN.TXT");
}

TEST_F(SystemParametersTest, stored_values_reach_their_setters_and_null_removes_the_threshold_limit) {
    // The first restart creates the rows; the second has to apply the changed values instead of
    // creating the defaults anew.
    ASSERT_EQ(reset(), 0);
    write(36, be32(250));
    // Null differs from the default 0 here: 0 is applied as a limit of 0, null as -1.
    write(66, {}, true);
    write(72, bytes("DD.MM.YYYY"));
    ASSERT_EQ(reset(), 0);
    EXPECT_EQ(server_global.time_slice, 250u);
    EXPECT_EQ(trans_settings.log_threshold_limit, -1);
    EXPECT_EQ(settings_.text(kItemServerDateFormat.id), "DD.MM.YYYY");
}

TEST_F(SystemParametersTest, a_restart_leaves_the_protocol_items_as_given_and_a_set_of_their_parameters_writes_them) {
    struct Case {
        int32_t number;
        NumberItem item;
        uint8_t made;  // from the unset item: the parameter's default
    };
    const Case cases[] = {
        {60, kItemUseTcpKuv, 0}, {61, kItemUseTcp, 1}, {62, kItemUseAdsp, 1}, {63, kItemUseIpc, 1}};
    ASSERT_EQ(reset(), 0);
    for (const Case& c : cases) EXPECT_EQ(stored(c.number).value, std::vector<uint8_t>{c.made}) << c.number;
    // Each item given by hand, the other way, after the Master was made: the next
    // restarts keep it.
    for (const Case& c : cases) settings_.set(c.item.id, c.made != 0 ? 0 : 1);
    // Forgets the writes made so far, so that the list checked below holds those of the two
    // restarts.
    settings_.clear_writes();
    ASSERT_EQ(reset(), 0);
    ASSERT_EQ(reset(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(settings_.number(c.item.id), c.made != 0 ? 0 : 1);
        // Looks at the writes as well as the value, since an item overwritten and then put back
        // would still read as given.
        for (int16_t id : settings_.writes()) EXPECT_NE(id, c.item.id);
        // Setting the parameter still writes the item.
        ParameterValue value;
        value.number = c.made;
        EXPECT_EQ(apply_parameter_setter(c.number, &value), 0);
        EXPECT_EQ(settings_.number(c.item.id), c.made);
    }
}

TEST_F(SystemParametersTest, a_character_set_missing_with_user_databases_is_created_null) {
    // With a count of 1 in place of the default 0, the missing parameter 78 gets no 'ROMAN.TXT':
    // both its definition and its value are null.
    ASSERT_EQ(reset(1), 0);
    const StoredParameter p = stored(78);
    ASSERT_TRUE(p.exists);
    EXPECT_TRUE(p.null);
    EXPECT_EQ(p.definition, "CREATE VARIABLE VARCHAR(520) CharSet = $NULL;");
}

TEST_F(SystemParametersTest, a_refused_or_missing_parameter_fails_the_restart_and_later_ones_are_not_applied) {
    ASSERT_EQ(reset(), 0);
    // Missing on purpose as a probe: parameter 37 has a default, so a restart that got past 36 and
    // committed would create it again.
    remove(37);
    write(36, be32(4));  // below the shortest time slice
    const uint32_t slice = server_global.time_slice;
    EXPECT_EQ(reset(), make_result(kBadExecutionTime, 12236));
    // The refused 4 must not have reached the server, which keeps the slice from the first
    // restart.
    EXPECT_EQ(server_global.time_slice, slice);
    EXPECT_FALSE(stored(37).exists);  // 37 comes after 36
    // A parameter without a default that is missing: the read's error.
    write(36, be32(100));
    remove(23);
    const Result32 missing = reset();
    EXPECT_TRUE(result_failed(missing));
    EXPECT_EQ(result_secondary(missing), kSysVariablesError);
    EXPECT_FALSE(stored(37).exists);
}

TEST_F(SystemParametersTest, text_parameters_are_written_only_when_they_differ_and_from_the_environment) {
    ASSERT_EQ(reset(), 0);
    begin_current();
    // The length is passed apart from the text: 5 for "alpha".
    EXPECT_EQ(set_vch_parameter(kServerNameParameter, "alpha", 5), 0);
    commit_current();
    EXPECT_EQ(stored(kServerNameParameter).value, bytes("alpha"));
    begin_current();
    // An item that is not set counts as success and leaves the stored "alpha" alone; it does not
    // blank the parameter.
    EXPECT_EQ(set_vch_par_from_env(kServerNameParameter, kItemServerMonthNames), 0);  // item missing
    commit_current();
    EXPECT_EQ(stored(kServerNameParameter).value, bytes("alpha"));
    // The caller names the item to copy from, so the month names item can serve as the source of a
    // server name; once it is set, its text replaces the stored one.
    settings_.set_text(kItemServerMonthNames.id, "beta");
    begin_current();
    EXPECT_EQ(set_vch_par_from_env(kServerNameParameter, kItemServerMonthNames), 0);
    commit_current();
    EXPECT_EQ(stored(kServerNameParameter).value, bytes("beta"));
}

TEST_F(SystemParametersTest, a_created_text_is_cut_to_its_width) {
    // The DateFormat parameter is a VARCHAR(120), so of these 190 characters the last 70 are
    // dropped, and the restart still succeeds.
    settings_.set_text(kItemServerDateFormat.id, std::string(190, 'Y'));
    ASSERT_EQ(reset(), 0);
    EXPECT_EQ(stored(72).value, bytes(std::string(120, 'Y')));
}

}  // namespace
}  // namespace qx::test
