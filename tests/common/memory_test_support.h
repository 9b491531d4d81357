// Test support for the server memory manager: a heap fixture, fake settings, a fake
// swap file for the page store, fake caches to purge and a walker that checks the
// heap's invariants.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/hooks/purge_sources.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/memory/server_memory_state.h"
#include "common/hooks/settings_access.h"
#include "common/memory/small_objects.h"

namespace qx::test {

// The registrations the fakes below replace, as they were before the first fake was
// installed; clear_memory_registrations puts them back.
struct KeptMemoryRegistrations {
    ScopedSettingsAccess settings;
    ScopedSwapFileBackend swap;
    ScopedPageCachePurge page_cache;
    ScopedOpenTableCache open_tables;
};
inline std::optional<KeptMemoryRegistrations>& kept_memory_registrations() {
    static std::optional<KeptMemoryRegistrations> kept;
    return kept;
}
inline void keep_memory_registrations() {
    if (!kept_memory_registrations()) kept_memory_registrations().emplace();
}

// A map of numbers by item id behind the settings registration point; records every
// write. It holds no texts.
struct FakeSettings {
    static inline std::map<int, int32_t> values;
    static inline std::vector<std::pair<int, int32_t>> writes;

    static int32_t read(int16_t id, int32_t default_value) {
        auto found = values.find(id);
        return found == values.end() ? default_value : found->second;
    }
    static int32_t read_text(int16_t, char*, uint16_t) { return make_result(kEnvNotFound); }
    static int32_t write(int16_t id, int32_t value) {
        writes.emplace_back(id, value);
        values[id] = value;
        return kOk;
    }
    static void install(std::map<int, int32_t> items) {
        values = std::move(items);
        writes.clear();
        keep_memory_registrations();
        register_settings_access({&read, &read_text, &write});
    }
    static void install(std::initializer_list<std::pair<NumberItem, int32_t>> items) {
        std::map<int, int32_t> by_id;
        for (const auto& [item, value] : items) by_id[item.id] = value;
        install(std::move(by_id));
    }
};

// The page store's swap file as bytes in memory, behind its backend registration.
struct FakeSwap {
    static inline std::vector<uint8_t> file;
    static inline bool present = false;
    static inline int creations = 0;

    static int32_t create() {
        file.assign(kSwapStep, 0);
        present = true;
        ++creations;
        return 0;
    }
    static int32_t grow(int64_t size) {
        if (size > static_cast<int64_t>(file.size())) file.resize(static_cast<size_t>(size));
        return 0;
    }
    static int32_t write(int64_t position, const void* data, int64_t size) {
        EXPECT_LE(position + size, static_cast<int64_t>(file.size())) << "write past the end";
        if (position + size > static_cast<int64_t>(file.size()))
            return result_with_errno(kSystemIoError, ENOSPC);
        std::memcpy(file.data() + position, data, static_cast<size_t>(size));
        return 0;
    }
    static int32_t read(int64_t position, void* data, int64_t size) {
        if (position + size > static_cast<int64_t>(file.size()))
            return result_with_errno(kSystemIoError, ENOSPC);
        std::memcpy(data, file.data() + position, static_cast<size_t>(size));
        return 0;
    }
    static void remove() {
        file.clear();
        present = false;
    }
    static void install() {
        remove();
        creations = 0;
        keep_memory_registrations();
        register_swap_file_backend({create, grow, write, read, remove});
    }
};

// Whole pages of the page store that are resident now (its table and headers take
// less than a page).
inline int64_t resident_store_pages() {
    return VM_Statistics().resident / kPageSize;
}

// The caches of higher layers behind their purge registrations. Each call is
// recorded with the page store's resident pages at that moment ("cache 1536 store 2"),
// so the log shows whether the store was purged before; answers come from a script,
// an empty script answers 0.
struct FakePurge {
    static inline std::vector<std::string> calls;
    static inline std::vector<int64_t> cache_answers;
    static inline int64_t cache_memory = 0;
    static inline bool manipulating = false;
    static inline std::vector<void*> held;            // bytes allocated during a purge
    static inline size_t allocate_while_purging = 0;  // bytes the cache asks for

