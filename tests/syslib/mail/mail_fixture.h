// What the mail client tests share: completions recorded by id, service loops with a
// limit, and a temporary installation whose protocol log the tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_install.h"

namespace qx::syslib::test {

struct MailDone {
    uint32_t id;
    int32_t status;
};
// Every completion of either client, in order.
std::vector<MailDone>& mail_completions();
void record_mail_completion(uint32_t id, int32_t status);

// Runs service_send_mail (or service_get_mail) until a completion came for the id,
// at most 120 s; the status, or 99999 when none came.
int32_t serve_smtp_until_done(uint32_t id);
int32_t serve_pop_until_done(uint32_t id);

class MailTest : public qx::test::TempInstallTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string log_text() const;
};

}  // namespace qx::syslib::test
