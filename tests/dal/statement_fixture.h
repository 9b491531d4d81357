// Statement tests: a fake SQL client behind DalClientServices, reached only through its
// point. Connections {name, open-transaction flag, abort-time cap}; a sender that copies
// each record and answers send_result; a cursor preparer that records the names it was
// asked for; the DESCRIBE routines; executors in chosen slots; objects {owner, name,
// kind and id} and columns, entered in a real memory dictionary opened for the aliases
// (the lookups and the privilege checks are the dictionary connections' own).
// StatementTest adds hand-made statement instructions run one at a time over a
// top-level frame.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "dal/names/database_alias.h"
#include "dal/services/client_services.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "datadic/connections/connection_records.h"
#include "tests/dal/vm_fixture.h"
#include "tests/datadic/memory/dictionary_builder.h"

namespace qx::test {

struct FakeConnection {
    std::string name;
    int open = 0;
    uint32_t cap = 0;
};

struct SentRecord {
    const FakeConnection* connection = nullptr;
    std::vector<uint8_t> bytes;
    uint32_t answer_size = 0;
    uint8_t cursor_kind = 0;
    uint8_t marker = 0;
};

struct DictionaryObject {
    std::string owner;
    std::string name;
    uint32_t word = 0;  // kind bits and id
    std::vector<std::string> columns;
};

class FakeClient {
  public:
    static inline std::deque<FakeConnection> connections;
    static inline std::vector<SentRecord> sent;
    static inline int send_result = 1;
    static inline std::vector<std::string> prepared;  // cursor names, "" for $cursor
    static inline int prepare_result = 1;
    static inline int zones_calls = 0;
    static inline vm::StatementExecutor executors[kStatementCodes] = {};
    static inline std::string default_dbms = "anydbms";
    static inline std::vector<DictionaryObject> objects;

    // The answer size the fake gives, so that a test can tell it was asked.
    static uint32_t result_size(uint8_t code, uint32_t row_length) {
        return 5000u + code * 10u + row_length;
    }

    static FakeConnection* connection(DbmsConnection* c) {
        return reinterpret_cast<FakeConnection*>(c);
    }
    static DbmsConnection* handle(FakeConnection* c) {
        return reinterpret_cast<DbmsConnection*>(c);
    }
    static FakeConnection& add(const std::string& name, int open = 0, uint32_t cap = 0) {
        connections.push_back(FakeConnection{name, open, cap});
        return connections.back();
    }

    static void reset() {
        connections.clear();
        sent.clear();
        send_result = 1;
        prepared.clear();
        prepare_result = 1;
        zones_calls = 0;
        for (vm::StatementExecutor& e : executors) e = nullptr;
        objects.clear();
    }

    static void install() {
        DalClientServices c;
        c.find_connection = [](DalProcess*, const char* name) -> DbmsConnection* {
            for (FakeConnection& f : connections)
                if (objname_cmp(f.name.c_str(), name) == 0) return handle(&f);
            return nullptr;
        };
        c.load_dummy_dbms = [](char* buffer, size_t size) {
            std::snprintf(buffer, size, "%s", default_dbms.c_str());
        };
        c.transaction_open = [](DbmsConnection* f) { return connection(f)->open; };
        c.set_transaction_open = [](DbmsConnection* f, int open) { connection(f)->open = open; };
        c.abort_time_cap = [](DbmsConnection* f) { return connection(f)->cap; };
        c.send_to_dataserver = [](DbmsConnection* f, uint8_t* record, uint32_t answer_size,
                                  Symbol*, DalObject*, uint8_t kind, uint8_t marker) -> int {
            SentRecord r;
            r.connection = connection(f);
            r.bytes.assign(record, record + load_le32(record + 20));
            r.answer_size = answer_size;
            r.cursor_kind = kind;
            r.marker = marker;
            sent.push_back(r);
            vm::free_stat(record);
            return send_result;
        };
        c.determine_result_size = result_size;
        c.prepare_cursor = [](const char* name, Symbol** cursor, DalObject** object) -> int {
            prepared.push_back(name);
            *cursor = nullptr;
            *object = nullptr;
            if (!prepare_result) vm::i_error(kNoOpenConnection);
            return prepare_result;
        };
        c.a_describe_privileges_stat = [](const char*) -> intptr_t { return 5; };
        c.a_describe_zones_stat = [](const char*) -> intptr_t {
            ++zones_calls;
            return 9;
        };
        c.statement_executors = []() -> const vm::StatementExecutor* { return executors; };
        register_dal_client_services(c);
    }
};

class StatementTest : public VmTest {
  protected:
    std::deque<std::vector<uint8_t>> lists_;
    Code code_;

