// The data server's settings and its service-flag word.
#include "server/core/server_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/text/case_compare.h"
#include "comms/connections/net_api.h"
#include "server/core/server_global.h"
#include "server/core/service_report.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

constexpr int64_t kSmallestInitBlock = 0x80000;
constexpr uint32_t kExclusiveManagerFlags = kServerFlagTmStopped | kServerFlagTmStarted;
constexpr uint32_t kCheckpointResetFlags = 0x008 | 0x800;
constexpr size_t kLevelWordMax = 16;

// The level a word names (0 to 4), -1 for any other word.
int level_of(const char* text, uint32_t length, bool none_allowed) {
    // A word's index is its level, so the order matters: "warning" gives 2. The text comes with a
    // length and perhaps no terminator, hence the bounded copy, which takes at most 15 characters.
    // Without none_allowed the search starts at 1 and "none" ends as -1.
    static const char* const kWords[] = {"none", "error", "warning", "trace", "debug"};
    if (text == nullptr || length == 0 || length >= kLevelWordMax) return -1;
    char word[kLevelWordMax];
    std::memcpy(word, text, length);
    word[length] = '\0';
    for (int level = none_allowed ? 0 : 1; level < 5; ++level) {
        if (strcicmp(word, kWords[level]) == 0) return level;
    }
    return -1;
}

}  // namespace

ResultCode set_time_slice(uint32_t ms) {
    if (ms < kMinTimeSlice || ms > kMaxTimeSlice) return kBadExecutionTime;
    char seconds[32];
    // The item holds seconds, so 250 ms is written as " 0.25000", padded to eight characters.
    std::snprintf(seconds, sizeof seconds, "%8.5f", ms / 1000.0);
    const Result32 written = put_setting_text(kItemTimeSlice, seconds);
    if (written != 0) return result_primary(written);
    server_global.time_slice = ms;
    return kOk;
}

void set_row_locking(int on) {
    if (on != 0) {
        server_global.flags |= kServerRowLocking;
    } else {
        server_global.flags &= static_cast<uint8_t>(~kServerRowLocking);
    }
}

void get_server_env(uint32_t* time_slice_ms, int32_t* table_lock_switch) {
    char text[32];
    uint32_t slice = kDefaultTimeSlice;
    if (setting_text(kItemTimeSlice, text, sizeof text)) {
        // Text without a leading number reads as 0, and the negated test below also catches NaN,
        // which a plain `ms <= 0` would let through to the cast. "0.25" gives 250.
        double ms = std::strtod(text, nullptr) * 1000.0;
        // Truncated; what cannot be a tick count is bounded before the cast.
        if (!(ms > 0)) ms = 0;
        if (ms > 4294967295.0) ms = 4294967295.0;
        slice = static_cast<uint32_t>(ms);
    }
    if (time_slice_ms != nullptr) *time_slice_ms = slice;
    if (table_lock_switch != nullptr) *table_lock_switch = setting_value(kItemTableLockSwitch, 0);
}

const char* data_server_name() {
    return server_global.server_name;
}

Result32 set_server_name(const char* text, uint32_t length) {
    // The limit leaves room for the terminator. The buffer starts zeroed, so the copied name is
    // always terminated and a null text counts as the empty name.
    if (length >= kServerNameSize) return make_result(kParameterTooLong);
    char name[kServerNameSize] = {};
    if (text != nullptr && length > 0) std::memcpy(name, text, length);
    if (std::strcmp(name, server_global.server_name) == 0) return 0;
    // Read before the item is overwritten, since a refused publication needs the old text. If the
    // item was missing, the name in use is written instead.
    char previous[kServerNameSize];
    const bool had_item = setting_text(kItemServerName, previous, sizeof previous);
    const Result32 written = put_setting_text(kItemServerName, name);
    if (written != 0) return written;
    const Result32 published = set_published_name(name);
    if (published != 0) {
        put_setting_text(kItemServerName, had_item ? previous : server_global.server_name);
        return published;
    }
    // Changed only once both the item and the published name have been accepted, so a failure
    // leaves the name in use as it was.
    std::memcpy(server_global.server_name, name, sizeof name);
    set_server_flags(kServerFlagRenamed);
    return 0;
}

void set_server_flags(uint32_t flags) {
    uint32_t& word = server_global.service_flags;
    // The two manager flags replace each other so that a report shows just the latest state. When
    // one call brings both, the second line wins: 0x0C0 leaves 0x080 set and 0x040 clear.
    if ((flags & kServerFlagTmStopped) != 0) word = (word | kServerFlagTmStopped) & ~kServerFlagTmStarted;
    if ((flags & kServerFlagTmStarted) != 0) word = (word | kServerFlagTmStarted) & ~kServerFlagTmStopped;
    word |= flags & ~kExclusiveManagerFlags;
    // Looks only at the flags of this call, not at those already waiting in the word: 0x008 resets
    // the request even if 0x020 was raised earlier, while 0x028 does not.
    if ((flags & kCheckpointResetFlags) != 0 && (flags & kServerFlagShutdownDue) == 0) {
        server_global.checkpoint_request = kCheckpointMarkerIdle;
    }
}

ResultCode set_init_block_size(int64_t size) {
    // An equal value returns before the range checks, so a stored size outside the range can be
    // confirmed but not newly set.
    if (setting_value(kItemServerMemorySize, -1) == size) return kOk;
    if (size != 0 && size < kSmallestInitBlock) return kParameterOutOfRange;
    // The item is a 32-bit signed value, so a larger size would be changed by the cast below.
    if (size > INT32_MAX) return kParameterOutOfRange;
    return put_setting_value(kItemServerMemorySize, static_cast<int32_t>(size));
}

ResultCode set_prot_log_level(const char* text, uint32_t length) {
    const int level = level_of(text, length, true);
    if (level < 0) return kBadParameterValue;
    // The setting is written before the running level changes; if the write fails, the log goes on
    // at its old level, in step with the stored one. The display level below works the same way.
    const ResultCode code = put_setting_value(kItemProtocolLogLevel, level);
    if (code != kOk) return code;
    set_logging_level(static_cast<LogLevel>(level));
    return kOk;
}

ResultCode set_prot_display_level(const char* text, uint32_t length) {
    const int level = level_of(text, length, false);
    if (level < 0) return kBadParameterValue;
    const ResultCode code = put_setting_value(kItemProtocolDisplayLevel, level);
    if (code != kOk) return code;
    set_display_level(static_cast<LogLevel>(level));
    return kOk;
}

}  // namespace qx
