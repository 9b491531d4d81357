// The crash-simulating driver: the host-file driver (the file driver seam) with a
// memory of what has reached the disk. A crash then makes the files look as a power
// loss would leave them:
//   drop: every unsynced write is lost (synced size and sectors back), and every
//         create, rename or delete not followed by a sync of its folder is undone;
//   keep: everything written stays (what a process kill leaves);
//   tear: each 512-byte sector an unsynced write touched is wholly old or wholly new
//         (zeros where the file grew), chosen by the seed;
//   prefix: the unsynced writes of all files reached the disk in the order they were
//         made, up to a cut the seed chooses among the points where the bytes kept
//         end on a 512-byte boundary of their file (or before the first of them);
//         nothing after the cut arrived (unsynced growth is lost as with drop).
// Close does not sync. Faults (EIO, ENOSPC, EROFS ...) can be injected on the n-th
// write, fsync, open or growth of a file whose path contains a text. A journal lists every
// write, fsync, folder sync and namespace operation in order; it is the counting
// driver of the later tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/files/file_api.h"

namespace qx::test {

enum class CrashMode { kDrop, kKeep, kTear, kPrefix };
enum class FaultOp { kWrite, kFsync, kOpen, kGrow };

inline constexpr int64_t kSectorSize = 512;

class CrashSim {
  public:
    // Installs the driver in the file driver seam, which the device manager and the
    // file-system switch read (and as the crash policy of the crash points, with the
    // mode and seed given); uninstall restores what was registered before.
    static void install(CrashMode policy = CrashMode::kDrop, uint32_t seed = 1);
    static void uninstall();
    // Changes the mode and seed the crash points use, keeping what the driver knows.
    static void set_policy(CrashMode policy, uint32_t seed);
    // The cut points a prefix crash now would choose among (at least 1: nothing kept).
    static int prefix_cuts();
    // Applies a crash to the files now (the process goes on; no handle is valid after).
    static void crash(CrashMode mode, uint32_t seed);
    static void inject(FaultOp op, const std::string& path_part, int nth, int error);
    static const std::vector<std::string>& journal();
    // The host driver table of the file API, which calls the simulating driver while
    // it is installed: for tests of the driver itself.
    static const FileSystemDriver& driver();
};

}  // namespace qx::test
