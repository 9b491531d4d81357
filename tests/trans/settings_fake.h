// Numbered settings in a map for the tests, registered as the settings accessor: every
// write is recorded in order, and a write can be made to fail.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"

namespace qx::test {

// The state lives in one function-local static because the registered accessors are static
// functions with no object to reach it through. Constructing the fake empties that state before
// registering, and destroying it unregisters before emptying, so one test's settings do not reach
// the next. Two instances alive at once would share and reset the same maps.
class SettingsFileFake {
  public:
    SettingsFileFake() {
        state() = State{};
        register_settings_access({read_number, read_text, write_number, write_text});
    }
    ~SettingsFileFake() {
        unregister_settings_access();
        state() = State{};
    }
    SettingsFileFake(const SettingsFileFake&) = delete;
    SettingsFileFake& operator=(const SettingsFileFake&) = delete;

    void set(int16_t id, int32_t value) { state().numbers[id] = value; }
    void set_text(int16_t id, const std::string& text) { state().texts[id] = text; }
    bool has(int16_t id) const { return state().numbers.count(id) || state().texts.count(id); }
    // at throws for an id that holds no number, so a test that is unsure asks has first.
    int32_t number(int16_t id) const { return state().numbers.at(id); }
    std::string text(int16_t id) const { return state().texts.at(id); }
    // Item ids in the order they were written.
    const std::vector<int16_t>& writes() const { return state().writes; }
    void clear_writes() { state().writes.clear(); }
    // The next write of the item fails with this 32-bit result.
    void fail_write(int16_t id, Result32 result) { state().failures[id] = result; }

  private:
    struct State {
        std::map<int16_t, int32_t> numbers;
        std::map<int16_t, std::string> texts;
        std::map<int16_t, Result32> failures;
        std::vector<int16_t> writes;
    };
    static State& state() {
        static State value;
        return value;
    }
    // Takes the planned failure out as it reports it, so fail_write spoils one write and the next
    // write of the same id goes through.
    static bool failing(int16_t id, Result32* result) {
        auto it = state().failures.find(id);
        if (it == state().failures.end()) return false;
        *result = it->second;
        state().failures.erase(it);
        return true;
    }
    static int32_t read_number(int16_t id, int32_t default_value) {
        auto it = state().numbers.find(id);
        return it == state().numbers.end() ? default_value : it->second;
    }
    static int32_t read_text(int16_t id, char* buffer, uint16_t size) {
        auto it = state().texts.find(id);
        // The size must leave room for the terminating zero: a text of six characters is refused
        // at size 6 and fits at size 7. A text that is too long gives the same code as a missing
        // one.
        if (it == state().texts.end() || it->second.size() >= size) return make_result(kEnvNotFound);
        std::strcpy(buffer, it->second.c_str());
        return 0;
    }
    static int32_t write_number(int16_t id, int32_t value) {
        Result32 result;
        // Checked before anything is recorded, so a failed write leaves neither an entry in writes
        // nor a changed value.
        if (failing(id, &result)) return result;
        state().writes.push_back(id);
        state().numbers[id] = value;
        return 0;
    }
    static int32_t write_text(int16_t id, const char* text) {
        Result32 result;
        if (failing(id, &result)) return result;
        state().writes.push_back(id);
        state().texts[id] = text;
        return 0;
    }
};

}  // namespace qx::test
