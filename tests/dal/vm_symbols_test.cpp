// Run-time symbols: the global directory and access indexes, reading, assigning,
// adjusting and undeclaring, frames and their named locals.
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "dal/symbols/frame_locals.h"
#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Drives the run-time symbol functions against a process made by the fixture, passing declared
// names, values and frames through the vm calls and reading back both the answer and the error
// left in the process. Globals go through a hash directory and access indexes, locals through
// slots of frames on a movable call stack, and find_symbol joins the two. Literals are reference
// counted, so many tests add a count to stand for a holder and give it back at the end. An
// expected error must be cleared before the next check, because it stays in proc->result. Tests
// that create further processes switch current.process and must put the fixture's process back.
constexpr TypeWord kInt = 0x400D;

class SymbolTest : public VmTest {
  protected:
    // Raises the letter at position i when bit i % 8 of the seed is set, and changes nothing else.
    // With seed 5, bits 0 and 2 are set, so "var0" becomes "VaR0".
    static std::string mixed_case(std::string name, int seed) {
        for (size_t i = 0; i < name.size(); ++i)
            if ((seed >> (i % 8)) & 1) name[i] = static_cast<char>(std::toupper(name[i]));
        return name;
    }

    // Visitor for do_thing_to_globals: data is the multiset to fill. Returning 1 lets the walk go
    // on to the next symbol, without which the size check after the walk would fail.
    static int count_symbol(Symbol* symbol, void* data) {
        auto* seen = static_cast<std::multiset<std::string>*>(data);
        seen->insert(symbol->name);
        return 1;
    }

    // Every global found again in another case mix, and visited exactly once.
    void expect_all_findable(const std::vector<std::string>& names) {
        for (size_t i = 0; i < names.size(); ++i) {
            // The seed changes with the index, so neighbouring names get different case patterns.
            const std::string other = mixed_case(names[i], static_cast<int>(i) * 37 + 5);
            Symbol* symbol = vm::find_global_symbol(proc->globals, other.c_str());
            ASSERT_NE(symbol, nullptr) << other;
            // The symbol keeps the spelling of its declaration, not the one it was asked by.
            EXPECT_EQ(symbol->name, names[i]);
        }
        // A multiset keeps duplicates, so a symbol visited twice, as could happen when several
        // directory entries share a bucket, shows up in the size and in the count of its name.
        std::multiset<std::string> seen;
        vm::do_thing_to_globals(proc, count_symbol, &seen);
        EXPECT_EQ(seen.size(), names.size());
        for (const std::string& name : names) EXPECT_EQ(seen.count(name), 1u) << name;
    }
};

TEST_F(SymbolTest, directory_doubles_as_buckets_pass_their_limit) {
    EXPECT_EQ(proc->globals->depth, kDirectoryFirstDepth);
    // A fresh directory has a single bucket behind its first eight entries. Entries part only when
    // that bucket splits.
    for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(proc->globals->buckets[i], proc->globals->buckets[0]);
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back("var" + std::to_string(i));
        ASSERT_NE(global(names.back().c_str(), kInt, int4(i)), nullptr);
    }
    EXPECT_GT(proc->globals->depth, kDirectoryFirstDepth);
    // Names that spread well are handled by splitting and doubling alone, so the limit stays at
    // its first value.
    EXPECT_EQ(proc->bucket_limit, kFirstBucketLimit);
    // The directory has 2 to the power of depth entries, and several may point to the same bucket,
    // which is then checked more than once.
    for (uint32_t i = 0; i < (1u << proc->globals->depth); ++i)
        EXPECT_LE(proc->globals->buckets[i]->count, 26u);
    expect_all_findable(names);
}

