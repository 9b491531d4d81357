#include "common/settings/environment_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/files/file_switch.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/control_files.h"
#include "common/settings/environment_format.h"
#include "common/text/hex_digits.h"
#include "common/text/message_catalogue.h"
#include "common/text/strings.h"

namespace qx {
namespace {

constexpr const char* kNoDescription = "Description of error code is not available";
constexpr int kSavedMax = 32;

EnvironmentHandle* local_env = nullptr;
EnvironmentHandle* global_env = nullptr;
EnvironmentHandle* saved_envs[kSavedMax];
int saved_count = 0;

Result32 fail(ResultCode code, int secondary = 0) {
    return make_result(code, static_cast<ResultCode>(secondary));
}

size_t handle_size(uint32_t capacity) {
    return sizeof(EnvironmentHandle) + capacity * sizeof(EnvDirEntry);
}

// The directory capacity for `count` entries: 600, or the smallest 600 + 40 k above it.
uint32_t capacity_for(uint32_t count) {
    if (count < kEnvHeaderEntries) return kEnvHeaderEntries;
    return kEnvHeaderEntries +
           kEnvDirectoryStep * ((count - kEnvHeaderEntries) / kEnvDirectoryStep + 1);
}

void reset_to_new(EnvironmentHandle* h) {
    h->header = EnvHeader{};
    h->header.entries600 = kEnvHeaderEntries;
    h->header.minus_one = -1;
    h->header.constant4039 = kEnvConstant4039;
    h->header.magic = kEnvMagic;
    std::memset(h->directory(), 0, h->capacity * sizeof(EnvDirEntry));
}

EnvironmentHandle* new_handle(EnvAllocate allocate, EnvRelease release) {
    if (allocate == nullptr || release == nullptr) {
        allocate = system_malloc;
        release = system_free;
    }
    const size_t size = handle_size(kEnvHeaderEntries);
    auto* h = static_cast<EnvironmentHandle*>(allocate(size));
    if (h == nullptr) return nullptr;
    std::memset(static_cast<void*>(h), 0, size);
    h->allocate = allocate;
    h->release = release;
    h->file = -1;
    h->capacity = kEnvHeaderEntries;
    reset_to_new(h);
    return h;
}

// Moves the handle into an allocation with room for `capacity` entries (invariant 3).
Result32 grow_directory(EnvironmentHandle** hp, uint32_t capacity) {
    EnvironmentHandle* h = *hp;
    if (capacity <= h->capacity) return 0;
    auto* grown = static_cast<EnvironmentHandle*>(h->allocate(handle_size(capacity)));
    if (grown == nullptr) return fail(kEnvNoMemory);
    std::memcpy(static_cast<void*>(grown), h, handle_size(h->capacity));
    std::memset(grown->directory() + h->capacity, 0,
                (capacity - h->capacity) * sizeof(EnvDirEntry));
    grown->capacity = capacity;
    h->release(h);
    *hp = grown;
    return 0;
}

// ---- Blocks ----------------------------------------------------------------

Result32 seek_block(EnvironmentHandle* h, uint16_t n) {
    int code = quib_seek(h->file, kEnvBlockBase + int64_t{kEnvBlockSize} * n);
    return code != 0 ? fail(kEnvCannotSeek, code) : 0;
}

Result32 read_block(EnvironmentHandle* h, uint16_t n) {
    Result32 r = seek_block(h, n);
    if (r != 0) return r;
    uint8_t raw[kEnvBlockSize];
    int code = 0;
    quib_read(h->file, raw, kEnvBlockSize, kEnvBlockSize, &code);
    if (code != 0) return fail(kEnvCannotRead, code);
    h->block.owner = static_cast<int16_t>(load_be16(raw + kEnvBlockOffOwner));
    h->block.next = load_be16(raw + kEnvBlockOffNext);
    h->block.used = load_be16(raw + kEnvBlockOffUsed);
    std::memcpy(h->block.data, raw + kEnvBlockOffData, kEnvBlockData);
    return 0;
}

Result32 write_block(EnvironmentHandle* h, uint16_t n) {
    if (h->flags & kEnvReadOnly) return fail(kEnvCannotWrite, kFileReadOnly);
    Result32 r = seek_block(h, n);
    if (r != 0) return r;
    uint8_t raw[kEnvBlockSize];
    store_be16(raw + kEnvBlockOffOwner, static_cast<uint16_t>(h->block.owner));
    store_be16(raw + kEnvBlockOffNext, h->block.next);
    store_be16(raw + kEnvBlockOffUsed, h->block.used);
    std::memcpy(raw + kEnvBlockOffData, h->block.data, kEnvBlockData);
    int code = quib_write(h->file, raw, kEnvBlockSize);
    QX_CRASH_POINT("env.write.after");
    return code != 0 ? fail(kEnvCannotWrite, code) : 0;
}

Result32 allocate_block(EnvironmentHandle* h, uint16_t* n) {
    *n = 0;
    if (h->header.free_head != 0) {
        Result32 r = read_block(h, h->header.free_head);
        if (r != 0) return r;
        *n = h->header.free_head;
        h->header.free_head = h->block.next;
    } else {
        // Block numbers are 16-bit: one more would wrap onto the header area.
        if (h->header.highest >= kEnvMaxBlock) return fail(kEnvNoSlots);
        *n = ++h->header.highest;
    }
    h->flags |= kEnvChanged;
    return 0;
}

Result32 free_block(EnvironmentHandle* h, uint16_t n) {
    h->block = EnvBlock{};
    h->block.next = h->header.free_head;
    Result32 r = write_block(h, n);
    if (r != 0) return r;
    h->header.free_head = n;
    h->flags |= kEnvChanged;
    return 0;
}

// The blocks a value of `length` bytes takes (at least one).
uint32_t blocks_for(uint32_t length) {
    return length <= kEnvBlockData ? 1 : (length + kEnvBlockData - 1) / kEnvBlockData;
}

// Blocks met by one walk along the links; a block met twice means a loop. Together
// with the step bound every walk ends.
class BlockWalk {
  public:
    // False when `n` was met before or the walk has taken kEnvMaxBlock steps.
    bool visit(uint16_t n) {
        if (steps_ >= kEnvMaxBlock) return false;
        ++steps_;
        const uint8_t bit = static_cast<uint8_t>(1u << (n & 7));
        if (seen_[n >> 3] & bit) return false;
        seen_[n >> 3] |= bit;
        return true;
    }

