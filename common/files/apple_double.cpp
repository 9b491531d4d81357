/*
 * Finds the side file of a host file under .AppleDouble and reads the fork's place, the dates and
 * the Finder words out of it. The property reader checks the header's magic, walks the entry table
 * and hands a dates entry to get_as_dates. Both fill the same FileProperties, whose word 0 turns
 * from request bits into answer bits. Reading goes straight to the host driver, while deletion
 * goes through the file switch.
 */
#include "common/files/apple_double.h"

#include <cstring>
#include <ctime>

#include "common/base/byte_order.h"
#include "common/files/file_switch.h"
#include "common/files/host_driver.h"

namespace qx {
namespace {

constexpr char kSideFolder[] = ".AppleDouble";

// 1 January 2000 00:00:00 under the host's local time rules.
int64_t as_time_base() {
    struct tm t = {};
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    // Minus one lets mktime decide whether summer time applies on that date, as it does in January
    // in the southern hemisphere.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// Reads exactly size bytes at offset; 0 or a code.
int read_at(int32_t fd, int64_t offset, void* buffer, int64_t size) {
    int code = stdfs_seek(fd, offset);
    if (code != 0) return code;
    stdfs_read(fd, buffer, size, size, &code);
    return code;
}

}  // namespace

// For "d/f" the need is 2 for "d/", 13 for the folder name with its terminator, 1 for "f" and 1
// for the end, 17 bytes. The terminator's byte in the 13 pays for the slash after the folder.
int resource_fork_path(const char* path, char* side, size_t size) {
    const char* slash = std::strrchr(path, '/');
    size_t folder_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    const char* name = path + folder_len;
    // A cut side path could name another file's fork: refuse instead.
    size_t need = folder_len + sizeof kSideFolder + std::strlen(name) + 1;
    if (need > size) return kPathTooLong;
    std::memcpy(side, path, folder_len);
    std::memcpy(side + folder_len, kSideFolder, sizeof kSideFolder - 1);
    side[folder_len + sizeof kSideFolder - 1] = '/';
    std::strcpy(side + folder_len + sizeof kSideFolder, name);
    return 0;
}

// A missing side file still leads on to the folder. The name part holds no slash, so cutting side
// at its last one leaves the .AppleDouble folder.
int delete_resource_fork(const char* path) {
    char side[kMaxPath];
    int code = resource_fork_path(path, side, sizeof side);
    if (code != 0) return code;
    code = quib_delete(side);
    if (code != 0 && code != kFileNotFound) return code;
    *std::strrchr(side, '/') = '\0';
    return quib_rmdir(side);
}

int32_t to_as_time(int64_t seconds) {
    int64_t date = seconds - as_time_base();
    // INT32_MIN itself is refused as well, because it is the mark of an unset date.
    if (date <= INT32_MIN || date > INT32_MAX) return kAppleDoubleDateUnset;
    return static_cast<int32_t>(date);
}

int64_t from_as_time(int32_t date) {
    return as_time_base() + date;
}

// A date that is not requested, unset or out of range leaves its word and its answer bit
// untouched, so props must be cleared beforehand. With a UTC host, date 86400 becomes 946684800 +
// 86400 = 946771200.
uint32_t get_as_dates(uint32_t request, FileProperties* props, const uint8_t* dates) {
    static constexpr uint32_t kBits[4] = {2, 4, 8, 16};  // creation, modification, backup, access
    uint32_t last = 0;
    for (int i = 0; i < 4; ++i) {
        if ((request & kBits[i]) == 0) continue;
        int32_t date = static_cast<int32_t>(load_be32(dates + 4 * i));
        if (date == kAppleDoubleDateUnset) continue;
        int64_t seconds = from_as_time(date);
        if (seconds < 0 || seconds > UINT32_MAX) continue;  // not a time of this system
        last = static_cast<uint32_t>(seconds);
        props->word[0] |= kBits[i];
        props->word[1 + i] = last;
    }
    return last;
}

int stdfs_get_appledouble_prop(const char* path, FileProperties* props) {
    // Word 0 carries both request and answer, so the request is saved before the record is
    // cleared.
    uint32_t request = props->word[0];
    std::memset(props, 0, sizeof *props);
    if (request & 256) props->word[0] |= 128;

    char side[kMaxPath];
    int32_t fd = -1;
    if (resource_fork_path(path, side, sizeof side) != 0) return 0;
    if (stdfs_open_ro(nullptr, &fd, side) != 0) return 0;

    uint8_t header[kAppleDoubleHeaderSize];
    int code = read_at(fd, 0, header, sizeof header);
    if (code != 0 || load_be32(header) != kAppleDoubleMagic) {
        stdfs_close(fd);
        return 0;
    }
    unsigned count = load_be16(header + 24);
    for (unsigned i = 0; i < count && code == 0; ++i) {
        uint8_t entry[kAppleDoubleEntrySize];
        code = read_at(fd, kAppleDoubleHeaderSize + int64_t{i} * kAppleDoubleEntrySize, entry,
                       sizeof entry);
        if (code != 0) break;
        uint32_t id = load_be32(entry);
        uint32_t offset = load_be32(entry + 4);
        uint32_t length = load_be32(entry + 8);
        if (id == kAppleDoubleResourceFork && (request & 256)) {
            props->word[7] = length;
            props->word[8] = offset;
        } else if (id == kAppleDoubleFileDates) {
            uint8_t dates[16];
            // A failed read ends the loop through its condition; the code is returned and props
            // keeps what was gathered so far.
            code = read_at(fd, offset, dates, sizeof dates);
            if (code == 0) get_as_dates(request, props, dates);
        } else if (id == kAppleDoubleFinderInfo) {
            uint8_t info[32];
            code = read_at(fd, offset, info, sizeof info);
            if (code != 0) break;
            // The 32 bytes are answered as two halves: bytes 0 to 15 in words 10 to 13 under bit
            // 1024, bytes 16 to 31 in words 14 to 17 under bit 2048.
            if (request & 1024) {
                for (int w = 0; w < 4; ++w) props->word[10 + w] = load_be32(info + 4 * w);
                props->word[0] |= 1024;
            }
            if (request & 2048) {
                for (int w = 0; w < 4; ++w) props->word[14 + w] = load_be32(info + 16 + 4 * w);
                props->word[0] |= 2048;
            }
        }
    }
    stdfs_close(fd);
    return code;
}

}  // namespace qx
