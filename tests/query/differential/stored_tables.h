// ISAM tables for the differential tests: the transaction system of the storage tests
// (a temporary installation, the log, the lock manager, the ISAM layer) started and
// stopped by hand, tables created and loaded with IsNew in one committed transaction,
// plain or compressed, and a transaction open for reading them. Kept apart from the
// query fixtures, whose helpers share names with the storage ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isam/table/isam_table.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {

class StoredTables {
  public:
    StoredTables();
    ~StoredTables();
    void start();
    void stop();
    // A table of rows of `row_length` bytes holding these rows; null with a failure
    // reported.
    IsamTable* load(const std::string& name, uint16_t row_length, const std::vector<std::vector<uint8_t>>& rows,
                    bool compressed);
    // The transaction the reads run in.
    TransactionHandle transaction() const;

  private:
    struct Fixture;
    std::unique_ptr<Fixture> fixture_;
};

}  // namespace qx::test