    static int64_t next(std::vector<int64_t>& script) {
        if (script.empty()) return 0;
        int64_t answer = script.front();
        script.erase(script.begin());
        return answer;
    }
    static int64_t cache_free(int64_t bytes) {
        calls.push_back("cache " + std::to_string(bytes) + " store " +
                        std::to_string(resident_store_pages()));
        if (allocate_while_purging != 0) {
            void* extra = sql_malloc(allocate_while_purging);
            if (extra != nullptr) held.push_back(extra);
        }
        return next(cache_answers);
    }
    static int64_t memory() { return cache_memory; }
    static bool busy() { return manipulating; }
    static int tables(int flag) {
        calls.push_back("tables " + std::to_string(flag));
        return 0;
    }
    static void install() {
        calls.clear();
        cache_answers.clear();
        cache_memory = 0;
        manipulating = false;
        held.clear();
        allocate_while_purging = 0;
        keep_memory_registrations();
        register_page_cache_purge({&cache_free, &memory, &busy});
        register_open_table_cache({&tables});
    }
};

inline void clear_memory_registrations() {
    kept_memory_registrations().reset();
    FakeSettings::values.clear();
    FakeSettings::writes.clear();
}

// Walks every block and the size index; the first broken invariant, or "".
inline std::string check_server_heap() {
    const ServerMemoryManager& m = sql_memory;
    std::ostringstream fault;
    if (!server_heap_exists()) return "";
    std::set<const Chunk*> free_chunks;
    int64_t in_use = 0;
    int64_t managed = 0;
    int64_t equivalents = 0;
    for (int b = 0; b < m.block_count; ++b) {
        const MemBlock& block = m.blocks[b];
        if (b > 0 && m.blocks[b - 1].end > block.start) return "blocks overlap or unsorted";
        if (reinterpret_cast<uintptr_t>(block.start) % 16 != 8) return "block start not 8 mod 16";
        managed += static_cast<int64_t>(block.units) * 128;
        equivalents += block.equivalents;
        const char* at = block.start;
        const Chunk* before = nullptr;
        while (at < block.end) {
            auto* chunk = reinterpret_cast<const Chunk*>(at);
            uint32_t expected =
                before == nullptr
                    ? 0
                    : static_cast<uint32_t>((reinterpret_cast<const char*>(before) - block.start) /
                                            128);
            if (chunk->units == 0) return "chunk of 0 units";
            if ((chunk->link >> 1) != expected) {
                fault << "wrong predecessor at block " << b << " offset "
                      << (at - block.start) / 128 << ": " << (chunk->link >> 1) << " instead of "
                      << expected;
                return fault.str();
            }
            if (chunk_in_use(chunk)) {
                in_use += static_cast<int64_t>(chunk->units) * 128;
            } else {
                if (before != nullptr && !chunk_in_use(before)) return "two free neighbours";
                free_chunks.insert(chunk);
            }
            before = chunk;
            at += static_cast<size_t>(chunk->units) * 128;
        }
        if (at != block.end) return "chunks do not tile the block";
        if (block.kind == kGrowBlock && free_chunks.count(reinterpret_cast<Chunk*>(block.start)) &&
            reinterpret_cast<const Chunk*>(block.start)->units == block.units)
            return "an entirely free grow block was kept";
    }
    if (equivalents != m.blocks_in_use) return "blocks in use miscounted";
    if (m.blocks_in_use > m.max_blocks) return "budget exceeded";
    if (m.map.bytes_in_use != in_use + 800) {
        fault << "bytes in use " << m.map.bytes_in_use << " but chunks hold " << in_use + 800;
        return fault.str();
    }
    if (m.map.bytes_managed != managed + 800) return "bytes managed miscounted";

    std::set<const Chunk*> indexed;
    auto visit = [&](const Chunk* chunk, const Chunk* prev) -> std::string {
        if (!free_chunks.count(chunk)) return "indexed chunk is not a free chunk of a block";
        if (!indexed.insert(chunk).second) return "chunk indexed twice";
        if (chunk->prev != prev) return "broken previous link";
        return "";
    };
    for (int s = 0; s < m.map.occupied_slots; ++s) {
        if (s > 0 && m.slot_units[s - 1] >= m.slot_units[s]) return "slot sizes not ascending";
        if (m.slot_heads[s] == nullptr) return "empty slot";
        const Chunk* prev = nullptr;
        for (const Chunk* chunk = m.slot_heads[s]; chunk != nullptr; chunk = chunk->next) {
            if (chunk->units != m.slot_units[s]) return "chunk in the chain of another size";
            std::string problem = visit(chunk, prev);
            if (!problem.empty()) return problem;
            prev = chunk;
        }
    }
    if (m.overflow != nullptr && m.map.occupied_slots != kSizeSlots)
        return "overflow list with a table not full";
    const Chunk* prev = nullptr;
    for (const Chunk* chunk = m.overflow; chunk != nullptr; chunk = chunk->next) {
        if (chunk->units <= m.slot_units[kSizeSlots - 1]) return "overflow size not above slots";
        if (prev != nullptr && prev->units > chunk->units) return "overflow list unsorted";
        std::string problem = visit(chunk, prev);
        if (!problem.empty()) return problem;
        prev = chunk;
    }
    if (indexed.size() != free_chunks.size()) return "free chunk missing from the index";
    return "";
}

// Each test gets its own server heap, and leaves no registration behind.
class ServerHeapTest : public ::testing::Test {
  protected:
    void TearDown() override {
        VM_Terminate();  // its pages live in the heap
        deinit_memory();
        destroy_server_heap();
        clear_memory_registrations();
    }
    void create(int64_t bytes) { ASSERT_EQ(create_server_heap(bytes), kOk); }
    // A non-automatic configuration that allows one grow block of 20096 bytes.
    void create_with_small_budget(int64_t bytes) {
        FakeSettings::install({{kItemGrowBlockSize, 20000}, {kItemMaximumBlocks, 2}});
        create(bytes);
    }
    // Takes every free chunk, so that the next request needs a grow step.
    std::vector<void*> fill_heap() {
        std::vector<void*> taken;
        for (;;) {
            int32_t count;
            int64_t smallest, largest;
            sqlmem_info(&count, &smallest, &largest);
            if (largest == 0) return taken;
            taken.push_back(sql_malloc(static_cast<size_t>(largest) - 8));
        }
    }
};

}  // namespace qx::test
