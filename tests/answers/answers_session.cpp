#include "tests/answers/answers_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/client/dalrun_process.h"

namespace qx::test {
namespace {

// Each statement's answer ends with a line "qx-end" and $sqlcode: negative when the
// statement failed (its rows are not printed), 0 or 100 after PRINTALL, negative when
// fetching failed.
constexpr const char* kEnd = "qx-end";

std::string wrapped(const std::string& select) {
    return select + "; if ($sqlcode >= 0) printall; print '" + kEnd + "', $sqlcode;\n";
}

// The session's settings before the statements: every error passes (the statement's
// code is read from $sqlcode), a plain SELECT keeps duplicate rows.
constexpr const char* kSettings = "$selectdistinct = $false; errorctl 1;\n";

// SQLite gives up a statement after this many thousands of its instructions: the
// generator then makes another one.
constexpr int kStepBudget = 3000;
// Nor a query of more rows than this.
constexpr size_t kMostRows = 1500;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::string number_text(double v) {
    if (v == 0) return "0";
    char buffer[64];
    if (std::fabs(v) < 1e15 && v == std::nearbyint(v))
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
    else
        std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// Lines of answers (values of a line joined by "|") into answers: a line "qx-end|code"
// closes a statement's answer.
void close_answers(const std::vector<std::string>& lines, std::vector<Answer>* out) {
    Answer current;
    for (const std::string& line : lines) {
        const std::vector<std::string> values = split_row(line);
        if (values.size() == 2 && values[0] == kEnd) {
            const int32_t code = static_cast<int32_t>(std::strtol(values[1].c_str(), nullptr, 10));
            current.error = code < 0 ? code : 0;
            if (current.error != 0) current.rows.clear();
            out->push_back(std::move(current));
            current = Answer{};
            continue;
        }
        current.rows.push_back(line);
    }
}

int step_budget(void* steps) {
    return ++*static_cast<int*>(steps) > kStepBudget ? 1 : 0;
}

}  // namespace

std::string canonical_value(const std::string& text) {
    std::string t = trimmed(text);
    if (t == "$NULL" || t == kNull) return kNull;
    if (t.empty()) return t;
    // A DECIMAL is printed with its thousands separated ("9,300.0").
    if (t.find(',') != std::string::npos && t.find_first_not_of("0123456789,.-") == std::string::npos)
        t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Numbers only: the stored texts are words that strtod does not take whole.
    if (end != nullptr && *end == '\0' && std::isfinite(v) && (t[0] == '-' || (t[0] >= '0' && t[0] <= '9')))
        return number_text(v);
    return t;
}

std::vector<std::string> split_row(const std::string& row) {
    std::vector<std::string> values;
    size_t at = 0;
    for (;;) {
        const size_t bar = row.find('|', at);
        values.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return values;
        at = bar + 1;
    }
}

void AnswersSession::SetUp() {
    DdlSession::SetUp();
    if (HasFatalFailure()) return;
    open_user_database("answers");
    if (HasFatalFailure()) return;
    // The user of the TCP sessions, in the Master and in the database; the tables are
    // granted to PUBLIC as they are made.
    ok("add user 'qxtcp' password 'qxtcp1'; open database Master alias ma; use database ma; "
       "add user 'qxtcp' password 'qxtcp1'; close database ma; use database u;");
    ok(kSettings);
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // LIKE tells letter cases apart, as ours does.
    ASSERT_EQ(sqlite3_exec(db_, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), SQLITE_OK);
}

void AnswersSession::TearDown() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    DdlSession::TearDown();
}

void AnswersSession::define(const std::string& ours, const std::string& reference) {
    const DalRun r = run(h_, ours);
    ASSERT_EQ(r.error, 0) << ours << ": " << r.details;
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, reference.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << reference << ": " << (message != nullptr ? message : "");
}

std::vector<Answer> AnswersSession::ask(const std::vector<std::string>& selects) {
    std::vector<Answer> out;
    ask_part(selects, 0, selects.size(), &out);
    return out;
}

void AnswersSession::ask_part(const std::vector<std::string>& selects, size_t from, size_t to,
                              std::vector<Answer>* out) {
    if (from >= to) return;
    std::string text = kSettings;
    for (size_t i = from; i < to; ++i) text += wrapped(selects[i]);
    EXPECT_EQ(_CLSend(h_, text.c_str(), -1), 0);
    if (_CLExec(h_) != 0) {
        // A statement that does not compile stops the whole text: halve it until the
        // statement stands alone, and that one is answered by the compiler's error.
        if (to - from == 1) {
            Answer refused;
            refused.error = errors(h_).error;
            if (refused.error == 0) refused.error = -1;
            out->push_back(refused);
            return;
        }
        const size_t middle = from + (to - from) / 2;
        ask_part(selects, from, middle, out);
        ask_part(selects, middle, to, out);
        return;
    }
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    std::vector<char> buffer(70000);
    for (;;) {
        int32_t type = kClAnyType, length = 65000, scale = 0, flags = 0;
        const int32_t r = _CLGetItem(h_, -1, &type, &length, &scale, &flags, buffer.data());
        if (r != 0 && r != kClNullItem) break;
        const std::string value =
            r == kClNullItem ? kNull : canonical_value(std::string(buffer.data(), static_cast<size_t>(length)));
        line += (open ? "|" : "") + value;
        open = true;
        if (flags & kClEndOfLine) {
            lines.push_back(line);
            line.clear();
            open = false;
        }
    }
    const size_t before = out->size();
    close_answers(lines, out);
    // An error that stops the process ends the text early: that statement gets the
    // error, the rest are asked again.
    const size_t answered = out->size() - before;
    if (from + answered < to) {
        Answer stopped;
        stopped.error = errors(h_).error;
        if (stopped.error >= 0) stopped.error = -1;
        out->push_back(stopped);
        ask_part(selects, from + answered + 1, to, out);
    }
}

std::vector<Answer> AnswersSession::ask_over_tcp(const std::vector<std::string>& selects) {
    std::string script = "open '" + server_name_ +
                         "' dbms user 'qxtcp' password 'qxtcp1' option '\\ptcp';\nopen database answers alias a; "
                         "use database a;\n" +
                         kSettings;
    for (const std::string& s : selects) script += wrapped(s);
    const DalrunResult r = run_dalrun(install_, script);
    std::vector<Answer> out;
    EXPECT_TRUE(r.ended) << "the client process did not end";
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out << r.err;
    // A printed line: the values separated by blanks (no stored text holds one; a CHAR
    // value is printed with its trailing blanks).
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t end = r.out.find('\n', at);
        const std::string printed = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? r.out.size() : end + 1;
        std::string row;
        bool first = true;
        for (size_t from = printed.find_first_not_of(' '); from != std::string::npos;
             from = printed.find_first_not_of(' ', from)) {
            const size_t blank = std::min(printed.find(' ', from), printed.size());
            row += (first ? "" : "|") + canonical_value(printed.substr(from, blank - from));
            first = false;
            from = blank;
        }
        lines.push_back(row);
    }
    close_answers(lines, &out);
    EXPECT_EQ(out.size(), selects.size()) << r.out << r.err;
    return out;
}

bool AnswersSession::reference_rows(const std::string& sql, std::vector<std::string>* rows, std::string* error) {
    rows->clear();
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db_);
        return false;
    }
    int steps = 0;
    sqlite3_progress_handler(db_, 1000, step_budget, &steps);
    int r = SQLITE_OK;
    while ((r = sqlite3_step(q)) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(q); ++c) {
            std::string value;
            switch (sqlite3_column_type(q, c)) {
                case SQLITE_NULL: value = kNull; break;
                case SQLITE_INTEGER: value = number_text(static_cast<double>(sqlite3_column_int64(q, c))); break;
                case SQLITE_FLOAT: value = number_text(sqlite3_column_double(q, c)); break;
                default:
                    value = trimmed(reinterpret_cast<const char*>(sqlite3_column_text(q, c)));
            }
            row += (c != 0 ? "|" : "") + value;
        }
        rows->push_back(row);
        if (rows->size() > kMostRows) {
            steps = kStepBudget + 1;
            break;
        }
    }
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (r != SQLITE_DONE) *error = steps > kStepBudget ? "over the budget" : sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    return r == SQLITE_DONE;
}

}  // namespace qx::test
