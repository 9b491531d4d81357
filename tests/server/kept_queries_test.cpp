// The SELECTs a process keeps, over flattened images taken into use as requests: a
// served image builds the tree a fresh build of it gives (with its own literal values
// and evaluation words), a change of a byte the check reads is checked anew, a moved
// dictionary drops the entries, the projection pass's result is served with new
// literal values unless a BOOLEAN literal or a definition made after the image arrived
// forbids it, other statements are never kept, and many images stay within the bound
// until the process's end frees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "comms/images/statement_unloader.h"
#include "query/columns/projection_work.h"
#include "query/prepare/kept_queries.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_prep.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "query/tree/tree_decoder.h"
#include "tests/comms/image_fixture.h"
#include "tests/comms/other_order.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

namespace tw = tree_wire;

// Plain globals, because the service lambdas registered in SetUp capture nothing and read them
// afresh at each call. A test moves the dictionary simply by writing g_stamp or g_version, and
// SetUp puts both back to 1.
uint64_t g_stamp = 1;
uint32_t g_version = 1;
ServerProcess* g_current = nullptr;

// As the data server receives it: the evaluation words holding `state` (a client's
// former run), the reserve corrected.
std::vector<uint8_t> received(BuiltStatement& s, uint32_t state = 0xDEADBEEF) {
    std::vector<uint8_t> image = flatten(s);
    // Collects the offsets of the evaluation words, so that the loop below can fill just those.
    // Two calls with different states give images of one statement that should still count as the
    // same kept query.
    std::vector<size_t> evaluation;
    statement_fields(image, false, &evaluation, false);
    for (size_t at : evaluation) store_le32(image.data() + at, state);
    correct_reserve_for_sending(image.data());
    correct_reserve_after_receiving(image.data());
    return image;
}

bool is_select(const std::vector<uint8_t>& image) {
    return image[sh::kStatementCode] == sb::kSelect;
}

// The offsets of the literal values of a SELECT image, as its build reports them.
std::vector<LiteralPlace> literal_values(std::vector<uint8_t> image) {
    // The image is a by-value copy because unloading writes into it; the caller's bytes stay in
    // the received form and can be sent as a request.
    EXPECT_EQ(unload_statement(image.data(), image.size()), 0);
    LiteralPlace places[kKeptLiteralLimit];
    // The build reports offsets into the image, not pointers into the tree, so they stay usable
    // after the tree is released below.
    LiteralPlaces found{places, kKeptLiteralLimit, 0};
    QueryHeader* q = nullptr;
    const TreeImage t{image.data(), image.size(), load_le32(image.data() + sh::kRecordedAddress)};
    EXPECT_EQ(decode_checked_query_tree(t, load_le32(image.data() + sb::kSelectQuery), &q, &found), 0);
    release_query_tree(q);
    // The count is cut to the capacity, so a count above kKeptLiteralLimit could not make the copy
    // run past the array.
    return {places, places + std::min(found.count, found.capacity)};
}

// What a fresh unload and build give: the unloaded bytes and the tree's bytes.
struct Fresh {
    ResultCode code;
    std::vector<uint8_t> image;
    std::vector<uint8_t> tree;
};
// Works on its own copy and keeps nothing, so its result is the reference that each request is
// compared with, whether that request was served or checked anew.
Fresh fresh(std::vector<uint8_t> image) {
    // Braced initializers are evaluated left to right, so the copy in f.image is taken after the
    // unload has changed the bytes. As function arguments the order would not be fixed.
    Fresh f{unload_statement(image.data(), image.size()), image, {}};
    // A refused image or another statement ends here with an empty tree, which is also what
    // request() leaves for it.
    if (f.code != 0 || !is_select(image)) return f;
    QueryHeader* q = nullptr;
    size_t position = sb::kSelectSize;
    const TreeImage t{image.data(), image.size(), load_le32(image.data() + sh::kRecordedAddress)};
    f.code = decode_query_tree(t, load_le32(image.data() + sb::kSelectQuery), &position, &q);
    if (f.code == 0) f.tree = tree_bytes(q);
    release_query_tree(q);
    return f;
}

