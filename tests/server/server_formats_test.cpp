// The data server's formats: loaded from items 380 to 389 at open, changed by the
// SERVER SET setters, shared with cc and freed once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/memory/server_memory.h"
#include "isam/blobs/blob_store.h"
#include "server/core/server_formats.h"
#include "server/core/service_pass.h"
#include "tests/server/data_server_fixture.h"

namespace qx::test {
namespace {

// Gives a reference to the server's live conversion settings, so every reader below sees the state
// at the moment it is called: after an open, a setter or a failed load.
const ConversionControl& formats() {
    return server_global.conversion;
}
// A null picture becomes "none", since building a std::string from a null pointer is undefined.
std::string text_or_none(const char* text) {
    return text != nullptr ? text : "none";
}
// First and twelfth name joined, so one short text shows that both ends of the list were filled:
// "Jan+Feb+...+Dec" reads back as "Jan/Dec". A null first name counts as the whole list being
// unset.
std::string months() {
    return formats().month_names[0] == nullptr
               ? "none"
               : std::string(formats().month_names[0]) + "/" + formats().month_names[11];
}
std::string days() {
    return formats().day_names[0] == nullptr
               ? "none"
               : std::string(formats().day_names[0]) + "/" + formats().day_names[6];
}
std::string ampm() {
    return formats().am_designator == nullptr
               ? "none"
               : std::string(formats().am_designator) + "/" + formats().pm_designator;
}
std::string date_picture() {
    return text_or_none(formats().date_picture);
}
std::string time_picture() {
    return text_or_none(formats().time_picture);
}
std::string datetime_picture() {
    return text_or_none(formats().datetime_picture);
}
// A separator of 0 means no grouping and is shown as '_': "9999.9" reads back as "_.", while the
// default with a comma reads back as ",.".
std::string decimal() {
    const NumberFormat& f = formats().decimal_format;
    return std::string(1, f.separator != 0 ? f.separator : '_') + f.point;
}
std::string currency() {
    return formats().currency;
}
// Reports just whether a character set is loaded, because the row compares texts and the object
// has none to show.
std::string charset() {
    return formats().charset != nullptr ? "set" : "none";
}
std::string collation() {
    return formats().collation != nullptr ? "set" : "none";
}

// One format item with a text it takes and, where there is one, a text it refuses. The same row
// drives loading at open and the setter, so both paths must end in the same visible format.
struct FormatRow {
    TextItem item;
    const char* good;
    const char* good_seen;
    const char* bad;  // null: the setter takes every text
    // What is seen after the refusal: the default format, or "none" for the character set and the
    // collation, which stay unset.
    const char* bad_seen;
    std::string (*seen)();
    ResultCode (*setter)(const char* text, uint32_t length);
    const char* empty_seen;  // null: an empty text is refused
};

// The refused texts break the form of their item: two month names instead of twelve, one day name
// instead of seven, "AMPM" without its plus sign, a money format whose quote is not closed.
const FormatRow kRows[] = {
    {kItemServerDateFormat, "DD.MM.YYYY", "DD.MM.YYYY", nullptr, nullptr, date_picture,
     set_date_format, nullptr},
    {kItemServerMonthNames, "Jan+Feb+Mar+Apr+May+Jun+Jul+Aug+Sep+Oct+Nov+Dec", "Jan/Dec",
     "Jan+Feb", "January/December", months, set_month_format, nullptr},
    {kItemServerDayNames, "Mo+Tu+We+Th+Fr+Sa+Su", "Mo/Su", "Mo", "Monday/Sunday", days,
     set_day_format, nullptr},
    {kItemServerTimeFormat, "hh.mm", "hh.mm", nullptr, nullptr, time_picture, set_time_format,
     nullptr},
    {kItemServerAmPm, "vm+nm", "vm/nm", "AMPM", "AM/PM", ampm, set_ampm_format, nullptr},
    {kItemServerTimestampFormat, "YYYY-MM-DD hh:mm", "YYYY-MM-DD hh:mm", nullptr, nullptr,
     datetime_picture, set_ts_format, ""},
    {kItemServerDecimalFormat, "9999.9", "_.", "9,99.9", ",.", decimal, set_decimal_format,
     nullptr},
    {kItemServerMoneyFormat, "' DM '9,999.9", " DM ", "'$9,999.9", "$ ", currency,
     set_money_format, nullptr},
    {kItemServerCharset, "<< System Charset >>", "set", "nosuchset", "none", charset, set_system_char_seq,
     "none"},
    {kItemServerUnicodeMap,
     "unidata=UnicodeData.txt;basekeys=basekeys.txt;compositekeys=compkeys.txt;"
     "compositionexclusions=CompositionExclusions.txt;language=LATIN",
     "set", "unidata=nosuch.txt", "none", collation, set_system_unicode_seq, nullptr},
};

class ServerFormats : public DataServerTest {
  protected:
    // The base SetUp comes first because the paths are built from its installation. The directory
    // must exist before the link to the Unicode data can be placed in it.
    void SetUp() override {
        DataServerTest::SetUp();
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        // The collation is loaded only where a row asks for it.
        put(kItemServerUnicodeMap, kNoCollation);
    }
    static constexpr const char* kNoCollation = "unidata=nosuch.txt";
};

// A refused text does not make the open fail; it shows only in the format that results. The
// formats are read while the server is open, and it is closed before the next item is stored,
// since the items are loaded at open.
TEST_F(ServerFormats, AGoodTextIsKeptARefusedOneGivesTheDefaultOrStaysUnset) {
    for (const FormatRow& row : kRows) {
        put(row.item, row.good);
        ASSERT_EQ(open(), 0) << row.item.id;
        EXPECT_EQ(row.seen(), row.good_seen) << row.item.id;
        Close_Server();
        // Such a row leaves its good text stored, which does not disturb the later rows because
        // they look at other formats.
        if (row.bad == nullptr) continue;
        put(row.item, row.bad);
        ASSERT_EQ(open(), 0) << row.item.id;
        EXPECT_EQ(row.seen(), row.bad_seen) << row.item.id;
        Close_Server();
        // The collation item goes back to the text stored by SetUp instead of being removed, so a
        // further open would still load no collation.
        if (row.item.id == kItemServerUnicodeMap.id) {
            put(row.item, kNoCollation);
        } else {
            remove(row.item.id);
        }
    }
}

// The flag is 1 while the test has stored nothing for the item and 0 once 0 is stored. The server
// is closed and opened again in between because the value is picked up at open.
TEST_F(ServerFormats, TheFirstFlagComesFromItem178) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(formats().general_flag, 1);
    Close_Server();
    put(kItemNumberJustification, 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(formats().general_flag, 0);
    EXPECT_EQ(formats().year_base, 1900) << "the other fields have their defaults";
    EXPECT_EQ(formats().blob_reader, get_ds_blob_data);
}

// The server stays open for all rows, so a new format has to take effect through the setter alone,
// without another open.
TEST_F(ServerFormats, TheSettersWriteTheirItemAndLoadTheNewFormat) {
    ASSERT_EQ(open(), 0);
    for (const FormatRow& row : kRows) {
        const auto length = static_cast<uint32_t>(std::strlen(row.good));
        EXPECT_EQ(row.setter(row.good, length), kOk) << row.item.id;
        EXPECT_EQ(text(row.item), row.good) << row.item.id;
        EXPECT_EQ(row.seen(), row.good_seen) << row.item.id;
        // An empty text is either refused, leaving the item as the good text wrote it, or accepted
        // as clearing the format: the timestamp picture becomes "" and the character set "none".
        if (row.empty_seen == nullptr) {
            EXPECT_EQ(row.setter("", 0), kBadParameterValue) << row.item.id;
            EXPECT_EQ(text(row.item), row.good) << "nothing written for " << row.item.id;
        } else {
            EXPECT_EQ(row.setter("", 0), kOk) << row.item.id;
            EXPECT_EQ(row.seen(), row.empty_seen) << row.item.id;
        }
        // Unlike an empty text, a malformed one is still written and reported as kOk; only the
        // loaded format falls back. After "Jan+Feb" the item holds "Jan+Feb" while the names in
        // use are January to December.
        if (row.bad != nullptr) {
            EXPECT_EQ(row.setter(row.bad, static_cast<uint32_t>(std::strlen(row.bad))), kOk);
            EXPECT_EQ(text(row.item), row.bad) << row.item.id;
            EXPECT_EQ(row.seen(), row.bad_seen) << row.item.id;
        }
    }
}

TEST_F(ServerFormats, RunningOutOfServerMemoryWhileLoadingFreesEveryFormat) {
    CountingHeap heap;
    heap.refuse_from(64 << 10);  // the heap cannot grow
    // Just 512 bytes beyond what the memory manager asks for its own start, too little for all the
    // formats, so the load has to give up and undo what it did.
    const int64_t size = static_cast<int64_t>(sql_init_size()) + 512;
    block_ = system_malloc(static_cast<size_t>(size));
    ASSERT_EQ(ServerMemInit(size, block_), kOk);
    // Taken after the initialisation, so the manager's own use is part of the baseline and any
    // difference later is a format copy left behind.
    const int64_t empty = sql_size_map.bytes_in_use;
    EXPECT_EQ(init_formats(), kOutOfMemory);
    EXPECT_EQ(sql_size_map.bytes_in_use, empty) << "every format copy is freed";
    // The pointers must be cleared as well as the memory freed, or a later reader would follow
    // them into freed blocks.
    EXPECT_EQ(formats().month_names[0], nullptr);
    EXPECT_EQ(formats().date_picture, nullptr);
    // The same shortage through the full open: the error comes back wrapped by make_result, where
    // init_formats gives the bare code.
    EXPECT_EQ(Open_Server(size, block_), make_result(kOutOfMemory));
    ServerMemDeInit();
}

// cc shares the server's texts: a format set in cc between passes is replaced at the
// next pass, a SERVER SET moves cc on to the new text, and closing leaves cc nothing
// freed to read.
TEST_F(ServerFormats, CcSharesTheServersFormatsWithoutReadingAFreedText) {
    ASSERT_EQ(open(), 0);
    Service_Server(nullptr);
    // Compares addresses, not characters: after a pass cc points at the server's own text.
    EXPECT_EQ(cc.date_picture, formats().date_picture);
    char* own = static_cast<char*>(sql_malloc(16));
    std::strcpy(own, "YYYY");
    ASSERT_EQ(date_set_format(&cc, 4, own), 1);
    // This pass puts the server's picture back into cc, and it has to run before own is freed
    // below.
    Service_Server(nullptr);
    EXPECT_STREQ(cc.date_picture, "MM/DD/YYYY");
    sql_free(own);

    ASSERT_EQ(set_date_format("DD/MM", 5), kOk);
    // No pass runs between the setter and this check, so the setter itself must have moved cc to
    // the new text.
    EXPECT_STREQ(cc.date_picture, "DD/MM");
    ASSERT_EQ(set_month_format("Jan", 3), kOk);  // refused: the default comes back
    EXPECT_STREQ(cc.month_names[0], "January");
    Close_Server();
    EXPECT_EQ(cc.date_picture, nullptr);
    EXPECT_EQ(cc.month_names[0], nullptr);
    EXPECT_EQ(cc.collation, nullptr);
}

}  // namespace
}  // namespace qx::test
