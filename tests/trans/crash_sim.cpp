#include "tests/trans/crash_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "common/base/crash_point.h"
#include "common/files/file_api.h"
#include "common/files/host_driver.h"
#include "common/files/host_file_guards.h"
#include "trans/devices/device_manager.h"

namespace qx::test {

namespace {

struct FileState {
    int64_t synced_size = 0;
    std::map<int64_t, std::vector<char>> old_sectors;  // durable bytes of touched sectors
};

struct NamespaceOp {
    enum Kind { kCreate, kRename, kDelete } kind;
    std::string path;
    std::string other;       // rename: the new name
    std::vector<char> image; // delete: the file's durable bytes
};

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
    CrashMode policy = CrashMode::kDrop;
    uint32_t seed = 1;
} state;

FileSystemDriver sim;

int64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool faulted(FaultOp op, const std::string& path, int* error) {
    for (Fault& fault : state.faults) {
        if (fault.op == op && path.find(fault.part) != std::string::npos && ++fault.seen == fault.nth) {
            *error = fault.error;
            return true;
        }
    }
    return false;
}

FileState& track(const std::string& path) {
    auto it = state.files.find(path);
    if (it == state.files.end()) {
        it = state.files.emplace(path, FileState{size_of(path), {}}).first;
    }
    return it->second;
}

// Keeps the durable bytes of every sector of [from, to) before they change.
void save_sectors(int fd, FileState& file, int64_t from, int64_t to) {
    for (int64_t sector = from / kSectorSize; sector * kSectorSize < to; ++sector) {
        if (file.old_sectors.count(sector) != 0) continue;
        std::vector<char> bytes(kSectorSize, 0);
        const int64_t start = sector * kSectorSize;
        if (start < file.synced_size) {
            const int64_t length = std::min<int64_t>(kSectorSize, file.synced_size - start);
            (void)!::pread(fd, bytes.data(), static_cast<size_t>(length), start);
        }
        file.old_sectors.emplace(sector, std::move(bytes));
    }
}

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
    const int64_t position = ::lseek(handle, 0, SEEK_CUR);
    note("write " + path + " " + std::to_string(position) + " " + std::to_string(size));
    save_sectors(handle, track(path), position, position + size);
    return stdfs_write(handle, buffer, size);
}

int sim_set_eof(int32_t handle, int64_t size) {
    const std::string& path = state.handles[handle];
    FileState& file = track(path);
    save_sectors(handle, file, size, std::max(size, file.synced_size));
    note("set_eof " + path + " " + std::to_string(size));
    return stdfs_set_eof(handle, size);
}

int sim_grow(int32_t handle, int64_t size, int fill) {
    const std::string& path = state.handles[handle];
    FileState& file = track(path);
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
    if (code == 0) {
        FileState& file = track(path);
        file.synced_size = size_of(path);
        file.old_sectors.clear();
    }
    return code;
}

int sim_close(int32_t handle) {
    state.handles.erase(handle);  // no sync: the state stays what it was
    return stdfs_close(handle);
}

int sim_create(QxfsMount* mount, const char* path, int) {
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
    std::vector<char> image = durable_image(path, file);
    const int code = stdfs_delete(mount, path);
    if (code == 0) {
        note(std::string("delete ") + path);
        state.files.erase(path);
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
        const bool durable = folder_of(op.path) == folder &&
                             (op.kind != NamespaceOp::kRename || folder_of(op.other) == folder);
        if (!durable) still.push_back(std::move(op));
    }
    state.pending = std::move(still);
    return 0;
}

void apply_policy() {
    CrashSim::crash(state.policy, state.seed);
}

}  // namespace

void CrashSim::install(CrashMode policy, uint32_t seed) {
    state = State{};
    state.policy = policy;
    state.seed = seed;
    sim = iofuncs[kDriverHost];
    sim.open_ro = sim_open_ro;
    sim.open_rw = sim_open_rw;
    sim.write = sim_write;
    sim.set_eof = sim_set_eof;
    sim.grow = sim_grow;
    sim.flush = sim_flush;
    sim.close = sim_close;
    sim.create = sim_create;
    sim.remove = sim_remove;
    sim.rename = sim_rename;
    sim.sync_folder = sim_sync_folder;
    set_dev_iofuncs(&sim);
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    register_crash_policy(CrashPolicyServices{apply_policy});
#endif
}

void CrashSim::uninstall() {
    set_dev_iofuncs(nullptr);
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    unregister_crash_policy();
#endif
    state = State{};
}

void CrashSim::crash(CrashMode mode, uint32_t seed) {
    if (mode == CrashMode::kKeep) return;
    std::mt19937 random(seed);
    for (auto& [path, file] : state.files) {
        if (mode == CrashMode::kDrop) {
            write_file(path, durable_image(path, file));
            continue;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        const int64_t size = size_of(path);
        for (const auto& [sector, bytes] : file.old_sectors) {
            const int64_t start = sector * kSectorSize;
            if (random() % 2 == 0 && start < size) {
                const int64_t length = std::min(kSectorSize, size - start);
                (void)!::pwrite(fd, bytes.data(), static_cast<size_t>(length), start);
            }
        }
        ::close(fd);
    }
    if (mode == CrashMode::kDrop) {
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
    state.files.clear();
    state.pending.clear();
    state.handles.clear();
}

void CrashSim::inject(FaultOp op, const std::string& path_part, int nth, int error) {
    state.faults.push_back(Fault{op, path_part, nth, error, 0});
}

const FileSystemDriver& CrashSim::driver() {
    return sim;
}

const std::vector<std::string>& CrashSim::journal() {
    return state.journal;
}

}  // namespace qx::test
