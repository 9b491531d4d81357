// Every README of the tree names only what exists: each file or folder it writes in
// backquotes or lists in a file table, and each name in backquotes (a function, record,
// setting or program), is found in the sources. A file moved or a name renamed
// without its README fails here.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qx::test {
namespace {

namespace fs = std::filesystem;

struct Tree {
    std::set<std::string> paths;  // files and folders, relative to the root
    std::set<std::string> tails;  // every path's ends after a '/'
    std::set<std::string> words;  // identifiers of the sources and file stems
    std::vector<std::string> readmes;
};

bool skipped(const std::string& name) {
    return name == ".git" || name == "installation" || name.rfind("build", 0) == 0;
}

bool source_text(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".point" || ext == ".txt" || ext == ".cmake" || ext == ".sh" ||
           ext == ".py" || ext == ".def" || ext.empty();
}

void add_words(const std::string& text, std::set<std::string>& words) {
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i + 1;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
            words.insert(text.substr(i, j - i));
            i = j;
        } else {
            ++i;
        }
    }
}

Tree read_tree() {
    Tree tree;
    const fs::path root(QX_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && skipped(name)) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string rel = fs::relative(it->path(), root).string();
        tree.paths.insert(rel);
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            tree.tails.insert(rel.substr(slash + 1));
        if (!it->is_regular_file()) continue;
        tree.words.insert(it->path().stem().string());
        if (name == "README.md") tree.readmes.push_back(rel);
        if (source_text(it->path()) && fs::file_size(it->path()) < (4u << 20)) {
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            add_words(text.str(), tree.words);
        }
    }
    return tree;
}

// A path as a README writes it, relative to its folder, to the root, or the end of a
// path anywhere (a table cell names the second file of a folder by its name alone).
bool path_exists(const Tree& tree, const std::string& folder, std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::string in_folder = folder.empty() ? path : folder + "/" + path;
    if (path.find('*') == std::string::npos)
        return tree.paths.count(path) != 0 || tree.paths.count(in_folder) != 0 || tree.tails.count(path) != 0;
    for (const std::string& p : tree.paths) {
        if (fnmatch(path.c_str(), p.c_str(), 0) == 0 || fnmatch(in_folder.c_str(), p.c_str(), 0) == 0 ||
            fnmatch(("*/" + path).c_str(), p.c_str(), 0) == 0)
            return true;
    }
    return false;
}

// "x.h/.cpp" and "x.h/.cpp/.def" name one file per extension.
std::vector<std::string> expand(const std::string& span) {
    static const std::regex several(R"(([A-Za-z0-9_./*-]+?)((\.(h|cpp|def))(/\.(h|cpp|def))+))");
    std::smatch m;
    if (!std::regex_match(span, m, several)) return {span};
    std::vector<std::string> files;
    static const std::regex ext(R"(\.(h|cpp|def))");
    const std::string exts = m[2].str();
    for (std::sregex_iterator e(exts.begin(), exts.end(), ext), end; e != end; ++e) files.push_back(m[1].str() + e->str());
    return files;
}

// A name standing for a family of names ("register_X", "ScopedX", "XPoint").
bool placeholder(const std::string& name) {
    static const std::regex x(R"((^|[a-z_])X($|[A-Z_]))");
    return std::regex_search(name, x);
}

std::vector<std::string> backquoted(const std::string& text) {
    std::vector<std::string> spans;
    for (size_t open = text.find('`'); open != std::string::npos;) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        spans.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('`', close + 1);
    }
    return spans;
}

TEST(ReadmeNames, every_file_and_name_a_readme_lists_exists) {
    const Tree tree = read_tree();
    ASSERT_GT(tree.readmes.size(), 10u);
    static const std::regex identifier(R"([A-Za-z_][A-Za-z0-9_]*)");
    static const std::regex path_like(R"([A-Za-z0-9_*-]+(/[A-Za-z0-9_.*-]+)+/?|[A-Za-z0-9_*-]+\.(h|cpp|point|def|md))");
    static const std::regex table_path(R"([a-z0-9_]+/[A-Za-z0-9_.]+)");
    for (const std::string& readme : tree.readmes) {
        const std::string folder = fs::path(readme).parent_path().string();
        std::ifstream in(fs::path(QX_SOURCE_DIR) / readme);
        bool file_table = false;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::string where = readme + ":" + std::to_string(number);
            if (line.rfind("| file", 0) == 0 || line.rfind("| folder / file", 0) == 0) file_table = true;
            else if (line.rfind("|", 0) != 0) file_table = false;
            // The first cell of a file table: paths, written with or without backquotes.
            if (file_table && line.rfind("| ", 0) == 0 && line.rfind("|---", 0) != 0) {
                const std::string cell = line.substr(2, line.find(" | ", 2) - 2);
                std::stringstream entries(cell);
                for (std::string entry; std::getline(entries, entry, ',');) {
                    entry.erase(0, entry.find_first_not_of(" `"));
                    entry.erase(entry.find_last_not_of(" `") + 1);
                    if (!std::regex_match(entry, table_path)) continue;
                    for (const std::string& file : expand(entry)) {
                        const bool found = path_exists(tree, folder, file) || path_exists(tree, folder, file + ".h") ||
                                           path_exists(tree, folder, file + ".cpp") ||
                                           path_exists(tree, folder, file + ".point");
                        EXPECT_TRUE(found) << where << ": the file table lists " << file;
                    }
                }
            }
            for (const std::string& span : backquoted(line)) {
                if (std::regex_match(span, identifier)) {
                    EXPECT_TRUE(tree.words.count(span) != 0 || placeholder(span))
                        << where << ": names `" << span << "`, which no source holds";
                } else if (std::regex_match(span, path_like) && span.find("..") == std::string::npos &&
                           span.rfind("build", 0) != 0 && span.rfind("installation/", 0) != 0) {
                    // (what a build or an installation makes is not in the tree)
                    for (const std::string& file : expand(span))
                        EXPECT_TRUE(path_exists(tree, folder, file)) << where << ": names the file `" << file << "`";
                }
            }
        }
    }
}

}  // namespace
}  // namespace qx::test
