// Fuzz target: a container file of any content, mounted, walked (every folder listed,
// every file read), then changed (a folder and a file made and removed, the top-level
// entries renamed and removed) and unmounted.
#include <cstdint>
#include <string>
#include <vector>

#include "common/container/qxfs_directories.h"
#include "common/container/qxfs_file_io.h"
#include "common/container/qxfs_mount.h"
#include "tests/common/fuzz/fuzz_home.h"

using namespace qx;

namespace {

// A damaged container could hold folders that lead back to themselves or claim huge sizes, so the
// walk is bounded: folder depths 0 to 6, at most 64 entries a folder and 64 KiB a file.
constexpr int kDepth = 6;
constexpr int kEntries = 64;
constexpr int64_t kReadLimit = 1 << 16;

struct Entry {
    std::string path;
    bool is_file;
};

// The names are collected and the scan is closed before the caller acts on them, so renaming and
// removing do not disturb a running scan. A folder that cannot be scanned gives an empty list.
std::vector<Entry> list(QxfsMount* m, const std::string& path) {
    std::vector<Entry> out;
    DirectoryScan scan;
    if (qxfs_scan_dir(m, path.c_str(), &scan, 0) != 0) return out;
    char name[256];
    int is_file = 0;
    int code = 0;
    // The scan appends each name to the buffer.
    for (name[0] = 0; static_cast<int>(out.size()) < kEntries &&
                      qxfs_scan_next(&scan, &is_file, name, sizeof name, &code) == 1;
         name[0] = 0) {
        out.push_back({path.empty() ? name : path + "/" + name, is_file != 0});
    }
    qxfs_scan_close(&scan);
    return out;
}

void read_file(QxfsMount* m, const std::string& path) {
    int32_t h = -1;
    if (qxfs_open_ro(m, &h, path.c_str()) != 0) return;
    int code = 0;
    int64_t size = qxfs_eof(h, &code);
    // The size comes from the input, so it is capped before the buffer is allocated.
    if (size > kReadLimit) size = kReadLimit;
    if (code == 0 && size > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        qxfs_read(h, bytes.data(), size, 0, &code);
    }
    qxfs_close(h);
}

void walk(QxfsMount* m, const std::string& path, int depth) {
    if (depth > kDepth) return;
    for (const Entry& e : list(m, path)) {
        if (e.is_file)
            read_file(m, e.path);
        else
            walk(m, e.path, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzz_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::write_input("c", data, size)) return 0;
    QxfsMount* m = nullptr;
    // Input that cannot be mounted ends here, since everything below needs a mount.
    if (mount_qxfs_file_system("c", 0, &m) != 0) return 0;
    walk(m, "", 0);

    if (qxfs_mkdir(m, "fz") == 0) {
        int32_t h = -1;
        if (qxfs_create(m, "fz/f", 0) == 0 && qxfs_open_rw(m, &h, "fz/f") == 0) {
            const std::string text(300, 'q');
            qxfs_write(h, text.data(), static_cast<int64_t>(text.size()));
            qxfs_close(h);
        }
        read_file(m, "fz/f");
        qxfs_delete(m, "fz/f");
        qxfs_rmdir(m, "fz");
    }
    for (const Entry& e : list(m, "")) {
        const std::string moved = e.path + "~";
        // An entry that refuses the longer name is skipped. The results of the removals are
        // ignored, because a refusal is as good an outcome as a success for this target.
        if (qxfs_rename(m, e.path.c_str(), moved.c_str()) != 0) continue;
        if (e.is_file)
            qxfs_delete(m, moved.c_str());
        else
            qxfs_rmdir(m, moved.c_str());
    }
    // The process goes on to the next input, which replaces "c", so the mount must be gone by
    // then.
    unmount_qxfs_file_system(m);
    return 0;
}
