/*
 * Writes small AppleDouble side files byte by byte and checks what is read back from them. A test
 * builds the image with side_file, stores it in the .AppleDouble directory next to the named file
 * and calls stdfs_get_appledouble_prop. Word 0 of FileProperties carries the request bits in and
 * brings the answer bits back, while the other words receive the values. The fixture keeps the
 * process on UTC during each test.
 */
#include "common/files/apple_double.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/base/byte_order.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class AppleDouble : public test::TempInstallTest {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    // TZ belongs to the whole process, so later tests need the old state back. A variable that was
    // absent is removed, because an empty TZ would mean UTC and not the system's zone.
    void TearDown() override {
        if (had_tz_) {
            ::setenv("TZ", old_tz_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // A side file with the given entries {id, offset, length} and payload placed behind.
    static std::string side_file(std::initializer_list<std::array<uint32_t, 3>> entries,
                                 const std::string& payload, uint32_t magic = kAppleDoubleMagic) {
        // The header takes 26 bytes and each entry 12; bytes 8 to 23 stay zero. The payload
        // follows directly, so after three entries it starts at 26 + 36 = 62, and callers work out
        // their offsets from that.
        std::string bytes(26 + 12 * entries.size(), '\0');
        store_be32(bytes.data(), magic);
        store_be32(bytes.data() + 4, 0x00020000);
        store_be16(bytes.data() + 24, static_cast<uint16_t>(entries.size()));
        size_t at = 26;
        for (const auto& e : entries) {
            store_be32(bytes.data() + at, e[0]);
            store_be32(bytes.data() + at + 4, e[1]);
            store_be32(bytes.data() + at + 8, e[2]);
            at += 12;
        }
        return bytes + payload;
    }

    bool had_tz_ = false;
    std::string old_tz_;
};

constexpr uint32_t kY2k = 946684800;  // 1 January 2000 UTC in seconds

TEST_F(AppleDouble, dates_count_from_2000_and_out_of_range_is_unset) {
    // The sums are made in 64 bits so that they do not wrap before the call. A difference of
    // INT32_MIN counts as unset although it fits 32 bits.
    struct Case {
        int64_t seconds;
        int32_t date;
    } const cases[] = {
        {kY2k, 0},
        {kY2k + 86400, 86400},
        {0, -static_cast<int32_t>(kY2k)},
        {int64_t{kY2k} + INT32_MAX, INT32_MAX},
        {int64_t{kY2k} + INT32_MAX + 1, kAppleDoubleDateUnset},
        {int64_t{kY2k} + INT32_MIN, kAppleDoubleDateUnset},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_as_time(c.seconds), c.date) << c.seconds;
        if (c.date != kAppleDoubleDateUnset) {
            EXPECT_EQ(from_as_time(c.date), c.seconds);
        }
    }
}

TEST_F(AppleDouble, side_file_dates_fill_requested_words_and_skip_unset_ones) {
    uint8_t dates[16];
    store_be32(dates, 100);                                               // creation
    store_be32(dates + 4, 200);                                           // modification
    store_be32(dates + 8, static_cast<uint32_t>(kAppleDoubleDateUnset));  // backup
    store_be32(dates + 12, 400);                                          // access
    uint8_t finder[32];
    // Each byte holds its own index, so a word shows where it came from: word 10 is bytes 0 to 3,
    // word 13 bytes 12 to 15.
    for (int i = 0; i < 32; ++i) finder[i] = static_cast<uint8_t>(i);
    std::string payload(reinterpret_cast<char*>(dates), 16);
    payload.append(reinterpret_cast<char*>(finder), 32);
    uint32_t base = 26 + 3 * 12;
    install_.write_file("d/.AppleDouble/f",
                        side_file({{8, base, 16}, {9, base + 16, 32}, {2, 4000, 77}}, payload));

    FileProperties props{};
    props.word[0] = 2 | 4 | 8 | 16 | 256 | 1024;
    props.word[20] = 0xDEAD;
    EXPECT_EQ(stdfs_get_appledouble_prop("d/f", &props), 0);
    // Bit 8 is gone because the backup date is unset, and the request bit 256 is answered by 128.
    EXPECT_EQ(props.word[0], 2u | 4 | 16 | 128 | 1024);
    EXPECT_EQ(props.word[1], kY2k + 100);
    EXPECT_EQ(props.word[2], kY2k + 200);
    EXPECT_EQ(props.word[3], 0u);
    EXPECT_EQ(props.word[4], kY2k + 400);
    // Entry 2 is reported by length and offset alone: 4000 lies beyond the file's 110 bytes, yet
    // the call succeeds.
    EXPECT_EQ(props.word[7], 77u);
    EXPECT_EQ(props.word[8], 4000u);
    EXPECT_EQ(props.word[10], 0x00010203u);
    EXPECT_EQ(props.word[13], 0x0C0D0E0Fu);
    EXPECT_EQ(props.word[14], 0u);  // bit 2048 not asked
    EXPECT_EQ(props.word[20], 0u);

    props = {};
    props.word[0] = 4;
    EXPECT_EQ(get_as_dates(4, &props, dates), kY2k + 200);
}

TEST_F(AppleDouble, missing_or_foreign_side_file_answers_no_properties) {
    install_.write_file(".AppleDouble/bad", side_file({{8, 40, 16}}, std::string(16, 'x'), 0x1234));
    for (const char* name : {"missing", "bad"}) {
        FileProperties props{};
        props.word[0] = 0xFFFF;
        EXPECT_EQ(stdfs_get_appledouble_prop(name, &props), 0) << name;
        EXPECT_EQ(props.word[0], 128u) << name;  // only the answer to bit 256
    }
}

TEST_F(AppleDouble, a_truncated_entry_table_reports_the_read_error) {
    // The file has 26 + 12 = 38 bytes, while a table of two entries needs 50.
    std::string file = side_file({{8, 26, 16}}, "");
    store_be16(file.data() + 24, 2);  // claims a second entry that is not there
    install_.write_file(".AppleDouble/short", file);
    FileProperties props{};
    props.word[0] = 2;
    EXPECT_EQ(stdfs_get_appledouble_prop("short", &props), 29);
}

}  // namespace
}  // namespace qx
