// pointgen: makes a registration point from its list file.
//
//   pointgen LIST OWNER RELATIVE OUTDIR     one point: OUTDIR/RELATIVE.h and .cpp
//   pointgen --all OUT.cpp HEADER...         the table of every point (for the check)
//
// LIST is a "*.point" file (common/hooks/README.md gives the format); OWNER is the
// library folder it lies in; RELATIVE is its path without ".point" (the generated
// header is included as "RELATIVE.h").
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One "entry" line of the list together with the comment lines above it and the default and
// pending lines below it. parse_entry fills the signature part, parse the rest.
struct Entry {
    std::vector<std::string> doc;
    std::string result;      // return type
    std::string member;      // member of the record
    std::string caller;      // the calling function
    std::string params;      // "int a, char* b"
    // In parameter order; make_source joins them into the argument list that passes a call on to
    // the registered member.
    std::vector<std::string> names;  // "a", "b"
    std::vector<std::string> defaults;  // body lines
    // Kept apart from defaults because "default {" closed at once is a valid default with no
    // lines.
    bool has_default = false;
    std::string pending;     // not built yet: what it waits for
    // Needed for the check for missing defaults, which runs after the whole list has been read.
    int line = 0;
};

// The parsed list, from which both the header and the source are written. Entry order matters: the
// position of an entry is its index in the generated name and pending tables.
struct Point {
    std::vector<std::string> head;  // leading comment
    std::string name;
    std::string record;
    std::string provider;
    // Holds when the list has no "when" line; parse accepts only "start" and "open".
    std::string when = "start";
    // Set by a "pending" line before the first entry; a later one belongs to the entry above it.
    std::string pending;
    std::vector<std::string> includes;
    // These go into the generated .cpp alone, so users of the header do not pull them in.
    std::vector<std::string> source_includes;
    std::vector<std::string> code;
    std::vector<Entry> entries;
};

// Path of the list being read, set by main before parse so that fail can put it in front of its
// messages.
std::string g_list;

// Ends the program with status 1. Being noreturn, it lets callers go on without a return value or
// an else branch.
[[noreturn]] void fail(int line, const std::string& message) {
    std::fprintf(stderr, "%s:%d: %s\n", g_list.c_str(), line, message.c_str());
    std::exit(1);
}

// The casts matter because isspace is undefined for negative char values. A text of blanks alone
// gives an empty string.
std::string trim(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Matches whole words: "include x" gives the rest "x", while "includes x" does not match
// "include". On a mismatch rest is left as it was.
bool starts_word(const std::string& line, const std::string& word, std::string* rest) {
    if (line.compare(0, word.size(), word) != 0) return false;
    if (line.size() > word.size() && !std::isspace(static_cast<unsigned char>(line[word.size()])))
        return false;
    *rest = trim(line.substr(word.size()));
    return true;
}

// The name a parameter declares: the identifier after "(*" of a function pointer,
// else the last identifier before any array bounds.
std::string param_name(const std::string& param, int line) {
    // For "int (*cmp)(int, int)" the name starts two characters after "(*" and ends at the first
    // character that is not part of an identifier, giving cmp.
    size_t star = param.find("(*");
    size_t end;
    size_t begin;
    if (star != std::string::npos) {
        begin = star + 2;
        end = begin;
        while (end < param.size() && ident_char(param[end])) ++end;
    } else {
        // For "char name[16]" the search ends at the bracket and walks back over identifier
        // characters to name. Without brackets it starts at the end of the text.
        end = param.find('[');
        if (end == std::string::npos) end = param.size();
        while (end > 0 && std::isspace(static_cast<unsigned char>(param[end - 1]))) --end;
        begin = end;
        while (begin > 0 && ident_char(param[begin - 1])) --begin;
    }
    std::string name = param.substr(begin, end - begin);
    // begin == 0 means nothing stands before the name, so a lone "int" is refused as a type
    // without a name.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || begin == 0)
        fail(line, "parameter without a name: " + param);
    return name;
}

// Fills names from params. "void" is turned into an empty list so that the generated call passes
// no arguments.
void split_params(Entry* entry) {
    const std::string& p = entry->params;
    if (trim(p).empty() || trim(p) == "void") {
        entry->params = "";
        return;
    }
    // Commas inside parentheses, angle brackets or square brackets do not separate parameters:
    // "std::map<int, int> m" stays whole.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= p.size(); ++i) {
        // The loop runs one step past the end with a made-up comma that closes the last parameter.
        // "int a, char* b" is cut at 5 and at 14, giving a and b.
        char c = i < p.size() ? p[i] : ',';
        if (c == '(' || c == '<' || c == '[') ++depth;
        if (c == ')' || c == '>' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            std::string one = trim(p.substr(start, i - start));
            // The generated caller passes its parameters on by name, and "..." has none.
            if (one == "...") fail(entry->line, "variadic calls are not supported; pass a va_list");
            entry->names.push_back(param_name(one, entry->line));
            start = i + 1;
        }
    }
}