class KeptQueriesTest : public ImageTest {
  protected:
    // The process gets its arena first, then the globals the lambdas read, and last the services.
    // The unload is the real one, while stamp, version and current process are the test's own.
    void SetUp() override {
        ImageTest::SetUp();
        init_arena(&process_->arena);
        g_current = process_.get();
        g_stamp = 1;
        g_version = 1;
        ServerGlobalServices global;
        global.current_process = [] { return g_current; };
        register_server_global(global);
        QueryServerServices services;
        services.unload_statement = [](uint8_t* image, size_t bytes, EvaluationWords* cleared) {
            return unload_statement(image, bytes, cleared);
        };
        services.definition_stamp = [] { return g_stamp; };
        services.dictionary_version = [](ServerProcess*) { return g_version; };
        services_.emplace(services);
    }
    void TearDown() override {
        // The kept entries go first, while the services and the arena are still there; the rest is
        // undone in the reverse order of SetUp.
        forget_kept_queries(process_.get());
        services_.reset();
        unregister_server_global();
        g_current = nullptr;
        close_arena(&process_->arena);
        ImageTest::TearDown();
    }

    // The image taken into use as a request in the process's area and its tree built
    // (`between` runs in between); what it gives, as `fresh` tells it.
    Fresh request(const std::vector<uint8_t>& image, const std::function<void()>& between = {}) {
        // Each request starts from a reset arena with the image at its beginning, so equal
        // requests allocate at equal places. That is what lets a later table set land where the
        // earlier one was, unless a test asks for a gap.
        reset_arena(&process_->arena);
        std::memcpy(process_->arena.area, image.data(), image.size());
        // The arrival: the image in the area is unloaded or served here, and the next line copies
        // the bytes it left there for comparison with a fresh unload.
        Fresh f{prep_any_process(process_.get()), {}, {}};
        f.image.assign(process_->arena.area, process_->arena.area + image.size());
        if (f.code == 0 && is_select(image)) {
            // Runs after the arrival and before the build, and only for a SELECT that was
            // accepted. Tests use this moment to move the arena or the definition stamp.
            if (between) between();
            QueryHeader* q = nullptr;
            f.code = statement_query(process_.get(), &q);
            if (f.code == 0) f.tree = tree_bytes(q);
        }
        // Puts the counting node functions back whatever the build left installed, so that the
        // next fresh() builds and releases its nodes through them. The tree built here is not
        // released, since project() goes on with it.
        set_new_node_func(CountedNodes::allocate, CountedNodes::release);
        return f;
    }
    // What the server and prep_query do between the build and the pass's end, with a
    // stand-in for the pass: a table set of one entry (its entry read_columns reads
    // zero) after `gap` more bytes, the pass's result served or the pass run and kept.
    struct Projected {
        std::vector<uint8_t> tree;
        uint16_t columns;  // of the table descriptions
        uint32_t read;     // the first read-columns word of the set's entry
        bool served;
    };
    // Needs a request() that succeeded just before, since it works on process_->query and
    // allocates behind that request in the same arena.
    Projected project(void (*pass)(QueryHeader*), size_t gap = 0) {
        QueryHeader* q = process_->query;
        // The extra bytes push the table set to another address than in the run whose result was
        // kept, which must stop that result from being served.
        if (gap != 0) {
            EXPECT_NE(proc_alloc(gap), nullptr);
        }
        auto* set = static_cast<QueryTableSet*>(proc_alloc(sizeof(QueryTableSet)));
        *set = QueryTableSet{};
        set->entries = static_cast<QueryObject*>(proc_alloc(sizeof(QueryObject)));
        *set->entries = QueryObject{};
        set->count = 1;
        q->table_set = set;
        // A null answer means that nothing could be served and the pass must run. Otherwise the
        // tree, the set's entry and the returned description must already look as if it had run.
        TableColumns* described = served_projection(process_.get(), q);
        const bool served = described != nullptr;
        if (!served) {
            // Taken before the description is allocated and the pass runs, so the arena from here
            // to its current end holds what the pass made. Taking it later would leave the
            // description out of that range.
            const uint32_t pass_start = process_->arena.used;
            described = static_cast<TableColumns*>(proc_alloc(sizeof(TableColumns)));
            *described = TableColumns{};
            pass(q);
            described->column_count = kPassColumns;
            // The set was zeroed above, so when the pass is skipped this value can only come from
            // the kept result. The same holds for the column count.
            set->entries[0].read_columns[0] = kPassRead;
            keep_projection(process_.get(), q, pass_start, described);
        }
        // A served result must still point to this request's own set, and a second call for the
        // same query must give nothing.
        EXPECT_EQ(q->table_set, set);
        EXPECT_EQ(served_projection(process_.get(), q), nullptr) << "served once";
        return {tree_bytes(q), described->column_count, set->entries[0].read_columns[0], served};
    }
    static constexpr uint16_t kPassColumns = 77;
    static constexpr uint32_t kPassRead = 0x15;

