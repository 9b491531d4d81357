// Call-level API tests: sessions opened with _CLInit in a temporary installation
// (settings served from a map, the fake client blob store of the literal fixture),
// and run_dal, which sends a text line by line, starts it and reads every item as a
// console would, with _CLGetErr's outputs at the end.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "dal/api/call_level_api.h"
#include "tests/dal/session_fixture.h"

namespace qx::test {

// One item read through _CLGetItem.
struct ApiItem {
    int32_t type = 0;
    int32_t flags = 0;
    std::string bytes;
};

inline bool operator==(const ApiItem& a, const ApiItem& b) {
    return a.type == b.type && a.flags == b.flags && a.bytes == b.bytes;
}

inline std::ostream& operator<<(std::ostream& out, const ApiItem& v) {
    return out << "{" << v.type << ", 0x" << std::hex << v.flags << std::dec << ", \"" << v.bytes << "\"}";
}

// What _CLGetErr gives.
struct ApiError {
    int32_t error = 0;
    int32_t secondary = 0;
    std::string item1;
    std::string item2;
    std::string details;
};

// A run: the items, the result that ended it (-2, or -1), and the error.
struct ApiRun {
    std::vector<ApiItem> items;
    int32_t final = 0;
    ApiError error;
};

class ApiTest : public SessionTest {
  protected:
    std::vector<int32_t> handles;

    void TearDown() override {
        for (int32_t h : handles) _CLEnd(h);
        handles.clear();
        SessionTest::TearDown();
    }

    // A session without a server (ended at the end); asserts that it was made.
    int32_t init() {
        int32_t h = 0;
        EXPECT_EQ(_CLInit(&h, "", nullptr, nullptr, ""), 0) << get_err(0).details;
        if (h != 0) handles.push_back(h);
        return h;
    }

    void end(int32_t h) {
        EXPECT_EQ(_CLEnd(h), 0);
        std::erase(handles, h);
    }

    static ApiError get_err(int32_t h) {
        ApiError e;
        char item1[kClItemTextSize];
        char item2[kClItemTextSize];
        char details[kClDetailsSize];
        EXPECT_EQ(_CLGetErr(h, &e.error, &e.secondary, item1, item2, details), 0);
        e.item1 = item1;
        e.item2 = item2;
        e.details = details;
        return e;
    }

    // Sends each line through _CLSend, a line feed before every line but the first.
    static void send_lines(int32_t h, const std::string& text) {
        std::istringstream in(text);
        std::string line;
        for (bool first = true; std::getline(in, line); first = false) {
            if (!first) line.insert(0, 1, '\n');
            ASSERT_EQ(_CLSend(h, line.c_str(), -1), 0);
        }
    }

    // One item as text (Cl1Type 64 asked, a room of `room` bytes); the result.
    static int32_t get_item(int32_t h, ApiItem* item, int32_t wait = -1, int32_t room = 70000) {
        std::vector<char> buffer(static_cast<size_t>(room) + 2);
        int32_t type = kClAnyType;
        int32_t length = room;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = _CLGetItem(h, wait, &type, &length, &scale, &flags, buffer.data());
        if (r == 0 || r == kClNullItem) *item = ApiItem{type, flags, std::string(buffer.data(), static_cast<size_t>(length))};
        return r;
    }

    // Reads every item until the run ends (-2) or fails (-1).
    static ApiRun read_all(int32_t h) {
        ApiRun run;
        for (int guard = 0; guard < 100000; ++guard) {
            ApiItem item;
            const int32_t r = get_item(h, &item);
            if (r == 0 || r == kClNullItem) {
                run.items.push_back(item);
                continue;
            }
            run.final = r;
            break;
        }
        run.error = get_err(h);
        return run;
    }

    // The text sent line by line, started and read to its end.
    ApiRun run_dal(const std::string& text) {
        ApiRun run;
        const int32_t h = init();
        send_lines(h, text);
        if (_CLExec(h) != 0) {
            run.final = -1;
            run.error = get_err(h);
        } else {
            run = read_all(h);
        }
        end(h);
        return run;
    }

    static ApiItem text_item(const std::string& bytes, int32_t flags = 0) {
        return ApiItem{12, flags, bytes};
    }
};

}  // namespace qx::test
