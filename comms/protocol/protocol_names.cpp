/*
 * Translates between protocol numbers and three sets of names, and works out the name and brand
 * under which a service is published. The lookups are linear searches of small constant tables,
 * one for names accepted as input, one for short names and one for display names. ParseServiceInfo
 * is separate from them: it takes each value from the option string first and falls back to its
 * arguments.
 */
#include "comms/protocol/protocol_names.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/text/case_compare.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "comms/brands/brand_table.h"
#include "comms/hooks/net_brand.h"

namespace qx {

namespace {

// One row of a name table. Several names may share a number in accepted_names, while the other two
// tables hold each number once.
struct NameNumber {
    const char* name;
    int32_t number;
};

// Names that protocol_number accepts without regard to case.
const NameNumber accepted_names[] = {
    {"mem", kProtocolMem},  {"internal", kProtocolMem}, {"adsp", kProtocolAdsp},
    {"adsptool", kProtocolAdsp}, {"tcp", kProtocolTcp}, {"tcpip", kProtocolTcp},
    {"mactcp", kProtocolTcp}, {"ppc", kProtocolPpc},     {"local", kProtocolPpc},
    {"ipc", kProtocolIpc},  {"ipx", kProtocolIpx},      {"dlp", kProtocolDlp},
    {"na", kProtocolNone},  {"adm", kProtocolAdm},
};

// Short names; 5 ("ipx") and 8 have none.
const NameNumber short_names[] = {
    {"mem", kProtocolMem}, {"adsp", kProtocolAdsp}, {"tcp", kProtocolTcp},
    {"ppc", kProtocolPpc}, {"ipc", kProtocolIpc},   {"dlp", kProtocolDlp},
    {"na", kProtocolNone}, {"adm", kProtocolAdm},
};

// Display names; "IPX" is shown but not read back.
const NameNumber display_names[] = {
    {"Internal/Runtime", kProtocolMem}, {"AppleTalk", kProtocolAdsp},
    {"TCP/IP", kProtocolTcp},           {"Program-Linking", kProtocolPpc},
    {"Shared Memory", kProtocolIpc},    {"IPX", kProtocolIpx},
    {"Dynamic Linking", kProtocolDlp},  {"n/a", kProtocolNone},
    {"Internal/Admin", kProtocolAdm},
};

}  // namespace

int32_t protocol_number(const char* name) {
    if (name == nullptr) return kProtocolUnknown;
    // These exact matches give the same numbers as the table below, which also takes them in other
    // letter cases, so "TCP" and "tcp" both become 2.
    if (std::strcmp(name, "adsp") == 0) return kProtocolAdsp;
    if (std::strcmp(name, "tcp") == 0) return kProtocolTcp;
    if (std::strcmp(name, "ppc") == 0) return kProtocolPpc;
    for (const NameNumber& entry : accepted_names) {
        if (strcicmp(entry.name, name) == 0) return entry.number;
    }
    return kProtocolUnknown;
}

char* protocol_string(char* buffer, size_t size, int32_t number) {
    const char* text = "unknown";
    // The loop runs to the end without a break; that is harmless because no number occurs twice.
    // Numbers 5 and 8 match nothing and keep the default text.
    for (const NameNumber& entry : short_names) {
        if (entry.number == number) text = entry.name;
    }
    return max_strcpy(static_cast<int64_t>(size), buffer, text);
}

char* protocol_to_name(char* buffer, size_t size, int32_t number) {
    // The default differs from protocol_string: a number without a display name gives an empty
    // text.
    const char* text = "";
    for (const NameNumber& entry : display_names) {
        if (entry.number == number) text = entry.name;
    }
    return max_strcpy(static_cast<int64_t>(size), buffer, text);
}

int32_t protocol_from_name(const char* display_name) {
    if (display_name == nullptr) return kProtocolUnknown;
    for (const NameNumber& entry : display_names) {
        // Skipping this row makes "IPX" come back as 8, although protocol_to_name writes it for 5.
        if (entry.number != kProtocolIpx && strcicmp(entry.name, display_name) == 0) {
            return entry.number;
        }
    }
    return kProtocolUnknown;
}

ResultCode ParseServiceInfo(const char* options, const char* server_name, const char* brand,
                            char* out_name, size_t name_size, char* out_published,
                            size_t published_size) {
    // Option buffers one larger than the longest accepted text and its NUL, so that
    // a text one character too long is seen as such.
    char name[kPublishedNameMax + 3];
    // A result of 0 means the option supplied no name, and the server_name argument becomes
    // mandatory.
    if (parse_conn_str(options, 'n', 0, sizeof name, name) == 0) {
        if (server_name == nullptr || server_name[0] == '\0') return kBadServerName;
        max_strcpy(sizeof name, name, server_name);
    }
    // Applies to both sources. The 43-byte buffer can hold more than 40 characters, so a text that
    // is too long is refused here and not silently cut to an acceptable length.
    if (std::strlen(name) > kPublishedNameMax) return kPublishedNameTooLong;

    char own[kBrandMax + 3];
    if (parse_conn_str(options, 'b', 0, sizeof own, own) == 0) {
        // An empty brand argument counts as not given, just like null, and the program's own brand
        // is used.
        const char* chosen = brand != nullptr && brand[0] != '\0' ? brand : net_my_brand();
        max_strcpy(sizeof own, own, chosen);
    }
    if (std::strlen(own) > kBrandMax) return kBadConnectionOptions;

    // Outputs are written only after both checks passed, so an error leaves them untouched. Either
    // may be null when the caller does not need it.
    if (out_name != nullptr) max_strcpy(static_cast<int64_t>(name_size), out_name, name);
    if (out_published != nullptr) brand_publish_name(out_published, published_size, own);
    return kOk;
}

}  // namespace qx
