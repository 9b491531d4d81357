// Checks of the texts the mail clients put into command and header lines.
#pragma once

#include <cstring>

namespace qx::syslib {

// True when the text holds no CR or LF (a NUL ends a C text, so none is inside it).
inline bool mail_field_clean(const char* text) {
    return std::strpbrk(text, "\r\n") == nullptr;
}

}  // namespace qx::syslib
