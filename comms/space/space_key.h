// The folder of the wake-up pipes and the key of the resource space.
//
// The System V key comes from a key file "<pipe folder>/<key name>.key" that the first
// creator makes: FNV-1a-32 over the file's device and inode numbers. Two homes or two
// key names thus give two spaces, and no other user can make a key file in the
// folder (0700) to aim at ours.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx {

// Opens the folder (O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC) into *descriptor. A missing
// folder is made 0700 when `create` is set (else ENOENT). One of this user with
// group or other bits gets 0700; one of another user is EACCES. 0 or an errno.
int16_t prepare_pipe_folder(const char* folder, bool create, int* descriptor);

// The device and inode numbers of a key file.
struct KeyFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// FNV-1a-32 over the 8 little-endian bytes of st_dev and then of st_ino; never 0
// (which is IPC_PRIVATE).
key_t key_from_file_identity(uint64_t device, uint64_t inode);

// The key named by "<key name>.key" in the opened folder: an existing file must be a
// regular file of this user (else EACCES / EINVAL); a missing one is made 0600 with
// O_CREAT|O_EXCL|O_NOFOLLOW when `create` is set, else ENOENT. The file's identity
// goes to *identity. 0 or an errno.
int16_t space_key(int folder_descriptor, const char* key_name, bool create, key_t* key,
                  KeyFileIdentity* identity);

// The identity of "<folder>/<key name>.key" without following a link at its end.
// 0, or an errno (ENOENT / ENOTDIR when the folder or the file is not there).
int16_t key_file_identity(const char* folder, const char* key_name, KeyFileIdentity* identity);

}  // namespace qx
