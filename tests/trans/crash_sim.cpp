/*
 * Wraps the host-file driver so that a test can make the files look as a power loss would leave
 * them. Each operation goes on to the host function, and around it the code records what the disk
 * would still hold: old sectors, unsynced writes and unsynced name changes. A sync of a file or
 * folder removes the matching records, and a crash uses those that remain to rewrite the files and
 * undo the name changes. All records live in one file-wide state, which install and uninstall
 * reset. Old bytes must be saved before the host call that changes them, since they are read from
 * the file itself.
 */
#include "tests/trans/crash_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "common/base/crash_point.h"
#include "common/base/crash_policy.h"
#include "common/files/file_api.h"
#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "common/files/host_file_guards.h"

namespace qx::test {

namespace {

// The durable content is the first synced_size bytes of the file as it is now, with old_sectors
// laid over them. A sector with no entry has not changed since the last flush, so the file's own
// bytes stand for it.
struct FileState {
    int64_t synced_size = 0;
    std::map<int64_t, std::vector<char>> old_sectors;  // durable bytes of touched sectors
};

// A name change waiting for its folder to be synced; it holds what a crash needs to undo it.
struct NamespaceOp {
    enum Kind { kCreate, kRename, kDelete } kind;
    std::string path;
    std::string other;       // rename: the new name
    std::vector<char> image; // delete: the file's durable bytes
};

// An unsynced write, split at the sector boundaries of its file.
struct WritePiece {
    std::string path;
    int64_t position;
    std::vector<char> bytes;
};

// Fires once: seen counts the matching calls and the fault applies when it equals nth, counted
// from 1.
struct Fault {
    FaultOp op;
    std::string part;
    int nth;
    int error;
    int seen;
};

struct State {
    std::map<std::string, FileState> files;
    std::map<int32_t, std::string> handles;
    std::vector<NamespaceOp> pending;
    std::vector<Fault> faults;
    std::vector<std::string> journal;
    std::vector<WritePiece> unsynced;  // in the order written
    CrashMode policy = CrashMode::kDrop;
    uint32_t seed = 1;
} state;

// The simulating driver and the crash policy while installed; ending them puts back
// what was registered before.
std::optional<ScopedFileDriver> installed_driver;
std::optional<ScopedCrashPolicy> installed_policy;

int64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool faulted(FaultOp op, const std::string& path, int* error) {
    for (Fault& fault : state.faults) {
        // The count goes up only when operation and path both match, and a fault that fires ends
        // the search before later ones count the call. With two faults on one path, nth 1 and nth
        // 2, the first call fails by the first fault and the second fault fails the third call,
        // not the second.
        if (fault.op == op && path.find(fault.part) != std::string::npos && ++fault.seen == fault.nth) {
            *error = fault.error;
            return true;
        }
    }
    return false;
}

// A file met for the first time counts as wholly durable at its present size. This must therefore
// run before the host call changes the file, or the change would pass as synced.
FileState& track(const std::string& path) {
    auto it = state.files.find(path);
    if (it == state.files.end()) {
        it = state.files.emplace(path, FileState{size_of(path), {}}).first;
    }
    return it->second;
}

// Keeps the durable bytes of every sector of [from, to) before they change.
void save_sectors(int fd, FileState& file, int64_t from, int64_t to) {
    // Both ends widen to whole sectors: 100 bytes written at 500 cover 500 to 600 and save sectors
    // 0 and 1.
    for (int64_t sector = from / kSectorSize; sector * kSectorSize < to; ++sector) {
        // The first save since the last flush wins; a second one would store unsynced bytes as the
        // durable ones.
        if (file.old_sectors.count(sector) != 0) continue;
        std::vector<char> bytes(kSectorSize, 0);
        const int64_t start = sector * kSectorSize;
        // Bytes past the synced size were never durable and stay zero. With a synced size of 700,
        // sector 1 gets 188 bytes from the file and 324 zeros.
        if (start < file.synced_size) {
            const int64_t length = std::min<int64_t>(kSectorSize, file.synced_size - start);
            (void)!::pread(fd, bytes.data(), static_cast<size_t>(length), start);
        }
        file.old_sectors.emplace(sector, std::move(bytes));
    }
}

// Reads the present file, then puts the saved sectors over it. If the file was cut short
// meanwhile, the lost part comes from the sectors sim_set_eof saved.
std::vector<char> durable_image(const std::string& path, const FileState& file) {
    std::vector<char> image(static_cast<size_t>(file.synced_size), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::pread(fd, image.data(), image.size(), 0);
        ::close(fd);
    }
    for (const auto& [sector, bytes] : file.old_sectors) {
        const int64_t start = sector * kSectorSize;
        for (int64_t i = 0; i < kSectorSize && start + i < file.synced_size; ++i) {
            image[static_cast<size_t>(start + i)] = bytes[static_cast<size_t>(i)];
        }
    }
    return image;
}

void write_file(const std::string& path, const std::vector<char>& image) {
    // Creates the file if a delete removed it and cuts off whatever is longer than the image. When
    // the open fails the path is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    (void)!::pwrite(fd, image.data(), image.size(), 0);
    ::close(fd);
}

void note(const std::string& line) {
    state.journal.push_back(line);
}

int opened(int code, int32_t* handle, const char* path) {
    if (code == 0) {
        state.handles[*handle] = path;
        track(path);
    }
    return code;
}

int sim_open_ro(QxfsMount* mount, int32_t* handle, const char* path) {
    int error;
    // The fault is tested before the host call, so an injected open error leaves no handle behind.
    if (faulted(FaultOp::kOpen, path, &error)) return error;
    return opened(stdfs_open_ro(mount, handle, path), handle, path);
}

int sim_open_rw(QxfsMount* mount, int32_t* handle, const char* path) {
    int error;
    if (faulted(FaultOp::kOpen, path, &error)) return error;
    note(std::string("open ") + path);
    return opened(stdfs_open_rw(mount, handle, path), handle, path);
}

int sim_write(int32_t handle, const void* buffer, int64_t size) {
    const std::string& path = state.handles[handle];
    int error;
    if (faulted(FaultOp::kWrite, path, &error)) return error;
    // The write call carries no position, so it is taken from the handle before the write moves
    // it. The pread in save_sectors leaves this offset alone.
    const int64_t position = ::lseek(handle, 0, SEEK_CUR);
    note("write " + path + " " + std::to_string(position) + " " + std::to_string(size));
    save_sectors(handle, track(path), position, position + size);
    const int code = stdfs_write(handle, buffer, size);
    if (code == 0) {
        const char* bytes = static_cast<const char*>(buffer);
        for (int64_t at = position; at < position + size;) {
            // Each piece ends at the next sector boundary or at the end of the write. 600 bytes at
            // 500 give the pieces 500 to 512, 512 to 1024 and 1024 to 1100.
            const int64_t end = std::min(position + size, (at / kSectorSize + 1) * kSectorSize);
            state.unsynced.push_back({path, at, std::vector<char>(bytes + (at - position), bytes + (end - position))});
            at = end;
        }
    }
    return code;
}

int sim_set_eof(int32_t handle, int64_t size) {
    const std::string& path = state.handles[handle];
    FileState& file = track(path);
    // When the file shrinks, the synced bytes about to be cut off are saved first. Going from a
    // synced 1000 to 300 saves sectors 0 and 1, from which durable_image can rebuild all 1000
    // bytes.
    save_sectors(handle, file, size, std::max(size, file.synced_size));
    note("set_eof " + path + " " + std::to_string(size));
    return stdfs_set_eof(handle, size);
}

int sim_grow(int32_t handle, int64_t size, int fill) {
    const std::string& path = state.handles[handle];
    int error;
    if (faulted(FaultOp::kGrow, path, &error)) return error;
    FileState& file = track(path);
    // The range lies between the old and the new size, whichever is larger. Growing from 1000 to
    // 4096 saves sectors 1 to 7, the first of them holding the old end.
    save_sectors(handle, file, std::min(size, size_of(path)), std::max(size, size_of(path)));
    note("grow " + path + " " + std::to_string(size));
    return stdfs_grow(handle, size, fill);
}

int sim_flush(int32_t handle) {
    const std::string& path = state.handles[handle];
    int error;
    if (faulted(FaultOp::kFsync, path, &error)) return error;
    note("fsync " + path);
    const int code = stdfs_force_flush(handle);
    // Only a sync that succeeded makes the present content durable; after an error, injected or
    // real, the file's writes can still be lost. A pending create or rename stays pending, because
    // that needs the folder's sync.
    if (code == 0) {
        FileState& file = track(path);
        file.synced_size = size_of(path);
        file.old_sectors.clear();
        std::vector<WritePiece> still;
        for (WritePiece& piece : state.unsynced) {
            if (piece.path != path) still.push_back(std::move(piece));
        }
        state.unsynced = std::move(still);
    }
    return code;
}

int sim_close(int32_t handle) {
    state.handles.erase(handle);  // no sync: the state stays what it was
    return stdfs_close(handle);
}

int sim_create(QxfsMount* mount, const char* path) {
    const int code = stdfs_create_exclusive(mount, path);
    if (code == 0) {
        note(std::string("create ") + path);
        state.files[path] = FileState{};  // nothing of it is durable yet
        state.pending.push_back({NamespaceOp::kCreate, path, "", {}});
    }
    return code;
}

int sim_remove(QxfsMount* mount, const char* path) {
    FileState file = track(path);
    // The image must be built while the file still has its name, as durable_image opens it by
    // path. A crash before the folder sync writes it back.
    std::vector<char> image = durable_image(path, file);
    const int code = stdfs_delete(mount, path);
    if (code == 0) {
        note(std::string("delete ") + path);
        state.files.erase(path);
        std::erase_if(state.unsynced, [&](const WritePiece& piece) { return piece.path == path; });
        state.pending.push_back({NamespaceOp::kDelete, path, "", std::move(image)});
    }
    return code;
}

int sim_rename(QxfsMount* mount, const char* old_path, const char* new_path) {
    FileState file = track(old_path);
    const int code = stdfs_rename_noreplace(mount, old_path, new_path);
    if (code == 0) {
        note(std::string("rename ") + old_path + " " + new_path);
        state.files.erase(old_path);
        state.files[new_path] = file;
        // The unsynced writes move to the new name, since apply_prefix looks files up by their
        // current path.
        for (WritePiece& piece : state.unsynced) {
            if (piece.path == old_path) piece.path = new_path;
        }
        state.pending.push_back({NamespaceOp::kRename, old_path, new_path, {}});
    }
    return code;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folder without trailing "/" and "/." parts.
std::string without_slash(std::string path) {
    // Repeats until neither ending is left, so that the result compares equal to folder_of:
    // "data/./" becomes "data/.", then "data". A lone "/" is kept.
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        } else if (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
            path.resize(path.size() - 2);
        } else {
            return path;
        }
    }
}

int sim_sync_folder(QxfsMount* mount, const char* path) {
    note(std::string("syncdir ") + path);
    const int code = stdfs_sync_folder(mount, path);
    if (code != 0) return code;
    const std::string folder = without_slash(path);
    std::vector<NamespaceOp> still;
    for (NamespaceOp& op : state.pending) {
        // A rename is settled here only if both its names are in the synced folder.
        const bool durable = folder_of(op.path) == folder &&
                             (op.kind != NamespaceOp::kRename || folder_of(op.other) == folder);
        if (!durable) still.push_back(std::move(op));
    }
    state.pending = std::move(still);
    return 0;
}

// Pieces kept at each cut point: 0, then after every piece ending on a sector boundary.
std::vector<size_t> cut_points() {
    std::vector<size_t> cuts{0};
    for (size_t i = 0; i < state.unsynced.size(); ++i) {
        const WritePiece& piece = state.unsynced[i];
        // The pieces 500 to 512, 512 to 1024 and 1024 to 1100 give the cuts 0, 1 and 2; the last
        // piece ends inside a sector and adds none.
        if ((piece.position + static_cast<int64_t>(piece.bytes.size())) % kSectorSize == 0) cuts.push_back(i + 1);
    }
    return cuts;
}

// Every tracked file as its durable image plus the first `kept` unsynced pieces.
void apply_prefix(size_t kept) {
    std::map<std::string, std::vector<char>> images;
    // The images are built in memory from the durable state first, so nothing written after the
    // cut remains in them.
    for (const auto& [path, file] : state.files) images[path] = durable_image(path, file);
    for (size_t i = 0; i < kept; ++i) {
        const WritePiece& piece = state.unsynced[i];
        auto it = images.find(piece.path);
        if (it == images.end()) continue;  // deleted since
        std::vector<char>& image = it->second;
        const size_t end = static_cast<size_t>(piece.position) + piece.bytes.size();
        // A kept write past the durable end lengthens the image, with zeros in any gap before it.
        if (image.size() < end) image.resize(end, 0);
        std::copy(piece.bytes.begin(), piece.bytes.end(), image.begin() + piece.position);
    }
    for (const auto& [path, image] : images) write_file(path, image);
}

// Reads the mode and seed when the crash point is reached, so a set_policy after install takes
// effect.
void apply_policy() {
    CrashSim::crash(state.policy, state.seed);
}

}  // namespace

