/*
 * Opens, creates and closes system files and finds unused file names. The opening and creating
 * calls share one retry loop, which takes a location manager function as its attempt and has the
 * data sets give up files when the limit or EMFILE is met. Failures are registered, and callers
 * get the registered id in place of the raw code where there is one. The two name searches vary a
 * complete path by a number and test each candidate; neither creates the file. Only the
 * deleted-file search keeps state between calls.
 */
#include "trans/files/system_files.h"

#include <cerrno>
#include <cstring>

#include "common/files/file_api.h"
#include "common/files/paths.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

// The next number to try, 0 to 499. Both ranges of get_delete_file_name share it, and it carries
// over from call to call so that a search goes on where the last one stopped.
int delete_ext = 0;

constexpr int kUniqueCounters = 1000;
constexpr int kDeleteRound = 500;

const uint8_t* image(const FileDescriptorBlock* fdb) {
    return reinterpret_cast<const uint8_t*>(fdb);
}

int32_t local_reg(ResultCode code, int operation, const FileDescriptorBlock* fdb) {
    return reg_file_error(code, operation, image(fdb));
}

// Only log and restart files get the durable setting; it is made after each successful open or
// create, read-only opens included.
void mark_durable(SystemFile* file) {
    if (file->file != nullptr && (file->fdb.type == kFileLog || file->fdb.type == kFileRestart)) {
        dev_set_durable(file->file);
    }
}

// Opens or creates a system file within the open-file limit: at the limit some set
// files are closed first; an attempt that meets EMFILE closes more and tries again,
// any other failure registers the location manager's error.
template <typename Try>
int32_t with_file_limit(SystemFile* file, int operation, Try attempt) {
    // Making room before the first attempt keeps the configured limit, which may be reached before
    // the host's own.
    if (static_cast<int64_t>(dev_stat.files_open) >= trans_settings.max_open_files) {
        ResultCode code = reduce_files(kSetFilesClosedAtOnce);
        if (code != 0) {
            return local_reg(code, operation, &file->fdb);
        }
    }
    for (;;) {
        ResultCode code = attempt(file);
        if (code == 0) {
            mark_durable(file);
            return 0;
        }
        if (code != kFileTooManyOpen) {
            // The raw code is the fallback when there was no location error to register.
            int32_t id = reg_prev_location_error();
            return id != 0 ? id : code;
        }
        // This failure is about to be retried, so the kept error is dropped; otherwise a later
        // report could pick it up.
        loc_error(nullptr, nullptr, nullptr);
        code = reduce_files(kSetFilesClosedAtOnce);
        // This is the way out when no more files can be closed; without it the loop would repeat
        // the same failing attempt.
        if (code != 0) {
            return local_reg(code, operation, &file->fdb);
        }
    }
}

}  // namespace

ResultCode reduce_files(int count) {
    // While the manager is down the data sets hold no file to close.
    if ((rm_state & 1) == 0) return kFileTooManyOpen;
    int open = static_cast<int>(dev_stat.files_open);
    // Asks for no more files than are open: with a count of 7 and 3 open, it asks for 3.
    return rm_close_fds(count < open ? count : open);
}

ResultCode reduce_files_in_use(int limit) {
    int open = static_cast<int>(dev_stat.files_open);
    // Being within the limit is a success even while the manager is down. With 60 open and a limit
    // of 50, the call below is asked for 10.
    if (open <= limit) {
        return 0;
    }
    return (rm_state & 1) != 0 ? rm_close_fds(open - limit) : kFileTooManyOpen;
}

ResultCode open_system_file(SystemFile* file) {
    return static_cast<ResultCode>(with_file_limit(file, kOpOpen, loc_open));
}

ResultCode open_system_file_read_only(SystemFile* file) {
    return static_cast<ResultCode>(with_file_limit(file, kOpOpen, loc_open_read_only));
}

ResultCode create_system_file(SystemFile* file) {
    return static_cast<ResultCode>(with_file_limit(file, kOpCreate, loc_create));
}

ResultCode close_system_file(SystemFile* file) {
    // Closing a file that is not open succeeds, so a repeated close does no harm.
    if (file->file == nullptr) {
        return 0;
    }
    ResultCode code = dev_close(file->file);
    // The handle is cleared even when the close failed, so it cannot be closed a second time.
    file->file = nullptr;
    if (code == 0) {
        return 0;
    }
    int32_t id = reg_prev_device_error(image(&file->fdb));
    return static_cast<ResultCode>(id != 0 ? id : code);
}

ResultCode unique_file_name(FileDescriptorBlock* fdb) {
    // The answer is not used; the call is made for the device it leaves in the descriptor.
    loc_exists(fdb);
    char path[kMaxPath];
    ResultCode code = complete_file_name(fdb, path, sizeof(path));
    if (code != 0) {
        return code;
    }
    for (int counter = 0; counter < kUniqueCounters; ++counter) {
        char candidate[kMaxPath];
        // Each try starts from the unchanged path, so extensions do not pile up.
        std::strcpy(candidate, path);
        if (!modify_file_name(candidate, sizeof(candidate), counter)) {
            return ENAMETOOLONG;
        }
        // The descriptor's device is only where the name was last found (0 where
        // it was found nowhere): the candidate must be free on every device the
        // file may be created on or looked for.
        int exists = 0;
        code = loc_path_exists(fdb, candidate, &exists);
        if (code != 0) {
            return code;
        }
        if (!exists) {
            const char* last = last_name_of_path(candidate);
            // Only the last component goes into the descriptor, and it must leave room for the
            // NUL.
            if (std::strlen(last) >= kFdbNameSize) {
                return ENAMETOOLONG;
            }
            std::strcpy(fdb->name, last);
            return 0;
        }
    }
    return EEXIST;
}

void reset_delete_file_names() {
    delete_ext = 0;
}

ResultCode get_delete_file_name(const FileDescriptorBlock* fdb, char* destination, size_t size,
                                int second_range) {
    char path[kMaxPath];
    ResultCode code = complete_file_name(fdb, path, sizeof(path));
    if (code != 0) {
        return code;
    }
    // One round tries each of the 500 numbers once, wherever the counter stands at the start.
    for (int tries = 0; tries < kDeleteRound; ++tries) {
        char candidate[kMaxPath];
        std::strcpy(candidate, path);
        // With the counter at 499 the second range gives 999; the counter then wraps to 0 and the
        // next number is 500.
        int number = delete_ext + (second_range ? kDeleteRound : 0);
        delete_ext = (delete_ext + 1) % kDeleteRound;
        if (!delete_file_name(candidate, sizeof(candidate), number)) {
            return ENAMETOOLONG;
        }
        // Unlike unique_file_name, this looks only at the descriptor's own device and medium.
        if (!dev_exists(fdb->device, fdb->medium, candidate)) {
            const char* last = last_name_of_path(candidate);
            if (std::strlen(last) >= size) {
                return ENAMETOOLONG;
            }
            std::strcpy(destination, last);
            return 0;
        }
    }
    return EEXIST;
}

}  // namespace qx
