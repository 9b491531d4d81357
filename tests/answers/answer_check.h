// SQLite's answer to a generated query, how ours differs from it, and the errors by
// which ours refuses a query cleanly (counted, not compared).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/answers/query_shape.h"

namespace qx::test::answers {

using Rows = std::vector<std::string>;
// SQLite's rows of one SELECT (AnswersSession::reference_rows).
using ReferenceRows = std::function<bool(const std::string& sql, Rows* rows, std::string* error)>;

// The operands' rows from SQLite, combined by the set operations left to right as SQL
// defines them over multisets (two NULLs of a column equal).
bool reference_answer(const ReferenceRows& rows_of, const Query& q, Rows* rows, std::string* error);

// How our rows differ from SQLite's: empty when they are the same multiset and, for an
// ordered query, ours come in an order its ORDER BY allows (rows that tie on the sort
// keys in any order; NULL after every value in either direction).
std::string difference(const Query& q, const Rows& ours, const Rows& reference);
// At most `most` rows, one a line, indented.
std::string rows_text(const Rows& rows, size_t most = 12);
// A text with the long texts' run of one letter written as its length.
std::string shown(const std::string& text);

// An error code by which ours refuses a query it does not take, and why; null for any
// other error, which is a failure where SQLite answers.
struct Refusal {
    int32_t code;
    const char* reason;
};
const Refusal* refusal(int32_t code);

}  // namespace qx::test::answers
