// A name registry of maps for the tests: names by (kind, id, sub-id).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "common/base/result_code.h"
#include "trans/hooks/server_services.h"

namespace qx::test {

// Replaces the name registry while an instance lives: scope_ passes on four static functions,
// which get no object pointer and so work on one static map. Construction and destruction both
// empty that map, so no names pass from one test to the next, and two instances alive at once
// would share and clear the same names. Tests seed it with set and check what was stored through
// has and name_of.
class FakeNameRegistry {
  public:
    FakeNameRegistry() { names().clear(); }
    ~FakeNameRegistry() { names().clear(); }
    void set(int kind, int32_t id, int32_t sub_id, const std::string& name) {
        for (auto it = names().begin(); it != names().end();) {
            // An older entry of this kind and name goes first, so that get_id finds a single key
            // after set.
            it = std::get<0>(it->first) == kind && it->second == name ? names().erase(it) : ++it;
        }
        names()[{kind, id, sub_id}] = name;
    }

    static bool has(int kind, int32_t id, int32_t sub_id) { return names().count({kind, id, sub_id}) != 0; }
    static std::string name_of(int kind, int32_t id, int32_t sub_id) {
        auto it = names().find({kind, id, sub_id});
        return it == names().end() ? std::string() : it->second;
    }

  private:
    using Key = std::tuple<int, int32_t, int32_t>;
    ScopedNameRegistry scope_{{get_name, get_id, store, remove}};
    static ResultCode store(int kind, int32_t id, int32_t sub_id, const char* name) {
        names()[{kind, id, sub_id}] = name;
        return 0;
    }
    static ResultCode remove(int kind, int32_t id, int32_t sub_id) {
        names().erase({kind, id, sub_id});
        return 0;
    }
    static std::map<Key, std::string>& names() {
        static std::map<Key, std::string> map;
        return map;
    }
    static ResultCode get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size) {
        auto it = names().find({kind, id, sub_id});
        // The terminating zero needs room too: a name of 4 characters is refused at size 4 and
        // copied at size 5.
        if (it == names().end() || it->second.size() >= size) {
            return kUnknownDatabaseObject;
        }
        std::strcpy(name, it->second.c_str());
        return 0;
    }
    static ResultCode get_id(int kind, const char* name, int32_t* id, int32_t* sub_id) {
        for (auto& [key, value] : names()) {
            if (std::get<0>(key) == kind && value == name) {
                *id = std::get<1>(key);
                if (sub_id != nullptr) {
                    *sub_id = std::get<2>(key);
                }
                return 0;
            }
        }
        return kUnknownDatabaseObject;
    }
};

}  // namespace qx::test
