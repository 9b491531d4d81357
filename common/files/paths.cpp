/*
 * Builds, cuts and normalises path texts in memory, with no state kept between calls. Composing
 * and splitting routines prepare a string or view first and hand it to copy_bounded, which stores
 * the whole text or leaves an empty one. Edits that may lengthen a path in place test the size
 * before their first write, so a refusal leaves the path as it was. The extension routines take
 * the border between folder and name from file_name_start, which keeps a dot in a folder name from
 * passing for an extension.
 */
#include "common/files/paths.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qx {
namespace {

bool is_empty(const char* text) {
    return text == nullptr || *text == '\0';
}

// Copies text into a buffer of size bytes; 1, or 0 with an empty buffer.
int copy_bounded(char* buffer, size_t size, std::string_view text) {
    if (buffer == nullptr || size == 0) return 0;
    // Equal lengths fail too, because the NUL needs a byte: size 4 holds "abc" but not "abcd".
    if (text.size() >= size) {
        buffer[0] = '\0';
        return 0;
    }
    // An empty view may carry a null data pointer, as the default-built suffix in _splitpath does,
    // and memcpy must not be given one even for zero bytes.
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 1;
}

// Start of the file name: after the last "/".
size_t file_name_start(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

int is_absolute_path(const char* path) {
    return path != nullptr && path[0] == '/' ? 1 : 0;
}

int current_working_dir(char* buffer, size_t size) {
    return copy_bounded(buffer, size, "./");
}

int add_dir_char(char* path, size_t size) {
    return max_add_dir_char(size, path);
}

int max_add_dir_char(size_t size, char* path) {
    size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/') return 0;
    // Two more bytes are needed, the slash and the NUL: "abc" takes 5.
    if (length + 2 > size) return 0;
    path[length] = '/';
    path[length + 1] = '\0';
    return 1;
}

int remove_dir_char(char* path) {
    size_t length = std::strlen(path);
    if (length < 2 || path[length - 1] != '/') return 0;
    path[length - 1] = '\0';
    return 1;
}

const char* last_name_of_path(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int get_path_of_file(char* destination, size_t size, const char* path) {
    std::string_view text(path);
    return copy_bounded(destination, size, text.substr(0, file_name_start(text)));
}

int add_extension(char* path, size_t size, const char* extension) {
    std::string_view text(path);
    size_t name_start = file_name_start(text);
    size_t cut = text.size();
    // Only a dot among the last four characters counts: "a.txt" has window 1 and its dot at 1, so
    // ".db" gives "a.db", while "a.html" has window 2 and becomes "a.html.db".
    size_t window = text.size() >= 4 ? text.size() - 4 : 0;
    size_t dot = text.rfind('.');
    if (dot != std::string_view::npos && dot >= name_start && dot >= window) cut = dot;
    size_t extension_length = std::strlen(extension);
    if (cut + extension_length >= size) return 0;
    std::memmove(path + cut, extension, extension_length + 1);
    return 1;
}

int get_extension(const char* path, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    std::string_view text(path);
    size_t name_start = file_name_start(text);
    // A dot inside this window leaves a suffix that fits: with size 4 and "a.txt" the window
    // starts at 1, and "txt" plus its NUL fills the buffer.
    size_t window = text.size() >= size ? text.size() - size : 0;
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot < name_start || dot < window) return 0;
    return copy_bounded(buffer, size, text.substr(dot + 1));
}

// Components are taken from the last to the first with a count of components to
// skip: ".." adds 2 and "." adds 1, and a component is dropped while the count is
// above 0. The empty first component of an absolute path keeps the result absolute
// unless every other component was removed too; the result is then empty.
int normalize_path(const char* base, char* path, size_t size) {
    if (size == 0) return 0;
    size_t base_length = std::strlen(base);
    size_t path_length = std::strlen(path);
    // Both lengths count even when path is absolute and base goes unused; the joining slash is not
    // counted here, so the result is measured again at the end.
    if (base_length + path_length >= size) return 0;

    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        full = base;
        if (full.empty() || full.back() != '/') full += '/';
        full += path;
    }

    std::vector<std::string_view> parts;
    std::string_view rest(full);
    for (;;) {
        size_t slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }

    bool absolute = full[0] == '/';
    std::vector<std::string_view> kept;  // last to first
    int skip = 0;
    // For "/a/b/../c", "c" is kept, ".." sets skip to 2 and uses one for itself, the other drops
    // "b", then "a" and the empty first part are kept: "/a/c". Surplus ".." at the root are
    // ignored, so "/../a" gives "/a".
    for (size_t i = parts.size(); i-- > 0;) {
        std::string_view part = parts[i];
        if (i == 0 && absolute) {
            if (skip == 0 || !kept.empty()) kept.push_back(part);
            break;
        }
        if (part == "..") {
            skip += 2;
        } else if (part == ".") {
            skip += 1;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        kept.push_back(part);
    }

    std::string result;
    for (size_t i = kept.size(); i-- > 0;) {
        result += kept[i];
        if (i > 0) result += '/';
    }
    if (result.size() > kMaxPathLength || result.size() >= size) return 0;
    std::memcpy(path, result.c_str(), result.size() + 1);
    return 1;
}

void convert_dos_path(char* path) {
    for (; *path != '\0'; ++path) {
        if (*path == '\\') *path = '/';
    }
}

void unconvert_dos_path(char* path) {
    for (; *path != '\0'; ++path) {
        if (*path == '/') *path = '\\';
    }
}

int _makepath(char* buffer, size_t size, const char* drive, const char* directory, const char* name,
              const char* extension) {
    std::string result;
    if (!is_empty(drive)) {
        result += drive[0];
        result += ':';
    }
    if (!is_empty(directory)) {
        result += directory;
        if (result.back() != '/') result += '/';
    }
    if (!is_empty(name)) result += name;
    if (!is_empty(extension)) {
        if (extension[0] != '.') result += '.';
        result += extension;
    }
    return copy_bounded(buffer, size, result);
}

void _splitpath(const char* path, char* drive, char* directory, char* name, char* extension) {
    std::string_view text(path);
    size_t name_start = file_name_start(text);
    std::string_view file = text.substr(name_start);
    if (drive != nullptr) drive[0] = '\0';
    if (directory != nullptr) {
        // Cutting to the cap beforehand shortens a long part instead of letting copy_bounded empty
        // it.
        copy_bounded(directory, kSplitDirectoryMax + 1,
                     text.substr(0, std::min(name_start, kSplitDirectoryMax)));
    }
    // For an empty file name, size() - 1 wraps to npos, which equals the failed search, so the
    // test below changes nothing.
    size_t dot = file.rfind('.');
    // A "." that ends the path belongs to the name.
    if (dot == file.size() - 1) dot = std::string_view::npos;
    std::string_view stem = file.substr(0, dot);
    std::string_view suffix = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
    if (name != nullptr) {
        copy_bounded(name, kSplitNameMax + 1, stem.substr(0, kSplitNameMax));
    }
    if (extension != nullptr) {
        copy_bounded(extension, kSplitNameMax + 1, suffix.substr(0, kSplitNameMax));
    }
}

int quib_makepath(char* destination, size_t size, const char* part1, const char* part2,
                  const char* name, const char* extension) {
    std::string result;
    for (const char* part : {part1, part2}) {
        if (is_empty(part)) continue;
        result += part;
        if (result.back() != '/') result += '/';
    }
    if (!is_empty(name)) {
        result += name;
        if (result.back() == '.') result.pop_back();
    }
    if (!is_empty(extension)) {
        std::string_view ext(extension);
        // "html" and ".html" both end up as ".htm": the dot is dropped here and added again below,
        // followed by at most three characters.
        if (ext[0] == '.') ext.remove_prefix(1);
        result += '.';
        result += ext.substr(0, 3);
    }
    return copy_bounded(destination, size, result);
}

int quib_splitpath(const char* path, char* first, size_t first_size, char* middle,
                   size_t middle_size, char* name, size_t name_size, char* extension,
                   size_t extension_size) {
    std::string_view text(path);
    size_t name_start = file_name_start(text);
    // For "vol/d/a.tar.gz" the parts are "vol/", "d/", "a" and ".tar". The first slash never lies
    // after the last one, so first_end cannot exceed name_start and the middle length cannot wrap;
    // with a single slash the middle is empty.
    size_t first_end = text.find('/');
    first_end = first_end == std::string_view::npos ? 0 : first_end + 1;
    std::string_view file = text.substr(name_start);
    size_t dot = file.find('.');
    std::string_view stem = file.substr(0, dot);
    std::string_view suffix =
        dot == std::string_view::npos ? std::string_view() : file.substr(dot, 4);

    int ok = 1;
    auto store = [&ok](char* buffer, size_t size, std::string_view part) {
        // A part that does not fit clears ok, but the remaining parts are still stored.
        if (buffer != nullptr && copy_bounded(buffer, size, part) == 0) ok = 0;
    };
    store(first, first_size, text.substr(0, first_end));
    store(middle, middle_size, text.substr(first_end, name_start - first_end));
    store(name, name_size, stem);
    store(extension, extension_size, suffix);
    return ok;
}

int db_name_cpy(char* destination, size_t size, size_t cut1, const char* path, size_t cut2,
                const char* name) {
    // The cuts are copied into strings because quib_makepath needs NUL-terminated text. A cut
    // beyond the end takes the whole text, yet path and name must be terminated themselves, as
    // their length is measured first.
    std::string path_part(std::string_view(path).substr(0, cut1));
    std::string name_part(std::string_view(name).substr(0, cut2));
    return quib_makepath(destination, size, path_part.c_str(), nullptr, name_part.c_str(), nullptr);
}

}  // namespace qx