TEST_F(SymbolTest, colliding_hashes_take_the_directory_to_its_depth_and_raise_the_limit) {
    // Names whose hashes agree in their low 15 bits share a bucket at any depth. The
    // low bits of a short name's hash come from its last four characters, so the search
    // runs over names that end alike and keeps those that match.
    std::vector<std::string> names;
    // The mask keeps the low 15 bits of the hash. "k000000" is itself among the candidates, as the
    // one with both digits '0'.
    const uint32_t wanted = hash("k000000") & 0x7FFF;
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Two free characters out of 36 give 1296 candidates. The first 300 that match are kept, and
    // the assertion below stops the test if the hash no longer yields that many.
    for (char a : digits) {
        for (char b : digits) {
            const std::string name = std::string("k") + a + b + "0000";
            if ((hash(name.c_str()) & 0x7FFF) == wanted && names.size() < 300) names.push_back(name);
        }
    }
    ASSERT_EQ(names.size(), 300u);
    for (const std::string& name : names) ASSERT_NE(global(name.c_str(), kInt, nullptr), nullptr);
    // Splitting cannot separate these names, so the directory doubles until it reaches its
    // greatest depth, and from there the bucket limit has to rise instead.
    EXPECT_EQ(proc->globals->depth, kDirectoryMaxDepth);
    // The 300 names sit in one bucket while the limit ends at 299, so a bucket may hold one symbol
    // more than the limit says.
    EXPECT_EQ(proc->bucket_limit, 300 - 1);
    expect_all_findable(names);
}

TEST_F(SymbolTest, access_indexes_number_every_process_and_survive_redeclaration) {
    global("g", kInt, int4(1));
    // A second process in the table with its own g, and one without.
    DalProcess* mine = proc;
    ASSERT_EQ(create_current_process(1), kOk);
    DalProcess* other = current.process;
    global("g", kInt, int4(2));
    ASSERT_EQ(create_current_process(2), kOk);
    DalProcess* without = current.process;
    // The table holds a process with g, one without and an empty entry, so numbering g has to cope
    // with a missing symbol and with a null process.
    DalProcess* table[3] = {other, without, nullptr};
    qx::process = table;
    maximum_processes = 3;
    current.process = mine;

    // Called while the fixture's process is current, yet it also numbers the g of the other
    // process in the table, as the reads by index below show.
    const uint32_t index = vm::prepare_global_access("g");
    // The first index given out is 1, not 0.
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(global_access_count, 1u);
    EXPECT_EQ(value_text(vm::global_by_index(index)->value), "1");
    current.process = other;
    // One index reaches a different symbol depending on which process is current.
    EXPECT_EQ(value_text(vm::global_by_index(index)->value), "2");
    current.process = mine;

    global("g", kInt, int4(3));  // declared again
    // Declaring again makes a new symbol, which must take over the index. Otherwise code that
    // already holds the index would lose its variable.
    EXPECT_EQ(vm::find_global_symbol(proc->globals, "g")->access, index);
    EXPECT_EQ(value_text(vm::global_by_index(index)->value), "3");
    // Only index 1 has been given out, so the next one yields null and no stray read.
    EXPECT_EQ(vm::global_by_index(2), nullptr);

    // The table is a local array, so the global pointer to it must be cleared before the test
    // returns.
    qx::process = nullptr;
    maximum_processes = 0;
    for (DalProcess* p : {other, without}) {
        // free_current_process works on the current process, so each one is made current before it
        // is freed.
        current.process = p;
        free_current_process();
    }
    current.process = mine;
}

