// CREATE [PRIMARY] DOMAIN name, simple or composite (code 23, 132 + 8n bytes).
#include <cstring>
#include <vector>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Executes a CREATE DOMAIN statement: it walks the statement's tokens, builds one definition
// record and sends it. The new name is settled first, because the alias it yields supplies the
// dictionary for the later lookups. A left parenthesis then selects the composite parser, which
// gathers a component list; otherwise the simple parser reads one type with its options and may
// descend into the collating sequence helpers. Both paths end in one component vector plus a few
// flags, from which the record is sized and filled. The helpers share the current token position,
// so each one leaves it just past what it accepted.
constexpr uint8_t kCreateDomainCode = 23;
constexpr size_t kSingle = 120;      // u8: 1 with one component
constexpr size_t kPrimary = 121;     // u8
constexpr size_t kOrdered = 122;     // u8
constexpr size_t kNulls = 123;       // u8
constexpr size_t kArithmetic = 124;  // u8
constexpr size_t kCount = 126;       // u16 n
constexpr size_t kSequence = 128;    // ObjectWord of the collating sequence, 0 none
constexpr size_t kComponents = 132;  // n of: u16 kind, u16 0, TypeWord or domain ObjectWord
constexpr size_t kComponentSize = 8;

// The system sequences by CASE INSENSITIVE (1) and IGNORE DIACRITICAL MARKS (2), + 4
// for UNICODE; 6 has none.
constexpr const char* kSystemSequences[] = {
    "NormalSeq",  "CaseInsSeq",        "IgnoreDiacSeq", "CaseInsIgnoreDiacSeq",
    "UnicodeSeq", "CaseInsUnicodeSeq", nullptr,         "CaseInsIgnoreDiacUnicodeSeq",
};

// One list entry before it is written. kind tells how to read word: a TypeWord for kKindType, a
// domain's object word for kKindDomain. ordered is not stored with the component; it is only
// folded into the record's one kOrdered flag.
struct Component {
    uint16_t kind;  // column_entry kinds
    uint32_t word;
    bool ordered;
};

// The initial values are what a statement without options gets: nulls allowed, arithmetic not
// applicable, order applicable, no sequence. The composite path leaves its instance untouched, and
// the zero sequence still goes into the record.
struct SimpleDomain {
    TypeWord type = 0;
    bool nulls = true;
    bool arithmetic = false;
    bool ordered = true;
    uint32_t sequence = 0;
};

// Names the type for error texts. LONGCHAR is the default case, which holds because the callers
// have already passed is_character.
const char* type_name(uint32_t code) {
    switch (code) {
        case kTypeChar: return "CHAR";
        case kTypeVarchar: return "VARCHAR";
        case kTypeUnicode: return "UNICODE";
        default: return "LONGCHAR";
    }
}

bool is_character(uint32_t code) {
    return code == kTypeChar || code == kTypeVarchar || code == kTypeLongchar || code == kTypeUnicode;
}

// A database variable of one of the classes (unicode: "Uni" only), else -12371.
bool sequence_variable(Dictionary dictionary, uint32_t code, bool collating, uint32_t* sequence) {
    DdlObject variable;
    if (use_statement_object(&variable, kObjectVariable, 0) != kCheckOwnBrand) return false;
    const uint8_t* head = get_object_ptr(dictionary, variable.object);
    // Starts empty so that a variable without a dictionary entry matches no class and ends in one
    // of the two errors below.
    char kind[4] = "";
    if (head != nullptr) ret_variable_class(head, kind);
    const bool seq = std::strcmp(kind, "Seq") == 0;
    if (collating && !seq) {
        vm::i_error(kCollationVariableRequired);
        return false;
    }
    // UNICODE takes class "Uni" alone; the other character types take "Seq" or "Cha". With
    // COLLATING the check above has already narrowed the choice to "Seq", so "Cha" passes only
    // without that word.
    const bool fits = code == kTypeUnicode ? std::strcmp(kind, "Uni") == 0 : seq || std::strcmp(kind, "Cha") == 0;
    if (!fits) {
        vm::i_error_with_item(kSequenceNotUsable, type_name(code));
        return false;
    }
    *sequence = variable.object;
    return true;
}

