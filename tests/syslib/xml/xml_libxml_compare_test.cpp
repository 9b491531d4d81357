// Our tokenizer against libxml2's SAX parser over the corpus (the XML files of the
// iso-codes, xkb-data and shared-mime-info packages) and over seeded generated
// documents: the same elements, attributes, text, CDATA, comments and processing
// instructions, once our untranslated references are decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/syslib/xml/xml_event_recorders.h"

namespace qx::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"/usr/share/xml/iso-codes", "/usr/share/X11/xkb/rules", "/usr/share/mime/packages"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".xml" && !entry.is_symlink()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The first place the two lists differ, for the failure message.
std::string first_difference(const XmlEvents& ours, const XmlEvents& theirs) {
    const size_t n = std::min(ours.events.size(), theirs.events.size());
    for (size_t i = 0; i < n; ++i)
        if (ours.events[i] != theirs.events[i])
            return "at " + std::to_string(i) + ": ours [" + ours.events[i] + "] libxml2 [" + theirs.events[i] + "]";
    return "lengths " + std::to_string(ours.events.size()) + " and " + std::to_string(theirs.events.size());
}

TEST(XmlAgainstLibxml, corpus_files_give_the_same_events) {
    const auto files = corpus_files();
    ASSERT_GE(files.size(), 12u) << "the corpus packages are installed by tools/install-deps";
    int compared = 0;
    int left_out = 0;
    for (const auto& file : files) {
        const std::string document = read_file(file);
        const XmlEvents theirs = libxml_events(document);
        // Not well-formed (a raw ampersand in a value) or declaring entities: left out.
        if (theirs.failed || theirs.declares_entities) {
            ++left_out;
            continue;
        }
        const XmlEvents ours = tokenizer_events(document);
        EXPECT_EQ(ours.events == theirs.events, true) << file << " " << first_difference(ours, theirs);
        ++compared;
    }
    std::printf("compared %d corpus files, left out %d (not well-formed or with entities of their own)\n", compared,
                left_out);
    EXPECT_GE(compared, 8);
}

TEST(XmlAgainstLibxml, generated_documents_give_the_same_events) {
    const uint32_t seed = static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed()) * 7919u + 1u;
    std::printf("seed %u\n", seed);
    for (uint32_t i = 0; i < 300; ++i) {
        const std::string document = generated_document(seed + i);
        const XmlEvents theirs = libxml_events(document);
        ASSERT_FALSE(theirs.failed) << document;
        const XmlEvents ours = tokenizer_events(document);
        ASSERT_TRUE(ours.events == theirs.events) << "seed " << seed + i << " " << first_difference(ours, theirs)
                                                  << "\n" << document;
    }
}

}  // namespace
}  // namespace qx::test
