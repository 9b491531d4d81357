// Resource forks of host files, kept as AppleDouble side files: the fork of dir/name
// lives in dir/.AppleDouble/name (of a bare name in .AppleDouble/name).
//
// Side-file layout (big-endian): @0 magic 00 05 16 07, @4 version, @8 16 filler bytes,
// @24 entry count (16-bit), @26 entries of 12 bytes {id, offset, length} (32-bit each).
// Entry 2 is the resource fork, 8 the file dates (creation, modification, backup,
// access: signed seconds from 1 January 2000 local time, 0x80000000 unset), 9 the
// Finder information (32 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

inline constexpr uint32_t kAppleDoubleMagic = 0x00051607;
inline constexpr size_t kAppleDoubleHeaderSize = 26;
inline constexpr size_t kAppleDoubleEntrySize = 12;
inline constexpr uint32_t kAppleDoubleResourceFork = 2;
inline constexpr uint32_t kAppleDoubleFileDates = 8;
inline constexpr uint32_t kAppleDoubleFinderInfo = 9;
inline constexpr int32_t kAppleDoubleDateUnset = INT32_MIN;  // 0x80000000

// Builds the side-file path of `path`; kPathTooLong when it does not fit in size.
int resource_fork_path(const char* path, char* side, size_t size);

// Deletes the side file of path (a code other than 2 is returned), then the side folder
// (which fails while other side files remain).
int delete_resource_fork(const char* path);

// Seconds of this system to an AppleDouble date; unset when out of range.
int32_t to_as_time(int64_t seconds);
// An AppleDouble date to seconds of this system.
int64_t from_as_time(int32_t date);
// Fills the requested dates of a 16-byte dates entry into props (bits 2, 4, 8, 16 in
// word 0; words 1 to 4); returns the last date converted.
uint32_t get_as_dates(uint32_t request, FileProperties* props, const uint8_t* dates);
// Reads the properties of path from its side file; 0 with no properties when there is
// no readable side file.
int stdfs_get_appledouble_prop(const char* path, FileProperties* props);

}  // namespace qx
