/*
 * Holds the conflict tables for set and object locks, turns a mode number into its text, and
 * merges two set modes into the one that covers both.
 */
#include "trans/locks/lock_modes.h"

namespace qx {

const int32_t incomp_set_lock[kSetModes][kSetModes] = {
    {0, 0, 0, 0, 0, 0},  // NoLock
    {0, 0, 0, 0, 0, 1},  // IS
    {0, 0, 0, 1, 1, 1},  // IX
    {0, 0, 1, 0, 1, 1},  // S
    {0, 0, 1, 1, 1, 1},  // SIX
    {0, 1, 1, 1, 1, 1},  // X
};

const int32_t incomp_obj_lock[kObjModes][kObjModes] = {
    {0, 0, 0, 0},  // NoLock
    {0, 0, 0, 1},  // S
    {0, 0, 1, 1},  // U
    {0, 1, 1, 1},  // X
};

const char* SetLockType(int mode) {
    static const char* const names[kSetModes] = {
        "NoLock",     "SharedRowIntensionLock",          "ExclusiveRowIntensionLock",
        "SharedLock", "SharedExclusiveRowIntensionLock", "ExclusiveLock",
    };
    return mode >= 0 && mode < kSetModes ? names[mode] : nullptr;
}

const char* ObjLockType(int mode) {
    static const char* const names[kObjModes] = {
        "NoLock", "SharedLock", "UpdateIntensionLock", "ExclusiveLock"};
    return mode >= 0 && mode < kObjModes ? names[mode] : nullptr;
}

// IX (2) and S (3) are the pair where neither covers the other, so taking the larger number would
// lose the intention to change objects. Elsewhere the larger number serves: IX with SIX gives 4.
int combine_set_modes(int a, int b) {
    if ((a == kSetIX && b == kSetS) || (a == kSetS && b == kSetIX)) return kSetSIX;
    return a > b ? a : b;
}

}  // namespace qx
