// Whether a log file belongs to this installation (invariants in log_identity.h).
#include "trans/log/log_identity.h"

#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/time/calendar.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/restart/restart_cache.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

// The pointer must be to a whole header record, since nothing here checks its length;
// check_log_belongs calls this only after log_header_identity has accepted the bytes.
DateTime header_stamp(const uint8_t* header) {
    return load_time_stamp(header + logfmt::kHdrTime);
}

// An all-zero date means that no activation time was written. The time of day is not asked, so
// midnight on a real date still counts as a stamp.
bool stamped(const DateTime& t) {
    return t.date.year != 0 || t.date.month != 0 || t.date.day != 0;
}

// seconds_of works on day numbers, so only stamps that pass both calendar checks may be handed to
// it.
bool valid(const DateTime& t) {
    return datechk(&t.date) && timechk(&t.time);
}

// The product is taken in 64 bits because 30000 days already make 2,592,000,000 seconds, more than
// a signed 32-bit number holds. Hundredths are dropped.
int64_t seconds_of(const DateTime& t) {
    return int64_t{dayabs(&t.date)} * 86400 + time_seconds(&t.time);
}

// "month/day/year hour:minute:second.hundredths", as the protocol log writes times.
void stamp_text(const DateTime& t, char* out, size_t size) {
    std::snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d.%02d", t.date.month, t.date.day, t.date.year,
                  t.time.hour, t.time.minute, t.time.second, t.time.hundredths);
}

// The file's path as its device places it, for the person reading the error.
void path_of(const FileDescriptorBlock* fdb, char* out, size_t size) {
    char name[kMaxPath];
    // A name that cannot be completed is shown as the descriptor holds it, so that the error line
    // still names a file.
    if (complete_file_name(fdb, name, sizeof(name)) != 0) std::snprintf(name, sizeof(name), "%s", fdb->name);
    const DeviceDescriptor* device = describe_device(fdb->device);
    const char* folder = device != nullptr ? device_path(device) : nullptr;
    if (folder != nullptr && folder[0] != '\0') {
        // The folder is known to be non-empty here, which makes folder[n - 1] a valid character to
        // test for the separator.
        const size_t n = std::strlen(folder);
        std::snprintf(out, size, "%s%s%s", folder, folder[n - 1] == '/' ? "" : "/", name);
    } else {
        std::snprintf(out, size, "%s (device %ld)", name, static_cast<long>(fdb->device));
    }
}

// Invariant 1: the refusal, registered against the file and told in the protocol log.
ResultCode refuse(int reader, int32_t restart_id, int32_t log_number, const DateTime* expected,
                  const char* found) {
    // The reader must be locked: for a free one seq_get_info gives null, and path_of reads through
    // the descriptor at once.
    DeviceFile* file = nullptr;
    const FileDescriptorBlock* fdb = seq_get_info(reader, &file);
    char path[kMaxPath + 32];
    path_of(fdb, path, sizeof(path));
    char when[64] = "";
    if (expected != nullptr) {
        char text[40];
        stamp_text(*expected, text, sizeof(text));
        std::snprintf(when, sizeof(when), " activated %s", text);
    }
    reg_file_error(kLogFileCorrupted, kDevRead, reinterpret_cast<const uint8_t*>(fdb));
    ProtocolFormat(kLogError,
                   "Log file %s does not belong to this installation: expected log %ld of restart id %ld%s, "
                   "found %s\n",
                   path, static_cast<long>(log_number), static_cast<long>(restart_id), when, found);
    return kLogFileCorrupted;
}

}  // namespace

// Equal fields agree before any calendar check, so two identical stamps match even when they are
// no real date. Otherwise the record may lie 0 to kActivationSpan whole seconds after the header:
// header 10:00:00 with record 10:00:45 gives 45 and agrees, 10:01:01 gives 61 and does not, and
// 09:59:59 gives -1 and does not.
bool activation_stamps_agree(const DateTime& header, const DateTime& record) {
    if (header.date.year == record.date.year && header.date.month == record.date.month &&
        header.date.day == record.date.day && header.time.hour == record.time.hour &&
        header.time.minute == record.time.minute && header.time.second == record.time.second &&
        header.time.hundredths == record.time.hundredths) {
        return true;
    }
    if (!valid(header) || !valid(record)) return false;
    const int64_t after = seconds_of(record) - seconds_of(header);
    return after >= 0 && after <= kActivationSpan;
}

ResultCode check_log_belongs(int reader, int32_t restart_id, int32_t log_number) {
    DateTime recorded{};
    int known = 0;
    ResultCode code = online_log_activation(restart_id, log_number, &recorded, &known);
    if (code == kRestartFileInvalid) {
        known = 0;  // a log the restart file does not know: judged by its names alone
    } else if (code != 0) {
        // Failing to read the restart file says nothing about the log, so the code goes back as it
        // is and no refusal is registered against the log file.
        return code;
    }
    const DateTime* expected = known ? &recorded : nullptr;
    ResultCode error = 0;
    const uint8_t* header = seq_read_log(reader, 0, &error);
    int32_t found_id = 0;
    int32_t found_log = 0;
    if (header == nullptr || !log_header_identity(header, logfmt::kHeaderLength, &found_id, &found_log)) {
        // A null header without an error is the end of an empty log, and that or bad framing
        // counts as "no log header". Other failures, such as a device error, are passed on,
        // because they do not show whose log it is.
        if (error != 0 && error != kLogFileCorrupted) return error;
        return refuse(reader, restart_id, log_number, expected, "no log header");
    }
    const DateTime stamp = header_stamp(header);
    char found[128];
    char text[40];
    stamp_text(stamp, text, sizeof(text));
    std::snprintf(found, sizeof(found), "log %ld of restart id %ld activated %s", static_cast<long>(found_log),
                  static_cast<long>(found_id), stamped(stamp) ? text : "at an unrecorded time");
    // The names are compared before the stamps: a wrong restart id or log number refuses the log
    // even if the activation times happen to agree.
    if (found_id != restart_id || found_log != log_number) {
        return refuse(reader, restart_id, log_number, expected, found);
    }
    if (!known || !stamped(stamp)) return kOk;
    if (!activation_stamps_agree(stamp, recorded)) return refuse(reader, restart_id, log_number, expected, found);
    return kOk;
}

}  // namespace qx
