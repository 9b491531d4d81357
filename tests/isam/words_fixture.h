// Word extraction on a temporary installation whose "unicode" folder holds small data
// files of the tests: digits 0-9, separators (space, comma, hyphen, period, ampersand,
// semicolon) and letters for the Unicode collation, a "stopwords.txt" when a test
// writes one, and the character-set map of the tests as the server's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "isam/words/char_words.h"
#include "isam/words/stop_words.h"
#include "isam/words/unicode_words.h"
#include "tests/values/unicode_fixture.h"
#include "values/unicode/collation.h"
#include "values/unicode/stop_words.h"

namespace qx::test {

// Writes the unicode data files of the word tests into the installation's "unicode"
// folder (which already holds the test data's character-set maps).
inline void write_word_unicode_files(const TempInstall& install) {
    auto file = [&](const std::string& name, const std::string& contents) {
        install.write_file("home/setup/unicode/" + name, contents);
    };
    std::string data;
    for (int d = 0; d < 10; ++d) {
        char line[64];
        std::snprintf(line, sizeof(line), "%04X;DIGIT %d;Nd;0;EN;;%d;%d;%d;N;;;;;\n", 0x30 + d, d, d, d, d);
        data += line;
    }
    file("UnicodeData.txt", data + "0061;LATIN SMALL LETTER A;Ll;0;L;;;;;N;;;0041;;0041\n");
    std::string keys = "0020 ; [*0209.0020.0002] % SPACE\n"
                       "0026 ; [*0211.0020.0002] % AMPERSAND\n"
                       "002C ; [*0222.0020.0002] % COMMA\n"
                       "002D ; [*020D.0020.0002] % HYPHEN-MINUS\n"
                       "002E ; [*0277.0020.0002] % FULL STOP\n"
                       "003B ; [*0234.0020.0002] % SEMICOLON\n";
    for (int d = 0; d < 10; ++d) {
        char line[64];
        std::snprintf(line, sizeof(line), "%04X ; [.%04X.0020.0002]\n", 0x30 + d, 0x1C3D + d);
        keys += line;
    }
    for (int c = 0; c < 26; ++c) {
        char line[96];
        std::snprintf(line, sizeof(line), "%04X ; [.%04X.0020.0002]\n%04X ; [.%04X.0020.0008]\n", 0x61 + c,
                      0x1C47 + 0x20 * c, 0x41 + c, 0x1C47 + 0x20 * c);
        keys += line;
    }
    file("basekeys.txt", keys);
    file("compkeys.txt", "");
    file("CompositionExclusions.txt", "");
}

class WordsTest : public UnicodeTest {
  protected:
    void SetUp() override {
        UnicodeTest::SetUp();
        write_word_unicode_files(install_);
        cc.charset = open("ROMAN.TXT");
        install_stop_words();
    }
    void TearDown() override {
        if (sequence_open_) Uni_CloseSequence(&sequence_);
        cc.collation = nullptr;
        uninstall_stop_words();
        UnicodeTest::TearDown();
    }

    void unicode_file(const std::string& name, const std::string& contents) {
        install_.write_file("home/setup/unicode/" + name, contents);
    }
    // Opens the collation of the data files (loading the stop words) as cc's.
    CollationSequence* open_collation() {
        EXPECT_EQ(Uni_InitSequence(&sequence_, "", 0), 0);
        EXPECT_EQ(Uni_OpenSequence(&sequence_), 0);
        sequence_open_ = true;
        cc.collation = &sequence_;
        return &sequence_;
    }

    struct Split {
        std::vector<std::string> words;
        std::vector<size_t> batch_starts;  // where each batch began among the words
        int html = 0;
        ResultCode code = 0;
    };
    static Split split(const std::string& text, const uint8_t* table = nullptr, WordTokenizer* stops = nullptr,
                       int html = 0) {
        Split out;
        WordTokenizer t;
        out.code = GetCharWord(static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()), table,
                               &t, stops, html);
        while (out.code == 0 && t.word_length > 0) {
            if (t.batch_next == 1) out.batch_starts.push_back(out.words.size());
            out.words.emplace_back(reinterpret_cast<const char*>(t.word), t.word_length);
            out.code = NextCharWord(&t);
        }
        out.html = t.html;
        CloseCharWord(&t);
        return out;
    }
    static std::vector<std::string> words(const std::string& text, const uint8_t* table = nullptr,
                                          WordTokenizer* stops = nullptr, int html = 0) {
        return split(text, table, stops, html).words;
    }

    // A collating table that weighs a letter and its capital alike.
    static const uint8_t* caseless_table() {
        static uint8_t table[256];
        for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
        table[1] = 1;
        table[255] = 255;
        return table;
    }

    CollationSequence sequence_{};
    bool sequence_open_ = false;
};

}  // namespace qx::test
