#include "common/text/message_catalogue.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/text/strings.h"

namespace qx {

namespace {

struct CatalogueEntry {
    int32_t code;
    const char* text;  // null: the text depends on the program kind
};

constexpr CatalogueEntry kCatalogue[] = {
#define QX_MESSAGE(code, name, text) {code, text},
#define QX_APP_MESSAGE(code, name, text1, text2, text3, other) {code, nullptr},
#include "common/text/message_catalogue.def"
};

// The texts of the one entry that depends on the program kind: kinds 1 and 5, kind 2,
// kind 3, any other.
constexpr const char* kProgramKindTexts[] = {
#define QX_MESSAGE(code, name, text)
#define QX_APP_MESSAGE(code, name, text1, text2, text3, other) text1, text2, text3, other
#include "common/text/message_catalogue.def"
};

static_assert(std::size(kProgramKindTexts) == 4);

// The lookup is a binary search over the codes.
constexpr bool codes_ascend() {
    for (size_t i = 1; i < std::size(kCatalogue); ++i) {
        if (kCatalogue[i - 1].code >= kCatalogue[i].code) return false;
    }
    return true;
}
static_assert(codes_ascend(), "catalogue codes must be unique and in ascending order");

const char* program_kind_text() {
    switch (sql_what_am_i) {
        case 1:
        case 5:
            return kProgramKindTexts[0];
        case 2:
            return kProgramKindTexts[1];
        case 3:
            return kProgramKindTexts[2];
        default:
            return kProgramKindTexts[3];
    }
}

// Texts of the file API's own error numbers, which the host would read differently
// (29 is "Illegal seek" to the host but "end of file" to the file API).
struct FallbackText {
    int error_number;
    const char* text;
};
constexpr FallbackText kFileApiTexts[] = {
    {kFileNotFound, "File does not exist"},
    {kFileExists, "File already exists"},
    {kFileTooManyOpen, "Too many files open"},
    {kFileNoSpace, "Disk full error"},
    {kFileEndOfFile, "End of file"},
    {kFileReadOnly, "Write permission denied, or volume is read-only"},
};

// The word write_environment_strings clears.
int environment_strings_result = 0;

}  // namespace

const char* get_quarlinde_message(int32_t code) {
    const auto* end = std::end(kCatalogue);
    const auto* it = std::lower_bound(
        std::begin(kCatalogue), end, code,
        [](const CatalogueEntry& entry, int32_t wanted) { return entry.code < wanted; });
    if (it == end || it->code != code) return nullptr;
    return it->text != nullptr ? it->text : program_kind_text();
}

const char* find_system_message(int error_number) {
    for (const FallbackText& f : kFileApiTexts) {
        if (f.error_number == error_number) return f.text;
    }
    // The English description, null for a number the host does not know; unlike
    // strerror it is thread-safe and independent of the locale.
    return strerrordesc_np(error_number);
}

const char* get_system_message(int32_t code) {
    const char* text = find_system_message(code);
    if (text == nullptr && code != INT32_MIN) text = find_system_message(-code);
    return text;
}

const char* get_error_message(int32_t code) {
    const char* text = get_quarlinde_message(code);
    return text != nullptr ? text : get_system_message(code);
}

int get_system_error(int32_t code, char* buffer, int32_t size) {
    const char* text = get_system_message(static_cast<ResultCode>(code));
    if (text == nullptr) return 0;
    max_strcpy(static_cast<uint16_t>(size), buffer, text);
    return 1;
}

const char* error_text_or_default(int32_t code) {
    const char* text = get_error_message(code);
    return text != nullptr ? text : kNoErrorText;
}

int write_environment_strings() {
    environment_strings_result = 0;
    return 0;
}

}  // namespace qx
