// DAL tests: the literal fixture's recording raisers and blob store, the points of the
// SQL client and the built-in library restored at the end, a zeroed DalProcess made
// current (with its default string setting), programs built from text and literal
// items, a loader that drives the lexer as the compiler will, and a memory shortage on
// demand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "common/text/char_classes.h"
#include "common/text/message_catalogue.h"
#include "dal/lexer/lexer.h"
#include "dal/lexer/reserved_words.h"
#include "dal/process/dal_process.h"
#include "dal/program/program.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "tests/values/literal_fixture.h"

namespace qx::test {

// One piece of a program: text, or a literal item (held with count 1, as a client's
// value arrives).
struct Piece {
    std::string text;
    Literal* literal = nullptr;
};

struct Lexed {
    std::vector<std::string> units;  // line units left out, as the loader leaves them
    int16_t error = 0;
    LexerState state{};
};

class DalTest : public LiteralTest {
  protected:
    // The points of the SQL client and the built-in library as the test found them,
    // put back when it ends, whatever it registered.
    ScopedDalClientServices client_kept_;
    ScopedDalLibraryServices library_kept_;
    DalProcess process{};

    void SetUp() override {
        LiteralTest::SetUp();
        init_lex();
        process = DalProcess{};
        process.settings.setting3 = kDefaultSetting3;
        current = InterpreterContext{};
        current.process = &process;
        global_session = SessionResult{};
    }

    void TearDown() override {
        end_shortage();
        free_session_result(&process.result);
        free_session_result(&global_session);
        current = InterpreterContext{};
        LiteralTest::TearDown();
    }

    static Program* make_program(const std::vector<Piece>& pieces) {
        Program* program = create_program("t", -1, 1);
        for (const Piece& piece : pieces) {
            if (piece.literal != nullptr) {
                int16_t error = 0;
                SendItem* item = new_program_item(program, 0, &error);
                set_literal_count(piece.literal, 1);
                item->literal = piece.literal;
            }
            if (!piece.text.empty())
                send_text(nullptr, program, piece.text.data(),
                          static_cast<int32_t>(piece.text.size()), 0);
        }
        return program;
    }

    static std::string hex(const uint8_t* bytes, size_t n) {
        std::string out;
        char digits[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
            out += digits;
        }
        return out;
    }

    // code[.ext] [spelling] [TypeWord value-bytes] @line
    static std::string describe(const LexicalUnit& unit) {
        std::string out = std::to_string(unit.code);
        if (unit.code == kUnitExtended) out += "." + std::to_string(unit.ext);
        if (unit.name[0] != '\0') out += std::string(" ") + unit.name;
        if (unit.literal != nullptr) {
            char type[16];
            std::snprintf(type, sizeof type, " %X ", unit.literal->type);
            out += type + hex(literal_value(unit.literal), type_length(unit.literal->type));
        }
        return out + " @" + std::to_string(unit.line);
    }

    // Drives the lexer over every item, freeing each used-up item as the unit loader does.
    static Lexed lex(Program* program) {
        Lexed result;
        prepare_analysis(program->first_item, &program->lexer);
        for (int guard = 0; guard < 1000000; ++guard) {
            LexicalUnit unit{};
            int16_t error = 0;
            if (produce_unit(program, &program->lexer, &unit, &error)) {
                if (unit.code == kUnitEnd) break;
                if (unit.code != kUnitLine) result.units.push_back(describe(unit));
                free_unit(&unit);
                continue;
            }
            if (error != 0) {
                result.error = error;
                break;
            }
            free_first_item(program);
            prepare_analysis(program->first_item, &program->lexer);
        }
        result.state = program->lexer;
        return result;
    }

    static Lexed lex_text(const std::string& text) {
        Program* program = make_program({{text}});
        Lexed result = lex(program);
        free_program(program);
        return result;
    }

    // The catalogue text of the stored code with item 1 in its placeholder.
    static std::string message(const SessionResult& result) {
        const char* text = get_quarlinde_message(result.error);
        if (text == nullptr) return "";
        char out[256];
        std::snprintf(out, sizeof out, text, result.item1);
        return out;
    }

    // Makes every allocation fail: a small server heap that may not grow, with every
    // chunk and every free small object taken. end_shortage gives it all back.
    void start_shortage() {
        ASSERT_EQ(create_server_heap(64 * 1024), kOk);
        auto_config_mem(20000, 0);
        shortage_ = true;
        for (;;) {
            int32_t count;
            int64_t smallest, largest;
            sqlmem_info(&count, &smallest, &largest);
            if (largest == 0) break;
            void* chunk = sql_malloc(static_cast<size_t>(largest) - 8);
            if (chunk == nullptr) break;
            taken_.push_back(chunk);
        }
        for (size_t size : {16, 24, 32})
            while (void* object = alloc_memory(size)) taken_.push_back(object);
    }

    void end_shortage() {
        if (!shortage_) return;
        for (void* p : taken_) free_memory(p);
        taken_.clear();
        // Empty blocks kept back by the allocator live in the heap that goes now.
        release_small_object_spares();
        destroy_server_heap();
        shortage_ = false;
    }

  private:
    bool shortage_ = false;
    std::vector<void*> taken_;
};

}  // namespace qx::test
