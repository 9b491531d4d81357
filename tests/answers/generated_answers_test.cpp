// Generated queries over generated data, each family of query shapes a case of its own
// (query_maker.h), typed as SQL into a session and a share of them run again by dalrun
// over TCP, against SQLite's answers. A difference prints the seed, the query and both
// answers, and is shrunk to a smaller query that still differs. A query ours refuses
// with one of the refusals of answer_check.cpp is counted by its code, not compared;
// another error where SQLite answers is a failure.
//   QX_DIFF_QUERIES=N  queries of all families together (default 5600, one ninth each)
//   QX_DIFF_SEED=S     the seed of the data and the queries (default 1; family n runs
//                      over seed S + n)
//   QX_DIFF_SHRINK=N   differences shrunk per family (default 1)
//   QX_DIFF_REFUSED=1  every refused query printed with its code
//   QX_DIFF_HOSTED=N   queries of the statement cache's case (default 192)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "client/select/statement_cache.h"
#include "tests/answers/answer_check.h"
#include "tests/answers/answers_session.h"
#include "tests/answers/query_maker.h"

namespace qx::test::answers {
namespace {

int setting(const char* name, int fallback) {
    const char* given = std::getenv(name);
    return given != nullptr && *given != '\0' ? std::atoi(given) : fallback;
}

constexpr size_t kBatch = 100;     // statements a DAL run
constexpr int kTcpShare = 10;      // one query in ten also over TCP
constexpr size_t kPrinted = 8;     // differences printed in full
constexpr int kShrinkRounds = 40;  // steps of shrinking at most

struct Case {
    Query query;
    std::string text;
    Rows reference;
};

struct Failure {
    int n;  // the query's number in its family's run
    const Case* c;
    Answer ours;
    std::string how;
    bool tcp = false;
};

class Answers : public AnswersSession {
  protected:
    void SetUp() override {
        AnswersSession::SetUp();
        if (HasFatalFailure()) return;
        base_seed_ = static_cast<uint32_t>(setting("QX_DIFF_SEED", 1));
    }

    // The data and the queries of a family come from the seed plus the family's number:
    // the families run over different data.
    void load(Family family) {
        seed_ = base_seed_ + static_cast<uint32_t>(family);
        const DataScript data = answer_data(seed_);
        for (size_t i = 0; i < data.ours.size(); ++i) ASSERT_NO_FATAL_FAILURE(define(data.ours[i], data.reference[i]));
    }

    ReferenceRows reference_of() {
        return [this](const std::string& sql, Rows* rows, std::string* error) { return reference_rows(sql, rows, error); };
    }

    // The difference of our answer to SQLite's rows; empty when there is none.
    std::string judged(const Case& c, const Answer& ours) {
        if (ours.error != 0) return "error " + std::to_string(ours.error) + " where SQLite answers";
        return difference(c.query, ours.rows, c.reference);
    }

    // A smaller query that still differs (the query itself when none does).
    Case shrunk(const Case& start) {
        Case best = start;
        for (int round = 0; round < kShrinkRounds; ++round) {
            std::vector<Case> candidates;
            for (Query& q : smaller_queries(best.query)) {
                Case c{q, our_text(q), {}};
                std::string error;
                if (reference_answer(reference_of(), c.query, &c.reference, &error)) candidates.push_back(std::move(c));
            }
            if (candidates.empty()) break;
            std::vector<std::string> texts;
            for (const Case& c : candidates) texts.push_back(c.text);
            const std::vector<Answer> answers = ask(texts);
            bool smaller = false;
            for (size_t i = 0; i < candidates.size() && i < answers.size() && !smaller; ++i) {
                if (answers[i].error != 0 || judged(candidates[i], answers[i]).empty()) continue;
                best = candidates[i];
                smaller = true;
            }
            if (!smaller) break;
        }
        return best;
    }

    void report(const Failure& f, Family family, bool shrink) {
        const Case& c = *f.c;
        std::printf("\n%s difference, seed %u (QX_DIFF_SEED=%u), query %d%s:\n  ours:   %s\n  SQLite: %s\n  %s\n"
                    "  our rows (%zu):\n%s  SQLite's rows (%zu):\n%s",
                    family_name(family), seed_, base_seed_, f.n, f.tcp ? " over TCP" : "", shown(c.text).c_str(),
                    shown(reference_text(c.query)).c_str(), f.how.c_str(), f.ours.rows.size(), rows_text(f.ours.rows).c_str(),
                    c.reference.size(), rows_text(c.reference).c_str());
        if (!shrink || f.ours.error != 0) return;
        const Case small = shrunk(c);
        if (small.text == c.text) return;
        const std::vector<Answer> again = ask({small.text});
        std::printf("  shrunk:\n  ours:   %s\n  SQLite: %s\n  %s\n  our rows (%zu):\n%s  SQLite's rows (%zu):\n%s",
                    shown(small.text).c_str(), shown(reference_text(small.query)).c_str(), judged(small, again[0]).c_str(),
                    again[0].rows.size(), rows_text(again[0].rows).c_str(), small.reference.size(),
                    rows_text(small.reference).c_str());
    }

