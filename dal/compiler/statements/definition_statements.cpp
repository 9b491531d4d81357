// Data-definition statements: CREATE of domains, tables, keys, defaults, indexes,
// rules, views, variables and sequences; DROP, ALTER TABLE, RENAME, COMMENT, SET
// VARIABLE and the whole-table statements REORG, BACKUP and CHECK TABLE.
//
// CREATE DEFAULT, RULE, VIEW and the variables keep their source text (op 14); each
// object of a DROP gets its own statement, DROP followed by the object's name.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/sql_grammar.h"
#include "dal/compiler/statements/statement_parts.h"

namespace qx::compiler {

namespace {

// The object types of COMMENT, RENAME and DROP with their DROP codes.
struct ObjectType {
    uint8_t code;  // unit code
    uint8_t ext;
    uint8_t drop;
};

constexpr ObjectType kObjectTypes[] = {
    {kUnitExtended, kExtDomain, 24}, {kUnitTable, 0, 26},
    {kUnitExtended, kExtKey, 34},    {kUnitDefault, 0, 36},
    {kUnitExtended, kExtIndex, 38},  {kUnitExtended, kExtRule, 40},
    {kUnitExtended, kExtView, 42},   {kUnitExtended, kExtVariable, 45},
};
constexpr uint8_t kDropObject = 46;

// The object type at hand, passed, or null.
const ObjectType* object_type() {
    for (const ObjectType& t : kObjectTypes) {
        if (check_token(0, t.code, t.ext)) {
            next_token();
            return &t;
        }
    }
    return nullptr;
}

void object(int context) {
    object_reference(cond_flags(context));
}

// A value expression in a statement's list.
void value(int context) {
    embedded_expression(expr_flags(context));
}

// The end of a statement that keeps its text: the text is copied at its ";".
void creat_end(int context, uint8_t code) {
    record_text_end();
    statement_end(context, false);
    generate_creat(code);
}

// ---- domains ----

// A system sequence list: NORMAL, CASE INSENSITIVE, IGNORE DIACRITICAL MARKS, each once.
void system_sequences() {
    bool normal = false;
    bool insensitive = false;
    bool diacritical = false;
    for (;;) {
        bool* seen = nullptr;
        if (check_ext(0, kExtNormal)) {
            seen = &normal;
        } else if (check_token(0, kUnitCase)) {
            seen = &insensitive;
        } else if (check_ext(0, kExtIgnore)) {
            seen = &diacritical;
        } else {
            error_plus_token(kIdentifierExpected);
            return;
        }
        if (*seen) {
            report(kSystemCollationRepeated);
            return;
        }
        *seen = true;
        if (seen == &normal) {
            next_token();
        } else if (seen == &insensitive) {
            next_token();
            match_ext_token(kExtInsensitive);
        } else {
            next_token();
            match_ext_token(kExtDiacritical);
            match_ext_token(kExtMarks);
        }
        // A comma goes on in the list only when another system sequence follows.
        if (!check_token(0, kUnitComma) ||
            !(check_ext(1, kExtNormal) || check_token(1, kUnitCase) || check_ext(1, kExtIgnore)) ||
            failed())
            return;
        next_token();
    }
}

// AS sequence: COLLATING SEQUENCE object, SEQUENCE object, or system sequences.
void sequence(int context) {
    if (check_ext(0, kExtCollating)) next_token();
    if (check_ext(0, kExtSequence)) {
        next_token();
        object(context);
        return;
    }
    system_sequences();
}

// ORDER followed by at least one of NOT APPLICABLE, APPLICABLE, AS sequence.
void order_specification(int context) {
    next_token();  // ORDER
    int given = 0;
    for (;;) {
        if (check_token(0, kUnitNot) && check_ext(1, kExtApplicable)) {
            next_token();
            next_token();
        } else if (check_ext(0, kExtApplicable)) {
            next_token();
        } else if (check_token(0, kUnitAs)) {
            next_token();
            sequence(context);
        } else {
            break;
        }
        ++given;
        if (failed()) return;
    }
    if (given == 0) report(kOrderExpected);
}

// A simple domain: a data type and its specifications, each once.
void simple_domain(int context) {
    DeclarationRecord record{};
    data_type(0, &record);
    bool nulls = false;
    bool arithmetic = false;
    bool order = false;
    for (;;) {
        if (failed()) return;
        if (check_token(0, kUnitComma)) next_token();
        if (check_token(0, kUnitNull) || (check_token(0, kUnitNot) && check_token(1, kUnitNull))) {
            if (repeated(&nulls)) return;
            if (check_token(0, kUnitNot)) next_token();
            next_token();
        } else if (check_ext(0, kExtArithmetic)) {
            if (repeated(&arithmetic)) return;
            next_token();
            if (check_token(0, kUnitNot)) next_token();
            match_ext_token(kExtApplicable);
        } else if (check_token(0, kUnitOrder)) {
            if (repeated(&order)) return;
            order_specification(context);
        } else {
            return;
        }
    }
}

// "(" part {"," part} ")": a part is a data type or a domain name.
void composite_domain(int context) {
    next_token();  // (
    for (;;) {
        if (is_type_name(unit())) {
            DeclarationRecord record{};
            data_type(0, &record);
        } else {
            object(context);
        }
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitRightParen);
}

void create_domain(int context) {
    if (check_ext(0, kExtPrimary)) next_token();
    next_token();  // DOMAIN
    object(context);
    if (check_token(0, kUnitLeftParen))
        composite_domain(context);
    else
        simple_domain(context);
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 23);  // CREATE DOMAIN
}

// ---- tables, keys and indexes ----

void create_table(int context) {
    if (check_ext(0, kExtVirtual)) next_token();
    next_token();  // TABLE
    object(context);
    match_token(kUnitLeftParen);
    for (;;) {
        column_definition(context);
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitRightParen);
    statement_end(context, true);
    generate_stat(kOpTry, nullptr, 25);  // CREATE TABLE
}

// ON (UPDATE | DELETE) (CASCADE | RESTRICT | SET NULL | SET DEFAULT), each once.
void referential_actions() {
    bool update = false;
    bool remove = false;
    while (check_ext(0, kExtOn) && !failed()) {
        next_token();
        bool* seen = check_token(0, kUnitUpdate) ? &update : &remove;
        if (!check_token(0, kUnitUpdate) && !check_token(0, kUnitDelete)) {
            error_plus_token(-84);  // UPDATE or DELETE
            return;
        }
        if (repeated(seen)) return;
        next_token();
        if (check_ext(0, kExtCascade) || check_ext(0, kExtRestrict)) {
            next_token();
        } else if (check_token(0, kUnitSet) &&
                   (check_token(1, kUnitNull) || check_token(1, kUnitDefault))) {
            next_token();
            next_token();
        } else {
            error_plus_token(-84);  // the action
            return;
        }
    }
}

void create_key(int context) {
    const bool foreign = check_ext(0, kExtForeign);
    const bool unique = check_ext(0, kExtUnique);
    next_token();  // CANDIDATE, PRIMARY, FOREIGN or UNIQUE
    if (!unique) match_ext_token(kExtKey);
    object(context);
    match_ext_token(kExtOn);
    if (check_ext(0, kExtColumn)) next_token();
    column_of_table_reference(cond_flags(context));
    if (!foreign) {
        statement_end(context, false);
    } else {
        // The statement ends after its clauses; a ";" after it is an empty statement.
        if (check_ext(0, kExtReferences)) {
            next_token();
            for (;;) {
                object(context);
                if (!check_token(0, kUnitComma) || failed()) break;
                next_token();
            }
        }
        referential_actions();
    }
    generate_stat(kOpTry, nullptr, 33);  // CREATE KEY
}

void create_index(int context) {
    bool zero = false;
    bool nulls = false;
    bool fulltext = false;
    if (check_ext(0, kExtFulltext)) {
        fulltext = true;
        next_token();
    }
    next_token();  // INDEX
    for (;;) {
        if (failed()) return;
        if (check_ext(0, kExtFulltext)) {
            if (repeated(&fulltext)) return;
            next_token();
        } else if (check_ext(0, kExtSuppress) &&
                   (check_ext(1, kExtZero) || check_token(1, kUnitNull))) {
            next_token();
            if (repeated(check_ext(0, kExtZero) ? &zero : &nulls)) return;
            next_token();
        } else {
            break;
        }
    }
    object(context);
    match_ext_token(kExtOn);
    if (check_token(0, kUnitTable)) {
        next_token();
        object(context);
        name_list();
    } else if (check_ext(0, kExtDomain)) {
        next_token();
        object(context);
    } else {
        object(context);
        if (check_token(0, kUnitLeftParen)) name_list();
    }
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 37);  // CREATE INDEX
}