  private:
    uint32_t steps_ = 0;
    uint8_t seen_[65536 / 8] = {};
};

// Walks the chain of item `owner` from block n without writing: every block must be
// the item's, and no block may come twice. An unreadable block ends the chain, as it
// ends freeing. *count receives the blocks of the chain.
Result32 measure_chain(EnvironmentHandle* h, uint16_t n, int16_t owner, uint32_t* count) {
    BlockWalk walk;
    uint32_t blocks = 0;
    for (; n != 0; n = h->block.next) {
        if (!walk.visit(n)) return fail(kEnvCorrupted);
        if (read_block(h, n) != 0) break;
        if (h->block.owner != owner) return fail(kEnvCorrupted);
        ++blocks;
    }
    *count = blocks;
    return 0;
}

// Checks, without writing, the first `wanted` blocks of the free list that allocations
// will take: each must be free and none may come twice.
Result32 check_free_list(EnvironmentHandle* h, uint32_t wanted) {
    if (wanted == 0) return 0;
    BlockWalk walk;
    uint16_t n = h->header.free_head;
    for (uint32_t i = 0; i < wanted && n != 0; ++i) {
        if (!walk.visit(n)) return fail(kEnvCorrupted);
        Result32 r = read_block(h, n);
        if (r != 0) return r;
        if (h->block.owner != 0) return fail(kEnvCorrupted);
        n = h->block.next;
    }
    return 0;
}

// A chain taken out of the directory in memory. Its blocks are freed only once a header
// without it is on disk: until then the file on disk may still read them.
struct DetachedChain {
    uint16_t first = 0;
    uint32_t blocks = 0;
};

// Frees the `count` blocks of a chain that measure_chain has checked, most recently
// freed block first on the list afterwards.
Result32 free_chain(EnvironmentHandle* h, uint16_t n, uint32_t count) {
    for (; count > 0 && n != 0; --count) {
        if (read_block(h, n) != 0) return 0;  // an unreadable block ends the walk
        uint16_t next = h->block.next;
        Result32 r = free_block(h, n);
        if (r != 0) return r;
        n = next;
    }
    return 0;
}

// ---- Directory and items ---------------------------------------------------

// The insertion index of `id` (first entry whose id is not smaller).
uint32_t lookup(EnvironmentHandle* h, int16_t id) {
    uint32_t i = 0;
    const EnvDirEntry* dir = h->directory();
    while (i < h->header.count && dir[i].id < id) ++i;
    return i;
}

bool found_at(EnvironmentHandle* h, uint32_t i, int16_t id) {
    return i < h->header.count && h->directory()[i].id == id;
}

Result32 insert_entry(EnvironmentHandle** hp, uint32_t i, int16_t id) {
    EnvironmentHandle* h = *hp;
    if (h->header.count >= kEnvMaxEntries) return fail(kEnvNoSlots);
    if (h->header.count >= h->capacity) {
        Result32 r = grow_directory(hp, capacity_for(h->header.count));
        if (r != 0) return r;
        h = *hp;
    }
    EnvDirEntry* dir = h->directory();
    std::memmove(dir + i + 1, dir + i, (h->header.count - i) * sizeof(EnvDirEntry));
    dir[i] = EnvDirEntry{id, 0};
    ++h->header.count;
    h->flags |= kEnvChanged;
    return 0;
}

Result32 commit_free_head(EnvironmentHandle* h);

// Writes a value into blocks the file on disk does not read: free blocks are taken off
// the list on disk first (a crash then loses them, never a value), new ones lie past
// the highest block on disk.
Result32 write_chain(EnvironmentHandle* h, uint32_t i, int16_t id, const uint8_t* data,
                     uint32_t length) {
    std::vector<uint16_t> blocks(blocks_for(length));
    const uint16_t listed = h->header.free_head;
    for (uint16_t& block : blocks) {
        Result32 r = allocate_block(h, &block);  // reads the free list into the block buffer
        if (r != 0) return r;
    }
    if (h->header.free_head != listed) {
        Result32 r = commit_free_head(h);
        if (r != 0) return r;
    }
    h->directory()[i].block = blocks[0];
    h->flags |= kEnvChanged;
    for (size_t k = 0; length > 0; ++k) {
        const uint32_t n = length > kEnvBlockData ? kEnvBlockData : length;
        h->block = EnvBlock{};
        h->block.owner = id;
        h->block.next = k + 1 < blocks.size() ? blocks[k + 1] : 0;
        h->block.used = static_cast<uint16_t>(n);
        std::memcpy(h->block.data, data, n);
        Result32 r = write_block(h, blocks[k]);
        if (r != 0) return r;
        data += n;
        length -= n;
    }
    return 0;
}

// Puts an item; without data an existing item is left alone and a missing one gets an
// entry with block 0. The old chain and the free blocks the new one takes are checked
// before anything changes, so a damaged file is left as it was (-12673). The old chain
// is detached into *old, for the caller to free once the new header is on disk.
Result32 put_item(EnvironmentHandle** hp, int16_t id, const uint8_t* data, uint32_t length,
                  bool has_data, DetachedChain* old_chain) {
    EnvironmentHandle* h = *hp;
    uint32_t i = lookup(h, id);
    const bool found = found_at(h, i, id);
    const uint16_t old = found ? h->directory()[i].block : 0;
    if (found && old != 0 && !has_data) return 0;
    if (has_data) {
        uint32_t old_blocks = 0;
        Result32 r = measure_chain(h, old, id, &old_blocks);
        if (r != 0) return r;
        r = check_free_list(h, blocks_for(length));
        if (r != 0) return r;
        if (old != 0) {
            h->directory()[i].block = 0;
            h->flags |= kEnvChanged;
            *old_chain = DetachedChain{old, old_blocks};
        }
    }
    if (!found) {
        Result32 r = insert_entry(hp, i, id);
        if (r != 0) return r;
        h = *hp;
    }
    if (!has_data) return 0;
    return write_chain(h, i, id, data, length);
}

// Reads up to `size` bytes of the chain at entry i; returns the bytes copied in *got.
Result32 read_chain(EnvironmentHandle* h, uint32_t i, uint8_t* out, uint32_t size, uint32_t* got) {
    const int16_t id = h->directory()[i].id;
    uint16_t n = h->directory()[i].block;
    uint32_t copied = 0;
    // A chain visits each block once: more steps than blocks means a cycle.
    for (uint32_t steps = 0; n != 0 && copied < size; ++steps) {
        if (steps >= kEnvMaxBlock) return fail(kEnvCorrupted);
        Result32 r = read_block(h, n);
        if (r != 0) return r;
        if (h->block.owner != id) return fail(kEnvCorrupted);
        uint32_t k = h->block.used;
        if (k > kEnvBlockData) k = kEnvBlockData;
        if (k > size - copied) k = size - copied;
        std::memcpy(out + copied, h->block.data, k);
        copied += k;
        n = h->block.next;
    }
    *got = copied;
    return 0;
}

Result32 get_item(EnvironmentHandle* h, int16_t id, char* buffer, uint16_t size) {
    uint32_t i = lookup(h, id);
    if (!found_at(h, i, id)) return fail(kEnvNotFound);
    if (size == 0) return 0;
    uint32_t got = 0;
    Result32 r = read_chain(h, i, reinterpret_cast<uint8_t*>(buffer), size, &got);
    if (r != 0) return r;
    buffer[got < size ? got : size - 1] = '\0';
    return 0;
}

Result32 delete_item(EnvironmentHandle* h, int16_t id, DetachedChain* old_chain) {
    uint32_t i = lookup(h, id);
    if (!found_at(h, i, id)) return 0;
    EnvDirEntry* dir = h->directory();
    uint16_t first = dir[i].block;
    uint32_t blocks = 0;
    Result32 r = measure_chain(h, first, id, &blocks);
    if (r != 0) return r;
    std::memmove(dir + i, dir + i + 1, (h->header.count - i - 1) * sizeof(EnvDirEntry));
    dir[h->header.count - 1] = EnvDirEntry{};
    --h->header.count;
    h->flags |= kEnvChanged;
    *old_chain = DetachedChain{first, blocks};
    return 0;
}

// ---- Header ----------------------------------------------------------------

Result32 read_header(EnvironmentHandle** hp) {
    EnvironmentHandle* h = *hp;
    h->flags &= ~kEnvChanged;
    int code = quib_seek(h->file, 0);
    if (code != 0) return fail(kEnvCannotSeek, code);
    uint8_t raw[kEnvHeaderAreaSize];
    quib_read(h->file, raw, sizeof raw, sizeof raw, &code);
    if (code != 0) return fail(kEnvCannotRead, code);
    EnvHeader hd{};
    hd.entries600 = static_cast<int16_t>(load_be16(raw + kEnvOffEntries600));
    hd.minus_one = static_cast<int16_t>(load_be16(raw + kEnvOffMinusOne));
    hd.constant4039 = static_cast<int32_t>(load_be32(raw + kEnvOff4039));
    hd.reserved8 = load_be32(raw + kEnvOffReserved8);
    hd.magic = load_be32(raw + kEnvOffMagic);
    hd.reserved16[0] = load_be32(raw + kEnvOffReserved16);
    hd.reserved16[1] = load_be32(raw + kEnvOffReserved20);
    hd.count = load_be16(raw + kEnvOffCount);
    hd.free_head = load_be16(raw + kEnvOffFreeHead);
    hd.highest = load_be16(raw + kEnvOffHighest);
    hd.reserved30 = load_be16(raw + kEnvOffReserved30);
    if (hd.magic != kEnvMagic) return fail(kEnvUnrecognized);
    if (hd.count > kEnvMaxEntries) return fail(kEnvCorrupted);
    Result32 r = grow_directory(hp, capacity_for(hd.count));
    if (r != 0) return r;
    h = *hp;
    h->header = hd;
    EnvDirEntry* dir = h->directory();
    const uint32_t in_header = hd.count < kEnvHeaderEntries ? hd.count : kEnvHeaderEntries;
    for (uint32_t i = 0; i < in_header; ++i) {
        dir[i].id = static_cast<int16_t>(load_be16(raw + kEnvOffDirectory + 4 * i));
        dir[i].block = load_be16(raw + kEnvOffDirectory + 4 * i + 2);
    }
    if (hd.count > kEnvHeaderEntries) {
        if (dir[0].id != kEnvOverflowId) return fail(kEnvCorrupted);
        const uint32_t bytes = (hd.count - kEnvHeaderEntries) * 4u;
        std::vector<uint8_t> overflow(bytes);
        uint32_t got = 0;
        r = read_chain(h, 0, overflow.data(), bytes, &got);
        if (r != 0) return r;
        if (got != bytes) return fail(kEnvCorrupted);
        for (uint32_t i = 0; i < bytes / 4; ++i) {
            dir[kEnvHeaderEntries + i].id = static_cast<int16_t>(load_be16(&overflow[4 * i]));
            dir[kEnvHeaderEntries + i].block = load_be16(&overflow[4 * i + 2]);
        }
    }
    if (!found_at(h, 0, kEnvOverflowId)) {
        const bool read_only = (h->flags & kEnvReadOnly) != 0;
        r = insert_entry(hp, 0, kEnvOverflowId);
        if (r != 0) return r;
        // A read-only handle cannot write it back; keep it in memory only.
        if (read_only) (*hp)->flags &= ~kEnvChanged;
    }
    return 0;
}

// The header area goes to disk in one write, the switch from the old file to the new:
// flushed after the blocks it reads and before the blocks it lets go are written.
Result32 write_header_area(EnvironmentHandle* h, const uint8_t* raw) {
    if (h->flags & kEnvReadOnly) return fail(kEnvCannotWrite, kFileReadOnly);
    int code = quib_flush(h->file);
    if (code != 0) return fail(kEnvCannotWrite, code);
    code = quib_seek(h->file, 0);
    if (code != 0) return fail(kEnvCannotSeek, code);
    code = quib_write(h->file, raw, kEnvHeaderAreaSize);
    QX_CRASH_POINT("env.write.after");
    if (code == 0) code = quib_flush(h->file);
    return code != 0 ? fail(kEnvCannotWrite, code) : 0;
}

// The header on disk with the free list's head of memory: blocks taken off the list
// leave it before they are written. The directory on disk stays as it is.
Result32 commit_free_head(EnvironmentHandle* h) {
    int code = quib_seek(h->file, 0);
    if (code != 0) return fail(kEnvCannotSeek, code);
    uint8_t raw[kEnvHeaderAreaSize];
    quib_read(h->file, raw, sizeof raw, sizeof raw, &code);
    if (code != 0) return fail(kEnvCannotRead, code);
    store_be16(raw + kEnvOffFreeHead, h->header.free_head);
    return write_header_area(h, raw);
}

Result32 write_header_fields(EnvironmentHandle* h);

// Frees a detached chain once a header without it is on disk, then writes the header
// with the longer free list. A crash in between loses the chain's blocks, nothing else.
Result32 free_detached(EnvironmentHandle* h, DetachedChain old) {
    if (old.first == 0) return 0;
    Result32 r = free_chain(h, old.first, old.blocks);
    if (r != 0) return r;
    return write_header_fields(h);
}

Result32 write_header(EnvironmentHandle** hp) {
    EnvironmentHandle* h = *hp;
    if (h->flags & kEnvReadOnly) return fail(kEnvCannotWrite, kFileReadOnly);
    Result32 r;
    DetachedChain old;
    if (h->header.count > kEnvHeaderEntries) {
        const uint32_t n = h->header.count - kEnvHeaderEntries;
        std::vector<uint8_t> overflow(4 * n);
        for (uint32_t i = 0; i < n; ++i) {
            store_be16(&overflow[4 * i],
                       static_cast<uint16_t>(h->directory()[kEnvHeaderEntries + i].id));
            store_be16(&overflow[4 * i + 2], h->directory()[kEnvHeaderEntries + i].block);
        }
        r = put_item(hp, kEnvOverflowId, overflow.data(), 4 * n, true, &old);
    } else {
        r = put_item(hp, kEnvOverflowId, nullptr, 0, false, &old);
    }
    if (r != 0) return r;
    h = *hp;
    r = write_header_fields(h);
    return r != 0 ? r : free_detached(h, old);
}

// Writes the header and the first 600 directory entries as they are in memory.
Result32 write_header_fields(EnvironmentHandle* h) {
    uint8_t raw[kEnvHeaderAreaSize] = {};
    const EnvHeader& hd = h->header;
    store_be16(raw + kEnvOffEntries600, static_cast<uint16_t>(hd.entries600));
    store_be16(raw + kEnvOffMinusOne, static_cast<uint16_t>(hd.minus_one));
    store_be32(raw + kEnvOff4039, static_cast<uint32_t>(hd.constant4039));
    store_be32(raw + kEnvOffReserved8, hd.reserved8);
    store_be32(raw + kEnvOffMagic, hd.magic);
    store_be32(raw + kEnvOffReserved16, hd.reserved16[0]);
    store_be32(raw + kEnvOffReserved20, hd.reserved16[1]);
    store_be16(raw + kEnvOffCount, hd.count);
    store_be16(raw + kEnvOffFreeHead, hd.free_head);
    store_be16(raw + kEnvOffHighest, hd.highest);
    store_be16(raw + kEnvOffReserved30, hd.reserved30);
    const uint32_t in_header = hd.count < kEnvHeaderEntries ? hd.count : kEnvHeaderEntries;
    for (uint32_t i = 0; i < in_header; ++i) {
        store_be16(raw + kEnvOffDirectory + 4 * i, static_cast<uint16_t>(h->directory()[i].id));
        store_be16(raw + kEnvOffDirectory + 4 * i + 2, h->directory()[i].block);
    }
    return write_header_area(h, raw);
}

// ---- One access -------------------------------------------------------------

// Records where the lookup found the file; a folder or name that does not fit is
// refused rather than cut into the name of another file.
Result32 record_place(EnvironmentHandle* h, const char* folder, const char* name) {
    if (std::strlen(folder) >= sizeof h->folder || std::strlen(name) >= sizeof h->name) {
        return fail(kEnvNoPath);
    }
    if (folder != h->folder) std::memmove(h->folder, folder, std::strlen(folder) + 1);
    if (name != h->name) std::memmove(h->name, name, std::strlen(name) + 1);
    return 0;
}

void close_file(EnvironmentHandle* h) {
    if (h->file == -1) return;
    quib_lock(h->file, 1);
    quib_close(h->file);
    h->file = -1;
}

Result32 open_access(EnvironmentHandle** hp) {
    EnvironmentHandle* h = *hp;
    if (h == nullptr) return fail(kEnvNotSet);
    if (h->flags & kEnvHeld) return 0;
    char folder[kMaxPath];
    char name[kMaxPath];
    int access = (h->flags & kEnvReadOnly) ? kAccessReadOnly : kAccessReadWrite;
    int16_t error = 0;
    FileHandle file = -1;
    int found =
        open_control_file(&file, h->kind, 0, 0, h->folder, h->name, folder, name, &access, &error);
    if (found == kControlNotFound) return fail(kEnvCannotOpen, kFileNotFound);
    if (found != kControlFound) return fail(kEnvCannotOpen, error);
    Result32 r = record_place(h, folder, name);
    if (r != 0) {
        quib_close(file);
        return r;
    }
    h->file = file;
    int code = quib_lock(file, 0);
    if (code != 0) {
        quib_close(file);
        h->file = -1;
        return fail(kEnvCannotLock, code);
    }
    r = read_header(hp);
    if (r != 0) close_file(*hp);
    return r;
}

Result32 close_access(EnvironmentHandle** hp) {
    EnvironmentHandle* h = *hp;
    Result32 r = 0;
    if (h->flags & kEnvChanged) {
        r = write_header(hp);
        h = *hp;
        if (r == 0) h->flags &= ~kEnvChanged;
    }
    if (!(h->flags & kEnvHeld)) close_file(h);
    return r;
}

// A change that took a chain out of the directory: the header without it goes to disk
// before the chain's blocks are freed.
Result32 commit_detaching(EnvironmentHandle** hp, DetachedChain old) {
    if (old.first == 0) return 0;
    Result32 r = write_header(hp);
    if (r == 0) r = free_detached(*hp, old);
    if (r == 0) (*hp)->flags &= ~kEnvChanged;
    return r;
}

template <typename Work>
Result32 with_access(EnvironmentHandle** hp, Work work) {
    Result32 r = open_access(hp);
    if (r != 0) return r;
    Result32 w = work();
    Result32 c = close_access(hp);
    return w != 0 ? w : c;
}

Result32 get_env(EnvironmentHandle** hp, int16_t id, char* buffer, uint16_t size) {
    Result32 r = with_access(hp, [&] { return get_item(*hp, id, buffer, size); });
    if (r != 0) max_strcpy(size, buffer, kNoDescription);
    return r;
}

Result32 put_env(EnvironmentHandle** hp, int16_t id, const char* text) {
    if (id == kEnvOverflowId) return fail(kEnvNoSlots);
    const size_t length = std::strlen(text) + 1;
    if (length > kEnvMaxLength) return fail(kEnvNoSlots);
    return with_access(hp, [&] {
        DetachedChain old;
        Result32 r = put_item(hp, id, reinterpret_cast<const uint8_t*>(text),
                              static_cast<uint32_t>(length), true, &old);
        return r != 0 ? r : commit_detaching(hp, old);
    });
}

Result32 del_env(EnvironmentHandle** hp, int16_t id) {
    if (id == kEnvOverflowId) return fail(kEnvNoSlots);
    return with_access(hp, [&] {
        DetachedChain old;
        Result32 r = delete_item(*hp, id, &old);
        return r != 0 ? r : commit_detaching(hp, old);
    });
}

// The item's text as a number: blanks, an optional sign, "0x" for hexadecimal; stops at
// the first character that is not a digit; clamped to int32.
int32_t to_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    int64_t value = 0;
    for (;; ++p) {
        int digit = hex_digit_value(*p);
        if (digit < 0 || digit >= base) break;
        if (value < (int64_t{1} << 40)) value = value * base + digit;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

Result32 get_value(EnvironmentHandle** hp, int16_t id, int32_t default_value) {
    char text[22];
    if (*hp == nullptr || get_env(hp, id, text, sizeof text) != 0) return default_value;
    return to_number(text);
}

// Finds (and with mode 2 or 3 creates) the file of a new handle; the file is left
// closed.
Result32 find_file(EnvironmentHandle** hp, const char* name, int mode, int search_scope) {
    EnvironmentHandle* h = *hp;
    h->flags = 0;
    h->kind = name != nullptr ? kControlNamedEnvironment : kControlEnvironment;
    char folder[kMaxPath];
    char found[kMaxPath];
    int access = kAccessFallback;
    int16_t error = 0;
    FileHandle file = -1;
    int r = open_control_file(&file, h->kind, 0, search_scope, nullptr, name, folder, found,
                              &access, &error);
    if (r == kControlFound) {
        if ((access & 3) == kAccessReadOnly) h->flags |= kEnvReadOnly;
        quib_close(file);
        return record_place(h, folder, found);
    }
    if (r != kControlNotFound) return fail(kEnvCannotOpen, error);
    if (mode != 2 && mode != 3) return fail(kEnvCannotOpen, kFileNotFound);
    r = create_control_file(&file, h->kind, 0,
                            (mode == 2 ? kScopeLocal : kScopeHome) | kCreateSkipSearch, 0, name,
                            folder, found, &error);
    if (r != kControlFound) return fail(kEnvCannotCreate, error);
    Result32 rr = record_place(h, folder, found);
    if (rr != 0) {
        quib_close(file);
        return rr;
    }
    h->file = file;
    reset_to_new(h);
    h->header.count = 0;
    h->flags |= kEnvChanged;
    rr = close_access(hp);
    return rr != 0 ? rr : kEnvCreated;
}

Result32 init_handle(EnvironmentHandle** target, const char* name, int mode, int scope,
                     EnvAllocate allocate, EnvRelease release) {
    if (*target != nullptr) return fail(kEnvAlreadySet);
    EnvironmentHandle* h = new_handle(allocate, release);
    if (h == nullptr) return fail(kEnvNoMemory);
    Result32 r = find_file(&h, name, mode, scope);
    if (result_failed(r)) {
        close_file(h);
        h->release(h);
        return r;
    }
    *target = h;
    return r;
}

void release_handle(EnvironmentHandle** hp) {
    EnvironmentHandle* h = *hp;
    if (h == nullptr) return;
    if (h->flags & kEnvHeld) {
        h->flags &= ~kEnvHeld;
        close_access(hp);
        h = *hp;
    }
    close_file(h);
    h->release(h);
    *hp = nullptr;
}

// Codes whose text IDGetEnv gives instead of reading an item.
bool is_own_code(int16_t id) {
    switch (id) {
        case 0:
        case kEnvNotFound:
        case kEnvNoMemory:
        case kEnvAlreadySet:
        case kEnvNotSet:
        case kEnvNoSlots:
        case kEnvCannotCreate:
        case kEnvCannotOpen:
        case kEnvCannotRead:
        case kEnvCannotLock:
        case kEnvCorrupted:
        case kEnvCannotWrite:
        case kEnvCannotSeek:
        case kEnvNoPath:
            return true;
        case kEnvUnrecognized:
            return sql_what_am_i == 2;
        default:
            return false;
    }
}

// Copies the code's text with "%s" replaced by the local file name.
void own_code_text(int16_t id, char* buffer, uint16_t size) {
    const char* text = get_quarlinde_message(id);
    if (text == nullptr) text = kNoDescription;
    const char* file = local_env != nullptr ? local_env->name : "<Unknown>";
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += file;
            ++p;
        } else {
            out += *p;
        }
    }
    max_strcpy(size, buffer, out.c_str());
}

}  // namespace