void CrashSim::install(CrashMode policy, uint32_t seed) {
    // Also drops injected faults and the journal, so faults have to be injected after install.
    state = State{};
    state.policy = policy;
    state.seed = seed;
    FileDriverServices driver;
    driver.open_ro = sim_open_ro;
    driver.open_rw = sim_open_rw;
    driver.write = sim_write;
    driver.set_eof = sim_set_eof;
    driver.grow = sim_grow;
    driver.flush = sim_flush;
    driver.close = sim_close;
    driver.remove = sim_remove;
    driver.sync_folder = sim_sync_folder;
    driver.create_exclusive = sim_create;
    driver.rename_noreplace = sim_rename;
    // Both flush entries lead to sim_flush, so either one syncs, counts towards kFsync faults and
    // is journaled.
    driver.force_flush = sim_flush;
    // Ending an earlier installation first puts back what stood before it, so the new one does not
    // take the simulator's own registration for the previous one.
    installed_driver.reset();
    installed_policy.reset();
    installed_driver.emplace(driver);
    installed_policy.emplace(CrashPolicyServices{apply_policy});
}

void CrashSim::set_policy(CrashMode policy, uint32_t seed) {
    state.policy = policy;
    state.seed = seed;
}

int CrashSim::prefix_cuts() {
    return static_cast<int>(cut_points().size());
}

