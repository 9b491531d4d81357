// The client-side triggers' fixture: the in-process data server with the user
// database "Shop" open as alias s, and its table orders of three rows (a, b).
#pragma once

#include <string>

#include "tests/client/dml_fixture.h"

namespace qx::test {

class TriggerRuns : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_GT(make_table("orders", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
        open_shop();
        ASSERT_EQ(run("insert into orders values (1, 'one'); insert into orders values (2, 'two'); "
                      "insert into orders values (3, 'three'); print 'ok';")
                      .items,
                  Items{"ok"});
    }
    // A trigger of the kind printing its name, the before rows and the after rows.
    void define_trigger(const char* kind) {
        const std::string name = std::string("on##") + kind + "#orders";
        const Run defined = run("PROCEDURE " + name + "(x, y) { PRINT '" + kind +
                                "'; PRINTALL x; PRINT '|'; PRINTALL y; } print 'defined';");
        ASSERT_EQ(defined.items, Items{"defined"}) << defined.details;
    }
    Items rows() { return run("select a, b from orders order by a; printall;").items; }
};

}  // namespace qx::test
