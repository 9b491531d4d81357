// The data server's formats: loading them from their items, freeing them, and the
// setters of the SERVER SET statements.
#include "server/core/server_formats.h"

#include <cstring>

#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "isam/blobs/blob_store.h"
#include "server/core/server_global.h"
#include "values/unicode/collation_format.h"

namespace qx {
namespace {

// Ties one setting item to what is needed to load, replace and free its format. The setter and the
// release function must act on the same part of the record, since set_format calls release and
// then setter on it. accepts_empty matters to set_format only; loading does not look at it.
struct FormatRow {
    TextItem item;
    const char* default_text;
    int mode;
    FormatSetter setter;
    void (*release)(ConversionControl* record);
    bool accepts_empty;
};

// In loading order.
const FormatRow kFormats[] = {
    {kItemServerDateFormat, "MM/DD/YYYY", kFormatUseDefault, date_set_format, free_date_format,
     false},
    {kItemServerMonthNames,
     "January+February+March+April+May+June+July+August+September+October+November+December",
     kFormatUseDefault, date_set_month, free_date_month, false},
    {kItemServerDayNames, "Monday+Tuesday+Wednesday+Thursday+Friday+Saturday+Sunday",
     kFormatUseDefault, date_set_day, free_date_day, false},
    {kItemServerTimeFormat, "hh:mm:ss.hu", kFormatUseDefault, time_set_format, free_time_format,
     false},
    {kItemServerAmPm, "AM+PM", kFormatUseDefault, time_set_ampm, free_time_ampm, false},
    {kItemServerTimestampFormat, "MM/DD/YYYY hh:mm:ss.hu", kFormatUseDefault,
     datetime_set_format, free_datetime_format, true},
    {kItemServerDecimalFormat, "9,999.9", kFormatUseDefault, dec_set_format, free_dec_format,
     false},
    {kItemServerMoneyFormat, "$ 9,999.9", kFormatUseDefault, money_set_format, free_money_format,
     false},
    {kItemServerCharset, "<< System Charset >>", kFormatLeaveUnset, charset_set_format,
     free_cc_charset, true},
    {kItemServerUnicodeMap,
     "unidata=UnicodeData.txt;basekeys=basekeys.txt;compositekeys=compkeys.txt;"
     "compositionexclusions=CompositionExclusions.txt;language=LATIN",
     kFormatLeaveUnset, uni_sequence_set_format, free_cc_uni_sequence, false},
};

// Matches on the item's id; null means the item is not one of the server's formats. The pointer
// refers to the static table and stays valid.
const FormatRow* row_of(TextItem item) {
    for (const FormatRow& row : kFormats) {
        if (row.item.id == item.id) return &row;
    }
    return nullptr;
}

ConversionControl& server_formats() {
    return server_global.conversion;
}

// A server-heap copy of the first `length` bytes of the text, NUL-terminated.
char* heap_copy(const char* text, uint32_t length) {
    // The length is widened before 1 is added, so the sum cannot wrap in 32 bits where size_t is
    // wider.
    auto* copy = static_cast<char*>(sql_malloc(size_t{length} + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Caps a default text at kFormatTextMax, so that it fits the stack buffer in load_format with room
// for the NUL.
uint32_t bounded_length(const char* text) {
    return static_cast<uint32_t>(strnlen(text, kFormatTextMax));
}

// Offers a copy of the text, then (kFormatUseDefault) of the default. 0, or -10112
// with every format freed.
ResultCode offer(const char* text, uint32_t length, const char* default_text, int mode,
                 FormatSetter setter) {
    ConversionControl& formats = server_formats();
    char* copy = heap_copy(text, length);
    if (copy == nullptr) {
        exit_formats();
        return kOutOfMemory;
    }
    // A nonzero answer means the setter now owns the copy, so it must not be freed here. On 0 the
    // copy is still ours and is freed below.
    if (setter(&formats, length, copy) != 0) return kOk;
    sql_free(copy);
    // A refusal is not an error: in any mode but kFormatUseDefault the format is simply left
    // without this text and the caller gets kOk.
    if (mode != kFormatUseDefault) return kOk;
    const uint32_t fallback = bounded_length(default_text);
    copy = heap_copy(default_text, fallback);
    if (copy == nullptr) {
        exit_formats();
        return kOutOfMemory;
    }
    // A refused default is freed as well, and the result is still kOk.
    if (setter(&formats, fallback, copy) == 0) sql_free(copy);
    return kOk;
}

// cc holds a shallow copy of the server's formats: a slot of cc that still names a
// text the server replaced or freed takes the server's new slot.
void follow_in_cc(const ConversionControl& before) {
    // The old pointers are only compared, never followed, because their texts may already be
    // freed. A slot of cc that differs from the old one holds a text set by someone else and is
    // left alone.
    const ConversionControl& now = server_formats();
    // The first name stands for the whole set, so all month names move together with the longest
    // length that belongs to them.
    if (before.month_names[0] != nullptr && cc.month_names[0] == before.month_names[0]) {
        std::memcpy(cc.month_names, now.month_names, sizeof cc.month_names);
        cc.longest_month_name = now.longest_month_name;
    }
    if (before.day_names[0] != nullptr && cc.day_names[0] == before.day_names[0]) {
        std::memcpy(cc.day_names, now.day_names, sizeof cc.day_names);
        cc.longest_day_name = now.longest_day_name;
    }
    // The layout describes the picture it came with, so both are taken over together; the time and
    // timestamp formats below follow the same rule.
    if (before.date_picture != nullptr && cc.date_picture == before.date_picture) {
        cc.date_picture = now.date_picture;
        cc.date_layout = now.date_layout;
    }
    if (before.am_designator != nullptr && cc.am_designator == before.am_designator) {
        cc.am_designator = now.am_designator;
        cc.pm_designator = now.pm_designator;
        cc.longest_designator = now.longest_designator;
    }
    if (before.time_picture != nullptr && cc.time_picture == before.time_picture) {
        cc.time_picture = now.time_picture;
        cc.time_uses_ampm = now.time_uses_ampm;
        cc.time_layout = now.time_layout;
    }
    if (before.datetime_picture != nullptr && cc.datetime_picture == before.datetime_picture) {
        cc.datetime_picture = now.datetime_picture;
        cc.datetime_uses_ampm = now.datetime_uses_ampm;
        cc.datetime_layout = now.datetime_layout;
    }
    if (before.charset != nullptr && cc.charset == before.charset) cc.charset = now.charset;
    if (before.collation != nullptr && cc.collation == before.collation) {
        cc.collation = now.collation;
    }
}

// Replaces one format at run time. The checks and the item write come before the release, so a
// failure in any of them leaves the current format in use. After the release, only running out of
// memory gives an error.
ResultCode set_format(TextItem item, const char* text, uint32_t length) {
    const FormatRow* row = row_of(item);
    if (row == nullptr) return kBadParameterValue;
    if (text == nullptr) length = 0;
    // Longer texts are cut, not refused: of 300 bytes the first 250 are stored and offered.
    if (length > kFormatTextMax) length = kFormatTextMax;
    if (length == 0 && !row->accepts_empty) return kBadParameterValue;
    char stored[kFormatTextMax + 1];
    if (length > 0) std::memcpy(stored, text, length);
    stored[length] = '\0';
    length = static_cast<uint32_t>(std::strlen(stored));  // a NUL inside ends the text
    const Result32 written = put_setting_text(item, stored);
    if (written != 0) return result_primary(written);
    // The snapshot must be taken before the release, as it is the only record of which texts cc
    // may still share.
    const ConversionControl before = server_formats();
    row->release(&server_formats());
    const ResultCode code = offer(stored, length, row->default_text, row->mode, row->setter);
    // Runs even when offer failed. In that case exit_formats took its own snapshot after the
    // release above, so this older one is still needed for the format just replaced.
    follow_in_cc(before);
    return code;
}

}  // namespace

// Falls back to the default at two points: here when the item is missing, and in offer when the
// setter refuses the text. With a missing item and kFormatUseDefault, a refused default is
// therefore offered twice.
ResultCode load_format(TextItem item, const char* default_text, int mode, FormatSetter setter) {
    char text[kFormatTextMax + 1];
    if (!setting_text(item, text, sizeof text)) {
        std::memcpy(text, default_text, bounded_length(default_text));
        text[bounded_length(default_text)] = '\0';
    }
    return offer(text, static_cast<uint32_t>(std::strlen(text)), default_text, mode, setter);
}

ResultCode init_formats() {
    ConversionControl& formats = server_formats();
    // Overwrites the record without freeing anything, so texts from an earlier load must have been
    // released by exit_formats first.
    formats = ConversionControl{};
    set_conversion_control_dflts(&formats);
    for (const FormatRow& row : kFormats) {
        const ResultCode code = load_format(row.item, row.default_text, row.mode, row.setter);
        // No clean-up is needed here: offer has already freed every format before it reports the
        // failure.
        if (code != kOk) return code;
    }
    formats.general_flag = static_cast<uint8_t>(setting_value(kItemNumberJustification, 1));
    formats.blob_reader = get_ds_blob_data;
    return kOk;
}

void exit_formats() {
    // Taken before the releases, so that cc can afterwards be matched against the old pointers and
    // moved off the freed texts.
    const ConversionControl before = server_formats();
    for (const FormatRow& row : kFormats) row.release(&server_formats());
    follow_in_cc(before);
}

// This setter and the nine after it only bind an item to set_format. They share one signature so
// that the text table in parameter_setters.cpp can reach them, under ids 70 to 79.
ResultCode set_month_format(const char* text, uint32_t length) {
    return set_format(kItemServerMonthNames, text, length);
}
ResultCode set_day_format(const char* text, uint32_t length) {
    return set_format(kItemServerDayNames, text, length);
}
ResultCode set_date_format(const char* text, uint32_t length) {
    return set_format(kItemServerDateFormat, text, length);
}
ResultCode set_ampm_format(const char* text, uint32_t length) {
    return set_format(kItemServerAmPm, text, length);
}
ResultCode set_time_format(const char* text, uint32_t length) {
    return set_format(kItemServerTimeFormat, text, length);
}
ResultCode set_ts_format(const char* text, uint32_t length) {
    return set_format(kItemServerTimestampFormat, text, length);
}
ResultCode set_decimal_format(const char* text, uint32_t length) {
    return set_format(kItemServerDecimalFormat, text, length);
}
ResultCode set_money_format(const char* text, uint32_t length) {
    return set_format(kItemServerMoneyFormat, text, length);
}
ResultCode set_system_char_seq(const char* text, uint32_t length) {
    return set_format(kItemServerCharset, text, length);
}
ResultCode set_system_unicode_seq(const char* text, uint32_t length) {
    return set_format(kItemServerUnicodeMap, text, length);
}

}  // namespace qx
