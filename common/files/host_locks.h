// Whole-file locks of host files for the host-file driver.
//
// Open-file-description locks replace lockf, which needs a writable descriptor, drops
// the lock at any close of the file in the process and has no shared mode.
//
// Invariants:
// 1. This process holds at most one lock per file (st_dev, st_ino); it sits on a
//    duplicate descriptor owned by the registry, never on a caller's descriptor.
// 2. A file is locked shared when every holder's descriptor is read-only, else
//    exclusive; a shared-to-exclusive change releases and retakes the lock.
// 3. Each caller descriptor holds the lock at most once; the lock is released when the
//    last holder unlocks or is closed.
// 4. Two descriptors of this process never wait for each other: a file already held is
//    counted, not locked again.
#pragma once

namespace qx {

// Locks the file of fd for this descriptor, waiting for other processes. 0 or -1.
int host_lock_take(int fd);
// Ends fd's holding; releases the lock when no holder is left. 0 or -1.
int host_lock_release(int fd);
// Ends every holding of fd before the descriptor is closed.
void host_lock_forget(int fd);
// 1 when the file of fd is locked by this process.
int host_lock_held(int fd);

}  // namespace qx