TEST_F(SymbolTest, reading_checks_kind_and_copies_system_variables) {
    Symbol* empty = global("e", kInt, nullptr);
    // The first argument switches the check on. Without it an uninitialized symbol simply gives
    // null, and with it the same null comes with an error naming the symbol.
    EXPECT_EQ(vm::get_symbol_data(0, empty, nullptr), nullptr);
    EXPECT_EQ(proc->result.error, 0) << "no check, no error";
    EXPECT_EQ(vm::get_symbol_data(1, empty, nullptr), nullptr);
    EXPECT_EQ(proc->result.error, kSymbolNotInitialized);
    EXPECT_STREQ(proc->result.item1, "e");
    clear_error();

    // This symbol lives on the test's stack and is in no directory. Its kind alone makes it
    // unreadable.
    Symbol code{};
    objname_cpy(code.name, "f");
    code.kind = kSymbolCode;
    EXPECT_EQ(vm::get_symbol_data(1, &code, nullptr), nullptr);
    EXPECT_EQ(proc->result.error, kSymbolNotReadable);
    clear_error();

    Symbol* system = global("$s", kInt, int4(4), kSymbolSystem);
    Literal* copy = vm::get_symbol_data(1, system, nullptr);
    // A system variable hands out a copy, which the reader owns and must free.
    EXPECT_NE(copy, system->value);
    EXPECT_EQ(value_text(copy), "4");
    free_literal(copy);
    system->flags |= kSymbolSharedRead;
    // With the shared-read flag the stored literal itself comes back. It still belongs to the
    // symbol, so it is not freed here.
    EXPECT_EQ(vm::get_symbol_data(1, system, nullptr), system->value);
}

TEST_F(SymbolTest, assigning_converts_keeps_finals_and_asks_the_hook) {
    Symbol* n = global("n", kInt, nullptr);
    // The text "12" is converted to the declared integer type on the way in, so n ends up with an
    // int 12 and not with a text value.
    EXPECT_EQ(value_text(vm::assign_symbol(n, text("12"), nullptr)), "12");
    EXPECT_EQ(n->value->type, kInt);

    // A final symbol declared without a value accepts one assignment. The second is refused and
    // leaves the first value in place.
    Symbol* f = global("f", kInt, nullptr, kSymbolFinal);
    EXPECT_NE(vm::assign_symbol(f, int4(1), nullptr), nullptr) << "the first value";
    EXPECT_EQ(vm::assign_symbol(f, int4(2), nullptr), nullptr);
    EXPECT_EQ(proc->result.error, kSymbolNotWritable);
    EXPECT_EQ(global_text("f"), "1");
    clear_error();

    // The hook below captures nothing, so it can only reach a static counter. It is set to 0 again
    // because a static outlives one run of the test.
    static int calls = 0;
    calls = 0;
    // The hook answers 1 to allow a value and 0 to refuse it. Here 13 is refused and 14 passes, so
    // it runs twice.
    n->hook = [](Symbol*, Literal* value) {
        ++calls;
        return value != nullptr && value_text(value) != "13" ? 1 : 0;
    };
    EXPECT_EQ(vm::assign_symbol(n, int4(13), nullptr), nullptr) << "refused; released";
    EXPECT_EQ(global_text("n"), "12");
    EXPECT_NE(vm::assign_symbol(n, int4(14), nullptr), nullptr);
    EXPECT_EQ(calls, 2);
    // Refusal by the hook is silent: the assignment returns null but leaves no error, unlike the
    // refusal of a final symbol.
    EXPECT_EQ(proc->result.error, 0);

    // A system variable keeps its own copy of a value others share.
    Symbol* system = global("$v", kInt, nullptr, kSymbolSystem);
    Literal* shared = int4(5);
    // The extra count stands for another holder of the literal. It is what makes the assignment
    // store a copy, and it is given back below.
    vm::count_literal(shared);
    Literal* stored = vm::assign_symbol(system, shared, nullptr);
    EXPECT_NE(stored, shared);
    EXPECT_EQ(value_text(stored), "5");
    remove_referenced_literal(&shared);

    // set_symbol looks the name up and does not declare it, so an unknown name is an error.
    EXPECT_EQ(vm::set_symbol(0, "nothing", int4(1)), nullptr);
    EXPECT_EQ(proc->result.error, kNoSuchSymbol);
}

// One row adds delta to a value given as raw bytes. If error is not 0, the call must return null
// and expected repeats the untouched bytes.
struct AlterCase {
    TypeWord type;
    std::vector<uint8_t> bytes;  // empty: a NULL value
    int32_t delta;
    std::vector<uint8_t> expected;
    int16_t error;
};

