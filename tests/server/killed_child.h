// What the tests that kill a statement in a forked child share: the child's run, the
// files of the installation to compare after the restart, and the first column of a
// table of INTEGERs as the client reads it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "common/base/server_answer.h"
#include "query/tree/node_constructors.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/dispatch_fixture.h"
#include "values/row_layout.h"

namespace qx::test {

struct KilledChild {
    bool ready = false;  // the child wrote its value
    int32_t value = 0;
    int status = 0;      // waitpid's
};

// Forks `child(out, in)`, which writes an int32 to `out` when it is ready and then
// waits for a byte on `in` before doing what is to be killed. The parent calls
// `on_ready` before it lets the child go, then waits for its end.
inline KilledChild run_killed_child(const std::function<void(int out, int in)>& child,
                                    const std::function<void()>& on_ready) {
    KilledChild ended;
    int to_parent[2];
    int to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return ended;
    const pid_t pid = ::fork();
    if (pid < 0) return ended;
    if (pid == 0) {
        ::close(to_parent[0]);
        ::close(to_child[1]);
        child(to_parent[1], to_child[0]);
        ::_exit(1);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    ended.ready = ::read(to_parent[0], &ended.value, sizeof ended.value) == sizeof ended.value;
    if (ended.ready) {
        on_ready();
        const char go = 1;
        if (::write(to_child[1], &go, 1) != 1) ended.ready = false;
    }
    ::waitpid(pid, &ended.status, 0);
    ::close(to_parent[0]);
    ::close(to_child[1]);
    return ended;
}

inline bool killed(const KilledChild& ended) {
    return WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL;
}

// Every file under the folder but the logs, the restart file and the swap files.
inline std::set<std::string> installation_files(const std::string& root) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.find(".LOG") != std::string::npos || name.find("RESTART") != std::string::npos ||
            name.find("VM") == 0) {
            continue;
        }
        names.insert(e.path().string());
    }
    return names;
}

// SELECT of the table's first column (an INTEGER) in one page; the values.
inline std::multiset<int32_t> first_column(TestClient& client, int32_t database, int32_t table) {
    std::multiset<int32_t> values;
    EXPECT_TRUE(client.request(select_request(
        [database, table] {
            ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
            append_project_spec(p, {{0, 1}, nullptr});
            return over_table(database, table, &p->header);
        },
        60000)));
    EXPECT_EQ(static_cast<int32_t>(load_le32(client.answer.data() + server_answer::kError)), 0);
    RowPlacement placement;
    uint64_t value = 0, indicator = 0;
    place_column(&placement, kInt4, &value, &indicator);
    const uint8_t* answer = client.answer.data();
    for (uint16_t r = 0; r < load_le16(answer + server_answer::kPageRowCount); ++r) {
        values.insert(static_cast<int32_t>(
            load_le32(answer + server_answer::kPageRows + r * row_length(placement) + value)));
    }
    return values;
}

}  // namespace qx::test
