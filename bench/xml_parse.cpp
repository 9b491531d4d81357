// The XML tokenizer and XMLObject.setData over shared-mime-info's freedesktop.org.xml:
//   tokenizer: ProcessXMLChar over every byte, against libxml2's SAX parse of the same
//              bytes with empty handlers (target: at most twice its time)
//   tree:      XMLObject.setData building the tree in a DAL session (the document sent
//              as a LONGCHAR item), against libxml2's xmlReadMemory; printed, no target
// Times per document. Without libxml2 or the file the rows are skipped with a message.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "client/install/sql_client.h"
#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"
#include "syslib/xml/xml_tokenizer.h"

#ifdef QX_BENCH_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/SAX.h>
#endif

namespace {

using qx::bench::Report;

constexpr const char kDocument[] = "/usr/share/mime/packages/freedesktop.org.xml";

std::string read_document() {
    std::ifstream in(kDocument, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int tokenize(const std::string& document) {
    qx::syslib::XmlTokenizer t{};
    int events = 0;
    for (unsigned char c : document) events += qx::syslib::ProcessXMLChar(&t, c) != 0;
    qx::syslib::ProcessXMLDone(&t);
    return events;
}

// The session's error as a note; -1.
int failed(int32_t h) {
    int32_t code = 0;
    int32_t secondary = 0;
    char item1[64] = {};
    char item2[64] = {};
    char details[256] = {};
    qx::_CLGetErr(h, &code, &secondary, item1, item2, details);
    Report::note("setData run failed: " + std::to_string(code) + " " + details);
    return -1;
}

// The document through setData in the session (whose global o holds the object while
// the run lasts): 0, or -1 when the run failed.
int set_data(int32_t h, const std::string& document) {
    if (qx::_CLSend(h, "o := NEW XMLObject(); o:setData(", -1) != 0 ||
        qx::_CLSendItem(h, 14, static_cast<int32_t>(document.size()), 0, 0, document.data()) != 0 ||
        qx::_CLSend(h, "); PRINT o:getChildCount(); o := NULL;", -1) != 0 || qx::_CLExec(h) != 0)
        return failed(h);
    std::vector<char> buffer(64);
    int items = 0;
    for (;;) {
        int32_t type = qx::kClAnyType;
        int32_t length = 32;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = qx::_CLGetItem(h, -1, &type, &length, &scale, &flags, buffer.data());
        if (r == 0) {
            ++items;
            continue;
        }
        return r == qx::kClDone && items == 1 ? 0 : failed(h);
    }
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "xml_parse: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "build build-release (make bench) for figures\n");
#endif
    Report report;
    const std::string document = read_document();
    if (document.empty()) {
        Report::note(std::string(kDocument) + " not found (shared-mime-info): XML rows skipped");
        return report.finish();
    }
#ifndef QX_BENCH_HAVE_LIBXML2
    Report::note("libxml2 not found: XML rows skipped");
    return report.finish();
#else
    int status = 0;
    xmlSAXHandler empty;
    std::memset(&empty, 0, sizeof empty);
    empty.initialized = 1;
    empty.startElement = [](void*, const xmlChar*, const xmlChar**) {};
    empty.endElement = [](void*, const xmlChar*) {};
    empty.characters = [](void*, const xmlChar*, int) {};
    empty.comment = [](void*, const xmlChar*) {};
    qx::bench::Contender ours{"tokenizer", [&] { qx::bench::keep(tokenize(document)); }};
    qx::bench::Contender sax{"sax", [&] {
                                 if (xmlSAXUserParseMemory(&empty, nullptr, document.data(),
                                                           static_cast<int>(document.size())) != 0)
                                     status = 1;
                             }};
    const auto figures = qx::bench::time_interleaved({ours, sax}, 1, 9);
    report.add({"XML tokenizer", "freedesktop.org.xml, ProcessXMLChar per byte", figures[0],
                "libxml2 SAX, empty handlers", figures[1], 2.0});

    // The client blob store takes the document; the session works in the benchmark's folder.
    if (!qx::bench::make_bench_root("qxxmlparse")) {
        Report::note("cannot make " + qx::bench::bench_root() + ": the setData row is skipped");
        return report.finish();
    }
    qx::install_sql_client();
    qx::syslib::install_system_library();
    int32_t h = 0;
    if (qx::_CLInit(&h, "", nullptr, nullptr, "") != 0 || qx::_CLSend(h, "XMLObject o;", -1) != 0 ||
        qx::_CLExec(h) != 0) {
        Report::note("_CLInit failed: the setData row is skipped");
    } else {
        qx::bench::Contender tree{"setData", [&] {
                                      if (set_data(h, document) != 0) status = 1;
                                  }};
        qx::bench::Contender read{"xmlReadMemory", [&] {
                                      xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()),
                                                                    "freedesktop.org.xml", nullptr, 0);
                                      if (doc == nullptr) status = 1;
                                      xmlFreeDoc(doc);
                                  }};
        const auto tree_figures = qx::bench::time_interleaved({tree, read}, 1, 3);
        report.add({"XMLObject.setData", "freedesktop.org.xml, tree built (wall of the session)", tree_figures[0],
                    "libxml2 xmlReadMemory", tree_figures[1], 0});
        qx::_CLEnd(h);
    }
    if (status != 0) Report::note("a run failed");
    const int finished = report.finish();
    return status != 0 ? 1 : finished;
#endif
}
