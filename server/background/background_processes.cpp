// The process table and the stepping of background processes. The numbered
// invariants are those of background_processes.h.
#include "server/background/background_processes.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/server_memory.h"

namespace qx {
namespace background {

namespace {

// Lies beyond the states 0 to 4 of the header. slot_of refuses such a slot, so the id is already
// unknown while the memory still exists, and create_process cannot reuse the slot because it looks
// for kProcessFree.
inline constexpr int kProcessEnded = 5;  // ended during its own step; freed after it
// Placed in the task word before the end function is called; the start function finds 0 there.
inline constexpr int32_t kEndTaskWord = 0xFFFF;

// Heads each block that process_memory allocates once the built-in arena is full. The usable bytes
// begin 8 bytes in, which leaves room for the link and keeps them aligned to 8.
struct ArenaBlock {
    ArenaBlock* next;
};

// A task or a resource. Items are allocated one by one so that inline data keeps its
// address while the list grows.
struct Item {
    int32_t data_size;
    // Position in its list counted from 1, also copied into the first four bytes of the item's
    // data.
    int32_t number;
    alignas(8) unsigned char inline_data[16];
    void* data;  // inline_data, or arena memory (tasks) / its own block (resources)
    ProcessTaskFn task;
    ResourceDestructor destructor;
};

// A growing array of item pointers, where slots is the capacity. All zeros is a valid empty list.
struct ItemList {
    Item** items;
    uint16_t count;
    uint16_t slots;
};

// One entry of the process table. Zero bytes mean a free slot, and the array is moved with
// sql_realloc, so a pointer to a slot must be fetched again after any callback that may create a
// process.
struct ProcessSlot {
    int16_t state;
    int32_t id;
    // Id of the process waited for, or 0 when a sleeping process waits for none and needs
    // wake_process.
    int32_t awaited;
    char* block;
    int32_t data_size;
    char* memory_base;
    int64_t memory_size;
    int64_t memory_used;
    ArenaBlock* extra;
    ItemList resources;
    ProcessStartFn start;
    ProcessStartFn end;
    // Points into the process's own block, just behind the rounded data area.
    int32_t* task_word;
    Item* current;
    ItemList tasks;
    // Set once kill_process has begun, so that a nested call for the same process returns at once.
    bool ending;
};

// State shared by all functions here. The sequence is not reset when the slot array is freed, so a
// new array does not start again with the same ids.
struct ProcessTable {
    ProcessSlot* slots = nullptr;
    uint16_t used = 0;
    uint16_t count = 0;
    uint16_t sequence = 0;
    int32_t executing = 0;
    int ready = 0;
    int queue = 0;
    int ending_depth = 0;
    int stepping = -1;  // slot whose step runs now
} table;

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
int64_t round8(int64_t n) {
    return (n + 7) & ~int64_t{7};
}

// The low 16 bits of the id pick the slot, then the whole id is compared. Id 0x00030002 names slot
// 2 with sequence 3; once that slot has been reused under another sequence, the old id gives -1.
int slot_of(int32_t id) {
    const int index = id & 0xFFFF;
    if (id == 0 || index >= table.count) return -1;
    const ProcessSlot& slot = table.slots[index];
    if (slot.state == kProcessFree || slot.state == kProcessEnded || slot.id != id) return -1;
    return index;
}

// Null outside a start, task or end function, which is why the calls that act on the current
// process then return kBadCursorId.
ProcessSlot* executing_slot() {
    const int index = slot_of(table.executing);
    return index < 0 ? nullptr : &table.slots[index];
}

// Grows by 8 pointers at a time and refuses to pass what the 16-bit capacity can hold. On failure
// the list is unchanged and the item still belongs to the caller.
bool add_item(ItemList* list, Item* item) {
    if (list->count == list->slots) {
        const size_t slots = static_cast<size_t>(list->slots) + 8;
        if (slots > 0xFFFF) return false;
        auto* grown = static_cast<Item**>(sql_realloc(list->items, slots * sizeof(Item*)));
        if (grown == nullptr) return false;
        list->items = grown;
        list->slots = static_cast<uint16_t>(slots);
    }
    list->items[list->count++] = item;
    return true;
}

// Frees the items but not their data, which lies inside the item or in the arena that free_memory
// releases. The current task is cleared because it pointed to one of these items.
void free_tasks(ProcessSlot* slot) {
    for (int i = 0; i < slot->tasks.count; ++i) sql_free(slot->tasks.items[i]);
    sql_free(slot->tasks.items);
    slot->tasks = ItemList{};
    slot->current = nullptr;
}

// Runs the destructors in order of creation, each before its data is freed. Inline data is part of
// the item and must not be freed by itself.
void destroy_resources(ProcessSlot* slot) {
    for (int i = 0; i < slot->resources.count; ++i) {
        Item* item = slot->resources.items[i];
        if (item->destructor != nullptr) item->destructor(item->data);
        if (item->data != item->inline_data) sql_free(item->data);
        sql_free(item);
    }
    sql_free(slot->resources.items);
    slot->resources = ItemList{};
}

// Last stage of ending a process: the overflow blocks, the main block and then the slot, which
// becomes free by being reset. Tasks and resources must be gone by now, since the reset drops
// their lists.
void free_memory(int index) {
    ProcessSlot& slot = table.slots[index];
    for (ArenaBlock* block = slot.extra; block != nullptr;) {
        ArenaBlock* next = block->next;
        sql_free(block);
        block = next;
    }
    sql_free(slot.block);
    slot = ProcessSlot{};
    --table.used;
}

// The slot array must outlive a running step and a kill in progress, as both read it again after
// their callbacks, even when the last process is already gone.
void free_table_when_empty() {
    if (table.used != 0 || table.ending_depth != 0 || table.stepping >= 0) return;
    sql_free(table.slots);
    table.slots = nullptr;
    table.count = 0;
    table.queue = 0;
}

// Task numbers count from 1. A number outside the list leaves no current task, and run_process
// ends a runnable process in that condition on its next turn.
void select_task(ProcessSlot* slot, int number) {
    slot->current = number >= 1 && number <= slot->tasks.count ? slot->tasks.items[number - 1]
                                                                : nullptr;
}

// Gives one process one turn: the first calls the start function, later ones call the current
// task. A return of 0 keeps the current task, 2 selects the second task, and -1 selects none, so
// the process ends on its following turn.
void run_process(int index) {
    ProcessSlot* slot = &table.slots[index];
    const int32_t id = slot->id;
    table.stepping = index;
    if (slot->state == kProcessStarted) {
        slot->state = kProcessRunnable;
        if (slot->start != nullptr) {
            table.executing = id;
            *slot->task_word = 0;
            const int first = slot->start(slot->block, slot->task_word);
            slot = &table.slots[index];  // the table may have grown
            if (slot->state == kProcessRunnable && first != 0) select_task(slot, first);
        } else {
            select_task(slot, 1);
        }
    } else if (slot->state == kProcessRunnable && slot->current != nullptr) {
        table.executing = id;
        Item* task = slot->current;
        const int next = task->task(slot->block, task->data);
        slot = &table.slots[index];
        // A task that put its process to sleep may still name the task to resume with. After the
        // process has ended itself the number is ignored, as its task list is gone.
        if ((slot->state == kProcessRunnable || slot->state == kProcessSleeping) && next != 0) {
            select_task(slot, next);
        }
    } else if (slot->state == kProcessRunnable) {
        // This slot is the one being stepped, so the kill only marks it as ended and the memory is
        // released below.
        kill_process(id);
    }
    table.executing = 0;
    // Must be reset before free_table_when_empty, which does nothing while a step is recorded.
    table.stepping = -1;
    if (table.slots[index].state == kProcessEnded) free_memory(index);  // invariant 3
    free_table_when_empty();
}

}  // namespace

// Puts header, data area, task word, arena and extra bytes into one zeroed block. With 20 data
// bytes and an arena of 100 the task word is at offset 32, the arena at 40, and the size is 8 + 24
// + 8 + 104 = 144 plus the extra bytes. The process stays idle until start_process, and the block
// belongs to the table, not to the caller.
void* create_process(int kind, int32_t data_size, int32_t extra_bytes, ProcessStartFn start,
                     ProcessStartFn end, void** data, int32_t arena_size, ResultCode* error) {
    if (data != nullptr) *data = nullptr;
    *error = kTransNoMemory;
    if (data_size < 0 || extra_bytes < 0 || arena_size < 0) return nullptr;
    int index = 0;
    while (index < table.count && table.slots[index].state != kProcessFree) ++index;
    if (index == table.count) {
        if (index >= kMaxProcessSlots) return nullptr;  // the id holds the slot in 16 bits
        const int count = table.count + kProcessTableStep;
        const int capped = count > kMaxProcessSlots ? kMaxProcessSlots : count;
        auto* grown = static_cast<ProcessSlot*>(
            sql_realloc(table.slots, static_cast<size_t>(capped) * sizeof(ProcessSlot)));
        if (grown == nullptr) return nullptr;
        // sql_realloc leaves the added part undefined; zeroing it makes the new slots read as
        // kProcessFree.
        std::memset(static_cast<void*>(grown + table.count), 0,
                    static_cast<size_t>(capped - table.count) * sizeof(ProcessSlot));
        table.slots = grown;
        table.count = static_cast<uint16_t>(capped);
    }
    const int64_t data_bytes = round8(data_size);
    const int64_t arena_bytes = round8(arena_size);
    const int64_t total = kProcessHeaderSize + data_bytes + 8 + arena_bytes + extra_bytes;
    char* block = static_cast<char*>(sql_calloc(1, static_cast<size_t>(total)));
    if (block == nullptr) {
        // The array may have been allocated just now for this process and would otherwise stay
        // behind with no process in it.
        free_table_when_empty();
        return nullptr;
    }
    // After 65535 the counter wraps to 0 and is moved on to 1. Sequence 3 in slot 2 gives the id
    // 0x00030002.
    if (++table.sequence == 0) table.sequence = 1;
    const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(table.sequence) << 16 |
                                            static_cast<uint32_t>(index));
    std::memcpy(block, &id, 4);
    const uint16_t kind16 = static_cast<uint16_t>(kind);
    std::memcpy(block + 4, &kind16, 2);
    ProcessSlot& slot = table.slots[index];
    slot = ProcessSlot{};
    slot.state = kProcessCreated;
    slot.id = id;
    slot.block = block;
    slot.data_size = data_size;
    slot.task_word = reinterpret_cast<int32_t*>(block + kProcessHeaderSize + data_bytes);
    slot.memory_base = block + kProcessHeaderSize + data_bytes + 8;
    // The extra bytes behind the arena are not counted here, so process_memory does not hand them
    // out.
    slot.memory_size = arena_bytes;
    slot.start = start;
    slot.end = end;
    ++table.used;
    if (data != nullptr) *data = block + kProcessHeaderSize;
    *error = kOk;
    return block;
}

// Only a created process changes state. Starting it again returns kOk without counting it as ready
// twice.
ResultCode start_process(int32_t id) {
    const int index = slot_of(id);
    if (index < 0) return kBadCursorId;
    ProcessSlot& slot = table.slots[index];
    if (slot.state == kProcessCreated) {
        slot.state = kProcessStarted;
        ++table.ready;
    }
    return kOk;
}

// Ends a process in a fixed order: end function, tasks, resources, then its memory, and finally
// the processes that wait for it. It may call itself for waiters and may be called from within a
// step.
ResultCode kill_process(int32_t id) {
    const int index = slot_of(id);
    if (index < 0) return kBadCursorId;
    if (table.slots[index].ending) return kOk;
    table.slots[index].ending = true;
    ++table.ending_depth;
    ProcessSlot* slot = &table.slots[index];
    // A process that was never started has had no turn in which to get tasks or resources, is not
    // in the ready count, and its end function is not called.
    if (slot->state != kProcessCreated) {
        if (slot->end != nullptr) {
            // The end function runs as the process being ended, so it can use the calls for the
            // executing process. The former id is restored for the step or kill that led here.
            const int32_t saved = table.executing;
            table.executing = id;
            *slot->task_word = kEndTaskWord;
            slot->end(slot->block, slot->task_word);
            table.executing = saved;
            slot = &table.slots[index];
        }
        // Checked after the end function, which may itself have put the process to sleep and so
        // already lowered the count.
        if (slot->state != kProcessSleeping) --table.ready;
        free_tasks(slot);
        destroy_resources(slot);
    }
    // Read now because the block may be freed before the waiters are given this value.
    const int16_t error = process_error_of(slot->block);
    // Invariant 4: the waiters are known before any of them is ended.
    int32_t* waiters = nullptr;
    int waiting = 0;
    for (int i = 0; i < table.count; ++i) {
        if (table.slots[i].state == kProcessSleeping && table.slots[i].awaited == id) ++waiting;
    }
    if (waiting > 0) {
        waiters = static_cast<int32_t*>(sql_malloc(static_cast<size_t>(waiting) * sizeof(int32_t)));
        waiting = 0;
        for (int i = 0; waiters != nullptr && i < table.count; ++i) {
            if (table.slots[i].state == kProcessSleeping && table.slots[i].awaited == id) {
                waiters[waiting++] = table.slots[i].id;
            }
        }
    }
    // The stepping process still has its own function on the stack, working with this block, so
    // run_process frees it later.
    if (index == table.stepping) {
        slot->state = kProcessEnded;  // freed when its step returns (invariant 3)
    } else {
        free_memory(index);
    }
    for (int i = 0; i < waiting; ++i) {
        // Ending one waiter can end or wake others in the list, so each id is looked up again and
        // must still be sleeping on this process.
        const int w = slot_of(waiters[i]);
        if (w < 0 || table.slots[w].state != kProcessSleeping || table.slots[w].awaited != id) {
            continue;
        }
        ProcessSlot& waiter = table.slots[w];
        waiter.awaited = 0;
        // The result is handed down the chain. If B waits for A and C waits for B, a nonzero error
        // in A ends B with that error, and B's end passes it to C. With 0 the waiter becomes
        // runnable instead.
        process_error_of(waiter.block) = error;
        if (error != 0) {
            kill_process(waiter.id);
        } else {
            waiter.state = kProcessRunnable;
            ++table.ready;
        }
    }
    sql_free(waiters);
    // Lowered before the call below, which frees nothing while any kill is in progress.
    --table.ending_depth;
    free_table_when_empty();
    return kOk;
}

// Also cuts short a wait for another process: awaited is cleared, so the later end of that process
// no longer affects this one. A process that is not sleeping is left as it is.
ResultCode wake_process(int32_t id) {
    const int index = slot_of(id);
    if (index < 0) return kBadCursorId;
    ProcessSlot& slot = table.slots[index];
    if (slot.state == kProcessSleeping) {
        slot.state = kProcessRunnable;
        slot.awaited = 0;
        ++table.ready;
    }
    return kOk;
}

// Returns at once, and the running step goes on to its end. Only later turns are withheld, until
// wake_process is called.
ResultCode sleep_process() {
    ProcessSlot* slot = executing_slot();
    if (slot == nullptr) return kBadCursorId;
    if (slot->state == kProcessRunnable) {
        slot->state = kProcessSleeping;
        --table.ready;
    }
    return kOk;
}

// Refuses an unknown id and the process's own, since neither could end the wait. The waiter
// resumes when the awaited process ends without error and is itself ended when there is one.
ResultCode wait_process(int32_t id) {
    ProcessSlot* slot = executing_slot();
    if (slot == nullptr || slot_of(id) < 0 || id == slot->id) return kBadCursorId;
    slot->awaited = id;
    if (slot->state == kProcessRunnable) {
        slot->state = kProcessSleeping;
        --table.ready;
    }
    return kOk;
}

void* process_context(int32_t id, ResultCode* error) {
    const int index = slot_of(id);
    if (index < 0) {
        if (error != nullptr) *error = kBadCursorId;
        return nullptr;
    }
    if (error != nullptr) *error = kOk;
    return table.slots[index].block;
}

// Walks the processes in slot order, starting with id 0. Only the slot part of the id is used, so
// a walk can continue from a process that has ended meanwhile: after 0x00030002 the search begins
// at slot 3.
void* next_process(int32_t id) {
    const int from = id == 0 ? 0 : (id & 0xFFFF) + 1;
    for (int i = from; i < table.count; ++i) {
        const int16_t state = table.slots[i].state;
        if (state != kProcessFree && state != kProcessEnded) return table.slots[i].block;
    }
    return nullptr;
}

// Hands out zeroed memory that lasts until the process ends; single pieces cannot be returned.
// With 96 of 104 bytes used, a request for 13 rounds to 16 and does not fit, so it gets a block of
// its own, while a later request for 8 still uses the arena.
void* process_memory(int32_t size, ResultCode* error) {
    ProcessSlot* slot = executing_slot();
    if (slot == nullptr || size < 0) {
        *error = kBadCursorId;
        return nullptr;
    }
    const int64_t bytes = round8(size);
    if (slot->memory_used + bytes <= slot->memory_size) {
        void* memory = slot->memory_base + slot->memory_used;
        slot->memory_used += bytes;
        *error = kOk;
        return memory;
    }
    auto* block = static_cast<ArenaBlock*>(sql_calloc(1, static_cast<size_t>(8 + bytes)));
    if (block == nullptr) {
        *error = kTransNoMemory;
        return nullptr;
    }
    block->next = slot->extra;
    slot->extra = block;
    *error = kOk;
    return reinterpret_cast<char*>(block) + 8;
}

// Appends a task to the executing process and returns its data, which begins with the task's
// number. Up to 12 bytes stay inside the item, larger data comes from the process's arena.
void* add_task(int32_t data_size, ProcessTaskFn function, ResultCode* error) {
    ProcessSlot* slot = executing_slot();
    if (slot == nullptr || data_size < 0) {
        *error = kBadCursorId;
        return nullptr;
    }
    auto* item = static_cast<Item*>(sql_calloc(1, sizeof(Item)));
    if (item == nullptr) {
        *error = kTransNoMemory;
        return nullptr;
    }
    item->data = item->inline_data;
    if (data_size > kInlineTaskData) {
        item->data = process_memory(data_size, error);
        if (item->data == nullptr) {
            // process_memory has already set the error code, so only the item is left to clean up.
            sql_free(item);
            return nullptr;
        }
    }
    if (!add_item(&slot->tasks, item)) {
        sql_free(item);
        *error = kTransNoMemory;
        return nullptr;
    }
    item->data_size = data_size;
    item->number = slot->tasks.count;
    item->task = function;
    std::memcpy(item->data, &item->number, 4);  // inline room is 16 bytes; arena data 13 or more
    // The first task added becomes current, so a start function that returns 0 begins with it.
    if (slot->current == nullptr) slot->current = item;
    *error = kOk;
    return item->data;
}

// Takes effect for the next turn, but a nonzero number returned by the running task replaces this
// choice.
ResultCode set_task(int number) {
    ProcessSlot* slot = executing_slot();
    if (slot == nullptr) return kBadCursorId;
    select_task(slot, number);
    return kOk;
}

// Unlike task data, a resource above 12 bytes gets its own allocation and can have a destructor,
// which kill_process runs through destroy_resources after the end function.
void* create_resource(int32_t size, ResourceDestructor destructor, ResultCode* error) {
    ProcessSlot* slot = executing_slot();
    if (slot == nullptr || size < 0) {
        *error = kBadCursorId;
        return nullptr;
    }
    auto* item = static_cast<Item*>(sql_calloc(1, sizeof(Item)));
    void* data = item == nullptr ? nullptr
                 : size > kInlineTaskData ? sql_calloc(1, static_cast<size_t>(size))
                                          : item->inline_data;
    if (data == nullptr || !add_item(&slot->resources, item)) {
        if (item != nullptr && data != item->inline_data) sql_free(data);
        sql_free(item);
        *error = kTransNoMemory;
        return nullptr;
    }
    item->data = data;
    item->data_size = size;
    item->number = slot->resources.count;
    item->destructor = destructor;
    std::memcpy(data, &item->number, 4);
    *error = kOk;
    return data;
}

// Runs at most one step and returns how many processes are ready afterwards, so the caller can
// tell whether work remains. The search resumes behind the slot served last, which gives the
// processes turns in rotation.
int execute_processes() {
    if (table.ready == 0 || table.count == 0) return 0;
    // The position may equal the count after the last slot ran: with 8 slots, running slot 7
    // leaves 8, and the next call starts at 0.
    if (table.queue >= table.count) table.queue = 0;
    for (int tried = 0; tried < table.count; ++tried) {
        const int index = table.queue;
        const int16_t state = table.slots[index].state;
        if (state == kProcessStarted || state == kProcessRunnable) {
            // Set before the step: a step that frees the table starts the next one at 0.
            table.queue = index + 1;
            run_process(index);
            return table.ready;
        }
        table.queue = index + 1 >= table.count ? 0 : index + 1;
    }
    return table.ready;
}

int32_t executing_process() {
    return table.executing;
}
int ready_to_run() {
    return table.ready;
}
// A process that ended during its own step already reads as kProcessFree here, although its memory
// is still held.
int process_state(int32_t id) {
    const int index = slot_of(id);
    return index < 0 ? kProcessFree : table.slots[index].state;
}
// Counts a process until its memory is released, including one that has ended but whose step has
// not yet returned.
int processes_in_use() {
    return table.used;
}

}  // namespace background

void install_background_processes() {
    BackgroundProcessServices services;
    services.create_process = background::create_process;
    services.start_process = background::start_process;
    services.kill_process = background::kill_process;
    services.wake_process = background::wake_process;
    services.sleep_process = background::sleep_process;
    services.wait_process = background::wait_process;
    services.process_context = background::process_context;
    services.next_process = background::next_process;
    services.add_task = background::add_task;
    services.set_task = background::set_task;
    services.process_memory = background::process_memory;
    services.create_resource = background::create_resource;
    services.execute_processes = background::execute_processes;
    register_background_processes(services);
}

// Only withdraws the registration; this function itself neither ends processes nor frees the
// table.
void uninstall_background_processes() {
    unregister_background_processes();
}

}  // namespace qx
