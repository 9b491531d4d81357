// The collation and normalisation tables loaded from the generated unicode folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/values/value_engine_fixture.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_format.h"
#include "values/unicode/unicode_character_data.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr char kDefaultDescription[] =
    "unidata=UnicodeData.txt;basekeys=basekeys.txt;compositekeys=compkeys.txt;"
    "compositionexclusions=CompositionExclusions.txt;language=LATIN";

// Copies the data files into the `setup/unicode` folder of the test installation, since the
// descriptions name them without a path.
class GeneratedCollation : public test::ValueEngineTest {
  protected:
    void SetUp() override {
        ValueEngineTest::SetUp();
        const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder);
        for (const char* name :
             {"UnicodeData.txt", "CompositionExclusions.txt", "basekeys.txt", "compkeys.txt"}) {
            fs::copy(fs::path(QX_UNICODE_DATA_DIR) / name, folder / name);
        }
    }
    // The slot must be freed before the base fixture goes. A null root then proves that no
    // collation is still loaded, so a test that opens a sequence of its own has to close it first.
    void TearDown() override {
        free_cc_uni_sequence(&cc);
        EXPECT_EQ(uni_collation_root, nullptr);
        ValueEngineTest::TearDown();
    }
    // The setter gets a heap copy of the text. On 0 the copy still belongs to this helper and is
    // freed here; on success it must be left alone.
    int set_description(const char* text) {
        char* copy = test::heap_text(text);
        int result = uni_sequence_set_format(&cc, static_cast<uint32_t>(std::strlen(text)), copy);
        if (result == 0) sql_free(copy);
        return result;
    }
};

using Units = std::vector<UniChar>;

// `bmp` is only ever cleared here, so the caller sets it to true once and passes it for all the
// columns of a line. Codes above 0xFFFF are cut by the cast, which does no harm because the caller
// then skips the line.
Units parse_units(const std::string& column, bool* bmp) {
    Units out;
    std::istringstream in(column);
    std::string hex;
    while (in >> hex) {
        unsigned long v = std::stoul(hex, nullptr, 16);
        if (v > 0xFFFF) *bmp = false;
        out.push_back(static_cast<UniChar>(v));
    }
    return out;
}

TEST_F(GeneratedCollation, every_bmp_line_of_the_conformance_data_normalises) {
    ASSERT_EQ(set_description(kDefaultDescription), 1);
    ASSERT_NE(cc.collation, nullptr);
    std::ifstream in(QX_NORMALIZATION_TEST);
    ASSERT_TRUE(in.good());
    const int forms[4] = {2, 0, 3, 1};  // columns 2-5: NFC, NFD, NFKC, NFKD of column 1
    int checked = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::vector<Units> columns;
        std::istringstream fields(line);
        std::string field;
        bool bmp = true;
        for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i)
            columns.push_back(parse_units(field, &bmp));
        if (!bmp || columns.size() < 5) continue;
        Units source = columns[0];
        // Uni_normalize is given no source length, so the text has to end in a zero unit.
        source.push_back(0);
        for (int k = 0; k < 4; ++k) {
            Units out(64, 0);
            ASSERT_EQ(Uni_normalize(static_cast<int32_t>(out.size() * 2), out.data(), source.data(),
                                    cc.collation, forms[k]),
                      1)
                << line;
            // Keeps one unit more than expected. For a two-unit result, index 2 must be the
            // terminator: a longer result leaves something else there, and a shorter one fails the
            // comparison below.
            out.resize(columns[k + 1].size() + 1);
            EXPECT_EQ(out.back(), 0) << line;
            out.pop_back();
            EXPECT_EQ(out, columns[k + 1]) << "form " << forms[k] << ": " << line;
        }
        ++checked;
    }
    // Guards against a loop that passes because nearly every line was skipped.
    EXPECT_GT(checked, 15000);
}

TEST_F(GeneratedCollation, the_default_table_orders_letters_accents_and_case) {
    ASSERT_EQ(set_description(kDefaultDescription), 1);
    // Lengths are passed in bytes, two per unit. Without a sequence argument the one in `cc` is
    // used.
    auto cmp = [&](const char16_t* a, const char16_t* b, CollationSequence* s = nullptr) {
        Units x(a, a + std::char_traits<char16_t>::length(a)),
            y(b, b + std::char_traits<char16_t>::length(b));
        return Uni_compare(static_cast<int32_t>(x.size() * 2), x.data(),
                           static_cast<int32_t>(y.size() * 2), y.data(),
                           s != nullptr ? s : cc.collation);
    };
    EXPECT_EQ(cmp(u"a", u"B"), -1);
    EXPECT_EQ(cmp(u"B", u"c"), -1);
    // Accents count after the letters, so the plain word comes first. Precomposed and combining
    // accents compare equal, and lower case sorts before upper.
    EXPECT_EQ(cmp(u"resume", u"r\u00E9sum\u00E9"), -1);
    EXPECT_EQ(cmp(u"r\u00E9sum\u00E9", u"re\u0301sume\u0301"), 0);
    EXPECT_EQ(cmp(u"role", u"Role"), -1);
    // Hangul syllables have no key lines: they sort by their jamo only when decomposed.
    EXPECT_EQ(cmp(u"\uAC00", u"\u1100\u1161"), 1);
    CollationSequence normalizing;
    std::string text = std::string(kDefaultDescription) + ";NORMALIZATION=ON";
    ASSERT_EQ(Uni_InitSequence(&normalizing, text.c_str(), static_cast<int32_t>(text.size())), 0);
    ASSERT_EQ(Uni_OpenSequence(&normalizing), 0);
    EXPECT_EQ(normalizing.collation, cc.collation->collation);  // shared, not loaded again
    EXPECT_EQ(cmp(u"\uAC00", u"\u1100\u1161", &normalizing), 0);
    EXPECT_EQ(cmp(u"\uAC00", u"\u1100\u1161"), 1);  // options stay per sequence
    // This sequence shares the loaded collation, and leaving it open would break the null root
    // check in TearDown.
    Uni_CloseSequence(&normalizing);
}

TEST_F(GeneratedCollation, a_refused_description_leaves_the_slot_empty) {
    // The first text has an unknown key, the second names a file the fixture never copied. Both
    // must return 0 and leave no half-built sequence in `cc`.
    EXPECT_EQ(set_description("FOO=1"), 0);
    EXPECT_EQ(cc.collation, nullptr);
    EXPECT_EQ(set_description("BASEKEYS=none.txt"), 0);
    EXPECT_EQ(cc.collation, nullptr);
}

}  // namespace
}  // namespace qx
