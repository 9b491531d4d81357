/*
 * Creates the runtime's shared literals and releases them again, both by way of one table of their
 * slots. Creation is all or nothing: one failure releases those already made.
 */
#include "dal/literals/literal_constants.h"

namespace qx {

Literal* litconst_true = nullptr;
Literal* litconst_false = nullptr;
Literal* litconst_maybe = nullptr;
Literal* litconst_vchar_null = nullptr;
Literal* litconst_int4_null = nullptr;

namespace {

// A new constant must be entered here too, or it would be neither counted nor released.
Literal** const kConstants[] = {&litconst_true, &litconst_false, &litconst_maybe,
                                &litconst_vchar_null, &litconst_int4_null};

}  // namespace

int16_t init_literal_contants() {
    litconst_true = new_boolean_literal(1);
    litconst_false = new_boolean_literal(0);
    litconst_maybe = new_boolean_literal(2);
    litconst_vchar_null = new_varchar_literal(nullptr, 0);
    litconst_int4_null = new_basic_literal(make_type_word(kTypeInt, 0, 4), nullptr);
    bool complete = true;
    for (Literal** slot : kConstants) {
        if (*slot == nullptr)
            complete = false;
        else
            set_literal_count(*slot, 1);
    }
    if (complete) return 0;
    exit_literal_contants();
    return static_cast<int16_t>(kOutOfMemory);
}

void exit_literal_contants() {
    // This also runs after a partial init, when some slots hold null.
    for (Literal** slot : kConstants) remove_referenced_literal(slot);
}

}  // namespace qx
