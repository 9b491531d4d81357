/*
 * Checks conversion between byte charsets and UTF-16 through maps read from text files, along with
 * the search for those files, the translation of charset names and the session's own charset. Most
 * tests open a map, pass it with option flags in a UniRequest, and compare the return code, the
 * count and the output. A return of 0 is success, a negative one a failure, and the positive 12106
 * means the output did not fit. Open maps are counted and held in the global Uni_MapTablesList,
 * and the last error stays readable through Uni_Error, so several checks depend on the calls just
 * before them.
 */
#include "values/unicode/charset_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/values/unicode_fixture.h"
#include "values/conversion_matrix.h"
#include "values/type_word.h"

namespace qx {
namespace {

using Units = std::vector<uint16_t>;

class CharsetMaps : public test::UnicodeTest {
  protected:
    // Bytes to UTF-16 with the given capacity (units) and options.
    static int16_t to_uni(CharsetMap* map, const std::string& bytes, uint32_t options, Units* out,
                          uint32_t capacity = 32) {
        // The filler shows up in the result if a call leaves units unwritten. A call that never
        // touches count gives back the full 32 units of it.
        out->assign(capacity, 0xEEEE);
        uint32_t count = capacity;
        UniRequest request{map, options};
        const int16_t rc =
            Charset_2_Uni(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), out->data(), &count, &request);
        // On 12106 count comes back as the length needed, so this can grow the vector: "abc" into
        // 2 units ends with size 3, the last unit a zero added here and not converted.
        out->resize(count);
        return rc;
    }
    static int16_t to_bytes(CharsetMap* map, const Units& units, uint32_t options, std::string* out,
                            uint32_t capacity = 64) {
        std::vector<uint8_t> buffer(capacity);
        uint32_t count = capacity;
        UniRequest request{map, options};
        const int16_t rc = Uni_2_Charset(units.data(), static_cast<uint32_t>(units.size()),
                                         buffer.data(), &count, &request);
        // The count may exceed the capacity when the output does not fit, and the min keeps the
        // copy inside the buffer. Unlike in to_uni, the length needed is lost to the caller.
        out->assign(reinterpret_cast<const char*>(buffer.data()), std::min(count, capacity));
        return rc;
    }
};

TEST_F(CharsetMaps, names_of_one_file_share_one_counted_map) {
    CharsetMap* a = open("iso-8859-1");
    EXPECT_EQ(open("ISO-8859-1"), a);
    EXPECT_EQ(open("8859-1.TXT"), a);
    // The system charset resolves to the same file here, so this is the fourth reference to one
    // map and not a second copy.
    EXPECT_EQ(open("<< System Charset >>"), a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->references, 4);
    char name[32];
    EXPECT_EQ(Uni_CharsetName(a, name, sizeof name), 0);
    EXPECT_STREQ(name, "8859-1.TXT");
    // Each open needs its own close. Three of four leave one reference; the fourth takes the map
    // off the list, and a is not read after that.
    for (int i = 0; i < 3; ++i) Uni_Close_Charset(a);
    EXPECT_EQ(a->references, 1);
    Uni_Close_Charset(a);
    EXPECT_EQ(Uni_MapTablesList, nullptr);
}

TEST_F(CharsetMaps, bad_handles_and_names_are_reported) {
    Uni_Close_Charset(nullptr);
    // Closing a null handle does not crash, but it is recorded as an error that can be read
    // afterwards.
    EXPECT_EQ(Uni_Error(nullptr, 0), -12120);
    CharsetMap* map = nullptr;
    // This name has 32 characters, one more than a 32-byte buffer can hold with its terminator. It
    // gets the same error as the empty name.
    EXPECT_EQ(Uni_Open_Charset("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", &map), -12116);
    EXPECT_EQ(Uni_Open_Charset("", &map), -12116);
    // A map that did not come from an open is told apart from a null one: -12120 against -12116.
    CharsetMap stranger{};
    Units out;
    EXPECT_EQ(to_uni(&stranger, "a", 0, &out), -12120);
    EXPECT_EQ(to_uni(nullptr, "a", 0, &out), -12116);
    uint32_t units = 0;
    EXPECT_EQ(Len_2_Uni(nullptr, 4, &units, nullptr), -12116);
}

TEST_F(CharsetMaps, bytes_convert_to_utf16_with_escapes_and_blanks) {
    CharsetMap* map = open("8859-1.TXT");
    Units out;
    // The explicit length is needed, since a plain literal would end at the zero byte. Inside the
    // text that byte becomes a blank and does not end the conversion.
    EXPECT_EQ(to_uni(map, std::string("a\0b", 3), 0, &out), 0);
    EXPECT_EQ(out, (Units{'a', 0x20, 'b'}));
    EXPECT_EQ(to_uni(map, "\\u00E9", 0, &out), 0);
    EXPECT_EQ(out, (Units{0x00E9}));
    // A doubled backslash stands for one literal backslash, so the rest is not read as an escape
    // and six units come out.
    EXPECT_EQ(to_uni(map, "\\\\u00E9", 0, &out), 0);
    EXPECT_EQ(out, (Units{'\\', 'u', '0', '0', 'E', '9'}));
    EXPECT_EQ(to_uni(map, "\\u00E9", kUniNoEscapes, &out), 0);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(to_uni(map, "\\uXYZW", 0, &out), 0);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(to_uni(map, "x\xE9\xC9", 0, &out), 0);
    EXPECT_EQ(out, (Units{'x', 0x00E9, 0x00C9}));

    Units part;
    EXPECT_EQ(to_uni(map, "abc", 0, &part, 2), 12106);
    EXPECT_EQ(part.size(), 3u);  // the count needed
    EXPECT_EQ(part[0], 'a');
    EXPECT_EQ(part[1], 'b');
    // The shortage is recorded like an error, although the units that fit are valid.
    EXPECT_EQ(Uni_Error(nullptr, 0), 12106);

    // Byte 0x81 has no mapping in this file: by default the whole call fails, with kUniReplace it
    // becomes a question mark.
    EXPECT_EQ(to_uni(map, "a\x81", 0, &out), -12117);
    EXPECT_EQ(Uni_Error(nullptr, 0), -12117);
    EXPECT_EQ(to_uni(map, "a\x81", kUniReplace, &out), 0);
    EXPECT_EQ(out, (Units{'a', '?'}));
}

TEST_F(CharsetMaps, utf16_converts_to_bytes_by_the_unmapped_rules) {
    CharsetMap* map = open("8859-1.TXT");
    std::string out;
    const Units han = {'a', 0x4E2D};
    // A unit the charset lacks is written as a six-byte escape under option 0, as a question mark
    // under 3, and is an error under 2.
    EXPECT_EQ(to_bytes(map, han, 0, &out), 0);
    EXPECT_EQ(out, "a\\u4E2D");
    EXPECT_EQ(to_bytes(map, han, 3, &out), 0);
    EXPECT_EQ(out, "a?");
    EXPECT_EQ(to_bytes(map, han, 2, &out), -12117);

    const Units soft = {'a', 0x00AD, 'b'};
    // 0x00AD is dropped without an error by default; option 6 makes it fail.
    EXPECT_EQ(to_bytes(map, soft, 0, &out), 0);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(to_bytes(map, soft, 6, &out), -12117);

    // A zero unit ends the input, so 'z' is not converted although the count covers it. In the
    // other direction a zero byte becomes a blank.
    EXPECT_EQ(to_bytes(map, Units{0x00E9, 0, 'z'}, 0, &out), 0);
    EXPECT_EQ(out, "\xE9");

    // A text that holds an escape reads back unchanged.
    const Units text = {'\\', 'u', '0', '0', '4', '1'};
    EXPECT_EQ(to_bytes(map, text, 0, &out), 0);
    // The backslash is doubled on the way out; written singly, these bytes would read back as the
    // one unit 'A'.
    EXPECT_EQ(out, "\\\\u0041");
    Units back;
    EXPECT_EQ(to_uni(map, out, 0, &back), 0);
    EXPECT_EQ(back, text);
}

TEST_F(CharsetMaps, byte_sequences_map_both_ways) {
    CharsetMap* map = open("DOUBLE.TXT");
    Units out;
    // The literal is split because a hex escape takes every hex digit that follows, and the 'A'
    // would be read as part of \x40.
    EXPECT_EQ(to_uni(map,
                     "\x81\x40"
                     "A\x82",
                     0, &out),
              0);
    EXPECT_EQ(out, (Units{0x3000, 'A', 0x00E9, 0x0301}));
    std::string bytes;
    // The pair 0x00E9, 0x0301 is matched as a whole and returns to the single byte 0x82, so three
    // units give three bytes.
    EXPECT_EQ(to_bytes(map, Units{0x3000, 0x00E9, 0x0301}, 0, &bytes), 0);
    EXPECT_EQ(bytes, "\x81\x40\x82");
    // A prefix that continues nowhere gives its own mapping, and the next byte is read
    // anew; a prefix without a mapping of its own fails.
    EXPECT_EQ(to_uni(map, std::string("\x84\x40\x84\x41"), 0, &out), 0);
    // 0x84 0x40 is a known pair and gives 'E'. 0x84 0x41 is not, so 0x84 gives 'D' and 0x41 is
    // read by itself as 'A'.
    EXPECT_EQ(out, (Units{'E', 'D', 'A'}));
    // With kUniSingle sequences are not matched, so the pair that gave 'E' now gives two units.
    EXPECT_EQ(to_uni(map, std::string("\x84\x40"), kUniSingle, &out), 0);
    EXPECT_EQ(out, (Units{'D', '@'}));
    EXPECT_EQ(to_uni(map, std::string("\x81\x41"), 0, &out), -12117);
    // Both ratios are worst cases: 0x82 alone yields two units, and 0x3000 alone needs two bytes.
    EXPECT_EQ(map->max_units_per_byte, 2.0);
    EXPECT_EQ(map->max_bytes_per_unit, 2.0);
    uint32_t n = 0;
    EXPECT_EQ(Len_2_Uni(nullptr, 5, &n, map), 0);
    // An upper bound from the ratio, 5 bytes at 2.0 units each, as no text is passed to measure.
    EXPECT_EQ(n, 10u);
    UniRequest request{map, kUniDefaultOptions};
    EXPECT_EQ(Len_2_Charset(Units{'a', 0x3000}.data(), 2, &n, &request), 0);
    EXPECT_EQ(n, 4u + 5);
}

TEST_F(CharsetMaps, charset_to_charset_converts_in_place_within_the_count) {
    // The file has to exist before the open below. Each line pairs a byte with its unit, separated
    // by a tab.
    install_.write_file("home/setup/unicode/WIDE.TXT", "0x80\t0x3000\n0x8E\t0x00E9\n");
    CharsetMap* latin = open("8859-1.TXT");
    CharsetMap* roman = open("ROMAN.TXT");
    CharsetMap* wide = open("WIDE.TXT");
    CharsetMap* dbl = open("DOUBLE.TXT");
    // Bytes are matched through their units: 0xE9 in latin and 0x8E in roman are both 0x00E9. A
    // unit the target lacks, as for 0xF0, becomes a question mark. In the last case 0x80 alone
    // grows to two bytes and fills the count, so nothing of 0x8E remains.
    struct Case {
        CharsetMap* from;
        CharsetMap* to;
        std::string bytes, expected;
    } cases[] = {
        {latin, roman, "a\xE9", "a\x8E"},
        {roman, latin, "\x8E\xF0", "\xE9?"},
        {wide, dbl, "\x80", ""},  // two bytes needed, one given: only the bound is checked
        {wide, dbl, "\x80\x8E", "\x81\x40"},
    };
    for (const Case& c : cases) {
        // One guard byte sits past the count given to the call. It must survive, since the
        // conversion overwrites its own input and could grow beyond it.
        std::string buffer = c.bytes + "\xEE";
        Charset_2_Charset(reinterpret_cast<uint8_t*>(buffer.data()),
                          static_cast<uint32_t>(c.bytes.size()), c.from, c.to);
        EXPECT_EQ(buffer.back(), '\xEE') << c.bytes;
        if (!c.expected.empty()) {
            EXPECT_EQ(buffer, c.expected + "\xEE") << c.bytes;
        }
    }
}

TEST_F(CharsetMaps, malformed_files_fail_without_leaving_a_map) {
    CharsetMap* map = nullptr;
    EXPECT_EQ(Uni_Open_Charset("BAD.TXT", &map), -12119);
    EXPECT_EQ(Uni_Open_Charset("BADREVERSE.TXT", &map), -12118);
    char name[32];
    // Only the latest failure is kept, with the name of its file; the -12119 from BAD.TXT is gone.
    EXPECT_EQ(Uni_Error(name, sizeof name), -12118);
    EXPECT_STREQ(name, "BADREVERSE.TXT");
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(Uni_MapTablesList, nullptr);
}

TEST_F(CharsetMaps, a_fifo_in_place_of_a_map_file_is_refused_without_waiting) {
    const std::string fifo = install_.home() + "/setup/unicode/FIFO.TXT";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // an open would wait for a writer
    ::alarm(10);                                 // a wait ends the test program instead
    CharsetMap* map = nullptr;
    // Any error will do; what matters is that the call returns. The alarm has to be cleared right
    // after it, or it would end a later test in the same process.
    EXPECT_NE(Uni_Open_Charset("FIFO.TXT", &map), 0);
    ::alarm(0);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(Uni_MapTablesList, nullptr);
}

TEST_F(CharsetMaps, data_files_are_found_in_sub_folders_but_not_outside) {
    // The file lies two folders down and is still found by its bare name. Giving the path itself,
    // as in the list below, is refused.
    WorkFile* file = Uni_OpenMapFile("SUB.TXT");
    ASSERT_NE(file, nullptr);
    Uni_CloseMapFile(file);
    EXPECT_TRUE(install_.exists("home/setup/unicode/deep/nested/SUB.TXT"));

    // A linked folder is not searched.
    install_.write_file("elsewhere/LINKED.TXT", "0x41\t0x0041\n");
    std::filesystem::create_directory_symlink(install_.path("elsewhere"),
                                              install_.path("home/setup/unicode/link"));
    for (const char* name :
         {"MISSING.TXT", "HIDDEN.TXT", "LINKED.TXT", "deep/nested/SUB.TXT", "..", "a..b"}) {
        // The log grows over the loop, so its old length is cut off to compare just what this call
        // added: exactly one warning.
        const size_t before = log().size();
        EXPECT_EQ(Uni_OpenMapFile(name), nullptr) << name;
        char recorded[32];
        EXPECT_EQ(Uni_Error(recorded, sizeof recorded), -12154) << name;
        EXPECT_STREQ(recorded, name);
        EXPECT_EQ(log().substr(before),
                  std::string(" WARNING: Unicode file '") + name + "' not found.\n");
    }
}

TEST_F(CharsetMaps, mime_names_translate_both_ways) {
    struct Case {
        const char* mime;
        const char* file;
    } cases[] = {{"US-ASCII", "8859-1.TXT"},
                 {"text/html; charset=ISO-8859-15", "8859-1.TXT"},
                 {"iso-8859-7", "8859-7.TXT"},
                 {"x-MACROMAN", "ROMAN.TXT"},
                 {"utf-8", "utf-8"}};
    // The charset is picked out of a whole content type and letter case does not matter. The name
    // "utf-8" comes back unchanged.
    for (const Case& c : cases) EXPECT_STREQ(map_mime_charset(c.mime), c.file) << c.mime;
    EXPECT_STREQ(get_htp_charset("8859-2.TXT"), "ISO-8859-2");
    // The two directions are not inverses: x-MACROMAN leads to ROMAN.TXT, which leads back to
    // ISO-8859-1.
    EXPECT_STREQ(get_htp_charset("ROMAN.TXT"), "ISO-8859-1");
    EXPECT_STREQ(get_htp_charset("us-ascii"), "US-ASCII");
    EXPECT_STREQ(get_htp_charset("KOI8"), "KOI8");
    EXPECT_STREQ(quib_get_system_charset(), "8859-1.TXT");
}

TEST_F(CharsetMaps, the_session_charset_measures_unicode_values) {
    char* text = test::heap_text("<< System Charset >>");
    ASSERT_EQ(charset_set_format(&cc, 20, text), 1);
    ASSERT_NE(cc.charset, nullptr);
    const uint16_t value[4] = {0x00E9, 0x4E2D, 0, 0};
    // 0x00E9 takes one byte and 0x4E2D a six-byte escape, which makes 7; the zero unit ends the
    // value.
    EXPECT_EQ(to_ascii_size(make_type_word(kTypeUnicode, 0, 8), 0, value), 7u);
    const TypeWord u =
        to_type(make_type_word(kTypeUnicode, 0, 0), make_type_word(kTypeChar, 0, 10), 0, nullptr);
    // Ten characters need ten units and a closing zero unit, two bytes each: 22.
    EXPECT_EQ(type_length(u), 22u);

    // A copy keeps the failing call away from the session's settings. Its pointer is cleared
    // first, so that a null afterwards shows nothing was installed.
    ConversionControl copy = cc;
    copy.charset = nullptr;
    EXPECT_EQ(set(charset_set_format, "NOSUCH.TXT", &copy), 0);
    EXPECT_EQ(copy.charset, nullptr);
}

TEST_F(CharsetMaps, text_and_unicode_convert_only_once_a_session_charset_is_installed) {
    ASSERT_EQ(cc.charset, nullptr);  // the default: no map, not the system's
    const char text[2] = {'a', 'b'};
    uint16_t units[4] = {};
    uint8_t dest_null = 0;
    const uint8_t src_null = 0;
    const TypeWord unicode = make_type_word(kTypeUnicode, 0, sizeof units);
    const TypeWord chars = make_type_word(kTypeChar, 0, sizeof text);
    EXPECT_EQ(convert(unicode, &dest_null, units, chars, &src_null, text), -12116);
    // to_type returns a type word and reports failure through this global, so it is cleared first
    // to keep an earlier error from passing for a new one.
    calc_error = 0;
    to_type(make_type_word(kTypeUnicode, 0, 0), make_type_word(kTypeChar, 0, 10), 0, nullptr);
    EXPECT_EQ(calc_error, -12116);

    ASSERT_EQ(set(charset_set_format, "<< System Charset >>"), 1);
    EXPECT_EQ(convert(unicode, &dest_null, units, chars, &src_null, text), 0);
    // Two characters give two units and a closing zero; the fourth unit of the destination is not
    // checked.
    EXPECT_EQ(std::vector<uint16_t>(units, units + 3), (std::vector<uint16_t>{'a', 'b', 0}));
}

}  // namespace
}  // namespace qx