    // The tests compare differences of the hit counters around one request, so what earlier
    // requests added does not matter.
    uint64_t hits() const { return kept_query_figures(process_.get()).hits; }
    uint64_t projected_hits() const { return kept_query_figures(process_.get()).projected_hits; }
    size_t entries() const { return kept_query_figures(process_.get()).entries; }

    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
    // Optional so that the registration can begin in SetUp, once the services are filled in, and
    // end at a chosen point of TearDown.
    std::optional<ScopedQueryServerServices> services_;
};

void expect_same(const Fresh& got, const Fresh& expected, const std::string& what) {
    EXPECT_EQ(got.code, expected.code) << what;
    EXPECT_EQ(got.image, expected.image) << what << ": the bytes left in the area";
    EXPECT_EQ(got.tree, expected.tree) << what << ": the tree built";
}

TEST_F(KeptQueriesTest, a_served_image_builds_what_a_fresh_build_gives) {
    size_t with_literals = 0;
    for (BuiltStatement& s : flattened_statements()) {
        const std::vector<uint8_t> sent = received(s);
        if (!is_select(sent)) continue;
        const std::vector<LiteralPlace> literals = literal_values(sent);
        // Counted so that the test fails if no statement had a literal, in which case the rounds
        // with other values would prove nothing.
        with_literals += literals.empty() ? 0 : 1;
        // The same statement sent again with other evaluation words, other literal
        // values, and served while the arena moved on (built anew).
        std::vector<uint8_t> other_state = received(s, 0x01020304);
        // The mask is 0x5A plus the byte's index, so neighbouring bytes change differently: 05 00
        // 00 00 becomes 5F 5B 5C 5D. Only value bytes change, which must not prevent a hit.
        std::vector<uint8_t> other_values = sent;
        for (const LiteralPlace& l : literals)
            for (uint32_t i = 0; i < l.length; ++i) other_values[l.image_offset + i] ^= static_cast<uint8_t>(0x5A + i);
        const struct {
            const char* what;
            const std::vector<uint8_t>* image;
            bool arena_moved;
            uint64_t hits;
        } rounds[] = {
            {"first", &sent, false, 0},          {"again", &sent, false, 1},
            {"other state", &other_state, false, 1}, {"other values", &other_values, false, 1},
            {"first values", &sent, false, 1},    {"arena moved", &other_values, true, 1},
        };
        // Only the first round may miss. Each later one must hit and still give its own image's
        // literal values, so a tree carrying the values of the round before would fail the
        // comparison.
        for (const auto& r : rounds) {
            const uint64_t before = hits();
            const Fresh got = request(*r.image, [&] {
                // Taking 24 bytes after the arrival makes the build start at another arena
                // address. The image still counts as a hit, but the nodes cannot be reused at
                // their old place.
                if (r.arena_moved) {
                    ASSERT_NE(proc_alloc(24), nullptr);
                }
            });
            expect_same(got, fresh(*r.image), s.name + " " + r.what);
            EXPECT_EQ(hits() - before, r.hits) << s.name << " " << r.what;
        }
        // Six requests leave one entry, so neither evaluation words nor literal values make a new
        // one. Forgetting it lets the next statement begin with a miss.
        EXPECT_EQ(entries(), 1u) << s.name;
        forget_kept_queries(process_.get());
    }
    EXPECT_GT(with_literals, 0u);
}

