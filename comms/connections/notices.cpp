/*
 * Keeps the latest notice for the user in one static buffer. show_error picks a fixed sentence by
 * result code and show_message composes one from a server text; both store it through set_notice,
 * which also logs it. A new notice replaces the one before. notice_text returns the buffer itself,
 * so text read through an earlier pointer changes with the next notice.
 */
#include "comms/connections/notices.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "comms/generic/gen_api.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/text/strings.h"

namespace qx {

namespace {

char notice[kNoticeSize];

// The identity shown in a message notice, at most 60 characters.
constexpr int32_t kIdentityMax = 60;

void set_notice(const char* text) {
    max_strcpy(sizeof notice, notice, text);
    LogFormat(kLogTrace, "%s\n", notice);
}

}  // namespace

int32_t show_error(int32_t, Result32 code) {
    switch (result_primary(code)) {
        case kConnectionLost:
            set_notice("The connection to the server has unexpectedly terminated.");
            return 1;
        case kServerShutDown:
            set_notice("The server has shut down.");
            return 1;
        case kConnectionTerminated:
            set_notice("The connection to the server has been terminated.");
            return 1;
        default:
            return 0;
    }
}

void show_message(int32_t index, const char* text) {
    const char* protocol = GenProtocol(index);
    if (protocol != nullptr && (std::strcmp(protocol, "mem") == 0 || std::strcmp(protocol, "adm") == 0)) {
        return;
    }
    char identity[kIdentityMax + 1] = {};
    // Without an identity the notice still appears, beginning with empty quotes.
    if (GenIdentify(index, identity, sizeof identity) != 0) identity[0] = '\0';
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) {
        stamp[0] = '\0';
    }
    size_t length = std::strlen(stamp);
    // asctime_r ends its text with a newline, which would otherwise stand before the closing
    // bracket.
    if (length > 0 && stamp[length - 1] == '\n') stamp[length - 1] = '\0';
    char composed[kNoticeSize];
    int written = std::snprintf(composed, sizeof composed, "\"%s\"\n\n%s [%s]", identity,
                                text != nullptr ? text : "", stamp);
    // A notice that does not fit is dropped whole and the previous one stays. With an empty
    // identity and a 24-character time, the frame takes 31 characters, leaving 224 for the text.
    if (written < 0 || static_cast<size_t>(written) >= sizeof composed) return;
    set_notice(composed);
}

const char* notice_text() {
    return notice;
}

void clear_notice() {
    notice[0] = '\0';
}

}  // namespace qx
