// The collating sequences of the first databases: each table orders ISO 8859-1 as its
// name says, numbers every position once, and is written in both databases with the
// kind, type and definition that CREATE COLLATING SEQUENCE gives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "datadic/bootstrap/system_sequences.h"
#include "common/memory/slot_references.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/dictionary_load.h"
#include "tests/datadic/dictionary_checker.h"
#include "tests/datadic/installation_fixture.h"

namespace qx::test {
namespace {

// The sign of a against b under the table's classes.
int order(const uint8_t (&table)[dd::kSequenceTableSize], uint8_t a, uint8_t b) {
    // Byte arguments index 0 to 255, the half of the table that holds classes. The other half,
    // from 256, holds positions and plays no part here, so two characters of one class give 0.
    return table[a] < table[b] ? -1 : table[a] > table[b] ? 1 : 0;
}

const dd::SystemSequence& named(const std::string& name) {
    for (const dd::SystemSequence& s : dd::kSystemSequences) {
        if (name == s.name) return s;
    }
    // A misspelt name stops the test with that name instead of letting it check some other
    // sequence.
    throw std::logic_error(name);
}

TEST(SystemSequences, each_table_orders_latin1_as_its_name_says) {
    // Characters are ISO 8859-1 codes, written in hex beyond ASCII: 0xC9 and 0xE9 are capital and
    // small e with acute.
    struct Case {
        const char* sequence;
        uint8_t a, b;
        int order;
    };
    // Some pairs are chosen against simple shortcuts. In CaseInsSeq 'a' (97) sorts before '[' (91)
    // because it shares the class of 'A' (65). 0xDF with 0xFF and 0xD7 with 0xF7 lie 32 apart like
    // case pairs but must stay distinct. 0xC6, 0xD8 and 0xDF are letters of their own, not
    // accented forms of A, O or s.
    const Case cases[] = {
        {"NormalSeq", 'A', 'a', -1},       {"NormalSeq", 'e', 0xE9, -1},       {"NormalSeq", 'Z', '[', -1},
        {"CaseInsSeq", 'A', 'a', 0},       {"CaseInsSeq", 0xC9, 0xE9, 0},      {"CaseInsSeq", 'b', 'C', -1},
        {"CaseInsSeq", 'a', '[', -1},      {"CaseInsSeq", 'e', 0xE9, -1},      {"CaseInsSeq", 0xDF, 0xFF, -1},
        {"CaseInsSeq", 0xF7, 0xD7, 1},     {"IgnoreDiacSeq", 'e', 0xE9, 0},    {"IgnoreDiacSeq", 'E', 0xC9, 0},
        {"IgnoreDiacSeq", 'E', 'e', -1},   {"IgnoreDiacSeq", 0xFF, 'y', 0},    {"IgnoreDiacSeq", 0xE9, 'f', -1},
        {"IgnoreDiacSeq", 0xC6, 'z', 1},   {"IgnoreDiacSeq", 0xD8, 'O', 1},    {"CaseInsIgnoreDiacSeq", 0xC9, 'e', 0},
        {"CaseInsIgnoreDiacSeq", 0xFF, 'Y', 0}, {"CaseInsIgnoreDiacSeq", 0xD8, 0xF8, 0},
        {"CaseInsIgnoreDiacSeq", 0xDF, 's', 1}, {"CaseInsIgnoreDiacSeq", 0xE7, 'C', 0},
        {"CaseInsIgnoreDiacSeq", 0xE0, 'b', -1},
    };
    for (const Case& c : cases) {
        uint8_t table[dd::kSequenceTableSize];
        dd::system_sequence_table(named(c.sequence), table);
        EXPECT_EQ(order(table, c.a, c.b), c.order) << c.sequence << " " << int{c.a} << " " << int{c.b};
    }
}

TEST(SystemSequences, nul_is_zero_and_every_position_is_used_once_in_class_order) {
    for (const dd::SystemSequence& s : dd::kSystemSequences) {
        uint8_t table[dd::kSequenceTableSize];
        dd::system_sequence_table(s, table);
        EXPECT_EQ(table[0], 0);
        EXPECT_EQ(table[256], 0);
        std::set<int> positions;
        // The inverse of the position half, filled in the loop below, so that characters can be
        // walked in sorted order.
        uint8_t at_position[256] = {};
        for (int ch = 1; ch < 256; ++ch) {
            EXPECT_GE(table[ch], 1) << s.name << " " << ch;
            positions.insert(table[256 + ch]);
            at_position[table[256 + ch]] = static_cast<uint8_t>(ch);
        }
        // Positions are bytes, so 255 different ones with a smallest of 1 must be exactly 1 to
        // 255, without gaps or repeats.
        EXPECT_EQ(positions.size(), 255u) << s.name;
        EXPECT_EQ(*positions.begin(), 1) << s.name;
        for (int p = 2; p < 256; ++p) {
            // Equal classes are allowed, since members of one class take positions of their own. A
            // class that dropped from one position to the next would mean the two halves of the
            // table disagree.
            EXPECT_LE(table[at_position[p - 1]], table[at_position[p]]) << s.name << " position " << p;
        }
    }
    uint8_t normal[dd::kSequenceTableSize];
    dd::system_sequence_table(named("NormalSeq"), normal);
    for (int ch = 1; ch < 256; ++ch) EXPECT_EQ(normal[ch], ch) << "every character its own class in code order";
}

TEST(SystemSequences, the_definition_lists_the_classes_in_position_order) {
    const std::string text = dd::system_sequence_definition(named("CaseInsSeq"));
    // Finding the prefix at 0 means the text starts with it. The list begins at 1, so NUL is not
    // named in the definition.
    EXPECT_EQ(text.rfind("CREATE COLLATING SEQUENCE CaseInsSeq = (1, 2, ", 0), 0u) << text;
    // Characters of one class share parentheses: 65 and 97 are 'A' and 'a', and 192 and 224 are
    // the two cases of a with grave.
    EXPECT_NE(text.find(", (65, 97), (66, 98), "), std::string::npos) << text;
    EXPECT_NE(text.find(", (192, 224), "), std::string::npos) << text;
    // The last seven characters show 255 alone at the end: small y with diaeresis has no capital
    // in ISO 8859-1 to share a class with.
    EXPECT_EQ(text.substr(text.size() - 7), ", 255);");
    // With case and accents both ignored, one class holds 14 characters: the two plain letters
    // first, then the accented ones in code order.
    EXPECT_NE(dd::system_sequence_definition(named("CaseInsIgnoreDiacSeq"))
                  .find("(65, 97, 192, 193, 194, 195, 196, 197, 224, 225, 226, 227, 228, 229)"),
              std::string::npos);
    for (const dd::SystemSequence& s : dd::kSystemSequences) {
        EXPECT_LE(dd::system_sequence_definition(s).size(), 2048u) << s.name;
    }
}

class SystemSequenceRows : public InstallationTest {};

TEST_F(SystemSequenceRows, both_databases_hold_the_sequences_of_the_system) {
    ASSERT_EQ(bootstrap(), 0);
    for (int32_t db : {kMasterDatabaseId, kModelDatabaseId}) {
        std::set<std::string> found;
        each_row(db, kSysVariables, [&](const dd::CatalogueRow& r) {
            // Column 4 tells the kind of a variable, and rows of other kinds are passed over.
            if (text_of(r, 4) != "Seq") return;
            const int32_t id = dd::get_int(&r, 2);
            const dd::SystemSequence* s = nullptr;
            for (const dd::SystemSequence& q : dd::kSystemSequences) {
                if (q.id == id) s = &q;
            }
            // An id outside the system's list ends the work on this row only, because the ASSERT
            // returns from the lambda. It also keeps the lines below from using a null s.
            ASSERT_NE(s, nullptr) << id;
            found.insert(s->name);
            const uint8_t* bytes = nullptr;
            size_t length = 0;
            dd::get_bytes(&r, 3, &bytes, &length);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), dd::system_sequence_definition(*s));
            dd::get_bytes(&r, 9, &bytes, &length);
            uint8_t table[dd::kSequenceTableSize];
            dd::system_sequence_table(*s, table);
            // The length has to match before memcmp, which would otherwise read beyond the shorter
            // of the two.
            ASSERT_EQ(length, sizeof table);
            EXPECT_EQ(std::memcmp(bytes, table, length), 0) << s->name;
            EXPECT_EQ(dd::get_int(&r, 8), 512);
        });
        std::set<std::string> objects;
        each_row(db, kSysObjects, [&](const dd::CatalogueRow& r) {
            // Ids 15 to 18 pick the object rows of the four sequences, leaving out the other
            // variables.
            if (text_of(r, 1) == "Var" && dd::get_int(&r, 2) >= 15 && dd::get_int(&r, 2) <= 18) {
                EXPECT_EQ(text_of(r, 3), "System");
                objects.insert(text_of(r, 4));
            }
        });
        const std::set<std::string> all{"NormalSeq", "CaseInsSeq", "IgnoreDiacSeq", "CaseInsIgnoreDiacSeq"};
        EXPECT_EQ(found, all) << db;
        EXPECT_EQ(objects, all) << db;
        int unicode = 0;
        each_row(db, kSysVariables, [&](const dd::CatalogueRow& r) { unicode += text_of(r, 4) == "Uni"; });
        EXPECT_EQ(unicode, 0) << "no Unicode data in this installation";
    }
}