TEST_F(KeptQueriesTest, a_changed_byte_the_check_reads_is_checked_anew) {
    for (BuiltStatement& s : flattened_statements()) {
        const std::vector<uint8_t> sent = received(s);
        if (!is_select(sent)) continue;
        const std::vector<LiteralPlace> literals = literal_values(sent);
        const uint32_t base = load_le32(sent.data() + sh::kRecordedAddress);
        struct Change {
            const char* what;
            std::function<void(std::vector<uint8_t>&)> change;
            bool refused;
        };
        std::vector<Change> changes = {
            {"query outside the image", [&](auto& i) { store_le32(i.data() + sb::kSelectQuery, base + 0x7FFF0); }, true},
            {"another recorded address", [&](auto& i) { store_le32(i.data() + sh::kRecordedAddress, base + 8); }, true},
        };
        if (!literals.empty()) {
            // The reported offset is that of the value inside the literal's node; going back by
            // the value's field offset gives the node's start, and adding the NULL field's offset
            // gives the flag.
            const size_t null_flag = literals[0].image_offset - tw::kLiteralValue + tw::kLiteralNull;
            // Captures by copy because null_flag ends with this block, while the lambda is called
            // later. The two changes above may refer to base, which lives for the whole iteration.
            changes.push_back({"a literal's NULL flag", [=](auto& i) { i[null_flag] ^= 1; }, false});
        }
        ASSERT_EQ(request(sent).code, 0) << s.name;
        for (const auto& c : changes) {
            std::vector<uint8_t> image = sent;
            c.change(image);
            const Fresh expected = fresh(image);
            // Checks the table itself first: a fresh check must refuse or accept the changed image
            // as stated. A changed NULL flag is accepted, yet must still miss below.
            ASSERT_EQ(expected.code != 0, c.refused) << s.name << " " << c.what;
            const uint64_t before = hits();
            expect_same(request(image), expected, s.name + " " + c.what);
            EXPECT_EQ(hits(), before) << s.name << " " << c.what;
        }
        // The first image is still served as it was.
        const uint64_t before = hits();
        expect_same(request(sent), fresh(sent), s.name + " after the changes");
        EXPECT_EQ(hits() - before, 1u) << s.name;
        forget_kept_queries(process_.get());
    }
}

TEST_F(KeptQueriesTest, a_moved_dictionary_drops_every_entry) {
    std::vector<std::vector<uint8_t>> images;
    for (BuiltStatement& s : flattened_statements()) {
        std::vector<uint8_t> image = received(s);
        if (is_select(image) && images.size() < 3) images.push_back(std::move(image));
    }
    ASSERT_EQ(images.size(), 3u);
    // A pair seen for the first time gives no hits and its repetition gives three. Going from (2,
    // 1) to (2, 7) moves the version alone, and from (2, 7) to (3, 7) the stamp alone, so either
    // is enough to drop the entries.
    const struct {
        uint64_t stamp;
        uint32_t version;
        uint64_t hits;  // of the three images
    } states[] = {{1, 1, 0}, {1, 1, 3}, {2, 1, 0}, {2, 1, 3}, {2, 7, 0}, {3, 7, 0}, {3, 7, 3}};
    for (const auto& state : states) {
        g_stamp = state.stamp;
        g_version = state.version;
        const uint64_t before = hits();
        for (const std::vector<uint8_t>& image : images) expect_same(request(image), fresh(image), "a state");
        EXPECT_EQ(hits() - before, state.hits) << state.stamp << " " << state.version;
        // Three also after a move: the old entries were replaced, since keeping them beside the
        // new ones would give six.
        EXPECT_EQ(entries(), 3u);
    }
}