    void SetUp() override {
        VmTest::SetUp();
        FakeClient::reset();
        FakeClient::install();
    }

    // For instructions run by hand: the system variables and a top-level frame (run_text
    // makes its own).
    void by_hand() {
        declare_system_variables();
        ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTopLevel, 0, nullptr, 0),
                  1);
        proc->state = kProcessRunning;
    }

    void TearDown() override {
        current.process = proc;
        vm::empty_value_stack();
        while (vm::pop_symbol_stack(nullptr) != 0) continue;
        vm::free_database_aliases(proc);
        proc->current_connection = nullptr;
        FakeClient::reset();
        VmTest::TearDown();
    }

    // A finished token list kept by the test: tokens added by the function.
    uint8_t* tokens(const std::function<void(TokenList*)>& add) {
        TokenList builder{};
        add(&builder);
        uint32_t length = 0;
        uint8_t* list = get_token_list(&builder, &length);
        lists_.emplace_back(list, list + length);
        free_tokens(list);
        return lists_.back().data();
    }

    // A statement instruction over a token list.
    Instruction* statement(uint8_t op, uint8_t sub, const uint8_t* list, int64_t a = 0) {
        Instruction* i = code_.add(op, sub, a, list);
        if (op >= kOpClass && op <= kOpEach) {
            i->a = pointer_operand(const_cast<uint8_t*>(list));
            i->b = value_operand(a);
        }
        return i;
    }

    void push(Literal* literal) { ASSERT_EQ(vm::push_value_stack(literal), 1); }

    static int32_t sqlcode() {
        Literal* value = *current.process->system.sqlcode;
        return value != nullptr ? load_value<int32_t>(literal_value(value)) : -1;
    }
    static void set_sqlcode(int32_t n) {
        Literal** slot = current.process->system.sqlcode;
        Literal* value = new_int4_literal(n);
        set_literal_count(value, 1);
        remove_referenced_literal(slot);
        *slot = value;
    }

    // A database alias of the process (the newest first) over the test's dictionary.
    DatabaseAlias* add_alias(const char* name, const char* user) {
        auto* alias = static_cast<DatabaseAlias*>(calloc_memory(1, sizeof(DatabaseAlias)));
        alias->entry = &entry_;
        objname_cpy(alias->alias, name);
        std::snprintf(alias->database_name, sizeof alias->database_name, "%s", name);
        objname_cpy(alias->server_name, user);
        alias->next = proc->aliases;
        proc->aliases = alias;
        return alias;
    }

    // Makes the objects the fake's and the dictionary's (words of kind bits and id).
    void use_objects(std::vector<DictionaryObject> objects) {
        FakeClient::objects = std::move(objects);
        dictionary_ = std::make_unique<OwnedDictionary>();
        MemoryDictionary* d = dictionary_->get();
        for (const DictionaryObject& o : FakeClient::objects) {
            const uint32_t kind = dic::word_kind(o.word);
            const uint32_t id = dic::word_id(o.word);
            if (kind == dic::kKindTable) {
                std::vector<const char*> columns;
                for (const std::string& c : o.columns) columns.push_back(c.c_str());
                add_table(d, id, o.owner.c_str(), o.name.c_str(), columns);
            } else {
                add_object(d, kind, id, record_size(kind), o.owner.c_str(), o.name.c_str());
            }
        }
        slot_.dictionary = d;
    }

  private:
    static size_t record_size(uint32_t kind) {
        switch (kind) {
            case dic::kKindView: return dic::kViewSize;
            case dic::kKindDomain: return dic::kDomainSize;
            case dic::kKindDefault: return dic::kDefaultSize;
            case dic::kKindRule: return dic::kRuleSize;
            case dic::kKindKey: return dic::kKeySize;
            case dic::kKindIndex: return dic::kIndexSize;
            default: return dic::kVariableSize;
        }
    }

    std::unique_ptr<OwnedDictionary> dictionary_ = std::make_unique<OwnedDictionary>();
    dd::DataServerSlot slot_{7, "db", dictionary_->get(), nullptr};
    dd::OpenDatabaseEntry entry_{.slot = &slot_};
};

// Bytes of a record as hex pairs from an offset, for golden comparisons.
inline std::string hex_at(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    std::string out;
    char digits[4];
    for (size_t i = from; i < from + n && i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, i == from ? "%02X" : " %02X", bytes[i]);
        out += digits;
    }
    return out;
}

// Whether every byte outside the listed ranges is 0.
inline bool zero_but(const std::vector<uint8_t>& bytes,
                     std::initializer_list<std::pair<size_t, size_t>> ranges) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool inside = false;
        for (const auto& [from, n] : ranges)
            if (i >= from && i < from + n) inside = true;
        if (!inside && bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace qx::test