// ---- statements that keep their text ----

void create_default(int context) {
    next_token();  // DEFAULT
    object(context);
    match_ext_token(kExtOn);
    if (check_ext(0, kExtDomain)) {
        next_token();
        object(context);
    } else {
        if (check_ext(0, kExtColumn)) next_token();
        column_of_table_reference(cond_flags(context));
    }
    match_token(kUnitAs);
    if (check_token(0, kUnitUser) || check_ext(0, kExtNow)) {
        next_token();
    } else if (check_ext(0, kExtSerial)) {
        next_token();
        object(context);
    } else {
        value(context);
    }
    creat_end(context, 35);  // CREATE DEFAULT
}

void create_rule(int context) {
    next_token();  // RULE
    object(context);
    match_ext_token(kExtOn);
    if (check_token(0, kUnitTable) || check_ext(0, kExtDomain)) next_token();
    object(context);
    if (check_token(0, kUnitAs) || check_ext(0, kExtCheck))
        next_token();
    else
        report_expected(kUnitAs, 0);
    search_condition(cond_flags(context) | kCondSubqueries);
    creat_end(context, 39);  // CREATE RULE
}

void create_view(int context) {
    next_token();  // VIEW
    object(context);
    if (check_token(0, kUnitLeftParen)) name_list();
    match_token(kUnitAs);
    query(cond_flags(context));
    if (check_token(0, kUnitWith)) {
        next_token();
        match_ext_token(kExtCheck);
        match_token(kUnitOption);
    }
    creat_end(context, 41);  // CREATE VIEW
}

