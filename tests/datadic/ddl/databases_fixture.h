// The administrative operations on databases as the statements run them: the default
// future locations on the root device, as the first databases declare them, and the
// server transactions of the fake current process (begin_server_trans,
// end_server_trans: committed on success, rolled back otherwise).
#pragma once

#include <optional>

#include "tests/datadic/ddl/ddl_fixture.h"
#include "trans/files/location_manager.h"

namespace qx::test {

class DatabaseAdminTest : public DdlTest {
  protected:
    void SetUp() override {
        DdlTest::SetUp();
        if (HasFatalFailure()) return;
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(0, 0, kFutureStorage, type, 1, 0, kAllocAutomatic), 0);
        }
        ServerAdminServices admin{};
        admin.begin_server_trans = [](ServerProcess*) -> ResultCode {
            TransactionHandle t = kNoTransaction;
            const ResultCode code = tm_begin(&t, nullptr, -1, -1);
            if (code == 0) fake_process().transaction = t;
            return code;
        };
        admin.end_server_trans = [](ServerProcess*, ResultCode code) -> ResultCode {
            const TransactionHandle t = fake_process().transaction;
            fake_process().transaction = kNoTransaction;
            if (code != 0) {
                tm_rollback(t);
                return code;
            }
            return tm_commit(t);
        };
        admin_.emplace(admin);
    }
    void TearDown() override {
        admin_.reset();
        DdlTest::TearDown();
    }
    // The Master user "anna" ("Anna Berg", id 7) with the stored form of the password.
    void anna(const char* password = "secret") {
        log_in(dd::kLevelMasterUser, "anna", "Anna Berg", 7);
        std::memcpy(session_.bytes + session_block::kStoredPassword, stored_form(password, "anna").c_str(), 11);
    }

    std::optional<ScopedServerAdmin> admin_;
};

}  // namespace qx::test
