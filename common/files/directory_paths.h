// Folders by path through the file switch.
#pragma once

namespace qx {

// Longest path gen_path creates.
inline constexpr int kGenPathMax = 231;

// 1 for a folder, 0 for another file; -1 with the code in errno when the switch
// reports an error (a missing path).
int is_path(const char* path);
// Creates the folder and every missing parent; 0, or the first failing creation's
// code (also in errno). More than 231 characters give 36 (ENAMETOOLONG).
int gen_path(const char* path);
// Removes the folder; 0, or the code (also in errno).
int del_path(const char* path);

}  // namespace qx