void CrashSim::uninstall() {
    installed_policy.reset();
    installed_driver.reset();
    state = State{};
}

void CrashSim::crash(CrashMode mode, uint32_t seed) {
    // Returns before the records are cleared at the end, so in this mode they outlive the call.
    if (mode == CrashMode::kKeep) return;
    std::mt19937 random(seed);
    if (mode == CrashMode::kPrefix) {
        const std::vector<size_t> cuts = cut_points();
        // There is at least one cut, the 0, so the remainder is defined. Seed 7 with three cuts
        // takes index 1.
        apply_prefix(cuts[seed % cuts.size()]);
    }
    for (auto& [path, file] : state.files) {
        if (mode == CrashMode::kPrefix) break;
        if (mode == CrashMode::kDrop) {
            write_file(path, durable_image(path, file));
            continue;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        const int64_t size = size_of(path);
        for (const auto& [sector, bytes] : file.old_sectors) {
            const int64_t start = sector * kSectorSize;
            // The draw comes first, so a sector past the end of the file uses one up too. The maps
            // keep files and sectors sorted, which lets the same seed and records give the same
            // tear.
            if (random() % 2 == 0 && start < size) {
                // Limited to the present size so that putting an old sector back does not lengthen
                // the file: at size 700, sector 1 writes 188 bytes.
                const int64_t length = std::min(kSectorSize, size - start);
                (void)!::pwrite(fd, bytes.data(), static_cast<size_t>(length), start);
            }
        }
        ::close(fd);
    }
    // A tear leaves creates, renames and deletes in place, synced or not.
    if (mode == CrashMode::kDrop || mode == CrashMode::kPrefix) {
        // The newest change is undone first, as each step expects the names the later ones found.
        // After creating a and renaming it to b, b goes back to a and then a is unlinked. File
        // contents were rewritten above under their current names, so a rename undone here carries
        // them along.
        for (auto it = state.pending.rbegin(); it != state.pending.rend(); ++it) {
            switch (it->kind) {
                case NamespaceOp::kCreate:
                    ::unlink(it->path.c_str());
                    break;
                case NamespaceOp::kRename:
                    ::rename(it->other.c_str(), it->path.c_str());
                    break;
                case NamespaceOp::kDelete:
                    write_file(it->path, it->image);
                    break;
            }
        }
    }
    // Files opened after this are tracked afresh, with what the crash left as their durable state.
    // Faults with their counts, the journal, mode and seed carry over.
    state.files.clear();
    state.pending.clear();
    state.handles.clear();
    state.unsynced.clear();
}

void CrashSim::inject(FaultOp op, const std::string& path_part, int nth, int error) {
    state.faults.push_back(Fault{op, path_part, nth, error, 0});
}

const FileSystemDriver& CrashSim::driver() {
    return iofuncs[kDriverHost];
}

// The reference is to the live list: it grows with later operations, and install and uninstall
// empty it.
const std::vector<std::string>& CrashSim::journal() {
    return state.journal;
}

}  // namespace qx::test