TEST_F(SymbolTest, alter_literal_changes_signed_integers_and_short_reals_in_place) {
    // Copies the native representation, so the table can be written with plain numbers whatever
    // the byte order of the machine.
    auto bytes_of = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // Integers wrap at the ends of their range without an error: a two-byte 32767 plus 1 becomes
    // -32768, and a four-byte INT32_MIN minus 1 becomes INT32_MAX. NULL stays NULL, and types that
    // cannot be altered keep their bytes.
    const AlterCase cases[] = {
        {0x200D, bytes_of(int16_t{32767}), 1, bytes_of(int16_t{-32768}), 0},
        {0x400D, bytes_of(int32_t{INT32_MIN}), -1, bytes_of(int32_t{INT32_MAX}), 0},
        {0x100D, bytes_of(int8_t{127}), 1, bytes_of(int8_t{-128}), 0},
        {0x400E, bytes_of(1.5f), 1, bytes_of(2.5f), 0},
        {0x800E, bytes_of(-0.5), -1, bytes_of(-1.5), 0},
        {0x400D, {}, 1, {}, 0},
        {0x100C, {1}, 1, {1}, kIllegalUnaryType},
        {0x600E, std::vector<uint8_t>(6, 0), 1, std::vector<uint8_t>(6, 0), kIllegalUnaryType},
        {0xA00E, std::vector<uint8_t>(10, 3), 1, std::vector<uint8_t>(10, 3), kFunctionNotImplemented},
        {0xC00E, std::vector<uint8_t>(12, 3), 1, std::vector<uint8_t>(12, 3), kFunctionNotImplemented},
    };
    for (const AlterCase& c : cases) {
        clear_error();
        Literal* value = new_basic_literal(c.type, c.bytes.empty() ? nullptr : c.bytes.data());
        // The NULL mark is kept outside the value bytes, so zeroing them gives them defined
        // content and leaves the literal NULL.
        if (value != nullptr && c.bytes.empty()) std::memset(literal_value(value), 0, type_length(c.type));
        // A single count means no one else sees the literal, so alter_literal may change it in
        // place and return the same pointer.
        vm::count_literal(value);  // held by one variable
        Literal* result = vm::alter_literal(value, c.delta);
        EXPECT_EQ(proc->result.error, c.error) << std::hex << c.type;
        EXPECT_EQ(result, c.error == 0 ? value : nullptr) << std::hex << c.type;
        if (c.bytes.empty()) EXPECT_TRUE(literal_is_null(value));
        else
            EXPECT_EQ(hex(literal_value(value), c.expected.size()),
                      hex(c.expected.data(), c.expected.size()))
                << std::hex << c.type;
        // The literal remains the test's to release after success and after failure alike, since
        // alter_literal returned either the same pointer or null.
        remove_referenced_literal(&value);
    }
    clear_error();
    Literal* text_value = text("x");
    EXPECT_EQ(vm::alter_literal(text_value, 1), nullptr);
    EXPECT_EQ(proc->result.error, kIllegalUnaryType);
    free_literal(text_value);
}

// A change in place would be visible to the other holder, so at two counts alter_literal must
// return a new literal and leave the old one at 7.
TEST_F(SymbolTest, alter_literal_copies_a_literal_counted_twice) {
    Literal* value = int4(7);
    vm::count_literal(value);
    vm::count_literal(value);
    Literal* altered = vm::alter_literal(value, 1);
    ASSERT_NE(altered, value);
    EXPECT_EQ(value_text(altered), "8");
    EXPECT_EQ(value_text(value), "7") << "the other holders keep the old value";
    // The copy comes back uncounted: the caller either stores it with a count or frees it.
    EXPECT_EQ(literal_count(altered), 0u);
    free_literal(altered);
    // alter_literal took neither count away, so both are given back here, the last by the call
    // that also frees the literal.
    vm::uncount_literal(value);
    remove_referenced_literal(&value);
}

