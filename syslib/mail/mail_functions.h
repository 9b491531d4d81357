// The mail functions of DAL programs: $sendmail through the SMTP client and $pop3login
// through the POP3 client. Each holds the program until its dialogue ends, at most
// 30000 ticks; the server does nothing else meanwhile.
#pragma once

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// Ticks a mail function waits for its dialogue.
inline constexpr uint32_t kMailWaitTicks = 30000;

// $sendmail(from, to, subject, body, [content type]): one message to the server of
// item 240.
Literal* dal_mail(Literal* instance, LiteralListNode* arguments);
// $pop3login(user, password, [server]): logs in and out (the server: item 240 when
// absent). The password reaches no item, log line or error text.
Literal* dal_pop3_login(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib
