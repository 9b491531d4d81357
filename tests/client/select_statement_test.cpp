// The SELECT statement read from compiled DAL text: ORDER BY (positions, names,
// hidden items, collating sequences, after a set operation) and the FOR clauses
// (cursor kind, FOR UPDATE's checks and descriptor, its column list) as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/select/select_executor.h"
#include "tests/client/translation_fixture.h"

namespace qx::test {
namespace {

class SelectStatementTest : public TranslationTest {
  protected:
    struct Seen {
        std::string tree;
        int hidden;
        int kind;
        std::string cursor;
        bool update;
        std::vector<int16_t> selected;
        std::vector<int16_t> named;
        std::vector<uint16_t> key;
    };
    static inline Seen seen{};

    void SetUp() override {
        TranslationTest::SetUp();
        executors[kStatementSelect] = read_probe;
    }

    static intptr_t read_probe(const char*) {
        SelectParts parts{};
        if (read_select(&parts) == 0) return kExecutorDone;
        seen.tree = relation_text(parts.query->root);
        seen.hidden = parts.query->support->hidden_count;
        seen.kind = parts.cursor_kind;
        seen.cursor = parts.cursor_name;
        if (const UpdateDescriptor* d = parts.update) {
            seen.update = true;
            seen.selected.assign(d->selected, d->selected + d->selected_count);
            if (d->named_ids != nullptr) seen.named.assign(d->named_ids, d->named_ids + d->named_count);
            const auto* block = reinterpret_cast<const client::PrimaryKeyBlock*>(d->key_block);
            seen.key.assign(client::key_entries(block), client::key_entries(block) + block->count);
        }
        free_select_parts(&parts);
        return kExecutorDone;
    }