// A lookup asked again from the same text answers as a first lookup would, whatever
// happened to the text or to the globals in between.
TEST_F(SymbolTest, a_name_asked_again_from_the_same_text_follows_its_text_and_the_globals) {
    // The lookups read this one buffer, so its address stays the same while its text changes. An
    // answer remembered by address alone would be wrong.
    char asked[16] = "alpha";
    Symbol* alpha = global("alpha", kInt, int4(1));
    Symbol* beta = global("beta", kInt, int4(2));
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), alpha);
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), alpha);
    std::strcpy(asked, "BETA");  // the same address, another name
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), beta);
    std::strcpy(asked, "Alpha");
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), alpha);
    // The text differs from "alpha" only by one more letter at the end, so a check that compared
    // just the length of the old name would wrongly answer alpha.
    std::strcpy(asked, "alphab");
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), nullptr);

    // Declared again: the first symbol is freed, the new one is found.
    std::strcpy(asked, "alpha");
    Symbol* again = global("alpha", kInt, int4(3));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), again);
    EXPECT_EQ(global_text(asked), "3");
    EXPECT_EQ(vm::undeclare_symbol("alpha", 0), 1);
    // After the undeclaration a remembered symbol would point to freed memory, so the lookup must
    // come back empty.
    EXPECT_EQ(vm::find_global_symbol(proc->globals, asked), nullptr);

    // Another process's directory answers with its own symbol for the same text.
    global("alpha", kInt, int4(4));
    EXPECT_EQ(global_text(asked), "4");
    DalProcess* mine = proc;
    ASSERT_EQ(create_current_process(1), kOk);
    DalProcess* other = current.process;
    // The last lookup of this text succeeded in the first process. The new directory has no alpha
    // yet, so the answer must depend on the directory as well as on the text.
    EXPECT_EQ(vm::find_global_symbol(other->globals, asked), nullptr);
    global("alpha", kInt, int4(5));
    Symbol* others = vm::find_global_symbol(other->globals, asked);
    ASSERT_NE(others, nullptr);
    EXPECT_NE(others, vm::find_global_symbol(mine->globals, asked));
    EXPECT_EQ(value_text(others->value), "5");
    // Frees the second process, which is still current. The fixture's process must be put back
    // before it is used again.
    free_current_process();
    current.process = mine;
    EXPECT_EQ(global_text(asked), "4");
}

TEST_F(SymbolTest, undeclare_guards_system_and_final_globals_unless_forced) {
    global("$sys", kInt, int4(1), kSymbolSystem);
    global("fin", kInt, int4(1), kSymbolFinal);
    global("plain", kInt, int4(1));
    // The second argument forces the removal. With 0, system and final globals stay, each refusal
    // having its own error code.
    EXPECT_EQ(vm::undeclare_symbol("$sys", 0), 0);
    EXPECT_EQ(proc->result.error, kUndeclareSystemVariable);
    clear_error();
    EXPECT_EQ(vm::undeclare_symbol("FIN", 0), 0);
    EXPECT_EQ(proc->result.error, kSymbolIsFinal);
    clear_error();
    // An unknown name counts as success, since there is nothing left to remove.
    EXPECT_EQ(vm::undeclare_symbol("unknown", 0), 1);
    EXPECT_EQ(vm::undeclare_symbol("plain", 0), 1);
    EXPECT_EQ(vm::undeclare_symbol("$sys", 1), 1);
    EXPECT_EQ(vm::undeclare_symbol("fin", 1), 1);
    EXPECT_EQ(proc->result.error, 0);
    for (const char* name : {"$sys", "fin", "plain"}) EXPECT_EQ(global_text(name), "<none>");
    // A system global is never declared over.
    global("$sys", kInt, int4(1), kSymbolSystem);
    EXPECT_EQ(global("$sys", kInt, int4(2)), nullptr);
    EXPECT_EQ(proc->result.error, kUndeclareSystemVariable);
    EXPECT_EQ(global_text("$sys"), "1");
}

