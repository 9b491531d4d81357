// Lock modes of sets and objects, their compatibility and their names.
#pragma once

#include <cstdint>

namespace qx {

// Set locks, weakest to strongest as far as they compare (IX and S do not).
enum class SetLockMode : uint8_t {
    NoLock = 0,
    SharedRowIntensionLock = 1,           // IS: will take shared object locks
    ExclusiveRowIntensionLock = 2,        // IX: will take update or exclusive object locks
    SharedLock = 3,                       // S: reads the whole set
    SharedExclusiveRowIntensionLock = 4,  // SIX: reads the set, updates objects
    ExclusiveLock = 5,                    // X: owns the set
};

enum class ObjectLockMode : uint8_t {
    NoLock = 0,
    SharedLock = 1,
    UpdateIntensionLock = 2,  // admits shared holders, excludes a second U
    ExclusiveLock = 3,
};

// The modes as the lock manager's tables index them.
inline constexpr int kSetIS = 1;
inline constexpr int kSetIX = 2;
inline constexpr int kSetS = 3;
inline constexpr int kSetSIX = 4;
inline constexpr int kSetX = 5;
inline constexpr int kSetModes = 6;
inline constexpr int kObjS = 1;
inline constexpr int kObjU = 2;
inline constexpr int kObjX = 3;
inline constexpr int kObjModes = 4;

// [held][requested], 1 = incompatible. The grant rules of the transitions agree.
extern const int32_t incomp_set_lock[kSetModes][kSetModes];
extern const int32_t incomp_obj_lock[kObjModes][kObjModes];

// The texts the data server's mode-name functions return and the deadlock report
// prints; null for a value outside the modes.
const char* SetLockType(int mode);
const char* ObjLockType(int mode);

// The set mode that covers both (IX and S make SIX).
int combine_set_modes(int a, int b);

}  // namespace qx
