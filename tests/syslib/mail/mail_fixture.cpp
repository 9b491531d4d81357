/*
 * Completions from both mail clients go into one list, and the wait loops call a client's service
 * function again and again until the list holds the wanted id. The callback and the loops share
 * that list, so a test that waits twice on one id has to clear it in between. Each test starts and
 * ends with an empty list and logs at trace level to its own file.
 */
#include "tests/syslib/mail/mail_fixture.h"

#include <chrono>
#include <thread>

#include "common/log/protocol_log.h"
#include "syslib/mail/get_mail.h"
#include "syslib/mail/send_mail.h"

namespace qx::syslib::test {

std::vector<MailDone>& mail_completions() {
    static std::vector<MailDone> calls;
    return calls;
}

void record_mail_completion(uint32_t id, int32_t status) {
    mail_completions().push_back({id, status});
}

namespace {

template <typename Service>
int32_t serve_until_done(uint32_t id, Service service) {
    // By the clock, not by calls: on a loaded machine a large transfer takes many more.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        service();
        // The first match wins, so an older completion with the same id would be returned at once.
        for (const MailDone& done : mail_completions()) {
            if (done.id == id) return done.status;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return 99999;
}

}  // namespace

int32_t serve_smtp_until_done(uint32_t id) {
    return serve_until_done(id, service_send_mail);
}

int32_t serve_pop_until_done(uint32_t id) {
    return serve_until_done(id, service_get_mail);
}

void MailTest::SetUp() {
    mail_completions().clear();
    ASSERT_EQ(reset_logging(install_.path("mail.log").c_str(), kLogTrace), 1);
}

void MailTest::TearDown() {
    set_logging_stat(nullptr, kLogError);
    mail_completions().clear();
}

std::string MailTest::log_text() const {
    return install_.read_file("mail.log");
}

}  // namespace qx::syslib::test