// The stand-in pass changes a header flag the tree's bytes carry.
void stand_in_pass(QueryHeader* q) {
    // A toggle rather than a set, so a pass run twice over one tree would cancel itself and show
    // up in the comparison.
    q->select_flags ^= 0x4000;
}

// A fresh build of the image with the stand-in pass run over it.
std::vector<uint8_t> fresh_projected(std::vector<uint8_t> image) {
    EXPECT_EQ(unload_statement(image.data(), image.size()), 0);
    QueryHeader* q = nullptr;
    size_t position = sb::kSelectSize;
    const TreeImage t{image.data(), image.size(), load_le32(image.data() + sh::kRecordedAddress)};
    EXPECT_EQ(decode_query_tree(t, load_le32(image.data() + sb::kSelectQuery), &position, &q), 0);
    stand_in_pass(q);
    std::vector<uint8_t> tree = tree_bytes(q);
    release_query_tree(q);
    return tree;
}

TEST_F(KeptQueriesTest, the_projection_is_served_with_new_values_unless_a_boolean_or_definitions_forbid) {
    const struct {
        const char* name;
        ExpressionNode* (*condition)();
        bool projectable;
    } statements[] = {
        {"integer lookup", [] { return eq(col(0, 1), lit(5)); }, true},
        {"text lookup", [] { return eq(col(0, 2, char_type(4)), text("abcd", char_type(4))); }, true},
        {"boolean literal", [] { return and_(eq(col(0, 1), lit(5)), lit(1, kBooleanType)); }, false},
    };
    for (const auto& st : statements) {
        BuiltStatement s;
        s.record = statement_record(sb::kSelect, sb::kSelectSize);
        s.query = query(restrict_(base(0), st.condition()));
        const std::vector<uint8_t> sent = received(s);
        const std::vector<LiteralPlace> literals = literal_values(sent);
        ASSERT_FALSE(literals.empty()) << st.name;
        std::vector<uint8_t> other = sent;
        // Changes the first byte by 0x21, the next by 0x22 and so on: an integer 5 becomes 24 22
        // 23 24, and the ASCII text "abcd" becomes "@@@@".
        for (const LiteralPlace& l : literals)
            for (uint32_t i = 0; i < l.length; ++i) other[l.image_offset + i] ^= static_cast<uint8_t>(0x21 + i);
        // If both values gave the same tree, a result served with stale values would pass
        // unnoticed.
        ASSERT_NE(fresh_projected(other), fresh_projected(sent)) << st.name;
        // After definitions change, two runs follow: the first must run the pass again, and only
        // the second may be served. So a result whose definitions moved between arrival and pass
        // is not used later either. The boolean statement is never served in any round.
        const struct {
            const char* what;
            const std::vector<uint8_t>* image;
            bool defined_after_arrival;  // before the build
            bool defined_after_build;    // before the pass
            size_t gap;                  // more bytes before the table set
            bool served;
        } rounds[] = {
            {"first", &sent, false, false, 0, false},
            {"other values", &other, false, false, 0, st.projectable},
            {"first values", &sent, false, false, 0, st.projectable},
            {"another table set's place", &other, false, false, 8, false},
            {"definitions after the build", &other, false, true, 0, false},
            {"after them", &sent, false, false, 0, false},
            {"served again", &other, false, false, 0, st.projectable},
            {"definitions after the arrival", &other, true, false, 0, false},
            {"after those", &sent, false, false, 0, false},
            {"and again", &other, false, false, 0, st.projectable},
        };
        for (const auto& r : rounds) {
            const std::string what = std::string(st.name) + ", " + r.what;
            const uint64_t before = projected_hits();
            // Moves the stamp between arrival and build; the tree must still equal a fresh one,
            // and only the projection is affected.
            const Fresh got = request(*r.image, [&] { g_stamp += r.defined_after_arrival ? 1 : 0; });
            ASSERT_EQ(got.code, 0) << what;
            EXPECT_EQ(got.tree, fresh(*r.image).tree) << what << ": the tree before the pass";
            // Here the tree is already built, so the change can be noticed only when the
            // projection is asked for or kept.
            g_stamp += r.defined_after_build ? 1 : 0;
            const Projected p = project(stand_in_pass, r.gap);
            EXPECT_EQ(p.served, r.served) << what;
            EXPECT_EQ(p.tree, fresh_projected(*r.image)) << what << ": the tree after the pass";
            EXPECT_EQ(p.columns, kPassColumns) << what;
            EXPECT_EQ(p.read, kPassRead) << what;
            EXPECT_EQ(projected_hits() - before, r.served ? 1u : 0u) << what;
        }
        // Refused projections and moved definitions still leave a single entry for the statement.
        EXPECT_EQ(entries(), 1u) << st.name;
        forget_kept_queries(process_.get());
    }
}