TEST_F(SymbolTest, named_locals_are_found_by_checksum_and_reuse_their_slot) {
    // The frame starts with no slots, so each new name adds one: Abc takes slot 0 and xy slot 1.
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    const DeclaredType integer = basic(kInt);
    ASSERT_NE(vm::declare_data_symbol("Abc", 0, &integer, int4(1)), nullptr);
    ASSERT_NE(vm::declare_data_symbol("xy", 0, &integer, int4(2)), nullptr);
    EXPECT_EQ(proc->frame->slot_count, 2);
    EXPECT_EQ(vm::find_local_symbol(proc->frame, "ABC"), 0);
    // One differing letter is enough to miss, and a miss is -1 because 0 is a valid slot.
    EXPECT_EQ(vm::find_local_symbol(proc->frame, "ABD"), -1);
    int where = 0;
    Symbol* found = vm::find_symbol(0, "aBC", nullptr, &where);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(where, kFoundLocal);
    EXPECT_EQ(value_text(found->value), "1");
    ASSERT_NE(vm::declare_data_symbol("ABC", 0, &integer, int4(3)), nullptr);
    EXPECT_EQ(proc->frame->slot_count, 2) << "the slot of the name is reused";
    EXPECT_EQ(value_text(vm::find_symbol(0, "abc", nullptr, nullptr)->value), "3");
    // Inside a scope frame the declarations went to the locals, and no global of that name was
    // made.
    EXPECT_EQ(global_text("abc"), "<none>");
    EXPECT_EQ(vm::undeclare_symbol("xy", 0), 1);
    // The undeclared local is gone, and with no global xy to fall back on the search finds
    // nothing.
    EXPECT_EQ(vm::find_symbol(0, "xy", nullptr, nullptr), nullptr);
}

TEST_F(SymbolTest, a_local_declared_into_a_lower_scope_moves_the_frames_above) {
    // The scope frame gets one anonymous slot and then one for a. Base, flags and owner of the
    // frame above are given distinct values so that a bad move would show.
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 1), 1);
    const DeclaredType integer = basic(kInt);
    ASSERT_NE(vm::declare_data_symbol("a", 0, &integer, int4(1)), nullptr);
    // A transparent frame above, with a value in an anonymous slot.
    Literal* owner = int4(77);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 5, nullptr, kFrameTransparent, 3, owner, 2),
              1);
    Literal* kept = int4(9);
    // The slot is filled by hand, so the count that the slot holds must be added by hand too.
    vm::count_literal(kept);
    frame_slots(proc->frame)[1].value = kept;

    // The frame on top is transparent, so b goes to the scope frame beneath it. That frame grows
    // by a slot, and the one above has to shift to make room.
    ASSERT_NE(vm::declare_data_symbol("b", 0, &integer, int4(2)), nullptr);
    // The frame pointer is read afresh, since the declaration moved the top frame and an older
    // pointer would be stale.
    CallFrame* top = proc->frame;
    EXPECT_EQ(top->kind, kFrameTransparent);
    EXPECT_EQ(top->value_base, 5);
    EXPECT_EQ(top->method_flags, 3);
    EXPECT_EQ(top->owner, owner);
    EXPECT_EQ(frame_slots(top)[1].value, kept);
    CallFrame* scope = previous_frame(top);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->slot_count, 3);
    // The scope frame still starts the stack; only what lies above its slots was shifted.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(scope), proc->call_stack);
    EXPECT_EQ(value_text(vm::find_symbol(0, "b", nullptr, nullptr)->value), "2");
    EXPECT_EQ(value_text(vm::find_symbol(0, "a", nullptr, nullptr)->value), "1");
    // Two frame headers remain, with 3 slots in the scope frame and 2 in the transparent one, 5 in
    // all.
    EXPECT_EQ(proc->call_stack_size, 2 * sizeof(CallFrame) + 5 * sizeof(LocalSlot));
}

