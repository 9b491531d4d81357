// Feeds arbitrary bytes, as an XML document, to ProcessXMLChar (passing bytes through,
// then as UTF-8) and to XMLObject.setData in a session of the call-level API (the
// bytes sent as a LONGCHAR value), whose tree is then written again with getData.
// Nothing may crash, read past the bytes or stay allocated; the tokenizer's depth and
// pending characters stay within their records.
#include <cstdint>
#include <cstdlib>

#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"
#include "syslib/xml/xml_tokenizer.h"

using namespace qx;

namespace {

int32_t session = 0;

void tokenize(const uint8_t* data, size_t size, int32_t mode) {
    syslib::XmlTokenizer t{};
    t.encoding_mode = mode;
    for (size_t i = 0; i < size; ++i) {
        syslib::ProcessXMLChar(&t, data[i]);
        if (t.parser.pending_count > syslib::kXmlPending || t.parser.depth < 0 || t.sequence_count > 6 ||
            t.tag_name.length >= syslib::kXmlNameBuffer)
            std::abort();
    }
    syslib::ProcessXMLDone(&t);
}

// The bytes through setData and the tree written again; the run's items are read to
// its end (an error raised by the parse is a result like any other).
void parse(const uint8_t* data, size_t size) {
    if (_CLSend(session, "XMLObject o = NEW XMLObject(); o:setData(", -1) != 0 ||
        _CLSendItem(session, 14, static_cast<int32_t>(size), 0, 0, data) != 0 ||
        _CLSend(session, "); PRINT o:getChildCount(), $len(o:getData('unicode')); o := NULL;", -1) != 0 ||
        _CLExec(session) != 0)
        return;
    char buffer[64];
    for (;;) {
        int32_t type = kClAnyType;
        int32_t length = 32;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = _CLGetItem(session, -1, &type, &length, &scale, &flags, buffer);
        if (r != 0 && r != kClNullItem) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    syslib::install_system_library();
    if (_CLInit(&session, "", nullptr, nullptr, "") != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tokenize(data, size, 0);
    tokenize(data, size, 1);
    parse(data, size);
    return 0;
}