// "<result> <member>(<params>) [as <caller>]"
Entry parse_entry(const std::string& text, int line) {
    Entry entry;
    // Set first because split_params reports its errors with it.
    entry.line = line;
    // The first parenthesis opens the parameters, so the result type cannot contain one.
    size_t open = text.find('(');
    if (open == std::string::npos) fail(line, "entry without a parameter list");
    int depth = 0;
    size_t close = std::string::npos;
    // Finds the parenthesis that matches the first one. In "void sort(int (*cmp)(int, int), int
    // n)" the inner pairs raise the depth to 2 and do not end the list.
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) fail(line, "unbalanced parentheses");
    size_t name_end = open;
    while (name_end > 0 && std::isspace(static_cast<unsigned char>(text[name_end - 1]))) --name_end;
    // Walks back over the identifier before the parenthesis; what lies in front of it is the
    // result type. "const char* label(" gives the member label and the result "const char*".
    size_t name_begin = name_end;
    while (name_begin > 0 && ident_char(text[name_begin - 1])) --name_begin;
    entry.member = text.substr(name_begin, name_end - name_begin);
    entry.result = trim(text.substr(0, name_begin));
    if (entry.member.empty() || entry.result.empty()) fail(line, "entry needs a result type and a name");
    entry.params = text.substr(open + 1, close - open - 1);
    std::string tail = trim(text.substr(close + 1));
    std::string caller;
    if (tail.empty()) {
        // Without "as" the calling function has the same name as the member.
        entry.caller = entry.member;
    } else if (starts_word(tail, "as", &caller) && !caller.empty()) {
        entry.caller = caller;
    } else {
        fail(line, "after the parameters only \"as <calling function>\" may follow");
    }
    split_params(&entry);
    return entry;
}