// ---- The local environment --------------------------------------------------

int32_t QXInitEnv(const char* name, int mode, int /*create_option*/, EnvAllocate allocate,
                  EnvRelease release) {
    return init_handle(&local_env, name, mode, 0, allocate, release);
}

int32_t InitEnvWithFile(const char* name, int scope, EnvAllocate allocate, EnvRelease release) {
    return init_handle(&local_env, name, 1, scope == kScopeLocal || scope == kScopeHome ? scope : 0,
                       allocate, release);
}

void DeInitEnv() {
    release_handle(&local_env);
}

int32_t PushEnv() {
    if (saved_count >= kSavedMax) return fail(kEnvStackFull);
    saved_envs[saved_count++] = local_env;
    local_env = nullptr;
    return 0;
}

int32_t PopEnv() {
    if (local_env != nullptr) return fail(kEnvAlreadySet);
    if (saved_count > 0) local_env = saved_envs[--saved_count];
    return 0;
}

const char* LocalEnvFile() {
    return local_env != nullptr ? local_env->name : "";
}

void GetEnvFile(char* buffer, size_t size) {
    if (local_env == nullptr || size == 0) return;
    max_strcpy(static_cast<int64_t>(size), buffer, local_env->name);
}

int32_t OpenEnv() {
    if (local_env == nullptr) return fail(kEnvNotSet);
    if (local_env->flags & kEnvHeld) return 0;
    Result32 r = open_access(&local_env);
    if (r == 0) local_env->flags |= kEnvHeld;
    return r;
}