TEST_F(SymbolTest, find_symbol_stops_at_the_scope_frame) {
    global("g", kInt, int4(1));
    const DeclaredType integer = basic(kInt);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    ASSERT_NE(vm::declare_data_symbol("caller", 0, &integer, int4(1)), nullptr);
    // The second scope frame hides the locals of the first. The search passes through the
    // transparent frame to this one, stops there and then turns to the globals.
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    ASSERT_NE(vm::declare_data_symbol("mine", 0, &integer, int4(2)), nullptr);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameTransparent, 0, nullptr, 0),
              1);
    EXPECT_NE(vm::find_symbol(0, "mine", nullptr, nullptr), nullptr) << "kind 0 is transparent";
    EXPECT_EQ(vm::find_symbol(0, "caller", nullptr, nullptr), nullptr);
    int where = 0;
    EXPECT_NE(vm::find_symbol(0, "g", nullptr, &where), nullptr);
    EXPECT_EQ(where, kFoundGlobal);
    EXPECT_EQ(vm::find_symbol(1, "mine", nullptr, nullptr), nullptr) << "globals only";
    // GLOBAL declares past the locals.
    ASSERT_NE(vm::declare_data_symbol("h", kSymbolGlobal, &integer, int4(3)), nullptr);
    EXPECT_EQ(global_text("h"), "3");
}

TEST_F(SymbolTest, popping_a_frame_releases_what_it_holds) {
    Literal* owner = int4(1);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, owner, 2), 1);
    // Pushing the frame adds the owner's count, which popping gives back.
    EXPECT_EQ(literal_count(owner), 1u);
    const DeclaredType integer = basic(kInt);
    ASSERT_NE(vm::declare_local_data_symbol("a", 0, &integer, int4(2), 0), nullptr);
    Literal* anonymous = int4(3);
    vm::count_literal(anonymous);
    LocalSlot* typed = &frame_slots(proc->frame)[1];
    typed->value = anonymous;
    // A made-up address that points to no object. It only serves as a key in object_references.
    auto* class_object = reinterpret_cast<DalObject*>(0x2000);
    typed->typed = 1;
    typed->type.kind = kDeclaredClass;
    typed->type.class_object = class_object;
    // The count is set by hand to match the two holders, so popping must bring it to exactly 0.
    object_references[class_object] = 2;  // the slot's type and the class under declaration
    proc->frame->class_object = class_object;
    // The argument is the new total, not an addition: the frame goes from 2 slots to 4, and the
    // added ones start empty.
    ASSERT_EQ(vm::dim_symbol_stack(4), 1);
    EXPECT_EQ(proc->frame->slot_count, 4);
    EXPECT_EQ(frame_slots(proc->frame)[3].value, nullptr);
    Instruction* back = nullptr;
    EXPECT_EQ(vm::pop_symbol_stack(&back), 0);
    // Popping the last frame also gives up the stack's memory, so both pointers end as null.
    EXPECT_EQ(proc->frame, nullptr);
    EXPECT_EQ(proc->call_stack, nullptr);
    EXPECT_EQ(object_references[class_object], 0);
    // The fixture's leak check sees owner, symbol, value and slot value freed.
}

TEST_F(SymbolTest, call_stack_stops_at_its_documented_size) {
    // Frames count 32 bytes and 20 per slot, whatever their native size.
    const int32_t slots = static_cast<int32_t>((kMaxCallStack - 2 * 32) / 20);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, slots),
              1);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, nullptr, 0), 1);
    EXPECT_EQ(proc->call_stack_counted, 2 * 32 + 20 * static_cast<size_t>(slots));
    Literal* owner = int4(1);
    EXPECT_EQ(vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, kFrameScope, 0, owner, 1), 0);
    EXPECT_EQ(proc->result.error, kCallStackOverflow);
    // The refused frame was not pushed: the top is still the second frame, which has no slots.
    EXPECT_EQ(proc->frame->slot_count, 0) << "the stack as it was";
    EXPECT_EQ(vm::dim_symbol_stack(1), 0) << "growing past the limit fails alike";
}

}  // namespace
}  // namespace qx::test
