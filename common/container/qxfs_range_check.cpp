/*
 * Keeps a list of byte ranges for each numbered identifier and prints a console message when
 * ranges collide, an identifier is unknown or an access falls outside. It only reports; no call
 * returns a result. The working order is range_checking(1), add_id, set_check_id, then the range
 * calls, which do nothing without a current identifier. g_current points into the storage of
 * g_owners, so whatever adds or erases an owner must look it up again.
 */
#include "common/container/qxfs_range_check.h"

#include <algorithm>

#include "common/container/qxfs_allocator.h"
#include "common/hooks/console_sink.h"

namespace qx {

namespace {

struct Range {
    int64_t offset;
    int64_t length;
};

struct Owner {
    int32_t id;
    SqlVector<Range> ranges;
};

bool g_on = false;
SqlVector<Owner>* g_owners = nullptr;  // while checking is on
Owner* g_current = nullptr;

Owner* find_owner(int32_t id) {
    if (g_owners == nullptr) return nullptr;
    for (Owner& o : *g_owners) {
        if (o.id == id) return &o;
    }
    return nullptr;
}

}  // namespace

// Switching off discards all identifiers and ranges; switching on while already on keeps them.
void range_checking(int on) {
    g_on = on != 0;
    if (!g_on) {
        g_current = nullptr;
        qxfs_free_record(g_owners);
        g_owners = nullptr;
    }
}

void add_id(int32_t id) {
    if (!g_on) return;
    if (find_owner(id) != nullptr) {
        console_print_format("QXFS_DEBUG: add_id(%d) Id already exists.\n", id);
        return;
    }
    // The identifier is remembered by value because growing the array can leave g_current pointing
    // at freed storage.
    int32_t current = g_current != nullptr ? g_current->id : 0;
    if (g_owners == nullptr) g_owners = qxfs_new_record<SqlVector<Owner>>();
    if (g_owners == nullptr || qxfs_reserve(*g_owners, 1) != 0) {
        console_print_format("QXFS_DEBUG: add_id(%d) rec_list realloc failed.\n", id);
    } else {
        g_owners->push_back(Owner{id, {}});
    }
    if (g_current != nullptr) g_current = find_owner(current);  // the array may have moved
}

void remove_id(int32_t id) {
    if (!g_on) return;
    Owner* o = find_owner(id);
    if (o == nullptr) {
        console_print_format("QXFS_DEBUG: remove_id(%d) id not found.\n", id);
        return;
    }
    int32_t current = g_current != nullptr ? g_current->id : 0;
    // Must be worked out before the erase, which moves later owners down one place. With owners 1,
    // 2, 3 and 3 current, removing 1 leaves the old pointer past the end.
    bool was_current = o == g_current;
    g_owners->erase(g_owners->begin() + (o - g_owners->data()));
    g_current = was_current || current == 0 ? nullptr : find_owner(current);
}

// An unknown id leaves no current identifier, so later range calls do nothing.
void set_check_id(int32_t id) {
    if (!g_on) return;
    g_current = find_owner(id);
    if (g_current == nullptr)
        console_print_format("QXFS_DEBUG: set_check_id(%d) id not found.\n", id);
}

void clear_check_id() {
    g_current = nullptr;
}

void add_range(int32_t offset, int32_t length) {
    if (!g_on || g_current == nullptr) return;
    int64_t end = int64_t{offset} + length;
    for (const Owner& o : *g_owners) {
        for (const Range& r : o.ranges) {
            // Ranges are half-open. Against an existing (100, 50), adding (150, 10) is accepted
            // since 150 < 150 is false, while (140, 20) is reported. The current identifier's own
            // ranges are compared too.
            if (offset < r.offset + r.length && r.offset < end) {
                console_print_format("QXFS_DEBUG: add_range(%d, %d) Range in use by id = %d\n",
                                     offset, length, o.id);
                return;
            }
        }
    }
    auto& ranges = g_current->ranges;
    if (qxfs_reserve(ranges, 1) != 0) {
        console_print_format("QXFS_DEBUG: add_range(%d, %d) realloc failed.\n", offset, length);
        return;
    }
    ranges.push_back({offset, length});
}

// Only an exact match of offset and length is removed; part of a range cannot be cut out.
void delete_range(int32_t offset, int32_t length) {
    if (!g_on || g_current == nullptr) return;
    auto& ranges = g_current->ranges;
    auto it = std::find_if(ranges.begin(), ranges.end(), [&](const Range& r) {
        return r.offset == offset && r.length == length;
    });
    if (it == ranges.end()) {
        console_print_format("QXFS_DEBUG: delete_range(%d, %d) Range not found \n", offset, length);
        return;
    }
    ranges.erase(it);
}

void check_range(int32_t offset, int32_t length) {
    if (!g_on || g_current == nullptr) return;
    int64_t end = int64_t{offset} + length;
    for (const Range& r : g_current->ranges) {
        // One range must contain the whole access. With (0, 50) and (50, 50), checking (40, 20) is
        // reported although the two together cover it.
        if (offset >= r.offset && end <= r.offset + r.length) return;
    }
    console_print_format("QXFS_DEBUG: check_range(%d, %d) Out Of Range\n", offset, length);
}

}  // namespace qx
