// Lookups of published services: one service slot per poll.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/process/ticks_and_wait.h"
#include "common/text/case_compare.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "comms/brands/brand_table.h"
#include "comms/gen/ipc_channels.h"
#include "comms/protocol/protocol_names.h"
#include "comms/services/services.h"

namespace qx::gen {

namespace {

// An empty filter passes everything; others compare without regard to case.
bool passes(const char* filter, const char* text) {
    return filter[0] == '\0' || strcicmp(filter, text) == 0;
}

// Copies a filter; one too long for its field matches nothing rather than being cut.
bool set_filter(char* field, size_t size, const char* text) {
    if (std::strlen(text) >= size) {
        field[0] = '\0';
        return false;
    }
    max_strcpy(static_cast<int64_t>(size), field, text);
    return true;
}

}  // namespace

void kill_lookup() {
    LookupRecord& lookup = gen_process.lookup;
    if (lookup.next_slot == 0) return;
    LookupReport report = lookup.report;
    CallerValue user = lookup.user;
    lookup = LookupRecord{};
    if (report != nullptr) report(user, nullptr, nullptr, nullptr);
}

void next_lookup() {
    LookupRecord& lookup = gen_process.lookup;
    if (lookup.next_slot == 0) return;
    if (lookup.duration != 0 && get_ticks() - lookup.start > lookup.duration) {
        kill_lookup();
        return;
    }
    if (!init_environment(0)) {
        kill_lookup();
        return;
    }
    ServiceName name = {};
    ServiceName brand = {};
    const int32_t slot = lookup.next_slot;
    if (enum_service(0, slot, &name, &brand, lookup.index) == 0) {
        de_init_environment();
        kill_lookup();
        return;
    }
    ++lookup.next_slot;
    if (name[0] != '\0' && !lookup.unmatchable && passes(lookup.name, name) &&
        passes(lookup.brand, brand) && lookup.report != nullptr) {
        const BrandRow* row = find_publish_brand(brand);
        char shown[sizeof brand];
        max_strcpy(sizeof shown, shown, brand);
        if (row != nullptr) {
            char form[kPublishedBrandSize];
            brand_publish_name(form, sizeof form, row->short_name);
            // A known brand in its published form is reported by its short name.
            if (std::strcmp(form, brand) == 0) max_strcpy(sizeof shown, shown, row->short_name);
        }
        LookupReport report = lookup.report;
        report(lookup.user, name, shown, nullptr);
    }
    de_init_environment();
}

}  // namespace qx::gen

namespace qx {

using namespace gen;

int32_t GEN_Lookup(int32_t index, CallerValue user, const char* name, const char* brand,
                   const char* options, int32_t duration, LookupReport report) {
    kill_lookup();
    // Nobody would hear a lookup without a report: the call only ends the running one
    // (the generic layer cancels that way).
    if (report == nullptr) return 0;
    LookupRecord& lookup = gen_process.lookup;
    lookup = LookupRecord{};
    lookup.next_slot = 1;
    lookup.index = static_cast<uint8_t>(index);
    bool fits = set_filter(lookup.name, sizeof lookup.name, name != nullptr ? name : "");
    char published[kPublishedBrandSize + kBrandMax] = {};
    if (brand != nullptr && brand[0] != '\0') {
        brand_publish_name(published, sizeof published, brand);
    } else if (options != nullptr) {
        char option_brand[kBrandMax + 1] = {};
        if (parse_conn_str(options, 'b', 0, sizeof option_brand, option_brand) != 0) {
            max_strcpy(sizeof published, published, option_brand);
        }
    }
    fits = set_filter(lookup.brand, sizeof lookup.brand, published) && fits;
    lookup.unmatchable = fits ? 0 : 1;
    lookup.start = get_ticks();
    // Hundredths of a second.
    lookup.duration = duration > 0 ? static_cast<uint32_t>(std::min<int64_t>(
                                         int64_t{duration} * 10, UINT32_MAX))
                                   : 0;
    lookup.user = user;
    lookup.report = report;
    return 0;
}

}  // namespace qx