    int16_t read(const std::string& text) {
        seen = Seen{};
        seen.hidden = -1;
        return translate(text);
    }
};

struct OrderCase {
    const char* text;
    const char* tree;  // ignored with an error
    int hidden;
    int16_t error;
};

TEST_F(SelectStatementTest, order_by_sorts_items_and_appends_hidden_columns) {
    const OrderCase cases[] = {
        // A column not selected becomes one hidden item.
        {"SELECT a FROM t ORDER BY x",
         "sort(project(T0; {0,1}={0,1}:400D {0,4}={0,4}:200D); {0,4})", 1, 0},
        {"SELECT a, x FROM t ORDER BY 2 DESC, a ASC",
         "sort(project(T0; {0,1}={0,1}:400D {0,4}={0,4}:200D); {0,4}d {0,1})", 0, 0},
        {"SELECT a FROM t ORDER BY 2", "", 0, -125},
        {"SELECT a FROM t ORDER BY 0", "", 0, -125},
        {"SELECT a FROM t ORDER BY x, 2", "", 0, -125},  // hidden items are no positions
        {"SELECT a FROM t ORDER BY a, a", "", 0, -12239},
        {"SELECT a FROM t ORDER BY 1, a", "", 0, -12239},
        {"SELECT a FROM t ORDER BY x, x", "", 0, -12239},
        {"SELECT a FROM t ORDER BY zz", "", 0, -206},
        // The domain's collating sequence goes with the order item.
        {"SELECT m FROM t ORDER BY m DESC",
         "sort(project(T0; {0,2}={0,2}:400D); {0,2}ds8080)", 0, 0},
        // A composite column sorts by its components, appended once each.
        {"SELECT a, y FROM t ORDER BY c",
         "sort(project(T0; {0,1}={0,1}:400D {0,5}={0,5}:200D {0,4}={0,4}:200D {0,6}={0,6}:200D); {0,4} {0,5} {0,6})",
         2, 0},
        // A written qualifier must match the item's; an item of the same column serves.
        {"SELECT a AS k FROM t, u ORDER BY u.k",
         "sort(project(join(T0, T1; -; 1:100B); {0,1}={0,1}:400D {1,1}={1,1}:400D); {1,1})", 1, 0},
        {"SELECT a AS k FROM t, u ORDER BY t.k",
         "sort(project(join(T0, T1; -; 1:100B); {0,1}={0,1}:400D); {0,1})", 0, 0},
        {"SELECT a AS k FROM t, u ORDER BY t.zz", "", 0, -206},
        {"SELECT a AS b FROM t ORDER BY a", "sort(project(T0; {0,1}={0,1}:400D); {0,1})", 0, 0},
        {"SELECT a AS b FROM t ORDER BY b DESC", "sort(project(T0; {0,1}={0,1}:400D); {0,1}d)", 0, 0},
        // After a set operation: its result columns, by position or common name.
        {"SELECT a FROM t UNION SELECT k FROM u ORDER BY 1 DESC",
         "sort(union(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(project(T0; {-3,1}={0,1}:400D)); 0; {-1,1}); {-1,1}d)",
         0, 0},
        {"SELECT a FROM t UNION SELECT k FROM u ORDER BY a", "", 0, -206},
        {"SELECT a FROM t UNION SELECT a FROM t ORDER BY a", "", 0, 0},
        {"SELECT a FROM t UNION SELECT k FROM u ORDER BY 2", "", 0, -125},
    };
    for (const OrderCase& c : cases) {
        EXPECT_EQ(read(c.text), c.error) << c.text;
        if (c.error != 0) continue;
        if (c.tree[0] != '\0') {
            EXPECT_EQ(seen.tree, c.tree) << c.text;
        }
        EXPECT_EQ(seen.hidden, c.hidden) << c.text;
    }
}

struct ModeCase {
    const char* text;
    int kind;
    const char* cursor;
    int16_t error;
};

TEST_F(SelectStatementTest, for_clauses_before_or_after_into_set_the_cursor_kind) {
    const ModeCase cases[] = {
        {"SELECT a FROM t", 1, "", 0},
        {"SELECT a FROM t INTO c", 1, "c", 0},
        {"SELECT a FROM t FOR SCROLLING INTO c", 2, "c", 0},
        {"SELECT a FROM t INTO c FOR SCROLLING", 2, "c", 0},
        {"SELECT a FROM t INTO c FOR SHARED", 2, "c", 0},
        {"SELECT a FROM t FOR READONLY INTO c", 1, "c", 0},
        {"SELECT a FROM t ORDER BY a FOR SCROLLING", 2, "", 0},
    };
    for (const ModeCase& c : cases) {
        EXPECT_EQ(read(c.text), c.error) << c.text;
        EXPECT_EQ(seen.kind, c.kind) << c.text;
        EXPECT_EQ(seen.cursor, c.cursor) << c.text;
        EXPECT_FALSE(seen.update) << c.text;
    }
}

struct UpdateCase {
    const char* text;
    std::vector<int16_t> selected;
    std::vector<uint16_t> key;  // positions in the selected list
    std::vector<int16_t> named;
    int16_t error;
};

TEST_F(SelectStatementTest, for_update_checks_the_query_and_describes_its_columns) {
    const UpdateCase cases[] = {
        {"SELECT k FROM u FOR UPDATE", {1}, {0}, {}, 0},
        // t's key is the composite c (x, y, z): the columns not selected come hidden.
        {"SELECT a, y FROM t FOR UPDATE", {1, 5, 4, 6}, {2, 1, 3}, {}, 0},
        {"SELECT a FROM t ORDER BY a FOR UPDATE OF a, c", {1, 4, 5, 6}, {1, 2, 3}, {1, 4, 5, 6}, 0},
        {"SELECT a FROM t FOR SCROLLING UPDATE (a) INTO c", {1, 4, 5, 6}, {1, 2, 3}, {1}, 0},
        // A later FOR UPDATE replaces the earlier one.
        {"SELECT k FROM u FOR UPDATE OF k INTO c FOR UPDATE", {1}, {0}, {}, 0},
        {"SELECT a + 1 FROM t FOR UPDATE", {}, {}, {}, -12240},
        {"SELECT COUNT(*) FROM t FOR UPDATE", {}, {}, {}, -12240},
        {"SELECT a, k FROM t, u FOR UPDATE", {}, {}, {}, -12254},
        {"SELECT q FROM w FOR UPDATE", {}, {}, {}, -12247},
        {"SELECT a FROM t FOR UPDATE (a, a)", {}, {}, {}, -12355},
        {"SELECT a FROM t FOR UPDATE OF x, c", {}, {}, {}, -12355},
        {"SELECT a FROM t FOR UPDATE OF zz", {}, {}, {}, -206},
    };
    for (const UpdateCase& c : cases) {
        EXPECT_EQ(read(c.text), c.error) << c.text;
        if (c.error != 0) continue;
        ASSERT_TRUE(seen.update) << c.text;
        EXPECT_EQ(seen.selected, c.selected) << c.text;
        EXPECT_EQ(seen.key, c.key) << c.text;
        EXPECT_EQ(seen.named, c.named) << c.text;
    }
}

}  // namespace
}  // namespace qx::test