    // `count` queries of the family with SQLite's answers; *remade counts those made again
    // because SQLite's answer was over its budget.
    std::vector<Case> cases_of(Family family, int count, int* remade) {
        QueryMaker maker(answer_tables(seed_), seed_ * 7919u);
        std::vector<Case> cases;
        while (static_cast<int>(cases.size()) < count) {
            Case c;
            c.query = maker.make(family);
            c.text = our_text(c.query);
            std::string error;
            // SQLite refuses nothing we write: only a query over its budget is made again.
            if (!reference_answer(reference_of(), c.query, &c.reference, &error)) {
                EXPECT_EQ(error, "over the budget") << c.text << "\n" << reference_text(c.query);
                ++*remade;
                continue;
            }
            cases.push_back(std::move(c));
        }
        return cases;
    }

    // Our answers, kBatch statements a DAL run.
    std::vector<Answer> answers_to(const std::vector<Case>& cases) {
        std::vector<Answer> answers;
        for (size_t from = 0; from < cases.size(); from += kBatch) {
            std::vector<std::string> texts;
            for (size_t i = from; i < cases.size() && i < from + kBatch; ++i) texts.push_back(cases[i].text);
            const std::vector<Answer> part = ask(texts);
            EXPECT_EQ(part.size(), texts.size());
            answers.insert(answers.end(), part.begin(), part.end());
        }
        answers.resize(cases.size(), Answer{-1, {}});
        return answers;
    }

    void run_family(Family family) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(load(family));
        int remade = 0;
        const std::vector<Case> cases =
            cases_of(family, std::max(1, setting("QX_DIFF_QUERIES", 5600) / kFamilyCount), &remade);
        const std::vector<Answer> answers = answers_to(cases);
        std::map<int32_t, int> refused;
        const bool list_refused = setting("QX_DIFF_REFUSED", 0) != 0;
        std::vector<Failure> failures;
        std::vector<size_t> over_tcp;
        size_t rows = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (answers[i].error != 0 && refusal(answers[i].error) != nullptr) {
                ++refused[answers[i].error];
                if (list_refused) std::printf("refused %d: %s\n", answers[i].error, shown(cases[i].text).c_str());
                continue;
            }
            const std::string how = judged(cases[i], answers[i]);
            if (!how.empty()) failures.push_back({static_cast<int>(i), &cases[i], answers[i], how});
            rows += answers[i].rows.size();
            if (how.empty() && i % kTcpShare == 0) over_tcp.push_back(i);
        }
        // A share of the answered queries again from a client process over TCP.
        std::vector<std::string> texts;
        for (size_t i : over_tcp) texts.push_back(cases[i].text);
        const std::vector<Answer> remote = texts.empty() ? std::vector<Answer>{} : ask_over_tcp(texts);
        for (size_t k = 0; k < remote.size() && k < over_tcp.size(); ++k) {
            const std::string how = judged(cases[over_tcp[k]], remote[k]);
            if (!how.empty()) failures.push_back({static_cast<int>(over_tcp[k]), &cases[over_tcp[k]], remote[k], how, true});
        }
        const int shrink = setting("QX_DIFF_SHRINK", 1);
        for (size_t k = 0; k < failures.size(); ++k) {
            if (k < kPrinted || static_cast<int>(k) < shrink) {
                report(failures[k], family, static_cast<int>(k) < shrink);
            } else {
                const Failure& f = failures[k];
                std::printf("%s difference, seed %u, query %d%s: %s (%s)\n", family_name(family), seed_, f.n,
                            f.tcp ? " over TCP" : "", shown(f.c->text).c_str(),
                            f.ours.error != 0 ? ("error " + std::to_string(f.ours.error)).c_str() : "rows");
            }
        }
        int refusals = 0;
        std::string table;
        for (const auto& [code, n] : refused) {
            refusals += n;
            table += "  " + std::to_string(code) + " " + refusal(code)->reason + ": " + std::to_string(n) + "\n";
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("\n%s, seed %u: %zu queries (%d more made again, over SQLite's budget of steps or rows), %zu "
                    "answered with %zu rows, %zu over TCP, %d refused, %zu differ; %.1f s\nrefused by class:\n%s",
                    family_name(family), seed_, cases.size(), remade, cases.size() - static_cast<size_t>(refusals), rows,
                    remote.size(), refusals, failures.size(), seconds, table.empty() ? "  none\n" : table.c_str());
        EXPECT_EQ(failures.size(), 0u) << "queries whose answers differ from SQLite's (printed above)";
    }

