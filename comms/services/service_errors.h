// The ServiceError record (common/base/service_error.h): filling it and printing it
// to the protocol log.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/base/service_error.h"

namespace qx {

// Code and text (cut to 199 characters). Nothing for a null record.
void set_service_error(ServiceError* error, int16_t code, const char* text);
// Code kServiceFailureText with the text formatted from our own format.
void set_srp(ServiceError* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Code := the low half, secondary code := the high half of a 32-bit result.
void set_service_sql_result(ServiceError* error, Result32 result);
// Fills a fresh record like set_srp, gives it `code` and prints it at once.
void protocol_error_now(int16_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints the record to the protocol log (level 1):
//   kServiceInformationText: the text alone;
//   otherwise the time stamp, then " ERROR: " (code 0 or kServiceFailureText),
//   " ERROR %d (%d): " (with a secondary code) or " ERROR %d: ", then the text without
//   trailing tabs, line ends and blanks, "." unless it ends in one, "\n" (an empty text:
//   "Failed to start service.\n"); then for a catalogue code, and for a secondary code,
//   "%d = " its text ".\n". A name that is set and not empty goes to the console
//   after the report, with "\n".
void protocol_service_error(const ServiceError* error);

// Called last by every setter; nothing to do.
void service_error_set();

}  // namespace qx