// NORMAL, CASE INSENSITIVE, IGNORE DIACRITICAL MARKS as a comma list.
bool system_sequence(Dictionary dictionary, uint32_t code, uint32_t* sequence) {
    // Options are gathered as bits of the table index. On a CHAR domain, CASE INSENSITIVE, IGNORE
    // DIACRITICAL MARKS gives 0 | 1 | 2 = 3, "CaseInsIgnoreDiacSeq"; on UNICODE the same list
    // gives 7. NORMAL sets no bit.
    int index = code == kTypeUnicode ? 4 : 0;
    for (;;) {
        if (vm::at_token(kUnitCase)) {
            index |= 1;
            vm::i_next_token();
        } else if (vm::at_token(kUnitExtended, kExtIgnore)) {
            index |= 2;
            vm::i_next_token();
            vm::i_next_token();  // DIACRITICAL
        }
        vm::i_next_token();  // NORMAL, INSENSITIVE or MARKS
        // The comma is taken only when another sequence option follows it. Otherwise it separates
        // the next domain option and is left for simple_domain to consume.
        if (!vm::at_token(kUnitComma) ||
            !(vm::i_is_following_token(kUnitExtended, kExtNormal) || vm::i_is_following_token(kUnitCase, 0) ||
              vm::i_is_following_token(kUnitExtended, kExtIgnore)))
            break;
        vm::i_next_token();
    }
    uint32_t word = 0;
    // The null test must come before the lookup: UNICODE with IGNORE DIACRITICAL MARKS alone gives
    // index 4 | 2 = 6, which has no name to resolve.
    if (kSystemSequences[index] == nullptr ||
        vm::dd_resolve_object(dictionary, &word, "System", kSystemSequences[index]) != 0) {
        vm::i_error_with_item(kSequenceNotUsable, type_name(code));
        return false;
    }
    *sequence = word;
    return true;
}

// Reads what follows AS. The word SEQUENCE means a named variable; without it the tokens are taken
// as the system options. *word is set only on success.
bool sequence(Dictionary dictionary, uint32_t code, uint32_t* word) {
    if (!is_character(code)) {
        vm::i_error(kCollationNeedsCharDomain);
        return false;
    }
    const bool collating = vm::at_token(kUnitExtended, kExtCollating);
    if (collating) vm::i_next_token();
    if (vm::at_token(kUnitExtended, kExtSequence)) {
        vm::i_next_token();
        // A collating variable must be "Seq" while UNICODE accepts only "Uni", so no variable
        // could satisfy both; the pair is refused before the name is read.
        if (collating && code == kTypeUnicode) {
            vm::i_error_with_item(kSequenceNotUsable, type_name(code));
            return false;
        }
        return sequence_variable(dictionary, code, collating, word);
    }
    return system_sequence(dictionary, code, word);
}

// Reads the data type, then options in whatever order they come, until a token that starts none of
// them. Commas between options are optional, and a repeated option overrides the earlier one. The
// type has to come first because its code decides which sequences are allowed.
bool simple_domain(Dictionary dictionary, SimpleDomain* d) {
    if (!vm::data_type(0, &d->type)) return false;
    const uint32_t code = type_code(d->type);
    for (;;) {
        if (vm::at_token(kUnitComma)) vm::i_next_token();
        if (vm::at_token(kUnitNull)) {
            d->nulls = true;
            vm::i_next_token();
        } else if (vm::at_token(kUnitNot) && vm::i_is_following_token(kUnitNull, 0)) {
            d->nulls = false;
            vm::i_next_token();
            vm::i_next_token();
        } else if (vm::at_token(kUnitExtended, kExtArithmetic)) {
            vm::i_next_token();
            // Only NOT is looked at: ARITHMETIC NOT APPLICABLE gives false, ARITHMETIC APPLICABLE
            // gives true. The flag must be set before the NOT is consumed.
            d->arithmetic = !vm::at_token(kUnitNot);
            if (vm::at_token(kUnitNot)) vm::i_next_token();
            vm::i_next_token();  // APPLICABLE
        } else if (vm::at_token(kUnitOrder)) {
            vm::i_next_token();
            // One ORDER can carry both an applicability and an AS clause, so this loops until
            // neither follows and then returns to the outer options.
            for (;;) {
                if (vm::at_token(kUnitNot) && vm::i_is_following_token(kUnitExtended, kExtApplicable)) {
                    d->ordered = false;
                    vm::i_next_token();
                    vm::i_next_token();
                } else if (vm::at_token(kUnitExtended, kExtApplicable)) {
                    d->ordered = true;
                    vm::i_next_token();
                } else if (vm::at_token(kUnitAs)) {
                    vm::i_next_token();
                    if (!sequence(dictionary, code, &d->sequence)) return false;
                } else {
                    break;
                }
            }
        } else {
            return true;
        }
    }
}