// With the installation's Unicode data the three Unicode sequences are made, and a
// load of either database opens them.
TEST_F(SystemSequenceRows, the_unicode_sequences_come_with_the_unicode_data) {
    const std::filesystem::path folder = std::filesystem::path(install_.home()) / "setup" / "unicode";
    // Only the parent folder is made here, since the recursive copy creates the unicode folder
    // itself. The data has to be in place before bootstrap(), whose rows are what the test looks
    // at.
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::copy(std::filesystem::path(QX_TEST_DATA_DIR) / "unicode", folder,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(bootstrap(), 0);
    for (int32_t db : {kMasterDatabaseId, kModelDatabaseId}) {
        std::map<int32_t, std::string> settings;
        each_row(db, kSysVariables, [&](const dd::CatalogueRow& r) {
            if (text_of(r, 4) != "Uni") return;
            const uint8_t* bytes = nullptr;
            size_t length = 0;
            dd::get_bytes(&r, 9, &bytes, &length);
            // For this kind column 9 holds the settings as text, where a "Seq" row holds its
            // 512-byte table.
            settings[dd::get_int(&r, 2)] = std::string(reinterpret_cast<const char*>(bytes), length);
            EXPECT_EQ(text_of(r, 3).rfind("CREATE UNICODE SEQUENCE ", 0), 0u) << text_of(r, 3);
        });
        std::map<int32_t, std::string> expected;
        for (const dd::UnicodeSequence& u : dd::kUnicodeSequences) {
            // The same sequence has one id in the master database and another in the model, so the
            // expected map is built anew for each.
            expected[db == kMasterDatabaseId ? u.master_id : u.model_id] = u.settings;
        }
        EXPECT_EQ(settings, expected) << db;
        MemoryDictionary loaded;
        begin_current();
        EXPECT_EQ(dd_build_memory_dictionary(&loaded, db), 0) << db;
        commit_current();
        int kept = 0;
        for (const auto& [id, text] : expected) {
            const DicAddress variable = find_obj_by_ID(&loaded, dic::kKindVariable, static_cast<uint32_t>(id));
            ASSERT_NE(variable, 0u) << id;
            // The variable's value is a slot reference, and a non-null pointer behind it shows
            // that the load opened the sequence. All three must count.
            kept += get_ptr_for_slot(dic_field32(&loaded, variable, dic::kVarValue)) != nullptr;
        }
        EXPECT_EQ(kept, 3) << db;
        // This dictionary is local to the loop, so it is released here for each database, with the
        // block freed last.
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
    }
}

}  // namespace
}  // namespace qx::test
