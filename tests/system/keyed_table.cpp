/*
 * Makes the test table, words its rows and carries the ids read back from a client process to the
 * test as report lines. Row values, read conditions and line format depend on one another, so they
 * change together.
 */
#include "tests/system/keyed_table.h"

#include <sstream>

namespace qx::test {

// Row 10 gives "10, 'u10', 3, 'p'": g repeats every seven ids, while u differs for each.
std::string keyed_row_values(int n) {
    return std::to_string(n) + ", 'u" + std::to_string(n) + "', " + std::to_string(n % 7) + ", 'p'";
}

std::string make_keyed_table(const std::string& open) {
    ClientProcess maker;
    const bool started = maker.start([&](int fd) {
        ClientSession session;
        const Batch made = session.run(
            open + " create database crash; open database crash alias c; use database c;"
                   " create table t (id integer not null, u char(12) not null, g integer, pad char(4));"
                   " create primary key t_pk on t.id; create candidate key t_u on t.u;"
                   " create index t_id on table t (id); create index t_by_u on table t (u);"
                   " create index t_g on table t (g);");
        if (made.error != 0) report_line(fd, made.report);
        return made.error != 0 ? 1 : 0;
    });
    if (!started) return "no client process";
    const int status = maker.finish(120000);
    return status == 0 ? "" : "status " + std::to_string(status) + ": " + maker.reported();
}

// Each condition must hold for every row with n >= 0, and the order by id lets callers compare the
// results as plain text. Callers take the scan as element 0.
const std::vector<std::pair<std::string, std::string>> kKeyedReads = {
    {"scan", "select id from t where pad = 'p' order by id; printall;"},
    {"primary", "select id from t where id >= 0 order by id; printall;"},
    {"unique", "select id from t where u >= 'u' order by id; printall;"},
    {"index", "select id from t where g >= 0 order by id; printall;"},
};

bool report_keyed_reads(ClientSession& session, int fd) {
    for (const auto& [name, text] : kKeyedReads) {
        const Batch read = session.run(text);
        if (read.error != 0) {
            report_line(fd, "bad read " + name + " " + read.report);
            return false;
        }
        std::string ids;
        for (const std::string& line : read.lines) ids += line + ",";
        report_line(fd, "read " + name + " " + ids);
    }
    return true;
}

std::vector<std::string> keyed_reads_of(const std::string& reported) {
    std::istringstream lines(reported);
    std::vector<std::string> reads;
    for (std::string line; std::getline(lines, line);) {
        // In "read scan 1,2," the search from 5 finds the blank after the name, leaving "1,2,"; a
        // name must hold no blank. An empty table still adds an empty entry.
        if (line.rfind("read ", 0) == 0) reads.push_back(line.substr(line.find(' ', 5) + 1));
    }
    return reads;
}

std::set<int> keyed_ids(const std::string& read) {
    std::set<int> ids;
    std::istringstream in(read);
    // The trailing comma yields no empty last piece, which std::stoi would throw on.
    for (std::string id; std::getline(in, id, ',');) ids.insert(std::stoi(id));
    return ids;
}

}  // namespace qx::test