// Reads the list in one pass. Lines before "point" may only be comments or blank; after it,
// default and pending lines apply to the latest entry, so their position matters. The first error
// ends the program.
Point parse(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(0, "cannot read the list");
    Point point;
    std::vector<std::string> comments;
    std::string raw;
    int line = 0;
    // Reads a block "... {" up to a line that is "}" alone.
    auto block = [&](std::vector<std::string>* out) {
        std::string body;
        // Shares the stream and the line counter with the main loop, which goes on after the
        // closing brace with correct numbers. Lines are stored untrimmed, so the block keeps its
        // indentation.
        while (std::getline(in, body)) {
            ++line;
            if (trim(body) == "}") return;
            out->push_back(body);
        }
        fail(line, "block without its closing \"}\"");
    };
    while (std::getline(in, raw)) {
        ++line;
        std::string text = trim(raw);
        std::string rest;
        if (text.empty()) continue;
        if (text[0] == '#') {
            std::string c = text.substr(1);
            // Removes one blank at most, so deeper indentation within a comment survives into the
            // header.
            if (!c.empty() && c[0] == ' ') c.erase(0, 1);
            // Comments before the "point" line become the header's leading comment; later ones
            // wait for the next entry, which takes them as its doc.
            if (point.name.empty())
                point.head.push_back(c);
            else
                comments.push_back(c);
            continue;
        }
        if (starts_word(text, "point", &rest)) {
            point.name = rest;
        } else if (point.name.empty()) {
            fail(line, "the list starts with \"point <name>\"");
        } else if (starts_word(text, "record", &rest)) {
            point.record = rest;
        } else if (starts_word(text, "provider", &rest)) {
            point.provider = rest;
        } else if (starts_word(text, "when", &rest)) {
            if (rest != "start" && rest != "open") fail(line, "when is \"start\" or \"open\"");
            point.when = rest;
        } else if (starts_word(text, "include", &rest)) {
            point.includes.push_back(rest);
        } else if (starts_word(text, "source-include", &rest)) {
            point.source_includes.push_back(rest);
        } else if (text == "code {") {
            block(&point.code);
        } else if (starts_word(text, "entry", &rest)) {
            Entry entry = parse_entry(rest, line);
            entry.doc = comments;
            // Emptied so that the next entry does not repeat this one's comment.
            comments.clear();
            for (const Entry& other : point.entries) {
                // Member names become fields of one struct, so a repeated name would not compile.
                if (other.member == entry.member) fail(line, "member named twice: " + entry.member);
            }
            point.entries.push_back(entry);
        } else if (starts_word(text, "default", &rest)) {
            if (point.entries.empty()) fail(line, "default before any entry");
            // A reference, so that the changes reach the stored entry and not a copy.
            Entry& entry = point.entries.back();
            if (entry.has_default) fail(line, "a second default for " + entry.member);
            entry.has_default = true;
            // "default return 0;" becomes the single body line "    return 0;", while "default {"
            // reads lines up to the closing brace.
            if (rest == "{")
                block(&entry.defaults);
            else
                entry.defaults.push_back("    " + rest);
        } else if (starts_word(text, "pending", &rest)) {
            if (rest.empty()) fail(line, "pending says what the implementation waits for");
            if (point.entries.empty())
                point.pending = rest;
            else
                point.entries.back().pending = rest;
        } else {
            fail(line, "unknown line: " + text);
        }
    }
    if (point.record.empty()) fail(line, "no record name");
    if (point.provider.empty()) fail(line, "no provider");
    if (point.entries.empty()) fail(line, "no entries");
    // A void entry may do without a default, since its generated body can simply end. Other
    // entries need one to have something to return while nothing is registered.
    for (const Entry& entry : point.entries) {
        if (!entry.has_default && entry.result != "void")
            fail(entry.line, entry.member + " returns a value and has no default");
    }
    return point;
}