int32_t CloseEnv() {
    if (local_env == nullptr) return fail(kEnvNotSet);
    if (!(local_env->flags & kEnvHeld)) return 0;
    local_env->flags &= ~kEnvHeld;
    return close_access(&local_env);
}

int32_t WipeOutEnv() {
    return with_access(&local_env, [&] {
        reset_to_new(local_env);
        local_env->flags |= kEnvChanged;
        return Result32{0};
    });
}

int32_t IDGetEnv(int16_t id, char* buffer, uint16_t size) {
    if (size == 0) return 0;
    if (is_own_code(id)) {
        own_code_text(id, buffer, size);
        return 0;
    }
    return get_env(&local_env, id, buffer, size);
}

int32_t IDGetEnvDef(int16_t id, char* buffer, uint16_t size, const char* default_text) {
    Result32 r = IDGetEnv(id, buffer, size);
    if (r != 0) max_strcpy(size, buffer, default_text != nullptr ? default_text : "");
    return r;
}

int32_t IDGetString(int16_t id, char* buffer, uint16_t size, const char* default_text) {
    return IDGetEnvDef(id, buffer, size, default_text) != 0 ? 1 : 0;
}

int32_t IDGetValue(int16_t id, int32_t default_value) {
    return get_value(&local_env, id, default_value);
}

