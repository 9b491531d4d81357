// What a differential test prints beside a difference: the statement run once more in
// the session with the optimised tree kept (optimised_statement_watch, as a plan dump)
// and the data server recording its plan (SERVER PLAN), whose rows SysQueryPlans of the
// Master lists.
#pragma once

#include <string>

#include "client/optimiser/driver/send_to_optimiser.h"
#include "tests/client/plan_dump.h"

namespace qx::test {

inline std::string& reported_plan() {
    static std::string plan;
    return plan;
}

inline void keep_reported_plan(const TreeStatement* statement) {
    reported_plan() += statement->query != nullptr ? plan_text(statement->query->root) : "(no query tree)\n";
}

// `run` runs a DAL text in the session (the fixture's run()); the session's current
// database is `database` before and after.
template <class RunText>
std::string difference_report(const std::string& select, const std::string& database, RunText run) {
    const OptimisedStatementWatch kept = optimised_statement_watch;
    reported_plan().clear();
    optimised_statement_watch = &keep_reported_plan;
    const auto ran = run("server plan(1); " + select + "; printall;");
    optimised_statement_watch = kept;
    std::string out = "optimised tree:\n" + (reported_plan().empty() ? std::string("(none)\n") : reported_plan());
    if (ran.error != 0 && ran.error != 100)
        out += "(the statement ran again with error " + std::to_string(ran.error) + ")\n";
    // The plan rows stay with the connection until its next SELECT ends, so the scan of
    // SysQueryPlans lists the rows of the statement above.
    const auto plan = run("open database Master alias qx_plan_master; use database qx_plan_master; "
                          "select Relation, Kind, Rows, Plan from SysQueryPlans; printall;");
    out += "server plan rows (relation, kind, rows, plan):\n";
    for (size_t i = 0; i + 3 < plan.items.size(); i += 4)
        out += "  " + plan.items[i] + " " + plan.items[i + 1] + " " + plan.items[i + 2] + " " + plan.items[i + 3] +
               "\n";
    if (plan.items.empty()) out += "  (none: " + std::to_string(plan.error) + " " + plan.details + ")\n";
    run("server plan(0); close database qx_plan_master; use database " + database + ";");
    return out;
}

}  // namespace qx::test
