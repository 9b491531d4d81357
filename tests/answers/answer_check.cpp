/*
 * Builds the expected rows of a query and holds ours against them. reference_answer fetches one
 * operand at a time through its callback and folds the results with combined, so the set
 * operations are worked out here and not by SQLite. difference first compares both results as
 * multisets through only_in, then checks our order by the sort keys through compare_values. Rows
 * are plain strings throughout, so two rows are equal just when their texts are.
 */
#include "tests/answers/answer_check.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>

#include "tests/answers/answers_session.h"

namespace qx::test::answers {
namespace {

const Refusal kRefusals[] = {
    {-10005, "a form the compiler does not take (MINUS ALL, INTERSECT ALL)"},
    {-12455, "a shape the optimiser does not build (an outer join no join tree places, an IN list with NULL "
             "under NOT in an outer join's ON)"},
    {-12829, "a subquery predicate the optimiser does not unnest (under OR or NOT, correlated otherwise than by "
             "equalities, ...)"},
    {-12826, "DISTINCT aggregates of two arguments"},
};

std::map<std::string, int> counted(const Rows& rows) {
    std::map<std::string, int> out;
    for (const std::string& r : rows) ++out[r];
    return out;
}

Rows combined(const Rows& left, const Rows& right, SetOp op) {
    const std::map<std::string, int> l = counted(left), r = counted(right);
    Rows out;
    switch (op) {
        case SetOp::kUnionAll:
            out = left;
            out.insert(out.end(), right.begin(), right.end());
            break;
        case SetOp::kUnion:
            // A map key stands for one distinct row, so duplicates within a side vanish here; the
            // second loop adds the right side's rows that the left lacks.
            for (const auto& [row, n] : l) out.push_back(row);
            for (const auto& [row, n] : r)
                if (l.count(row) == 0) out.push_back(row);
            break;
        case SetOp::kMinus:
            for (const auto& [row, n] : l)
                if (r.count(row) == 0) out.push_back(row);
            break;
        case SetOp::kIntersect:
            for (const auto& [row, n] : l)
                if (r.count(row) != 0) out.push_back(row);
            break;
        case SetOp::kMinusAll:
            for (const auto& [row, n] : l) {
                const auto other = r.find(row);
                // Copies left over: 3 on the left and 1 on the right give 2, while 1 against 3
                // gives -2 and adds nothing.
                for (int k = n - (other == r.end() ? 0 : other->second); k > 0; --k) out.push_back(row);
            }
            break;
        case SetOp::kIntersectAll:
            for (const auto& [row, n] : l) {
                const auto other = r.find(row);
                for (int k = std::min(n, other == r.end() ? 0 : other->second); k > 0; --k) out.push_back(row);
            }
            break;
    }
    return out;
}

// -1, 0 or 1: value a against b by the sort key's kind; NULL after every value.
int compare_values(const std::string& a, const std::string& b, Kind k, bool desc) {
    const bool a_null = a == kNull, b_null = b == kNull;
    // Decided before desc is applied, so a descending key does not move NULL to the front; two
    // NULLs tie and leave the next key to decide.
    if (a_null || b_null) return a_null == b_null ? 0 : a_null ? 1 : -1;
    int c = 0;
    if (numeric(k)) {
        const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
        c = x < y ? -1 : x > y ? 1 : 0;
    } else {
        c = a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    return desc ? -c : c;
}

Rows only_in(Rows a, Rows b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    Rows out;
    // set_difference needs sorted inputs and counts copies: a row held 3 times in a and once in b
    // comes out twice. The sorts work on copies, so the order that difference checks later is
    // untouched.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

}  // namespace

// The query needs at least one operand. On false, rows may already hold the result of the earlier
// operands.
bool reference_answer(const ReferenceRows& rows_of, const Query& q, Rows* rows, std::string* error) {
    if (!rows_of(reference_text(q.operands[0]), rows, error)) return false;
    for (size_t i = 1; i < q.operands.size(); ++i) {
        Rows right;
        if (!rows_of(reference_text(q.operands[i]), &right, error)) return false;
        *rows = combined(*rows, right, q.ops[i - 1]);
    }
    return true;
}

std::string difference(const Query& q, const Rows& ours, const Rows& reference) {
    const Rows extra = only_in(ours, reference), missing = only_in(reference, ours);
    if (!extra.empty() || !missing.empty())
        return "only ours (" + std::to_string(extra.size()) + "):\n" + rows_text(extra) + "only SQLite's (" +
               std::to_string(missing.size()) + "):\n" + rows_text(missing);
    const std::vector<Kind> kinds = q.kinds();
    // Both sides hold the same rows by now. Comparing neighbours is enough, since an ordering
    // broken anywhere is broken between some two adjacent rows.
    for (size_t r = 1; r < ours.size(); ++r) {
        const std::vector<std::string> a = split_row(ours[r - 1]), b = split_row(ours[r]);
        for (const OrderKey& k : q.order) {
            const size_t i = static_cast<size_t>(k.item);
            const int c = compare_values(a[i], b[i], kinds[i], k.desc);
            // A strictly smaller key settles the pair; later keys count just on a tie.
            if (c < 0) break;
            if (c > 0) return "the same rows out of order: row " + std::to_string(r) + " " + ours[r - 1] + " before " + ours[r] + "\n";
        }
    }
    return "";
}

std::string shown(const std::string& text) {
    // The long texts' run of 'y' as its length.
    const size_t run = text.find("yyyyyyyyyy");
    if (run == std::string::npos) return text;
    const size_t end = text.find_first_not_of('y', run);
    const size_t n = (end == std::string::npos ? text.size() : end) - run;
    // The rest goes through shown again, so later runs shrink too: "ab", 250 times 'y' and "1"
    // become "aby{250}1". Runs under ten stay as they are.
    return text.substr(0, run) + "y{" + std::to_string(n) + "}" + shown(end == std::string::npos ? "" : text.substr(end));
}

std::string rows_text(const Rows& rows, size_t most) {
    std::string out;
    for (size_t i = 0; i < rows.size() && i < most; ++i) out += "    " + shown(rows[i]) + "\n";
    if (rows.size() > most) out += "    ... (" + std::to_string(rows.size()) + " rows)\n";
    return out;
}

const Refusal* refusal(int32_t code) {
    for (const Refusal& r : kRefusals)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace qx::test::answers
