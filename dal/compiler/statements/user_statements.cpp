// Users, groups and privileges: ADD, ALTER and REMOVE USER, adding to and removing
// from groups, GRANT and REVOKE. (CREATE and DROP GROUP are with CREATE and DROP.)
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/sql_grammar.h"
#include "dal/compiler/statements/statement_parts.h"

namespace qx::compiler {

namespace {

void value(int context) {
    embedded_expression(expr_flags(context));
}

bool detail_follows() {
    return check_ext(0, kExtCreator) || check_token(0, kUnitPassword) || check_ext(0, kExtAbort);
}

// CREATOR name, PASSWORD expr, ABORT TIME expr, each once; how many were given.
int user_details(int context) {
    bool creator = false;
    bool password = false;
    bool abort = false;
    int given = 0;
    while (detail_follows() && !failed()) {
        if (check_ext(0, kExtCreator)) {
            if (repeated(&creator)) return given;
            next_token();
            defined_name();
        } else if (check_token(0, kUnitPassword)) {
            if (repeated(&password)) return given;
            next_token();
            value(context);
        } else {
            if (repeated(&abort)) return given;
            next_token();
            match_token(kUnitTime);
            value(context);
        }
        ++given;
    }
    return given;
}

// ALTER [USER expr] details {"," expr details}: every user needs a detail.
void alter_user(int context) {
    next_token();  // ALTER
    if (check_token(0, kUnitUser)) {
        next_token();
        value(context);
    }
    for (;;) {
        if (user_details(context) == 0) {
            if (!failed()) report(kUserParameterExpected);
            return;
        }
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
        value(context);
    }
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 49);  // ALTER USER
}

bool is_action(const LexicalUnit* u) {
    switch (u->code) {
        case kUnitExecute:
        case kUnitSelect:
        case kUnitUpdate:
        case kUnitDelete:
        case kUnitInsert:
            return true;
        case kUnitExtended:
            return u->ext == kExtReference;
        default:
            return false;
    }
}

bool is_command_privilege(const LexicalUnit* u) {
    return u->code == kUnitExtended &&
           (u->ext == kExtDba || u->ext == kExtResource || u->ext == kExtSa);
}

// The privileges; true for command privileges.
bool privileges(int context) {
    if (is_command_privilege(unit())) {
        for (;;) {
            next_token();
            if (!check_token(0, kUnitComma) || !is_command_privilege(unit(1))) break;
            next_token();
        }
        return true;
    }
    if (check_token(0, kUnitAll)) {
        next_token();
        if (check_ext(0, kExtPrivileges)) next_token();
    } else {
        for (;;) {
            if (!is_action(unit())) {
                error_plus_token(-84);  // a privilege
                return false;
            }
            next_token();
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    }
    match_ext_token(kExtOn);
    object_reference(cond_flags(context));
    if (check_token(0, kUnitLeftParen)) name_list();
    return false;
}

}  // namespace

void alter_statement(int context) {
    if (check_token(1, kUnitUser) || check_ext(1, kExtCreator) || check_token(1, kUnitPassword) ||
        check_ext(1, kExtAbort))
        alter_user(context);
    else
        alter_table(context);
}

// ADD USER expr [details] {"," expr [details]} ";" (48), or ADD USER expr {"," expr} TO
// expr ";" (51); REMOVE USER expr {"," expr} [FROM expr] ";" (50, 52).
void user_statement(int context) {
    const bool add = check_ext(0, kExtAdd);
    next_token();  // ADD or REMOVE
    match_token(kUnitUser);
    int details = 0;
    for (;;) {
        value(context);
        if (add) details += user_details(context);
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    uint8_t code = add ? 48 : 50;  // ADD USER, REMOVE USER
    const bool group = add ? check_ext(0, kExtTo) : check_token(0, kUnitFrom);
    if (group) {
        if (details > 0) {
            error_plus_token(-84);  // no details when adding to a group
            return;
        }
        next_token();
        value(context);
        code = add ? 51 : 52;  // ADD TO GROUP, REMOVE FROM GROUP
    }
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, code);
}

void grant_statement(int context, bool revoke) {
    next_token();  // GRANT or REVOKE
    const bool command = privileges(context);
    if (revoke) {
        match_token(kUnitFrom);
    } else {
        match_ext_token(kExtTo);
    }
    for (;;) {
        if (check_ext(0, kExtPublic))
            next_token();
        else
            value(context);
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    if (!revoke && check_token(0, kUnitWith)) {
        if (command) {
            report(kCommandGrantOptionDenied);
            return;
        }
        next_token();
        match_ext_token(kExtGrant);
        match_token(kUnitOption);
    }
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, revoke ? 56 : 55);  // REVOKE, GRANT
}

}  // namespace qx::compiler
