/*
 * Wraps the storage tests' fixture in an object that can be driven without being a test: start()
 * sets it up, load() fills a table and commits, and stop() tears it down.
 */
#include "tests/query/differential/stored_tables.h"

#include "tests/isam/row_fixture.h"

namespace qx::test {

struct StoredTables::Fixture : RowTest {
    // googletest leaves TestBody pure virtual, so an empty one is needed to create the fixture
    // directly.
    void TestBody() override {}
    using RowTest::SetUp;
    using RowTest::TearDown;
    using RowTest::make_table;
    using RowTest::begin_current;
    using RowTest::commit_current;
};

StoredTables::StoredTables() : fixture_(std::make_unique<Fixture>()) {}
StoredTables::~StoredTables() = default;

void StoredTables::start() { fixture_->SetUp(); }
void StoredTables::stop() { fixture_->TearDown(); }

IsamTable* StoredTables::load(const std::string& name, uint16_t row_length,
                              const std::vector<std::vector<uint8_t>>& rows, bool compressed) {
    IsamTable* t = fixture_->make_table(name, row_length, {}, 0, compressed);
    if (t == nullptr) return nullptr;
    for (const std::vector<uint8_t>& r : rows)
        if (IsNew(t, r.data()) != 1) {
            ADD_FAILURE() << "IsNew into " << name << ": " << isam_error_state.iserr;
            return nullptr;
        }
    // The commit ends the loading transaction; the new one stays open for the reads, and
    // transaction() returns it.
    fixture_->commit_current();
    fixture_->begin_current();
    return t;
}

TransactionHandle StoredTables::transaction() const { return fake_process().transaction; }

}  // namespace qx::test
