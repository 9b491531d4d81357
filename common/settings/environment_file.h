// The environment store: numbered settings in EnvironmentFiles (environment_format.h).
//
// One local environment per process (the program's own file, or a named one), one
// global environment ("global.env") and any number of temporary ones. Every item call
// is one complete access: open, lock, read the header, work, write the header if it
// changed, unlock, close; OpenEnv holds the file open and locked across calls.
//
// Invariants:
// 1. The header and directory are re-read from the file at every access (unless held
//    open), so a change by another process is seen at the next access.
// 2. The whole-file lock is taken after opening and given up before closing; a held
//    file keeps it until CloseEnv or DeInitEnv.
// 3. A handle is one allocation that ends with its directory; calls that may add an
//    entry can move it, so they take a reference to the caller's handle variable.
// 4. The read-only flag is decided when the file is found and never changes.
// 5. No walk along block links meets a block twice or takes more than 65535 steps. A
//    put or delete checks the chain it frees and the free blocks it takes before it
//    changes anything, so a damaged file answers -12673 and is left as it was.
// 6. A change never writes a block that the header on disk reads: a new value goes into
//    blocks taken off the free list on disk first (or past its highest block), the
//    header is written in one write, flushed before and after, and an old chain is
//    freed only then. A process killed at any write leaves each item as it was or as
//    it became; at worst some blocks are lost.
//
// Results are 32-bit results: 0, 12105 (a new file was created), or a negative primary
// code with the file API's code in the high half where one applies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/files/file_api.h"

namespace qx {

using EnvAllocate = void* (*)(size_t size);
using EnvRelease = void (*)(void* memory);
using EnvModified = void (*)();

// Flags of a handle.
inline constexpr uint8_t kEnvChanged = 0x01;
inline constexpr uint8_t kEnvHeld = 0x02;
inline constexpr uint8_t kEnvReadOnly = 0x04;

struct EnvDirEntry {
    int16_t id;
    uint16_t block;
};

// A block in host order.
struct EnvBlock {
    int16_t owner;
    uint16_t next;
    uint16_t used;
    uint8_t data[58];
};

struct EnvHeader {
    int16_t entries600;
    int16_t minus_one;
    int32_t constant4039;
    uint32_t reserved8;
    uint32_t magic;
    uint32_t reserved16[2];
    uint16_t count;
    uint16_t free_head;
    uint16_t highest;
    uint16_t reserved30;
};

struct EnvironmentHandle {
    EnvAllocate allocate;
    EnvRelease release;
    EnvModified modified;
    uint32_t last_check;  // tick of the last modification check
    int32_t last_stamp;   // modification stamp seen last
    FileHandle file;      // -1 while closed
    int kind;             // ControlFileKind 1 (own file) or 13 (named)
    char folder[kMaxPath];
    char name[40];
    uint8_t flags;
    EnvBlock block;
    EnvHeader header;
    uint32_t capacity;  // entries of the directory that follows the record
    EnvDirEntry* directory() { return reinterpret_cast<EnvDirEntry*>(this + 1); }
};

// ---- The local environment --------------------------------------------------

// Finds the program's own file (name null) or the named file: mode 1 existing only,
// 2 also create a missing one locally, 3 create under the installation home. Null
// callbacks: the system heap.
int32_t QXInitEnv(const char* name, int mode, int create_option, EnvAllocate allocate,
                  EnvRelease release);
// A named file, never created: scope 1 local places, 2 installation home, else both.
int32_t InitEnvWithFile(const char* name, int scope, EnvAllocate allocate, EnvRelease release);
void DeInitEnv();
int32_t PushEnv();
int32_t PopEnv();
const char* LocalEnvFile();
void GetEnvFile(char* buffer, size_t size);
int32_t OpenEnv();
int32_t CloseEnv();
int32_t WipeOutEnv();

int32_t IDGetEnv(int16_t id, char* buffer, uint16_t size);
int32_t IDGetEnvDef(int16_t id, char* buffer, uint16_t size, const char* default_text);
// 0 when the item was read, non-zero when the default was used.
int32_t IDGetString(int16_t id, char* buffer, uint16_t size, const char* default_text);
int32_t IDGetValue(int16_t id, int32_t default_value);
int32_t IDPutEnv(int16_t id, const char* text);
int32_t IDPutValue(int16_t id, int32_t number);
int32_t IDDelEnv(int16_t id);
int32_t GetEnvCnt(int* count);
int32_t NrGetID(int n, int16_t* id);
int32_t NrGetEnv(int n, char* buffer, uint16_t size);

// ---- Temporary and global environments --------------------------------------

EnvironmentHandle* InitTempEnv(const char* name, EnvAllocate allocate, EnvRelease release,
                               int32_t* error);
void ExitTempEnv(EnvironmentHandle* handle);
int32_t IDGetTempEnv(EnvironmentHandle** handle, int16_t id, char* buffer, uint16_t size);
int32_t IDPutTempEnv(EnvironmentHandle** handle, int16_t id, const char* text);

int32_t InitGlobalEnv(int create, EnvAllocate allocate, EnvRelease release);
void DeInitGlobalEnv();
const char* GlobalEnvFile();
int32_t IDGetGlobalEnv(int16_t id, char* buffer, uint16_t size);
int32_t IDGetGlobalValue(int16_t id, int32_t default_value);
int32_t IDPutGlobalEnv(int16_t id, const char* text);
int32_t IDDelGlobalEnv(int16_t id);

// ---- Memory and change watching ---------------------------------------------

void* AllocEnvMem(size_t size);
void FreeEnvMem(void* memory);
void EnvSignalModification(EnvModified callback);
// 1 when the file's stamp changed since the last check (checked at most every 3333
// ticks; ticks 0 means now), else 0.
int EnvPollModification(uint32_t ticks);

}  // namespace qx
