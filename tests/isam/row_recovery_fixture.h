// Row operations in a child process that is killed, and recovery in the parent: the
// ISAM layer on a recoverable installation (log buffer 0x40000), the fake current
// process, the table the test opens, and the note of the last commit the child saw
// durable ("answered.txt", replaced whole so that a kill never leaves half a note).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/isam/row_fixture.h"

namespace qx::test {

class RecoverableRowTest : public RecoverableTest {
  protected:
    RecoverableRowTest() { log_buffer_size_ = 0x40000; }
    void SetUp() override {
        RecoverableTest::SetUp();
        register_fake_process();
        install_isam();
    }
    void TearDown() override {
        if (table_ != nullptr) IsClose(table_);
        table_ = nullptr;
        if (fake_process().transaction != kNoTransaction) tm_rollback(fake_process().transaction);
        fake_process().transaction = kNoTransaction;
        uninstall_isam();
        unregister_fake_process();
        RecoverableTest::TearDown();
    }

    void answered(int n) {
        const std::string path = install_.path("answered.txt");
        {
            std::ofstream out(path + ".new", std::ios::trunc);
            out << n << std::endl;
        }
        std::rename((path + ".new").c_str(), path.c_str());
    }
    // The last commit noted, or -1 before the first note.
    int last_answered() {
        std::ifstream in(install_.path("answered.txt"));
        int n = -1;
        in >> n;
        return n;
    }

    IsamTable* table_ = nullptr;
};

}  // namespace qx::test