// ["=" expr] of the variables.
void initial_value(int context) {
    if (!check_token(0, kUnitEqual)) return;
    next_token();
    value(context);
}

void create_variable(int context) {
    const bool counter = check_ext(0, kExtCounter);
    next_token();  // VARIABLE or COUNTER
    if (counter && check_ext(0, kExtVariable)) next_token();
    DeclarationRecord record{};
    data_type(0, &record);
    object(context);
    initial_value(context);
    creat_end(context, 43);  // CREATE VARIABLE
}

// CREATE (CHAR | UNICODE) SEQUENCE [VARIABLE] object ["=" expr]
void create_sequence(int context) {
    next_token();  // CHAR or UNICODE
    match_ext_token(kExtSequence);
    if (check_ext(0, kExtVariable)) next_token();
    object(context);
    initial_value(context);
    creat_end(context, 43);  // CREATE VARIABLE
}

// CREATE COLLATING SEQUENCE [VARIABLE] object "=" "(" item {"," item} ")", where an
// item is a value or "(" value {"," value} ")".
void create_collating_sequence(int context) {
    next_token();  // COLLATING
    match_ext_token(kExtSequence);
    if (check_ext(0, kExtVariable)) next_token();
    object(context);
    match_token(kUnitEqual);
    match_token(kUnitLeftParen);
    for (;;) {
        if (check_token(0, kUnitLeftParen)) {
            next_token();
            for (;;) {
                value(context);
                if (!check_token(0, kUnitComma) || failed()) break;
                next_token();
            }
            match_token(kUnitRightParen);
        } else {
            value(context);
        }
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitRightParen);
    creat_end(context, 43);  // CREATE VARIABLE
}

// ---- DROP ----

// One statement per object: DROP and the object's name.
void drop_objects(int context, uint8_t code) {
    for (;;) {
        save_tokens();
        extra_token(kUnitExtended, kExtDrop);
        object(context);
        if (failed()) return;
        generate_stat(kOpTry, nullptr, code);
        if (!check_token(0, kUnitComma)) break;
        next_token();
    }
    statement_end(context, false);
}

// A list of expressions (groups, users).
void value_list(int context) {
    for (;;) {
        value(context);
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
}

}  // namespace

