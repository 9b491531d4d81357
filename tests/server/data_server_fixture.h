// Fixture of the data server core's tests: a temporary installation with a fresh
// environment file of the server (its name and its folder, where the page store keeps
// its swap file), the real components, its communications over "mem" alone (the
// transport seam adds no external transport and no "adm"), a counting system heap,
// recording wrappers over the component rows, and a check at the end that the server
// is closed and every registration it made is back at its default.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/hooks/service_flags.h"
#include "common/hooks/settings_access.h"
#include "common/memory/system_heap.h"
#include "comms/hooks/data_server_net.h"
#include "comms/setup/transport_set.h"
#include "server/core/server_components.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/startup/server_environment.h"
#include "tests/support/temp_install.h"
#include "trans/hooks/server_services.h"
#include "trans/hooks/service_hook.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {

// The system heap with the blocks it gave out since it was made counted; requests of
// a size from a threshold on can be refused. The host's allocator does the work, so
// blocks of either side may be freed by the other.
class CountingHeap {
  public:
    CountingHeap() {
        state() = State{};
        register_system_heap({allocate, allocate_zeroed, reallocate, release});
    }
    ~CountingHeap() { unregister_system_heap(); }
    CountingHeap(const CountingHeap&) = delete;
    CountingHeap& operator=(const CountingHeap&) = delete;

    // Blocks given since the heap was made and not freed.
    size_t live() const { return state().live.size(); }
    // Refuses every request of at least this many bytes (0: none).
    void refuse_from(size_t bytes) { state().refuse_from = bytes; }

  private:
    struct State {
        std::unordered_set<void*> live;
        size_t refuse_from = 0;
    };
    static State& state() {
        static State value;
        return value;
    }
    static bool refused(size_t bytes) {
        return state().refuse_from != 0 && bytes >= state().refuse_from;
    }
    static void* noted(void* block) {
        if (block != nullptr) state().live.insert(block);
        return block;
    }
    static void* allocate(size_t size) { return refused(size) ? nullptr : noted(std::malloc(size)); }
    static void* allocate_zeroed(size_t count, size_t size) {
        return refused(count * size) ? nullptr : noted(std::calloc(count, size));
    }
    static void* reallocate(void* block, size_t size) {
        if (refused(size)) return nullptr;
        void* moved = std::realloc(block, size);
        if (moved != nullptr) {
            state().live.erase(block);
            state().live.insert(moved);
        }
        return moved;
    }
    static void release(void* block) {
        state().live.erase(block);
        std::free(block);
    }
};

// Recording wrappers over the component rows: each start and stop is traced as
// "init <name>" / "exit <name>"; the row `fail_at` fails with `fail_code` instead of
// starting its component.
struct ComponentTrace {
    std::vector<std::string> calls;
    int fail_at = -1;
    Result32 fail_code = 0;
};
ComponentTrace& component_trace();
void wrap_components();
// The traces a full start and a full stop give, for the first n rows.
std::vector<std::string> inits_up_to(int n);
std::vector<std::string> exits_from(int n);

class DataServerTest : public TempInstallTest {
  protected:
    static constexpr int64_t kHeapBytes = 4 << 20;

    void SetUp() override;
    void TearDown() override;

    // Opens the server on a block of its own.
    Result32 open(int64_t size = kHeapBytes);
    // Opens a "mem" client of the open server, its passes serving the connect; the
    // client's index, 0 when refused.
    static int32_t open_client();
    static void put(TextItem item, const std::string& text);
    static void put(NumberItem item, int32_t value);
    static std::string text(TextItem item);
    static void remove(int16_t id);
    // Whether every registration the server makes is at its default.
    static void expect_registrations_at_defaults();
    static void expect_registrations_in_place();

    void* block_ = nullptr;
    uint8_t saved_kind_ = 0;

  private:
    ScopedTransportSet transports_;
};

}  // namespace qx::test
