// The command line of qxds: "vbdhs:e:r:".
#pragma once

#include <cstdint>

#include "common/base/service_error.h"

namespace qx {

struct EntryOptions {
    bool background_option_on;  // "-b"
    bool unbackgrounded;        // "-d" (also "-h", "-v")
    int32_t I_am_an_engine;     // "-e n"
    int32_t manager_service_id; // "-s id"
    int optindex;
    const char* opt_arg;
};

extern EntryOptions entry_options;

inline constexpr const char* kOptionLetters = "vbdhs:e:r:";
inline constexpr const char* kUsageOptions = "[-b] [-v] [-r <runtime directory>] [-h]";
extern const char* const kOptionsHelp;

// Clears the options and the parser's state.
void reset_entry_options();
// The next option letter, or -1 at the end.
int get_service_opt(int argc, char** argv);
// 1 to go on, 0 to stop (error or information in the record).
int commandline(int argc, char** argv, ServiceError* error);

}  // namespace qx