// name (type | domain) [[NOT] NULL], or name "(" names ")" [domain] (a composite column).
void column_definition(int context) {
    defined_name();
    if (check_token(0, kUnitLeftParen)) {
        name_list();
        if (is_name_unit(unit())) object(context);
        return;
    }
    if (is_type_name(unit())) {
        DeclarationRecord record{};
        data_type(0, &record);
    } else {
        object(context);  // a domain
    }
    if (check_token(0, kUnitNot)) {
        next_token();
        match_token(kUnitNull);
    } else if (check_token(0, kUnitNull)) {
        next_token();
    }
}

void create_statement(int context) {
    if (check_token(1, kUnitDatabase)) {
        database_statement(context);  // the data server's
        return;
    }
    next_token();  // CREATE
    if (check_ext(0, kExtDomain) || (check_ext(0, kExtPrimary) && check_ext(1, kExtDomain))) {
        create_domain(context);
    } else if (check_token(0, kUnitTable) || (check_ext(0, kExtVirtual) && check_token(1, kUnitTable))) {
        create_table(context);
    } else if (check_ext(0, kExtCandidate) || check_ext(0, kExtPrimary) ||
               check_ext(0, kExtForeign) || check_ext(0, kExtUnique)) {
        create_key(context);
    } else if (check_token(0, kUnitDefault)) {
        create_default(context);
    } else if (check_ext(0, kExtIndex) || check_ext(0, kExtFulltext)) {
        create_index(context);
    } else if (check_ext(0, kExtRule)) {
        create_rule(context);
    } else if (check_ext(0, kExtView)) {
        create_view(context);
    } else if (check_ext(0, kExtVariable) || check_ext(0, kExtCounter)) {
        create_variable(context);
    } else if (check_token(0, kUnitChar) || check_token(0, kUnitUnicode)) {
        create_sequence(context);
    } else if (check_ext(0, kExtCollating)) {
        create_collating_sequence(context);
    } else if (check_token(0, kUnitGroup)) {
        next_token();
        value_list(context);
        statement_end(context, false);
        generate_stat(kOpTry, nullptr, 53);  // CREATE GROUP
    } else {
        error_plus_token(-84);  // no such CREATE
    }
}

void drop_statement(int context) {
    if (check_token(1, kUnitDatabase)) {
        database_statement(context);
        return;
    }
    next_token();  // DROP
    if (check_token(0, kUnitGroup)) {
        next_token();
        value_list(context);
        statement_end(context, false);
        generate_stat(kOpTry, nullptr, 54);  // DROP GROUP
        return;
    }
    const ObjectType* type = object_type();
    drop_objects(context, type != nullptr ? type->drop : kDropObject);
}

void alter_table(int context) {
    next_token();  // ALTER
    match_token(kUnitTable);
    object(context);
    if (check_ext(0, kExtDrop)) {
        next_token();
        if (check_ext(0, kExtColumn)) next_token();
        defined_name();
    } else if (check_ext(0, kExtAdd) || check_ext(0, kExtAppend)) {
        next_token();
        if (check_ext(0, kExtColumn)) next_token();
        column_definition(context);
    } else if (check_ext(0, kExtRename)) {
        next_token();
        if (check_ext(0, kExtColumn)) next_token();
        defined_name();
        match_ext_token(kExtTo);
        defined_name();
    } else {
        error_plus_token(-84);  // DROP, ADD, APPEND or RENAME
        return;
    }
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 27);  // ALTER TABLE
}

void rename_statement(int context) {
    next_token();  // RENAME
    object_type();
    object(context);
    match_ext_token(kExtTo);
    defined_name();
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 47);  // RENAME
}

void comment_statement(int context) {
    next_token();  // COMMENT
    match_ext_token(kExtOn);
    if (check_ext(0, kExtColumn)) {
        next_token();
        column_of_table_reference(cond_flags(context));
    } else {
        object_type();
        object(context);
    }
    match_token(kUnitIs);
    value(context);
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 22);  // COMMENT
}

void set_variable_statement(int context) {
    next_token();  // SET
    match_ext_token(kExtVariable);
    object(context);
    match_token(kUnitEqual);
    value(context);
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 44);  // SET VARIABLE
}

void table_statement(int context, uint8_t code) {
    next_token();  // REORG, BACKUP or CHECK
    match_token(kUnitTable);
    object(context);
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, code);
}

}  // namespace qx::compiler