TEST_F(KeptQueriesTest, other_statements_are_never_kept) {
    size_t others = 0;
    for (BuiltStatement& s : flattened_statements()) {
        const std::vector<uint8_t> sent = received(s);
        if (is_select(sent)) continue;
        ++others;
        // The second round is the one that would hit if the first had kept anything. There is no
        // tree to compare, as request() and fresh() build one only for a SELECT.
        for (int round = 0; round < 2; ++round) {
            const Fresh got = request(sent);
            const Fresh expected = fresh(sent);
            EXPECT_EQ(got.code, expected.code) << s.name;
            EXPECT_EQ(got.image, expected.image) << s.name;
        }
    }
    EXPECT_GT(others, 5u);
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(hits(), 0u);
}

TEST_F(KeptQueriesTest, many_images_stay_within_the_bound_until_the_end) {
    std::vector<uint8_t> sent;
    std::vector<LiteralPlace> literals;
    for (BuiltStatement& s : flattened_statements()) {
        std::vector<uint8_t> image = received(s);
        // Stops at the first SELECT that has a literal; one without leaves the list empty, so the
        // search goes on.
        if (!is_select(image) || !literals.empty()) continue;
        literals = literal_values(image);
        sent = std::move(image);
    }
    ASSERT_FALSE(literals.empty());
    const size_t null_flag = literals[0].image_offset - tw::kLiteralValue + tw::kLiteralNull;
    size_t most = 0;
    size_t most_bytes = 0;
    // 20 images in turn over 8 places: each is pushed out before it comes back.
    for (uint32_t n = 0; n < 100; ++n) {
        std::vector<uint8_t> image = sent;
        // The check reads this flag, so each of the 20 values makes an image of its own instead of
        // hitting another's entry. Values above 1 need not be accepted: the comparison with
        // fresh() covers either outcome.
        image[null_flag] = static_cast<uint8_t>(n % 20);
        expect_same(request(image), fresh(image), "image " + std::to_string(n % 20));
        most = std::max(most, entries());
        most_bytes = std::max(most_bytes, kept_query_figures(process_.get()).bytes);
    }
    // Equality shows both that the places fill up and that they are not exceeded. The byte limit
    // below allows each entry two image lengths and 4096 bytes more.
    EXPECT_EQ(most, kKeptQueryCount);
    EXPECT_LE(most_bytes, kKeptQueryCount * (2 * sent.size() + 4096));
    // Image 0 comes back at request 20, after 19 others, so with entries pushed out in turn none
    // of the 100 requests can hit.
    EXPECT_EQ(hits(), 0u);
    forget_kept_queries(process_.get());
    // Forgetting also gives up the holder itself, and the figures can still be asked for
    // afterwards, giving zero entries.
    EXPECT_EQ(process_->kept_queries, nullptr);
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace qx::test