int32_t IDPutEnv(int16_t id, const char* text) {
    return put_env(&local_env, id, text != nullptr ? text : "");
}

int32_t IDPutValue(int16_t id, int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    return IDPutEnv(id, text);
}

int32_t IDDelEnv(int16_t id) {
    return del_env(&local_env, id);
}

int32_t GetEnvCnt(int* count) {
    *count = 0;
    return with_access(&local_env, [&] {
        *count = local_env->header.count - (found_at(local_env, 0, kEnvOverflowId) ? 1 : 0);
        return Result32{0};
    });
}

namespace {

// Directory index of the n-th item, the overflow entry skipped.
bool nth_entry(EnvironmentHandle* h, int n, uint32_t* index) {
    const uint32_t skip = found_at(h, 0, kEnvOverflowId) ? 1 : 0;
    if (n < 0 || static_cast<uint32_t>(n) + skip >= h->header.count) return false;
    *index = static_cast<uint32_t>(n) + skip;
    return true;
}

}  // namespace

int32_t NrGetID(int n, int16_t* id) {
    return with_access(&local_env, [&] {
        uint32_t i = 0;
        if (!nth_entry(local_env, n, &i)) return fail(kEnvNotFound);
        *id = local_env->directory()[i].id;
        return Result32{0};
    });
}

