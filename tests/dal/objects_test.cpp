// Objects: counting by their holders, the collector (cycles, resurrection, failing
// finalize methods, long chains), the clone's objects in sessions, object literals and
// DUP.
#include <algorithm>

#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/literals/duplicate_literal.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/object_access.h"
#include "dal/objects/system_classes.h"
#include "dal/symbols/symbol_directory.h"
#include "tests/dal/object_fixture.h"

namespace qx::test {
namespace {

// Most tests run texts in a session and then look at the same objects from C++, through the
// session's globals and the collector's lists.
class ObjectsTest : public ObjectTest {
  protected:
    // Gives null for an unknown name. The object stays held by the global's value, and the tests
    // do not release what they get here.
    DalObject* global_object(int32_t in, const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(in)->globals, name);
        return symbol != nullptr ? vm::this_object(symbol->value) : nullptr;
    }
    // Uses the session of exec(), which is opened on the first text, so a text must have run
    // before this is called.
    DalObject* global_object(const char* name) { return global_object(slot, name); }
    Literal* global_value(const char* name) {
        Symbol* symbol = vm::find_global_symbol(at(slot)->globals, name);
        return symbol != nullptr ? symbol->value : nullptr;
    }
};

TEST_F(ObjectsTest, an_instance_lives_as_long_as_a_variable_slot_array_or_stack_entry_holds_it) {
    // One Fin is held three times, by a, h:f and arr[0]. Clearing a leaves two holders and
    // clearing h:f leaves one, so bye comes only after 2, when the array slot lets go. The last
    // Fin is held by the stack alone.
    const ObjectRun run = exec(
        "CLASS Fin { VOID finalize() { PRINT 'bye'; } } CLASS Holder { Fin f; } "
        "Fin a = NEW Fin(); Holder h = NEW Holder(); h:f := a; Fin[] arr = NEW Fin[1]; "
        "arr[0] = a; a := NULL; PRINT 1; h:f := NULL; PRINT 2; arr[0] = NULL; PRINT 3; "
        "PRINT NEW Fin() IS NULL; PRINT 4;");
    EXPECT_EQ(run.error, 0) << run.item;
    EXPECT_EQ(run.values,
              (std::vector<std::string>{"1|", "2|", "bye|", "3|", "bye|", "$FALSE|", "4|"}))
        << "the last one goes when IS NULL has let go of the value";
}

TEST_F(ObjectsTest, a_cycle_survives_counting_and_a_collection_frees_it) {
    ASSERT_EQ(exec("CLASS Node { Node next; }").error, 0);
    // The baseline is taken after the class is declared, since classes are objects in the same
    // list; only the instances made later count as growth.
    const size_t base = live();
    // Each node is held by its variable and by the other node. Clearing the variables takes each
    // count from 2 to 1, so counting never frees them.
    ASSERT_EQ(exec("Node a = NEW Node(); Node b = NEW Node(); a:next := b; b:next := a; "
                   "a := NULL; b := NULL;")
                  .error,
              0);
    EXPECT_EQ(live(), base + 2);
    // The result is 1 when the collection freed something; the second call below finds nothing and
    // gives 0.
    EXPECT_EQ(collect(), 1);
    EXPECT_EQ(live(), base);
    // The collector's working lists must be empty again, or objects would be left halfway through
    // being freed.
    EXPECT_EQ(condemned() + junk(), 0u);
    EXPECT_EQ(collect(), 0) << "nothing left to collect";
}

TEST_F(ObjectsTest, a_finalize_method_that_keeps_its_object_resurrects_it_once) {
    ASSERT_EQ(
        exec("CLASS Phoenix { Phoenix self; VOID finalize() { PRINT 'fin'; saved := this; } } "
             "Phoenix saved;")
            .error,
        0);
    const size_t base = live();
    // The object refers to itself, so clearing p does not bring its count to zero, and its
    // finalize method waits for the collection.
    ASSERT_EQ(exec("Phoenix p = NEW Phoenix(); p:self := p; p := NULL;").error, 0);
    collect();
    EXPECT_EQ(live(), base + 1) << "kept by the global it stored itself in";
    // The fin printed during the collection stays in the session's queue and is read with the
    // output of this next text.
    EXPECT_EQ(exec("PRINT saved:getClass():getName();").values,
              (std::vector<std::string>{"fin|", "Phoenix|"}));
    // The self reference has to be cleared while saved still reaches the object. After that,
    // clearing saved drops the last count and frees it without a collection.
    EXPECT_EQ(exec("saved:self := NULL; saved := NULL;").values, std::vector<std::string>{})
        << "its finalize method does not run a second time";
    EXPECT_EQ(live(), base);
}

TEST_F(ObjectsTest, finalize_methods_that_resurrect_and_release_each_other_end) {
    // Each finalize method stores its own object and clears the global of the other, so the one
    // that runs last decides which global stays set. The other object survives too, because the
    // kept one refers to it through other.
    ASSERT_EQ(
        exec("CLASS Pair { Pair other; VARCHAR tag; VOID finalize() { PRINT tag; "
             "IF (tag == 'a') { ka := this; kb := NULL; } ELSE { kb := this; ka := NULL; } } } "
             "Pair ka; Pair kb;")
            .error,
        0);
    const size_t base = live();
    ASSERT_EQ(exec("Pair x = NEW Pair(); Pair y = NEW Pair(); x:tag := 'a'; y:tag := 'b'; "
                   "x:other := y; y:other := x; x := NULL; y := NULL;")
                  .error,
              0);
    collect();
    // Each finalize method ran once; the one that kept its object keeps the other too.
    std::vector<std::string> values = exec("PRINT ka IS NULL, kb IS NULL;").values;
    // Sorting hides the order in which the tags were printed. The result of the PRINT can still be
    // read: only its second value ends the line, so $FALSE| belongs to kb and $TRUE to ka.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"$FALSE|", "$TRUE", "a|", "b|"}));
    EXPECT_EQ(live(), base + 2);
    // This leaves the two objects holding each other, so a second collection is needed to free
    // them.
    EXPECT_EQ(exec("ka := NULL; kb := NULL;").values, std::vector<std::string>{});
    collect();
    EXPECT_EQ(live(), base);
    // Output of a finalize method run by the collection above would be queued ahead of this 0, so
    // a lone 0 shows that neither ran again.
    EXPECT_EQ(exec("PRINT 0;").values, std::vector<std::string>{"0|"}) << "no finalize ran again";
}

TEST_F(ObjectsTest, a_failing_finalize_method_does_not_stop_the_others) {
    ASSERT_EQ(exec("CLASS Bad { Bad next; VOID finalize() { INTEGER z := 1 / 0; } }").error, 0);
    const size_t base = live();
    // A ring of three leaves all of them to one collection, so an error in the first finalize
    // method could hold up the other two.
    ASSERT_EQ(exec("Bad a = NEW Bad(); Bad b = NEW Bad(); Bad c = NEW Bad(); a:next := b; "
                   "b:next := c; c:next := a; a := NULL; b := NULL; c := NULL;")
                  .error,
              0);
    EXPECT_EQ(live(), base + 3);
    collect();
    EXPECT_EQ(live(), base);
    EXPECT_EQ(condemned() + junk(), 0u);
}

TEST_F(ObjectsTest, long_chains_are_freed_by_counting_and_by_a_collection) {
    ASSERT_EQ(exec("CLASS Node { Node next; }").error, 0);
    DalObject* node_class = global_object("Node");
    ASSERT_NE(class_record(node_class), nullptr);
    const size_t base = live();
    constexpr int kLength = 100000;
    // The objects are made from C++ outside any run, so the current process has to be set by hand.
    current.process = at(slot);
    // Round 0 builds an open chain that counting alone frees; round 1 closes it to a ring that
    // needs the collector.
    for (int round = 0; round < 2; ++round) {
        DalObject* first = nullptr;
        DalObject* previous = nullptr;
        for (int i = 0; i < kLength; ++i) {
            DalObject* node = vm::new_instance(node_class, 0);
            ASSERT_NE(node, nullptr);
            if (previous != nullptr) {
                // Every new node refers to the one before it, so the newest node is the head and
                // the first node the tail.
                Literal* link = vm::new_object_literal(node_class, previous);
                // The slot is the literal's one holder, and a literal stored without this count
                // would not match its use.
                set_literal_count(link, 1);
                object_slots(node)[0] = link;
                // The link now holds the previous node, so the test gives up its own reference.
                // Without this, each node would keep an extra count and the chain would never be
                // freed.
                dereference_object(previous);
            } else {
                first = node;
            }
            previous = node;
        }
        EXPECT_EQ(live(), base + kLength);
        if (round == 1) {
            // The first node refers to the last: only a collection frees the ring.
            Literal* link = vm::new_object_literal(node_class, previous);
            set_literal_count(link, 1);
            object_slots(first)[0] = link;
        }
        // Drops the test's last reference. In round 0 this frees the head and through it 100000
        // nodes in turn, a depth at which a nested call for each node could exhaust the stack. In
        // round 1 the first node still holds the head, so nothing is freed.
        dereference_object(previous);
        if (round == 1) {
            EXPECT_EQ(live(), base + kLength);
            collect();
        }
        EXPECT_EQ(live(), base) << "round " << round;
    }
    current = InterpreterContext{};
}

TEST_F(ObjectsTest, sessions_share_plain_classes_and_copy_the_others) {
    // Written before the first session opens, since the classes and the array have to be in the
    // clone that the sessions are made from.
    initialize_file(
        "CLASS Plain { INTEGER v := 1; } CLASS WithStatic { STATIC INTEGER hits := 0; } "
        "INTEGER[] shared = NEW INTEGER[2];");
    const int32_t one = open();
    const int32_t two = open();
    DalProcess* clone = proc_clone.process;
    ASSERT_NE(clone, nullptr);
    // A class without static variables can be one object for all sessions. WithStatic and the
    // array carry values that a session can change, so each session gets its own copy.
    EXPECT_EQ(global_object(one, "Plain"), global_object(two, "Plain"));
    EXPECT_NE(global_object(one, "WithStatic"), global_object(two, "WithStatic"));
    EXPECT_NE(global_object(one, "shared"), global_object(two, "shared"));
    slot = one;
    EXPECT_EQ(printed("WithStatic:hits := 5; shared[0] = 7; PRINT WithStatic:hits, shared[0];"),
              "5 7|");
    // Session one has set hits to 5, yet session two still reads 0. Its array has the same length
    // of 2, but the 7 stored by session one is absent and reading the slot ends in an error.
    slot = two;
    EXPECT_EQ(printed("PRINT WithStatic:hits, shared:length;"), "0 2|");
    EXPECT_EQ(printed("PRINT shared[0];"), "-10016");
    for (int32_t s : {one, two}) {
        DalProcess* p = at(s);
        const std::pair<DalObject*, DalObject*> classes[] = {{p->object_class, clone->object_class},
                                                             {p->class_class, clone->class_class},
                                                             {p->array_class, clone->array_class}};
        for (const auto& [mine, clones] : classes) {
            ASSERT_NE(clones, nullptr);
            // A session uses the clone's own object exactly when should_duplicate says no; both
            // sides are truth values, so either kind of mismatch fails.
            EXPECT_EQ(mine == clones, !vm::should_duplicate(clones)) << class_record(clones)->name;
        }
    }
    // Fixes one known case, because the loop above only compares two answers and would also pass
    // if nothing were ever copied.
    EXPECT_NE(at(one)->object_class, clone->object_class)
        << "Object has methods with object results";
    for (const char* name : {"Executable", "Plain", "WithStatic"}) {
        DalObject* clones = vm::this_object(vm::find_global_symbol(clone->globals, name)->value);
        EXPECT_EQ(global_object(one, name) == clones, !vm::should_duplicate(clones)) << name;
    }
    kill(one);
    kill(two);
    // Ending both sessions leaves no object at all, those of the clone included, and the index of
    // the clone's objects is released with them.
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(condemned() + junk(), 0u);
    EXPECT_EQ(clone_objects, nullptr);
    EXPECT_EQ(clone_object_count, 0u);
}

TEST_F(ObjectsTest, object_literals_count_and_duplicate_their_objects) {
    ASSERT_EQ(exec("CLASS Box { INTEGER v := 1; } Box b = NEW Box(); b:v := 4;").error, 0);
    DalProcess* p = at(slot);
    current.process = p;
    Literal* held = global_value("b");
    DalObject* box = vm::this_object(held);
    DalObject* box_class = global_object("Box");
    ASSERT_NE(box, nullptr);
    // The counts are compared with these starting values, so the test does not depend on how many
    // holders a session has of its own.
    const int32_t objects = box->count;
    const int32_t classes = box_class->count;
    // An object literal holds both its object and its class, so a copy raises both counts and
    // freeing it lowers both.
    Literal* copy = copy_literal(held);
    EXPECT_EQ(box->count, objects + 1);
    EXPECT_EQ(box_class->count, classes + 1);
    free_literal(copy);
    EXPECT_EQ(box->count, objects);
    EXPECT_EQ(box_class->count, classes);

    // duplicate_literal works the other way round from what its name suggests: the result takes
    // over the original object and the argument is left with the clone. A copy is passed so that
    // the global b keeps its own object.
    Literal* argument = copy_literal(held);
    Literal* result = duplicate_literal(argument);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(vm::this_object(result), box) << "the result keeps the object";
    DalObject* clone = vm::this_object(argument);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, box) << "the argument holds the clone";
    EXPECT_EQ(clone->class_object, box->class_object);
    // The clone carries the current value 4 and not the initial 1, so the slots were copied and
    // not initialised afresh.
    EXPECT_EQ(load_value<int32_t>(literal_value(object_slots(clone)[0])), 4);
    // One more than at the start, for the result; the argument has let go of the original.
    EXPECT_EQ(box->count, objects + 1);
    free_literal(argument);
    free_literal(result);

    DeclaredType integer{};
    integer.kind = kDeclaredBasic;
    integer.type = 0x400D;
    // A length of -1 gives a NULL array literal, which still carries the type word of its
    // elements.
    Literal* no_array = vm::new_array_literal(&integer, -1);
    ASSERT_NE(no_array, nullptr);
    EXPECT_TRUE(literal_is_null(no_array) && literal_is_array(no_array));
    EXPECT_EQ(no_array->type, 0x400Du);
    free_literal(no_array);

    // A NULL object literal keeps the class it was made with. Without a class it reports the
    // session's class_class, so literal_class gives an object in both cases.
    Literal* no_box = vm::new_object_literal(box_class, nullptr);
    Literal* no_class = vm::new_object_literal(nullptr, nullptr);
    EXPECT_TRUE(literal_is_null(no_box) && literal_is_object(no_box));
    EXPECT_EQ(literal_class(no_box), box_class);
    EXPECT_EQ(literal_class(no_class), p->class_class);
    free_literal(no_box);
    free_literal(no_class);
    current = InterpreterContext{};
}

}  // namespace
}  // namespace qx::test
