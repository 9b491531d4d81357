/*
 * Checks the two lists of result codes against each other and against the message texts. Both
 * lists are .def files that are included with a macro defined here, which turns each entry into a
 * NamedCode holding the written number, the constant and its name. The tests then look for
 * duplicate codes, duplicate names, names out of style and codes that appear in both lists.
 */
#include "common/base/codes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "common/text/message_catalogue.h"

namespace qx {
namespace {

struct NamedCode {
    int32_t code;      // as the list writes it
    ResultCode value;  // the constant's value
    const char* name;
};

const std::vector<NamedCode>& catalogue_codes() {
    // Built once, on the first call. Both entry forms are reduced to number, constant and name;
    // the message texts are dropped.
    static const std::vector<NamedCode> codes = {
#define QX_MESSAGE(code, name, text) {code, name, #name},
#define QX_APP_MESSAGE(code, name, text1, text2, text3, other) {code, name, #name},
#include "common/text/message_catalogue.def"
    };
    return codes;
}

const std::vector<NamedCode>& extra_codes() {
    static const std::vector<NamedCode> codes = {
#define QX_CODE(code, name) {code, name, #name},
#include "common/base/extra_codes.def"
    };
    return codes;
}

bool house_style(const std::string& name) {
    // The casts matter because the cctype functions are undefined for negative char values. kOk
    // passes with its three characters, while kO is too short and k_Ok fails on the underscore.
    if (name.size() < 3 || name[0] != 'k' || !std::isupper(static_cast<unsigned char>(name[1])))
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

TEST(Codes, every_catalogue_code_has_one_constant_of_its_own_value) {
    std::map<int32_t, std::string> by_code;
    for (const NamedCode& c : catalogue_codes()) {
        EXPECT_EQ(c.value, c.code) << c.name;
        // emplace leaves an existing entry alone and returns false, so by_code still names the
        // first holder of the code in the failure message.
        EXPECT_TRUE(by_code.emplace(c.code, c.name).second)
            << c.code << " named " << by_code[c.code] << " and " << c.name;
        EXPECT_NE(get_quarlinde_message(c.code), nullptr) << c.name;
    }
}

TEST(Codes, names_are_unique_and_in_house_style_across_both_lists) {
    // One map serves both lists, so a name used once in each of them is caught as well.
    std::map<std::string, int32_t> by_name;
    for (const auto* list : {&catalogue_codes(), &extra_codes()}) {
        for (const NamedCode& c : *list) {
            EXPECT_TRUE(house_style(c.name)) << c.name;
            EXPECT_TRUE(by_name.emplace(c.name, c.code).second)
                << c.name << " names " << by_name[c.name] << " and " << c.code;
        }
    }
}

TEST(Codes, extra_codes_are_distinct_and_never_catalogue_codes) {
    std::map<int32_t, std::string> seen;
    for (const NamedCode& c : extra_codes()) {
        EXPECT_EQ(c.value, c.code) << c.name;
        // A null text is the sign that the catalogue does not know the code.
        EXPECT_EQ(get_quarlinde_message(c.code), nullptr)
            << c.name << " (" << c.code << ") is a catalogue code";
        EXPECT_TRUE(seen.emplace(c.code, c.name).second)
            << c.code << " named " << seen[c.code] << " and " << c.name;
    }
    EXPECT_EQ(seen.count(kSkipRow), 1u);
}

TEST(Codes, result_code_status_names_are_the_catalogue_names) {
    const std::map<std::string, ResultCode> status = {
        {"kOk", kOk},
        {"kWaitAndRetry", kWaitAndRetry},
        {"kSliceUsedUp", kSliceUsedUp},
        {"kEndOfData", kEndOfData},
    };
    for (const auto& [name, value] : status) {
        bool found = false;
        // Searches by name, so a status constant that the catalogue lacks is reported, not just
        // one with another value.
        for (const NamedCode& c : catalogue_codes()) {
            if (c.name == name) {
                found = true;
                EXPECT_EQ(c.code, value) << name;
            }
        }
        EXPECT_TRUE(found) << name;
    }
    EXPECT_STREQ(get_quarlinde_message(kEndOfData), "End of fetch");
}

}  // namespace
}  // namespace qx