int32_t NrGetEnv(int n, char* buffer, uint16_t size) {
    Result32 r = with_access(&local_env, [&] {
        uint32_t i = 0;
        if (!nth_entry(local_env, n, &i)) return fail(kEnvNotFound);
        return get_item(local_env, local_env->directory()[i].id, buffer, size);
    });
    if (r != 0) max_strcpy(size, buffer, "error getting error");
    return r;
}

// ---- Temporary and global environments --------------------------------------

EnvironmentHandle* InitTempEnv(const char* name, EnvAllocate allocate, EnvRelease release,
                               int32_t* error) {
    EnvironmentHandle* h = nullptr;
    Result32 r = init_handle(&h, name, 1, 0, allocate, release);
    if (error != nullptr) *error = r;
    return result_failed(r) ? nullptr : h;
}

void ExitTempEnv(EnvironmentHandle* handle) {
    release_handle(&handle);
}

int32_t IDGetTempEnv(EnvironmentHandle** handle, int16_t id, char* buffer, uint16_t size) {
    if (size == 0) return 0;
    return get_env(handle, id, buffer, size);
}

int32_t IDPutTempEnv(EnvironmentHandle** handle, int16_t id, const char* text) {
    return put_env(handle, id, text != nullptr ? text : "");
}

int32_t InitGlobalEnv(int create, EnvAllocate allocate, EnvRelease release) {
    return init_handle(&global_env, "global.env", create ? 3 : 1, 0, allocate, release);
}