// Collects the components in written order, which is also their order in the record. A component
// is a data type or an existing domain that itself has one component, so composites do not nest.
bool composite_domain(Dictionary dictionary, std::vector<Component>* parts) {
    vm::i_next_token();  // (
    for (;;) {
        if (at_type_keyword()) {
            TypeWord type = 0;
            if (!vm::data_type(0, &type)) return false;
            parts->push_back({column_entry::kKindType, type, true});
        } else {
            DdlObject domain;
            if (dd_use_object(&domain, kObjectDomain, 0) != kCheckOwnBrand) return false;
            int count = 0;
            int ordered = 1;
            if (get_domain_ptr(dictionary, domain.object, &count, &ordered) == nullptr || count != 1) {
                vm::i_error(kSimpleDomainRequired);
                return false;
            }
            // A domain component brings its own ordered flag from the dictionary, whereas a plain
            // type above always counts as ordered.
            parts->push_back({column_entry::kKindDomain, domain.object, ordered != 0});
        }
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    vm::i_next_token();  // )
    return true;
}

}  // namespace

intptr_t c_create_domain_stat(const char*) {
    vm::i_next_token();  // CREATE
    const bool primary = vm::at_token(kUnitExtended, kExtPrimary);
    if (primary) vm::i_next_token();
    vm::i_next_token();  // DOMAIN
    DdlObject domain;
    uint8_t privileges[4] = {};
    const int kind = create_object(&domain, privileges);
    if (kind == kCheckForeign) return foreign_statement(domain);
    if (kind == kCheckFailed) return kExecutorDone;
    Dictionary dictionary = domain.alias->entry;
    SimpleDomain simple;
    std::vector<Component> parts;
    // These defaults stand for a composite domain, which has no option syntax here: arithmetic and
    // nulls stay 1. Note that a simple domain starts with arithmetic off instead.
    bool ordered = true;
    bool arithmetic = true;
    bool nulls = true;
    if (vm::at_token(kUnitLeftParen)) {
        if (!composite_domain(dictionary, &parts)) return kExecutorDone;
        // A composite is ordered only if all its components are; one domain declared ORDER NOT
        // APPLICABLE turns the flag off for the whole.
        for (const Component& c : parts) ordered = ordered && c.ordered;
    } else {
        if (!simple_domain(dictionary, &simple)) return kExecutorDone;
        // A simple domain is stored as a list of one, so the code below needs no second layout:
        // its record is 132 + 8 = 140 bytes, against 156 for three components.
        parts.push_back({column_entry::kKindType, simple.type, simple.ordered});
        ordered = simple.ordered;
        arithmetic = simple.arithmetic;
        nulls = simple.nulls;
    }
    uint8_t* record = new_create_record(kCreateDomainCode, kComponents + kComponentSize * parts.size(), domain);
    if (record == nullptr) return kExecutorDone;
    record[kSingle] = parts.size() == 1 ? 1 : 0;
    record[kPrimary] = primary ? 1 : 0;
    record[kOrdered] = ordered ? 1 : 0;
    record[kNulls] = nulls ? 1 : 0;
    record[kArithmetic] = arithmetic ? 1 : 0;
    store_le16(record + kCount, static_cast<uint16_t>(parts.size()));
    store_le32(record + kSequence, simple.sequence);
    for (size_t i = 0; i < parts.size(); ++i) {
        uint8_t* at = record + kComponents + kComponentSize * i;
        store_le16(at, parts[i].kind);
        store_le32(at + 4, parts[i].word);
    }
    send_definition(domain, record);
    return kExecutorDone;
}

}  // namespace qx::client
