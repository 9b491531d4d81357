/*
 * These tests drive the service flag sink through registration, nesting and removal, and then the
 * check that looks for a point still at its default. Flags raised go to the sink registered at
 * that moment, and the sinks here collect them in one shared variable. A scope saves the current
 * registration and puts it back when it ends, so scopes must close in reverse order. The check is
 * run on hand-made points first and then on the generated point of the same sink.
 */
#include "common/hooks/registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/hooks/registration_check.h"
#include "common/hooks/service_flags.h"

namespace qx {
namespace {

// Bits are only added here, so a test raises a new bit for each step and clears the variable when
// it needs a fresh start.
uint32_t seen = 0;
void note_flags(uint32_t flags) {
    seen |= flags;
}
// The shift tells the two sinks apart: a raised 1 arrives as 0x100 here and as 1 in note_flags.
void other_sink(uint32_t flags) {
    seen |= flags << 8;
}

TEST(RegistrationPoints, a_scoped_registration_puts_back_what_was_there) {
    seen = 0;
    raise_service_flags(1);
    EXPECT_EQ(seen, 0u) << "the default drops the flags";
    {
        ScopedServiceFlagSink outer({note_flags});
        raise_service_flags(2);
        EXPECT_EQ(seen, 2u);
        {
            ScopedServiceFlagSink inner({other_sink});
            raise_service_flags(1);
            // The inner sink replaces the outer one. Had both been called, bit 1 would be set
            // beside 0x100.
            EXPECT_EQ(seen, 2u | 0x100u);
        }
        raise_service_flags(4);
        EXPECT_EQ(seen, 2u | 0x100u | 4u) << "the outer sink is back";
        {
            // Built without a sink, the scope changes nothing at first but still remembers
            // note_flags, which is what brings it back after the unregister below.
            ScopedServiceFlagSink keep;
            register_service_flag_sink({});
            raise_service_flags(8);
            EXPECT_EQ(seen, 2u | 0x100u | 4u | 8u) << "a null member keeps what is registered";
            unregister_service_flag_sink();
            raise_service_flags(16);
            EXPECT_EQ(seen & 16u, 0u) << "unregister drops back to the default";
        }
        raise_service_flags(32);
        EXPECT_EQ(seen & 32u, 32u) << "the scope restored the registration unregister removed";
    }
    seen = 0;
    raise_service_flags(64);
    EXPECT_EQ(seen, 0u);
}

// A point of two entries, the second not built yet, made by hand as the generator does.
int pending_point_first() {
    // The index of the first entry that is still at its default.
    return 0;
}
int filled_point_first() {
    // With -1 no entry is left at its default.
    return -1;
}
const char* const kNames[] = {"first", "second"};
// A null text means that the entry is expected to be registered; the second entry carries a reason
// why it is not.
const char* const kPending[] = {nullptr, "a later part"};
// The leading fields are name, owner, provider and phase, followed by a text for a point that is
// pending as a whole, which is null here.
const PointInfo kUnfilledOpen = {"late", "trans", "server", PointPhase::kOpen, nullptr, 2,
                                 kNames, kPending, pending_point_first};
const PointInfo kUnfilledStart = {"early", "common", "trans", PointPhase::kStart, nullptr, 2,
                                  kNames, kPending, pending_point_first};
const PointInfo kFilled = {"full", "values", "dal", PointPhase::kStart, nullptr, 2,
                           kNames, kPending, filled_point_first};
const PointInfo kWholePending = {"waiting", "isam", "datadic", PointPhase::kStart, "not yet", 2,
                                 kNames, kPending, pending_point_first};
// A provider of "tests" marks a seam, so its unregistered first entry is no finding.
const PointInfo kSeam = {"clock", "common", "tests", PointPhase::kStart, nullptr, 2,
                         kNames, kPending, pending_point_first};

TEST(RegistrationPoints, the_check_names_the_first_point_left_at_its_default_in_its_phase) {
    // The unfilled open point stands before the unfilled start point, so a search that ignored the
    // phase would return the wrong one. The null pointer ends the list.
    const PointInfo* const points[] = {&kFilled, &kWholePending, &kSeam, &kUnfilledOpen,
                                       &kUnfilledStart, nullptr};
    UnfilledPoint found;
    ASSERT_TRUE(find_unfilled_point(points, PointPhase::kStart, &found));
    EXPECT_EQ(found.point, &kUnfilledStart) << "open points wait for the open server; pending "
                                               "points and seams are passed over";
    EXPECT_EQ(found.entry, 0);
    char text[200];
    describe_unfilled_point(found, text, sizeof(text));
    EXPECT_EQ(std::string(text),
              "registration point early: first is not registered (trans/ registers it)");

    ASSERT_TRUE(find_unfilled_point(points, PointPhase::kOpen, &found));
    EXPECT_EQ(found.point, &kUnfilledOpen);

    const PointInfo* const filled[] = {&kFilled, &kWholePending, &kSeam, nullptr};
    EXPECT_FALSE(find_unfilled_point(filled, PointPhase::kOpen, &found));
}

TEST(RegistrationPoints, a_generated_point_reports_its_unregistered_entry) {
    // The scope restores the earlier sink at the end, whatever the calls below register or remove.
    ScopedServiceFlagSink keep;
    unregister_service_flag_sink();
    const PointInfo& info = ServiceFlagSinkPoint::info;
    EXPECT_STREQ(info.name, "service_flag_sink");
    EXPECT_STREQ(info.owner, "common");
    EXPECT_STREQ(info.provider, "server");
    EXPECT_EQ(info.phase, PointPhase::kOpen);
    EXPECT_EQ(info.first_at_default(), 0);
    register_service_flag_sink({note_flags});
    // The same info object now answers differently, so the function looks at the live registration
    // on each call.
    EXPECT_EQ(info.first_at_default(), -1);
}

}  // namespace
}  // namespace qx