void DeInitGlobalEnv() {
    release_handle(&global_env);
}

const char* GlobalEnvFile() {
    return global_env != nullptr ? global_env->name : "";
}

int32_t IDGetGlobalEnv(int16_t id, char* buffer, uint16_t size) {
    if (size == 0) return 0;
    return get_env(&global_env, id, buffer, size);
}

int32_t IDGetGlobalValue(int16_t id, int32_t default_value) {
    return get_value(&global_env, id, default_value);
}

int32_t IDPutGlobalEnv(int16_t id, const char* text) {
    return put_env(&global_env, id, text != nullptr ? text : "");
}

int32_t IDDelGlobalEnv(int16_t id) {
    return del_env(&global_env, id);
}

// ---- Memory and change watching ---------------------------------------------

void* AllocEnvMem(size_t size) {
    return local_env != nullptr ? local_env->allocate(size) : nullptr;
}

void FreeEnvMem(void* memory) {
    if (local_env != nullptr) local_env->release(memory);
}

namespace {

int32_t current_stamp(EnvironmentHandle* h) {
    std::string path = h->folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += h->name;
    int code = 0;
    return static_cast<int32_t>(quib_stamp(path.c_str(), &code));
}

}  // namespace

void EnvSignalModification(EnvModified callback) {
    if (local_env == nullptr) return;
    local_env->modified = callback;
    local_env->last_check = get_ticks();
    local_env->last_stamp = current_stamp(local_env);
}

int EnvPollModification(uint32_t ticks) {
    EnvironmentHandle* h = local_env;
    if (h == nullptr || h->modified == nullptr) return 0;
    if (ticks == 0) ticks = get_ticks();
    uint32_t passed = ticks - h->last_check;
    if (ticks < h->last_check) --passed;  // after a wrap the difference counts one less
    if (passed <= 3333) return 0;
    h->last_check = ticks;
    int32_t stamp = current_stamp(h);
    if (stamp == h->last_stamp) return 0;
    h->last_stamp = stamp;
    if (stamp != 0) h->modified();
    return 1;
}

}  // namespace qx
