// The statements the data server parses itself, sent as their token lists (code 0):
// CREATE, DROP, MOUNT, UNMOUNT, BACKUP, RESTORE and RECOVER DATABASE, and the
// SERVER and TRANSACTION commands.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/sql_grammar.h"
#include "dal/compiler/statements/statement_parts.h"

namespace qx::compiler {

namespace {

// Checks the syntax of the commands sent to the data server, consuming their names and embedded
// values in the order written. Each accepted form ends in send_end, which matches the end of the
// statement and generates its one kOpSend instruction. Both entry points test the leading keyword
// before moving past it, because later clauses depend on it. The clause helpers stop at the first
// token they do not take, so the order of their calls is the order of the syntax.
void value(int context) {
    embedded_expression(expr_flags(context));
}

// The false argument withholds the leave to end without ";" that a SELECT with a FROM clause gets
// in lenient syntax. record stays null for commands that have no cursor.
void send_end(int context, const StatementOperands* record = nullptr) {
    statement_end(context, false);
    generate_stat(kOpSend, record, 0);
}

// (PRESERVE | REPLACE) [PREVIOUS], (WITH | WITHOUT) INDEX, each group once; WITHOUT
// INDEX after an INDEX location is -12364.
void backup_options(bool index_location) {
    // One flag for each group, handed to repeated() by address so that a second option of the same
    // group ends the parsing.
    bool keep = false;
    bool index = false;
    for (;;) {
        if (failed()) return;
        if (check_ext(0, kExtPreserve) || check_ext(0, kExtReplace)) {
            if (repeated(&keep)) return;
            next_token();
            if (check_token(0, kUnitPrevious)) next_token();
        } else if ((check_token(0, kUnitWith) || check_ext(0, kExtWithout)) &&
                   check_ext(1, kExtIndex)) {
            // WITH INDEX is still accepted after an INDEX location; only WITHOUT INDEX contradicts
            // it.
            if (check_ext(0, kExtWithout) && index_location) {
                report(kIndexLocationRepeated);
                return;
            }
            if (repeated(&index)) return;
            // Two tokens, WITH or WITHOUT and then INDEX; the condition has already looked at
            // both. A WITH not followed by INDEX is left for the caller.
            next_token();
            next_token();
        } else {
            return;
        }
    }
}

// [[IN] LOCATION [expr] ["," [expr] ["," [expr]]]] of RESTART and SERVER RESTORE.
void restart_locations(int context) {
    if (!(check_token(0, kUnitLocation) || (check_token(0, kUnitIn) && check_token(1, kUnitLocation))))
        return;
    if (check_token(0, kUnitIn)) next_token();
    next_token();  // LOCATION
    // Each position may be empty. In "LOCATION a,,c" the first pass takes a and a comma, the
    // second only a comma, and the third takes c and returns without looking for another comma.
    for (int n = 0; n < 3 && !failed(); ++n) {
        if (!check_token(0, kUnitComma) && !check_token(0, kUnitSemicolon) &&
            is_expression_start(unit()))
            value(context);
        if (n == 2 || !check_token(0, kUnitComma)) return;
        next_token();
    }
}

// ERROR or DOWN: [INTO cursor] makes a scrollable cursor.
void server_cursor(int context) {
    // Without INTO the record is still passed on, with both members zero.
    StatementOperands record{0, 0};
    if (check_token(0, kUnitInto)) {
        next_token();
        record.into_offset = into_cursor();
        record.cursor_kind = kCursorScrollable;
    }
    send_end(context, &record);
}

}  // namespace

void database_statement(int context) {
    // These tests look at the current unit, so they must come before next_token() below.
    const bool create = check_ext(0, kExtCreate);
    const bool mount = check_ext(0, kExtMount);
    const bool backup = check_ext(0, kExtBackup);
    const bool restore = check_ext(0, kExtRestore);
    const bool recover = check_ext(0, kExtRecover);
    if (!check_token(0, kUnitDatabase)) next_token();  // the keyword before DATABASE
    match_token(kUnitDatabase);
    required_database_name(context);
    if (create || mount || backup) {
        // The clause is parsed for all three commands, but its result matters only to BACKUP.
        const bool index_location = locations(context);
        if (backup) backup_options(index_location);
    } else if (restore) {
        // One record serves the whole loop, so restore_option can know what earlier passes took.
        OptionsSeen seen{};
        while (restore_option_follows() && !failed()) restore_option(context, &seen);
    } else if (recover) {
        if (check_ext(0, kExtCold) || check_ext(0, kExtPartial)) next_token();
    }
    send_end(context);
}

void server_statement(int context) {
    // Kept because SERVER allows forms that TRANSACTION does not: RESTORE, TIME, and COMMENT after
    // SHUTDOWN.
    const bool server = check_ext(0, kExtServer);
    next_token();  // SERVER or TRANSACTION
    const LexicalUnit* u = unit();
    if (u->code == kUnitExtended &&
        (u->ext == kExtActivate || u->ext == kExtCheckpoint || u->ext == kExtCrash)) {
        next_token();
        send_end(context);
        return;
    }
    if (check_ext(0, kExtError)) {
        data_statement();
        next_token();
        server_cursor(context);
        return;
    }
    if (check_ext(0, kExtDown)) {
        data_statement();
        next_token();
        next_token();  // one more word, taken as it is (the data server expects ERROR)
        server_cursor(context);
        return;
    }
    if (check_ext(0, kExtRestart)) {
        next_token();
        if (check_ext(0, kExtCold) || check_ext(0, kExtPartial)) next_token();
        // WITHOUT needs at least one value; the list ends at the first value with no comma after
        // it, and the locations may follow.
        if (check_ext(0, kExtWithout)) {
            next_token();
            for (;;) {
                value(context);
                if (!check_token(0, kUnitComma) || failed()) break;
                next_token();
            }
        }
        restart_locations(context);
        send_end(context);
        return;
    }
    if (check_ext(0, kExtShutdown)) {
        next_token();
        // COMMENT is ruled out first, so that it is not taken as the start of the optional value.
        if (!check_token(0, kUnitSemicolon) && !check_ext(0, kExtComment) &&
            is_expression_start(unit()))
            value(context);
        if (server && check_ext(0, kExtComment)) {
            next_token();
            value(context);
        }
        send_end(context);
        return;
    }
    if (check_ext(0, kExtComment)) {
        next_token();
        value(context);
        send_end(context);
        return;
    }
    if (server && check_ext(0, kExtRestore)) {
        next_token();
        // The locations come before the restore options; the loop below does not look for them
        // again.
        restart_locations(context);
        OptionsSeen seen{};
        while (restore_option_follows() && !failed()) restore_option(context, &seen);
        send_end(context);
        return;
    }
    if (server && check_token(0, kUnitTime)) {
        next_token();
        if (check_token(0, kUnitReturning)) {
            next_token();
            identifier(kTokenName);
        }
        send_end(context);
        return;
    }
    // TRANSACTION RESTORE and TRANSACTION TIME also end here, since their branches require SERVER.
    error_plus_token(-84);  // no such command
}

}  // namespace qx::compiler