// Drops underscores and raises the letter after each: "file_ref" becomes "FileRef". Other letters
// keep their case.
std::string camel(const std::string& name) {
    std::string out;
    bool up = true;
    for (char c : name) {
        if (c == '_') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

// Text that brings its own quotes or angle brackets is used unchanged: <string> stays <string>,
// while a/b.h becomes "a/b.h".
std::string include_line(const std::string& what) {
    if (!what.empty() && (what[0] == '<' || what[0] == '"')) return "#include " + what + "\n";
    return "#include \"" + what + "\"\n";
}

// Makes a C++ string literal; quotes and backslashes get a backslash in front so they do not end
// or alter it.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Binary mode keeps line ends as plain "\n" on every platform. An existing file is replaced; a
// missing folder is not created and ends the program with status 1.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::fprintf(stderr, "pointgen: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// For an entry "int get(int a) as fetch" the record gets "int (*get)(int a) = nullptr;" and the
// header declares "int fetch(int a);". The point's name, put through camel, gives the names of the
// point struct and the scoped alias.
std::string make_header(const Point& p, const std::string& owner, const std::string& relative) {
    std::string pt = camel(p.name) + "Point";
    std::ostringstream h;
    h << "// Made by tools/pointgen from " << relative << ".point; edit the list, not this file.\n";
    for (const std::string& c : p.head) h << "//" << (c.empty() ? "" : " ") << c << "\n";
    h << "#pragma once\n\n";
    h << include_line("common/hooks/registration.h");
    for (const std::string& i : p.includes) h << include_line(i);
    h << "\nnamespace qx {\n\n";
    // Written before the record so that its members can use types declared in the code block.
    for (const std::string& c : p.code) h << c << "\n";
    if (!p.code.empty()) h << "\n";
    h << "// Registered by " << p.provider << "/; each member answers its default while null.\n";
    h << "struct " << p.record << " {\n";
    for (const Entry& e : p.entries) {
        for (const std::string& d : e.doc) h << "    //" << (d.empty() ? "" : " ") << d << "\n";
        h << "    " << e.result << " (*" << e.member << ")(" << e.params << ") = nullptr;\n";
    }
    h << "};\n\n";
    h << "// Copies the members given; a null member keeps what is registered.\n";
    h << "void register_" << p.name << "(const " << p.record << "& services);\n";
    h << "// Every member back to its default.\n";
    h << "void unregister_" << p.name << "();\n\n";
    for (const Entry& e : p.entries) {
        // A caller named like its member, with no doc to point to, gets a bare declaration without
        // a comment.
        if (e.caller == e.member && e.doc.empty()) {
            h << e.result << " " << e.caller << "(" << e.params << ");\n";
            continue;
        }
        h << "// " << (e.caller == e.member ? "" : "Calls " + e.member + ". ")
          << "See " << p.record << "::" << e.member << ".\n";
        h << e.result << " " << e.caller << "(" << e.params << ");\n";
    }
    h << "\n// The point as tests and the start-up check see it.\n";
    h << "struct " << pt << " {\n";
    h << "    using Services = " << p.record << ";\n";
    h << "    static const Services& current();\n";
    h << "    static void replace(const Services& services);\n";
    h << "    static void merge(const Services& services);\n";
    h << "    static const PointInfo info;\n";
    h << "};\n";
    h << "// Registers the members given and restores what was there when it ends.\n";
    h << "using Scoped" << camel(p.name) << " = ScopedRegistration<" << pt << ">;\n";
    h << "\n}  // namespace qx\n";
    (void)owner;
    return h.str();
}

// Writes the definitions behind make_header's declarations. Each caller first tries the registered
// member and falls through to the default body when that is null.
std::string make_source(const Point& p, const std::string& owner, const std::string& relative) {
    std::string pt = camel(p.name) + "Point";
    std::ostringstream s;
    s << "// Made by tools/pointgen from " << relative << ".point; edit the list, not this file.\n";
    s << include_line(relative + ".h");
    for (const std::string& i : p.source_includes) s << include_line(i);
    s << "\nnamespace qx {\nnamespace {\n\n";
    // The generated file's single record, in its unnamed namespace; the functions written below
    // read or change it.
    s << p.record << " registered;\n\n";
    // Never an empty array, because parse refuses a list without entries. kEntryPending follows
    // the same order, so one index serves both.
    s << "const char* const kEntryNames[] = {\n";
    for (const Entry& e : p.entries) s << "    " << quoted(e.member) << ",\n";
    s << "};\n";
    s << "const char* const kEntryPending[] = {\n";
    for (const Entry& e : p.entries)
        s << "    " << (e.pending.empty() ? "nullptr" : quoted(e.pending)) << ",\n";
    s << "};\n\n";
    s << "int first_at_default() {\n";
    for (size_t i = 0; i < p.entries.size(); ++i) {
        const Entry& e = p.entries[i];
        // A pending entry is expected to stay at its default, so it is not reported. The others
        // keep their own position i: if entry 0 is pending, entry 1 still returns 1.
        if (!e.pending.empty()) continue;
        s << "    if (registered." << e.member << " == nullptr) return " << i << ";\n";
    }
    s << "    return -1;\n}\n\n}  // namespace\n\n";
    s << "void register_" << p.name << "(const " << p.record << "& services) {\n";
    // Null members are passed over, so several calls can each fill a part of the record.
    for (const Entry& e : p.entries)
        s << "    if (services." << e.member << " != nullptr) registered." << e.member
          << " = services." << e.member << ";\n";
    s << "}\n\n";
    // Assigns a fresh record, whose members are null, so callers are back at their defaults.
    s << "void unregister_" << p.name << "() {\n    registered = " << p.record << "{};\n}\n\n";
    for (const Entry& e : p.entries) {
        std::string args;
        // Joins the names with commas and no comma in front of the first: a and b give "a, b".
        for (size_t i = 0; i < e.names.size(); ++i) args += (i ? ", " : "") + e.names[i];
        // Parameters a default does not use stay unnamed-unused without a warning.
        s << e.result << " " << e.caller << "(" << e.params << ") {\n";
        // A void caller must return right after the call, or the default body would run as well.
        if (e.result == "void") {
            s << "    if (registered." << e.member << " != nullptr) {\n";
            s << "        registered." << e.member << "(" << args << ");\n";
            s << "        return;\n    }\n";
        } else {
            s << "    if (registered." << e.member << " != nullptr) return registered." << e.member
              << "(" << args << ");\n";
        }
        for (const std::string& n : e.names) s << "    (void)" << n << ";\n";
        // Comes after the attempt to call the member, and can use the parameters under the names
        // given in the list.
        for (const std::string& d : e.defaults) s << d << "\n";
        s << "}\n\n";
    }
    s << "const " << p.record << "& " << pt << "::current() {\n    return registered;\n}\n\n";
    // replace overwrites the whole record, nulls included, while merge goes through the register
    // function and keeps members that are not given.
    s << "void " << pt << "::replace(const Services& services) {\n    registered = services;\n}\n\n";
    s << "void " << pt << "::merge(const Services& services) {\n    register_" << p.name
      << "(services);\n}\n\n";
    // Initialised by position, so the order of the lines below must follow the fields of
    // PointInfo.
    s << "const PointInfo " << pt << "::info = {\n";
    s << "    " << quoted(p.name) << ",\n";
    s << "    " << quoted(owner) << ",\n";
    s << "    " << quoted(p.provider) << ",\n";
    s << "    " << (p.when == "open" ? "PointPhase::kOpen" : "PointPhase::kStart") << ",\n";
    s << "    " << (p.pending.empty() ? "nullptr" : quoted(p.pending)) << ",\n";
    // Gives the length of kEntryNames and kEntryPending, which have no end marker.
    s << "    " << p.entries.size() << ",\n";
    s << "    kEntryNames,\n    kEntryPending,\n    first_at_default,\n};\n\n";
    s << "}  // namespace qx\n";
    return s.str();
}

// The name of the point struct a generated header declares.
std::string point_struct_of(const std::string& header) {
    // Reads the generated text, so the layout written by make_header and the tests here must
    // change together.
    std::ifstream in(header);
    std::string line;
    while (std::getline(in, line)) {
        // Longer than 13 keeps the seven characters of "struct " and of "Point {" from
        // overlapping. "struct LogPoint {" has 17 characters, and cutting 7 in front and 2 behind
        // leaves "LogPoint". The first match is returned; the record comes earlier in the header,
        // so its name must not end in "Point".
        if (line.rfind("struct ", 0) == 0 && line.size() > 13 &&
            line.compare(line.size() - 7, 7, "Point {") == 0)
            return line.substr(7, line.size() - 9);
    }
    std::fprintf(stderr, "pointgen: no point struct in %s\n", header.c_str());
    std::exit(1);
}

}  // namespace

// Returns 0 on success and 2 for a wrong call; errors in a list or a file end the program with 1
// from within the helpers.
int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--all") {
        std::ostringstream s;
        s << "// Made by tools/pointgen: every registration point of the build.\n";
        s << include_line("common/hooks/registration_check.h");
        std::vector<std::string> structs;
        // The headers must already have been generated, because each is opened to find its struct.
        // The same path is written into the include line, so it has to work for both uses.
        for (int i = 3; i < argc; ++i) {
            s << "#include \"" << argv[i] << "\"\n";
            structs.push_back(point_struct_of(argv[i]));
        }
        s << "\nnamespace qx {\n\nconst PointInfo* const kRegistrationPoints[] = {\n";
        for (const std::string& p : structs) s << "    &" << p << "::info,\n";
        // The null ends the table for loops that do not use the count; registration_point_count
        // leaves it out.
        s << "    nullptr,\n};\n\n";
        s << "int registration_point_count() {\n    return " << structs.size() << ";\n}\n\n";
        s << "}  // namespace qx\n";
        write_file(argv[2], s.str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: pointgen LIST OWNER RELATIVE OUTDIR | --all OUT.cpp HEADER...\n");
        return 2;
    }
    g_list = argv[1];
    // The whole list is checked before anything is written, so a faulty list leaves earlier output
    // untouched.
    Point point = parse(g_list);
    std::string relative = argv[3];
    // OUTDIR "gen" and RELATIVE "log/sink" give gen/log/sink.h and gen/log/sink.cpp. The source
    // includes "log/sink.h", so OUTDIR has to be on the include path.
    std::string base = std::string(argv[4]) + "/" + relative;
    write_file(base + ".h", make_header(point, argv[2], relative));
    write_file(base + ".cpp", make_source(point, argv[2], relative));
    return 0;
}