    uint32_t base_seed_ = 1;
    uint32_t seed_ = 1;
};

// The query with its integer literals before any ORDER BY (whose numbers may be
// positions) made DAL variables hv0, hv1, ...; their values in *values. A digit run
// is a literal when no letter, digit, '_' or '.' touches it and it is outside quotes.
std::string hosted(const std::string& text, std::vector<std::string>* values) {
    std::string out;
    std::string lower = text;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t order = lower.find("order by");
    bool quoted = false;
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.'; };
    for (size_t i = 0; i < text.size();) {
        const char ch = text[i];
        if (ch == '\'') quoted = !quoted;
        const bool starts = !quoted && i < order && std::isdigit(static_cast<unsigned char>(ch)) && (i == 0 || !word(text[i - 1]));
        if (!starts) {
            out += ch;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if ((end < text.size() && word(text[end])) || end - i > 6) {
            out.append(text, i, end - i);
        } else {
            out += "hv" + std::to_string(values->size());
            values->push_back(text.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

// The DAL loop of a hosted query: four sets of values (as written, each one more, two
// more, and all equal to the first), each set twice in a row.
std::string hosted_loop(const std::string& select, const std::vector<std::string>& values) {
    std::string text = "integer hvr; integer hvk;";
    for (size_t i = 0; i < values.size(); ++i) text += " integer hv" + std::to_string(i) + ";";
    text += " for (hvr = 0; hvr < 4; hvr++) for (hvk = 0; hvk < 2; hvk++) {";
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string v = "hv" + std::to_string(i);
        text += " " + v + " = " + values[i] + " + hvr; if (hvr == 3) " + v + " = " + values[0] + ";";
    }
    return text + " " + select + "; if ($sqlcode >= 0) printall; print 'qx-end', $sqlcode; }";
}

// Generated queries whose integer literals are DAL values, asked four times over with
// other values and each time twice: with the statement cache off and in verify mode
// (every hit's image compared with the uncached one), the same items.
TEST_F(Answers, hosted_values_answer_alike_through_the_statement_cache) {
    ASSERT_NO_FATAL_FAILURE(load(Family::kRestrictions));
    const int per_family = std::max(1, setting("QX_DIFF_HOSTED", 192) / kFamilyCount);
    auto items = [this](const std::string& text) {
        std::vector<std::string> got;
        EXPECT_EQ(_CLSend(h_, text.c_str(), -1), 0);
        if (_CLExec(h_) != 0) return got;
        std::vector<char> buffer(70000);
        for (;;) {
            int32_t type = kClAnyType, length = 65000, scale = 0, flags = 0;
            const int32_t r = _CLGetItem(h_, -1, &type, &length, &scale, &flags, buffer.data());
            if (r != 0 && r != kClNullItem) break;
            got.push_back(r == kClNullItem ? kNull : std::string(buffer.data(), static_cast<size_t>(length)));
        }
        got.push_back("error " + std::to_string(errors(h_).error));
        return got;
    };
    size_t asked = 0;
    client::reset_statement_cache_counts();
    for (int f = 0; f < kFamilyCount; ++f) {
        int remade = 0;
        for (const Case& c : cases_of(static_cast<Family>(f), per_family, &remade)) {
            std::vector<std::string> values;
            const std::string select = hosted(c.text, &values);
            if (values.empty()) continue;
            const std::string text = hosted_loop(select, values);
            client::set_statement_cache_mode(client::StatementCacheMode::kOff);
            const std::vector<std::string> off = items(text);
            client::set_statement_cache_mode(client::StatementCacheMode::kVerify);
            const uint64_t differed = client::statement_cache_counts().mismatches;
            const std::vector<std::string> verified = items(text);
            EXPECT_EQ(verified, off) << text;
            EXPECT_EQ(client::statement_cache_counts().mismatches, differed) << "a cached image differs: " << text;
            ++asked;
        }
    }
    client::set_statement_cache_mode(client::StatementCacheMode::kOn);
    const client::StatementCacheCounts counts = client::statement_cache_counts();
    std::printf("hosted queries %zu: %llu entries (%llu patched), %llu hits verified, %llu differed\n", asked,
                static_cast<unsigned long long>(counts.fills), static_cast<unsigned long long>(counts.patched),
                static_cast<unsigned long long>(counts.verified), static_cast<unsigned long long>(counts.mismatches));
    EXPECT_GT(asked, 0u);
    EXPECT_GT(counts.verified, 0u);
    EXPECT_GT(counts.patched, 0u);
    EXPECT_EQ(counts.mismatches, 0u);
}

TEST_F(Answers, inner_joins_match_sqlite) {
    run_family(Family::kInnerJoins);
}

TEST_F(Answers, outer_joins_match_sqlite) {
    run_family(Family::kOuterJoins);
}

TEST_F(Answers, restrictions_match_sqlite) {
    run_family(Family::kRestrictions);
}

TEST_F(Answers, grouping_matches_sqlite) {
    run_family(Family::kGrouping);
}

TEST_F(Answers, distinct_matches_sqlite) {
    run_family(Family::kDistinct);
}

TEST_F(Answers, ordering_matches_sqlite) {
    run_family(Family::kOrdering);
}

TEST_F(Answers, set_operations_match_sqlite) {
    run_family(Family::kSetOperations);
}

TEST_F(Answers, subqueries_match_sqlite) {
    run_family(Family::kSubqueries);
}

TEST_F(Answers, theta_subqueries_match_sqlite) {
    run_family(Family::kThetaSubqueries);
}

TEST_F(Answers, nested_outer_joins_match_sqlite) {
    run_family(Family::kNestedOuterJoins);
}

}  // namespace
}  // namespace qx::test::answers
