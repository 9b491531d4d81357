/*
 * Looks up a server in the connections control file and hands the options on its line to a
 * callback. A line is cut at its end, given to parse_string and read with next_string, first the
 * name and then the protocol; current_string yields what remains. The protocol argument works both
 * ways, as a filter when it holds a text and as the place for the protocol found. The first
 * suitable line ends the search, whatever the consumer answers.
 */
#include "comms/options/connect_def.h"

#include <cstring>

#include "common/files/work_files.h"
#include "common/settings/control_files.h"
#include "common/text/case_compare.h"
#include "common/text/object_names.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "comms/options/connection_options.h"

namespace qx {
namespace {

constexpr int kTokenSize = 42;

// A missing file is no failure: only a work file that cannot be made is.
void ignore_error(int32_t) {}
void ignore_item_error(int32_t, const char*) {}

// An empty token never matches, so a null name, compared as empty text, cannot match either.
bool names_server(const char* token, const char* name, const char* server_name) {
    return token[0] != '\0' && (strcicmp(token, name != nullptr ? name : "") == 0 ||
                                strcicmp(token, server_name != nullptr ? server_name : "") == 0);
}

}  // namespace

ConnectDefResult find_connect_def_line(const char* name, const char* server_name, char* protocol,
                                       size_t protocol_size, ConnectDefConsumer consume,
                                       void* context) {
    WorkFile* file = wio_new(ignore_error, ignore_item_error);
    if (file == nullptr) return ConnectDefResult::kNoMemory;
    ConnectDefResult result = ConnectDefResult::kNone;
    // Nonzero means the file is open; a file that does not open leaves the result at kNone.
    if (wio_open_file(kControlConnections, nullptr, nullptr, file, 1, 0) != 0) {
        while (char* line = wio_read_line(file)) {
            line[std::strcspn(line, "\r\n")] = '\0';
            parse_string(line);
            char token[kTokenSize];
            char line_protocol[kTokenSize];
            if (next_string(token, kTokenSize, false, false) == nullptr ||
                !names_server(token, name, server_name) ||
                next_string(line_protocol, kTokenSize, false, false) == nullptr) {
                continue;
            }
            char normalised[kTokenSize];
            match_protocol(line_protocol, normalised, sizeof normalised);
            // With "tcp" asked for, a line of the same server naming "ppc" is passed over and a
            // later "tcp" line is taken.
            if (protocol[0] != '\0' && objname_cmp(protocol, normalised) != 0) continue;
            max_strcpy(static_cast<int64_t>(protocol_size), protocol, normalised);
            result = consume(current_string(), context) ? ConnectDefResult::kFound
                                                        : ConnectDefResult::kNoMemory;
            break;
        }
        wio_close_file(file);
    }
    wio_delete(file);
    return result;
}

}  // namespace qx
