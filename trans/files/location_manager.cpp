/*
 * Keeps a sorted table that says on which devices files of a given type, purpose, database and
 * group may lie, and carries out file operations by means of it. An operation turns the descriptor
 * into an ordered list of candidate devices, builds the device-relative path once and passes both
 * to the device manager. The device that succeeds is written back into the descriptor; a failure
 * is remembered until loc_error collects it. loc_init installs the error handling and swap file
 * support, and loc_exit takes them down together with the table.
 */
#include "trans/files/location_manager.h"

#include <cerrno>
#include <cstring>

#include "common/files/file_api.h"
#include "common/memory/server_memory.h"
#include "trans/devices/device_file_errors.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/support/support_lists.h"
#include "trans/devices/swap_file.h"

namespace qx {

// The first no_of_locations of the max_locations slots are in use and sorted by order(). The
// binary search and the range walks below depend on that, so entries must go in and out through
// add_location and drop_location.
Location* location_table = nullptr;
int no_of_locations = 0;
int max_locations = 0;

namespace {

constexpr int kLocationStep = 20;
constexpr int32_t kListInitial = 128;
constexpr int32_t kListStep = 8;

// The latest failure, held until loc_error hands it out. The descriptor counts only while
// has_descriptor is set.
struct LastError {
    ResultCode code;
    int has_descriptor;
    FileDescriptorBlock fdb;
};
LastError last_error{};
bool started = false;

// Type and purpose form one number with the type in the high byte: type 2 with purpose 1 gives
// 513. Entries that agree in type, purpose, database and group therefore lie side by side, and
// device_list can read them as one run.
int order(const Location& key, const Location& entry) {
    unsigned a = key.type * 256u + key.purpose;
    unsigned b = entry.type * 256u + entry.purpose;
    if (a != b) return a < b ? -1 : 1;
    if (key.database != entry.database) return key.database < entry.database ? -1 : 1;
    if (key.group != entry.group) return key.group < entry.group ? -1 : 1;
    if (key.device != entry.device) return key.device < entry.device ? -1 : 1;
    if (key.medium != entry.medium) return key.medium < entry.medium ? -1 : 1;
    return 0;
}

// Looser than order(): kAnyDevice on either side matches every device and medium, and as a medium
// it matches every medium of the same device. The first four fields have no wildcard.
bool equal(const Location& key, const Location& entry) {
    if (key.type != entry.type || key.purpose != entry.purpose || key.database != entry.database ||
        key.group != entry.group) {
        return false;
    }
    if (key.device == kAnyDevice || entry.device == kAnyDevice) return true;
    return key.device == entry.device &&
           (key.medium == entry.medium || key.medium == kAnyDevice || entry.medium == kAnyDevice);
}

// First position whose entry does not sort before the key.
int lower_bound(const Location& key) {
    int low = 0;
    int high = no_of_locations;
    while (low < high) {
        int middle = (low + high) / 2;
        if (order(location_table[middle], key) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Walks the run of matches from the lower bound. A wildcard key takes the first match, whereas an
// exact key passes over an entry that matches merely through a kAnyDevice device, unless that
// entry's medium is a wildcard too. The result is an index into the table, valid until the next
// insertion or removal, or -1.
int find_equal(const Location& key) {
    int at = lower_bound(key);
    for (int i = at; i < no_of_locations && equal(key, location_table[i]); ++i) {
        if (order(key, location_table[i]) == 0 || key.device == kAnyDevice ||
            key.medium == kAnyDevice || location_table[i].medium == kAnyDevice) {
            return i;
        }
    }
    return -1;
}

Location make_key(int32_t database, int32_t group, int purpose, int type, int32_t device,
                  int32_t medium) {
    return Location{
        database, group, static_cast<uint8_t>(purpose), static_cast<uint8_t>(type), device,
        medium,   0};
}

// The list is one zeroed block, header and items together, so it starts with count 0 and a single
// sql_free releases it.
DeviceList* new_list() {
    auto* list = static_cast<DeviceList*>(
        sql_calloc(1, sizeof(DeviceList) + kListInitial * sizeof(DeviceListItem)));
    if (list != nullptr) {
        list->capacity = kListInitial;
    }
    return list;
}

// Appends unless an equal item is listed; false when the list cannot grow.
bool add_item(DeviceList** list, int32_t device, int32_t medium, int16_t flags) {
    DeviceListItem* items = device_list_items(*list);
    for (int i = 0; i < (*list)->count; ++i) {
        // The flags are part of the comparison, so one device can be listed twice, once as a
        // default and once not; default_rule can then drop just the default one.
        if (items[i].device == device && items[i].medium == medium && items[i].flags == flags) {
            return true;
        }
    }
    if ((*list)->count == (*list)->capacity) {
        int32_t capacity = (*list)->capacity + kListStep;
        auto* grown = static_cast<DeviceList*>(
            sql_realloc(*list, sizeof(DeviceList) + capacity * sizeof(DeviceListItem)));
        // On failure *list still points to the old block, which the caller has to free.
        if (grown == nullptr) {
            return false;
        }
        grown->capacity = capacity;
        *list = grown;
    }
    // The items are looked up again because growing may have moved the block, which leaves the
    // pointer taken at the top stale.
    device_list_items(*list)[(*list)->count++] = DeviceListItem{device, medium, flags};
    return true;
}

bool device_list(DeviceList** list, int32_t database, int32_t group, int purpose, int type) {
    Location key = make_key(database, group, purpose, type, kAnyDevice, kAnyDevice);
    // Starting at the lower bound reaches the whole run only if kAnyDevice sorts no later than the
    // devices stored in the table.
    for (int i = lower_bound(key); i < no_of_locations && equal(key, location_table[i]); ++i) {
        const Location& entry = location_table[i];
        if (!add_item(list, entry.device, entry.medium, entry.allocation)) {
            return false;
        }
    }
    return true;
}

// Closes the gaps in place and keeps the order of the remaining items, which is the search order.
void remove_where(DeviceList* list, int16_t bit) {
    DeviceListItem* items = device_list_items(list);
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        if ((items[i].flags & bit) == 0) {
            items[kept++] = items[i];
        }
    }
    list->count = kept;
}

// Default devices are a fallback. If at least one item lacks the flag, the flagged ones go: device
// 3 as default beside device 5 without the flag leaves device 5. If all are defaults, they stay
// and lose the flag, becoming ordinary candidates.
void default_rule(DeviceList* list) {
    DeviceListItem* items = device_list_items(list);
    bool other = false;
    for (int i = 0; i < list->count; ++i) {
        other |= (items[i].flags & kAllocDefault) == 0;
    }
    if (other) {
        remove_where(list, kAllocDefault);
    } else {
        for (int i = 0; i < list->count; ++i) {
            items[i].flags = static_cast<int16_t>(items[i].flags & ~kAllocDefault);
        }
    }
}

// Mixes the items from position `from` to the end and leaves those before it in place. It relies
// on tm_random(range) answering from 0 to range - 1.
void shuffle(DeviceList* list, int from) {
    DeviceListItem* items = device_list_items(list);
    int range = list->count - from;
    for (int i = from; i < list->count; ++i) {
        int j = from + tm_random(range);
        DeviceListItem swap = items[i];
        items[i] = items[j];
        items[j] = swap;
    }
}

// The candidates of the search order for the descriptor, or null (no memory).
DeviceList* open_devices_list(const FileDescriptorBlock* fdb, bool with_remembered,
                              bool apply_default) {
    DeviceList* list = new_list();
    if (list == nullptr) return nullptr;
    bool ok = true;
    // The remembered device goes first but is marked as a default, so with apply_default it
    // survives on its own account only if the table names no ordinary device.
    if (with_remembered && fdb->device != 0) {
        ok = add_item(&list, fdb->device, fdb->medium, kAllocDefault);
    }
    ok = ok && device_list(&list, fdb->database, fdb->group, fdb->purpose, fdb->type);
    // The search widens step by step: for database 5, group 3 the entries of (5, 3) come first,
    // then (5, 0), then (0, 0). A descriptor with group 0 stops after its own entries.
    if (ok && fdb->group != 0) {
        ok = device_list(&list, fdb->database, 0, fdb->purpose, fdb->type);
    }
    if (ok && fdb->database != 0 && fdb->group != 0) {
        ok = device_list(&list, 0, 0, fdb->purpose, fdb->type);
    }
    if (!ok) {
        sql_free(list);
        return nullptr;
    }
    if (apply_default) {
        default_rule(list);
    }
    return list;
}

// Uses the same widening search as open_devices_list, but shuffles the devices of each level so
// that new files spread over them. Each shuffle starts where its level begins, which keeps the
// more specific levels in front.
DeviceList* create_devices_list(const FileDescriptorBlock* fdb) {
    DeviceList* list = new_list();
    if (list == nullptr) return nullptr;
    bool ok = true;
    if (fdb->device != 0) {
        ok = add_item(&list, fdb->device, fdb->medium, kAllocDefault);
    }
    if (ok && (ok = device_list(&list, fdb->database, fdb->group, fdb->purpose, fdb->type))) {
        shuffle(list, 0);
    }
    if (ok && fdb->group != 0) {
        int from = list->count;
        if ((ok = device_list(&list, fdb->database, 0, fdb->purpose, fdb->type))) {
            shuffle(list, from);
        }
    }
    if (ok && fdb->database != 0 && fdb->group != 0) {
        int from = list->count;
        if ((ok = device_list(&list, 0, 0, fdb->purpose, fdb->type))) {
            shuffle(list, from);
        }
    }
    if (!ok) {
        sql_free(list);
        return nullptr;
    }
    // The manual devices must go before default_rule runs. With one manual device and one default
    // device, the default one remains and is used; in the other order the manual one would push
    // out the default and then be removed itself, leaving an empty list.
    remove_where(list, kAllocManual);
    default_rule(list);
    return list;
}

void set_error(ResultCode code, const FileDescriptorBlock* fdb) {
    last_error.code = code;
    // Without a descriptor the old one stays in last_error.fdb, but the cleared flag keeps
    // loc_error from handing it out.
    last_error.has_descriptor = fdb != nullptr;
    if (fdb != nullptr) {
        last_error.fdb = *fdb;
    }
}

// Tries the operation on each device of the file's device list in order; the first
// that succeeds is recorded in the descriptor, else the last failure is returned.
template <typename Try>
ResultCode try_devices(FileDescriptorBlock* fdb, Try attempt) {
    DeviceList* list = open_devices_list(fdb, true, true);
    if (list == nullptr) {
        set_error(kTransNoMemory, nullptr);
        return kTransNoMemory;
    }
    ResultCode last = kLocationNotFound;
    char path[kMaxPath];
    // The path is relative to the device, so one path serves every candidate.
    ResultCode code = complete_file_name(fdb, path, sizeof(path));
    if (code != 0) {
        sql_free(list);
        set_error(code, nullptr);
        return code;
    }
    DeviceListItem* items = device_list_items(list);
    for (int i = 0; i < list->count; ++i) {
        code = attempt(items[i].device, items[i].medium, path);
        if (code == 0) {
            // Device and medium change just on success; after a failure the descriptor still names
            // the device it came with.
            fdb->device = items[i].device;
            fdb->medium = items[i].medium;
            sql_free(list);
            return 0;
        }
        // A later failure replaces an earlier one, both in the return value and in last_error.
        last = code;
        set_error(code, fdb);
    }
    if (list->count == 0) {
        set_error(kLocationNotFound, nullptr);
    }
    sql_free(list);
    return last;
}

}  // namespace

ResultCode loc_init() {
    // The flag makes a repeated call harmless: the handlers are installed once until loc_exit
    // clears it.
    if (!started) {
        started = true;
        install_location_file_errors();
        install_swap_file();
    }
    return 0;
}

void loc_exit() {
    if (!started) {
        return;
    }
    free_all_locations();
    uninstall_location_file_errors();
    uninstall_swap_file();
    last_error = LastError{};
    started = false;
}

void free_all_locations() {
    sql_free(location_table);
    location_table = nullptr;
    // With pointer and capacity back at zero, the next add_location starts a new table.
    no_of_locations = max_locations = 0;
}

ResultCode add_location(int32_t database, int32_t group, int purpose, int type, int32_t device,
                        int32_t medium, int16_t allocation) {
    Location entry = make_key(database, group, purpose, type, device, medium);
    entry.allocation = allocation;
    // A matching entry is not duplicated; it just takes the new allocation flags.
    int found = find_equal(entry);
    if (found >= 0) {
        location_table[found].allocation = allocation;
        return 0;
    }
    if (no_of_locations == max_locations) {
        void* table = location_table;
        // The table grows by 20 entries at a time. Pointer and capacity are updated after success
        // only, so that they keep describing the same block.
        if (!sql_grow(&table, sizeof(Location) * max_locations, sizeof(Location) * kLocationStep)) {
            return kTransNoMemory;
        }
        location_table = static_cast<Location*>(table);
        max_locations += kLocationStep;
    }
    // Inserting at the lower bound, after moving the tail up one place, keeps the table sorted.
    int at = lower_bound(entry);
    std::memmove(&location_table[at + 1], &location_table[at],
                 sizeof(Location) * static_cast<size_t>(no_of_locations - at));
    location_table[at] = entry;
    ++no_of_locations;
    return 0;
}

void drop_location(int32_t database, int32_t group, int purpose, int type, int32_t device,
                   int32_t medium) {
    int at = find_equal(make_key(database, group, purpose, type, device, medium));
    if (at < 0) {
        return;
    }
    std::memmove(&location_table[at], &location_table[at + 1],
                 sizeof(Location) * static_cast<size_t>(no_of_locations - at - 1));
    // Removing the last entry also releases the table, so a caller must not hold on to
    // location_table across this call.
    if (--no_of_locations == 0) {
        free_all_locations();
    }
}

void drop_locations(int32_t database, int32_t group, int purpose, int type) {
    ResultCode code = 0;
    // Works from a copied list, because drop_location shifts the table and may free it while the
    // loop runs. If there is no memory for the copy, nothing is dropped.
    DeviceList* list = list_devices(database, group, purpose, type, &code);
    if (list == nullptr) {
        return;
    }
    for (int i = 0; i < list->count; ++i) {
        DeviceListItem& item = device_list_items(list)[i];
        drop_location(database, group, purpose, type, item.device, item.medium);
    }
    sql_free(list);
}

// Medium 0 asks about the device as a whole; another value must match the entry's medium exactly.
int device_in_use(int32_t device, int32_t medium) {
    for (int i = 0; i < no_of_locations; ++i) {
        if (location_table[i].device == device &&
            (medium == 0 || location_table[i].medium == medium)) {
            return 1;
        }
    }
    return 0;
}

// Answers the entries of exactly this group, without the wider levels and with their flags
// untouched. The caller frees the list with sql_free. No entries gives an empty list and code 0;
// null means no memory.
DeviceList* list_devices(int32_t database, int32_t group, int purpose, int type, ResultCode* code) {
    DeviceList* list = new_list();
    if (list != nullptr && !device_list(&list, database, group, purpose, type)) {
        sql_free(list);
        list = nullptr;
    }
    *code = list ? 0 : kTransNoMemory;
    return list;
}

DeviceList* get_open_devices_list(int32_t database, int32_t group, int purpose, int type,
                                  ResultCode* code) {
    FileDescriptorBlock fdb;
    set_fdb(&fdb, nullptr, database, group, purpose, type);
    // The default rule is left out, so the caller sees default devices beside the others, with
    // their flags.
    DeviceList* list = open_devices_list(&fdb, false, false);
    *code = list ? 0 : kTransNoMemory;
    return list;
}

DeviceList* get_create_devices_list(int32_t database, int32_t group, int purpose, int type,
                                    ResultCode* code) {
    FileDescriptorBlock fdb;
    set_fdb(&fdb, nullptr, database, group, purpose, type);
    DeviceList* list = create_devices_list(&fdb);
    *code = list ? 0 : kTransNoMemory;
    return list;
}

DeviceList* list_all_devices(int32_t database, int type, ResultCode* code) {
    FileDescriptorBlock fdb;
    // Group 1 is there to be non-zero: it makes the search take in the database-wide and the
    // general entries as well. set_fdb leaves the device 0, so no remembered device is added.
    set_fdb(&fdb, nullptr, database, 1, kCurrentStorage, type);
    DeviceList* list = open_devices_list(&fdb, true, true);
    if (list != nullptr) {
        remove_where(list, kAllocManual);
    }
    *code = list ? 0 : kTransNoMemory;
    return list;
}

ResultCode use_future_locations(int32_t database, int32_t group, int purpose, int type) {
    // Setting the low bit turns a current purpose into its future one: storage 0 into 1, backup 2
    // into 3.
    int future = purpose | 1;
    int32_t rotation_groups = 0;
    for (int i = 0; i < no_of_locations; ++i) {
        const Location& entry = location_table[i];
        if (entry.purpose == future && entry.type == type && entry.database > rotation_groups) {
            // In future entries the database field holds a rotation group number, and the highest
            // one found is taken as the number of groups.
            rotation_groups = entry.database;
        }
    }
    DeviceList* list = new_list();
    if (list == nullptr) {
        return kTransNoMemory;
    }
    if (rotation_groups > 0) {
        // Partitions take the rotation groups in turn: with three groups, partition 5 gives (5 -
        // 1) % 3 = 1 and so uses group 2. Group 0 rotates by database id instead. A negative
        // remainder, as for database 0 and group 0 with three rotation groups, skips this step.
        int32_t r = ((group != 0 ? group : database) - 1) % rotation_groups;
        if (r >= 0 && !device_list(&list, r + 1, 0, future, type)) {
            sql_free(list);
            return kTransNoMemory;
        }
    }
    // Future entries with number 0 are added for every partition, whatever its rotation group.
    if (!device_list(&list, 0, 0, future, type)) {
        sql_free(list);
        return kTransNoMemory;
    }
    default_rule(list);
    ResultCode code = 0;
    for (int i = 0; i < list->count && code == 0; ++i) {
        DeviceListItem& item = device_list_items(list)[i];
        // The loop reads a copied list, so the table may grow and move meanwhile. A failure ends
        // it, and the locations added so far remain.
        code = add_location(database, group, purpose, type, item.device, item.medium, item.flags);
    }
    sql_free(list);
    return code;
}

ResultCode loc_open(SystemFile* file) {
    // Cleared first, so the handle is null when no device gets as far as being tried.
    file->file = nullptr;
    return try_devices(&file->fdb, [&](int32_t device, int32_t medium, const char* path) {
        return dev_open(device, medium, path, &file->file, &file->stamp);
    });
}

ResultCode loc_open_read_only(SystemFile* file) {
    file->file = nullptr;
    return try_devices(&file->fdb, [&](int32_t device, int32_t medium, const char* path) {
        return dev_open_read_only(device, medium, path, &file->file, &file->stamp);
    });
}

ResultCode loc_access(FileDescriptorBlock* fdb) {
    return try_devices(fdb, [](int32_t device, int32_t medium, const char* path) {
        return dev_access(device, medium, path);
    });
}

int loc_exists(FileDescriptorBlock* fdb) {
    ResultCode code = try_devices(fdb, [](int32_t device, int32_t medium, const char* path) {
        return static_cast<ResultCode>(dev_exists(device, medium, path) ? 0 : kLocationNotFound);
    });
    // A missing file is an ordinary answer here, so its error is wiped. Other failures also answer
    // 0 but stay available through loc_error.
    if (code == kLocationNotFound) {
        set_error(0, nullptr);  // nothing found is no error
    }
    return code == 0 ? 1 : 0;
}

ResultCode loc_path_exists(const FileDescriptorBlock* fdb, const char* path, int* exists) {
    *exists = 0;
    // The caller's path is used as it stands. Default devices are searched along with the others,
    // and neither the descriptor nor the last error changes.
    DeviceList* list = open_devices_list(fdb, true, false);
    if (list == nullptr) {
        return kTransNoMemory;
    }
    DeviceListItem* items = device_list_items(list);
    for (int i = 0; i < list->count && *exists == 0; ++i) {
        *exists = dev_exists(items[i].device, items[i].medium, path);
    }
    sql_free(list);
    return 0;
}

ResultCode loc_delete(FileDescriptorBlock* fdb) {
    return try_devices(fdb, [](int32_t device, int32_t medium, const char* path) {
        return dev_delete(device, medium, path);
    });
}

ResultCode loc_rename(FileDescriptorBlock* fdb, const char* new_name) {
    // The new name goes into a copy, and the caller's descriptor keeps the old one even after
    // success; try_devices updates just its device and medium.
    FileDescriptorBlock renamed = *fdb;
    // This check must come before the strcpy: it ensures that the name and its NUL fit the 36-byte
    // field.
    if (!is_plain_file_name(new_name, kFdbNameSize)) {
        return EINVAL;
    }
    std::strcpy(renamed.name, new_name);
    char new_path[kMaxPath];
    ResultCode code = complete_file_name(&renamed, new_path, sizeof(new_path));
    if (code != 0) {
        set_error(code, nullptr);
        return code;
    }
    return try_devices(fdb, [&](int32_t device, int32_t medium, const char* path) {
        return dev_rename(device, medium, path, new_path);
    });
}

ResultCode loc_create(SystemFile* file) {
    file->file = nullptr;
    FileDescriptorBlock* fdb = &file->fdb;
    DeviceList* list = create_devices_list(fdb);
    if (list == nullptr) {
        set_error(kTransNoMemory, nullptr);
        return kTransNoMemory;
    }
    char path[kMaxPath];
    ResultCode code = complete_file_name(fdb, path, sizeof(path));
    if (code != 0) {
        sql_free(list);
        set_error(code, nullptr);
        return code;
    }
    DeviceListItem* items = device_list_items(list);
    int first = 0;
    int end = list->count;
    // If a candidate already holds the file, creation is tried on that device alone; otherwise a
    // second copy could arise elsewhere. With three candidates and the file on the second, first
    // is 1 and end is 2.
    for (int i = 0; i < list->count; ++i) {
        if (dev_exists(items[i].device, items[i].medium, path)) {
            first = i;
            end = i + 1;
            break;
        }
    }
    ResultCode last = kLocationNotFound;
    if (list->count == 0) {
        set_error(kLocationNotFound, nullptr);
    }
    for (int i = first; i < end; ++i) {
        code = dev_create(items[i].device, items[i].medium, path, &file->file, file->stamp);
        if (code == 0) {
            fdb->device = items[i].device;
            fdb->medium = items[i].medium;
            sql_free(list);
            return 0;
        }
        last = code;
        set_error(code, fdb);
    }
    sql_free(list);
    return last;
}

ResultCode loc_error(ResultCode* code, int* has_descriptor, const FileDescriptorBlock** fdb) {
    // The caller gets a pointer to this static copy, so its contents last until the next loc_error
    // call, while later failures do not disturb them.
    static FileDescriptorBlock handed;
    ResultCode result = last_error.code;
    if (code) *code = result;
    if (has_descriptor) *has_descriptor = last_error.has_descriptor;
    handed = last_error.fdb;
    if (fdb) *fdb = last_error.has_descriptor ? &handed : nullptr;
    // Reading consumes the error: a second call without a new failure returns 0 and a null
    // descriptor.
    last_error.code = 0;
    last_error.has_descriptor = 0;
    return result;
}

}  // namespace qx
