// The XML class tests' fixture: DAL programs of call-level API sessions with the
// library installed, their items one per printed value, and values sent as typed
// items (UNICODE, LONGCHAR) into the program text.
#pragma once

#include <string>
#include <vector>

#include "tests/syslib/library_fixture.h"

namespace qx::test {

using Items = std::vector<std::string>;

class XmlClassTest : public LibraryTest {
  protected:
    // The items of the run, one per printed value, and "!code" when it failed.
    Items run(const std::string& text) {
        const ApiRun r = run_dal(text);
        Items out;
        for (const ApiItem& item : r.items) out.push_back(item.bytes);
        if (r.final != -2) out.push_back("!" + std::to_string(r.error.error));
        return out;
    }

    // The program with a value sent as a typed item between its two texts (Cl1Type 27
    // UNICODE with its length in units, 14 LONGCHAR).
    Items run_with(const std::string& before, int32_t type, int32_t length, const void* data,
                   const std::string& after) {
        const int32_t h = init();
        EXPECT_EQ(_CLSend(h, before.c_str(), -1), 0);
        EXPECT_EQ(_CLSendItem(h, type, length, 0, 0, data), 0);
        EXPECT_EQ(_CLSend(h, after.c_str(), -1), 0);
        ApiRun r;
        if (_CLExec(h) != 0) {
            r.final = -1;
            r.error = get_err(h);
        } else {
            r = read_all(h);
        }
        Items out;
        for (const ApiItem& item : r.items) out.push_back(item.bytes);
        if (r.final != -2) out.push_back("!" + std::to_string(r.error.error));
        return out;
    }
    Items run_unicode(const std::string& before, const std::u16string& value, const std::string& after) {
        return run_with(before, 27, static_cast<int32_t>(value.size()), value.data(), after);
    }
    Items run_blob(const std::string& before, const std::string& value, const std::string& after) {
        return run_with(before, 14, static_cast<int32_t>(value.size()), value.data(), after);
    }

    // The text after setData of a document into o, then the program.
    Items parsed(const std::string& document, const std::string& program, const std::string& options = "") {
        std::string text = "XMLObject o = NEW XMLObject(); ";
        if (!options.empty()) text += "o:setOptions('" + options + "'); ";
        return run(text + "o:setData('" + document + "'); " + program);
    }
};

}  // namespace qx::test
