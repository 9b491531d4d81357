#include "common/files/host_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qx {
namespace {

struct HeldFile {
    dev_t dev;
    ino_t ino;
    int lock_fd;               // the registry's duplicate that carries the lock (1)
    short type;                // F_RDLCK or F_WRLCK
    std::vector<int> holders;  // caller descriptors holding it (3)
};

// The registry of this process. A forked child inherits the parent's duplicates but
// holds nothing itself: it closes them (the parent's descriptions stay open, so its
// locks stay) and starts empty.
std::vector<HeldFile>& held_files() {
    static std::vector<HeldFile> files;
    static pid_t owner = 0;
    pid_t self = ::getpid();
    if (owner != self) {
        for (const HeldFile& f : files) ::close(f.lock_fd);
        files.clear();
        owner = self;
    }
    return files;
}

HeldFile* find_file(const struct stat& st) {
    for (HeldFile& f : held_files()) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) return &f;
    }
    return nullptr;
}

int set_lock(int fd, short type, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

short type_for(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) ? F_RDLCK : F_WRLCK;
}

// Takes a lock of the given type on a fresh duplicate of fd; the duplicate or -1.
int lock_duplicate(int fd, short type) {
    int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return -1;
    if (set_lock(dup_fd, type, true) != 0) {
        ::close(dup_fd);
        return -1;
    }
    return dup_fd;
}

void release_file(size_t index) {
    HeldFile& f = held_files()[index];
    set_lock(f.lock_fd, F_UNLCK, false);
    ::close(f.lock_fd);
    held_files().erase(held_files().begin() + static_cast<std::ptrdiff_t>(index));
}

// Removes fd from the holders of file `index`; releases the lock with the last one.
void drop_holder(size_t index, int fd) {
    auto& holders = held_files()[index].holders;
    holders.erase(std::remove(holders.begin(), holders.end(), fd), holders.end());
    if (holders.empty()) release_file(index);
}

}  // namespace

int host_lock_take(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    short type = type_for(fd);
    HeldFile* f = find_file(st);
    if (f == nullptr) {
        int dup_fd = lock_duplicate(fd, type);
        if (dup_fd < 0) return -1;
        try {
            held_files().push_back(HeldFile{st.st_dev, st.st_ino, dup_fd, type, {fd}});
        } catch (...) {
            set_lock(dup_fd, F_UNLCK, false);
            ::close(dup_fd);
            return -1;
        }
        return 0;
    }
    if (f->type == F_RDLCK && type == F_WRLCK) {
        // (2) Two descriptions of this process conflict: release, then retake exclusive.
        set_lock(f->lock_fd, F_UNLCK, false);
        int dup_fd = lock_duplicate(fd, F_WRLCK);
        if (dup_fd < 0) {
            set_lock(f->lock_fd, F_RDLCK, true);
            return -1;
        }
        ::close(f->lock_fd);
        f->lock_fd = dup_fd;
        f->type = F_WRLCK;
    }
    if (std::find(f->holders.begin(), f->holders.end(), fd) == f->holders.end()) {
        try {
            f->holders.push_back(fd);
        } catch (...) {
            return -1;
        }
    }
    return 0;
}

int host_lock_release(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    auto& files = held_files();
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].dev == st.st_dev && files[i].ino == st.st_ino) {
            drop_holder(i, fd);
            break;
        }
    }
    return 0;
}

void host_lock_forget(int fd) {
    auto& files = held_files();
    for (size_t i = files.size(); i-- > 0;) {
        const auto& holders = files[i].holders;
        if (std::find(holders.begin(), holders.end(), fd) != holders.end()) drop_holder(i, fd);
    }
}

int host_lock_held(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    return find_file(st) != nullptr ? 1 : 0;
}

}  // namespace qx
