// The statements of the README's "Quick start", as a newcomer types them at the console
// (each batch ends with "go"), and the rows its SELECT prints. The console test types
// them; the client processes send the same statements over TCP.
#pragma once

#include <string>
#include <vector>

#include "tests/system/sql_client.h"

namespace qx::test {

inline const std::vector<std::string> kQuickStartDefinitions = {
    "create database shop;",
    "open database shop alias s; use database s;",
    "create table customers (id integer not null, name char(8) not null, city char(8));",
    "create primary key customers_pk on customers.id;",
    "create candidate key customers_name on customers.name;",
    "create index customers_by_id on table customers (id);",
    "create index customers_by_name on table customers (name);",
    "create table orders (id integer not null, customer integer not null, amount integer);",
    "create primary key orders_pk on orders.id;",
    "create index orders_by_id on table orders (id);",
    "create index orders_by_customer on table orders (customer);",
};

inline const std::vector<std::string> kQuickStartRows = {
    "begin;",
    "insert into customers values (1, 'Ada', 'Oslo');",
    "insert into customers values (2, 'Bo', 'Rome');",
    "insert into customers values (3, 'Cy', 'Oslo');",
    "insert into orders values (10, 1, 30);",
    "insert into orders values (11, 1, 12);",
    "insert into orders values (12, 2, 50);",
    "insert into orders values (13, 3, 7);",
    "insert into orders values (14, 3, 9);",
    "insert into orders values (15, 2, 4);",
    "commit;",
};

inline const std::vector<std::string> kQuickStartSelect = {
    "select c.name, count(*), sum(o.amount) from customers c, orders o",
    "  where c.id = o.customer and o.amount > 5",
    "  group by c.name having count(*) > 1 order by c.name;",
    "printall;",
};

// The rows the SELECT prints at the console (behind the session's " 1:").
inline const std::vector<std::string> kQuickStartPrinted = {"      > Ada      2 42", "      > Cy       2 16"};

// Opens the database again in a new session (a second console, a client, a restart).
inline const std::vector<std::string> kQuickStartOpen = {"open database shop alias s; use database s;"};

// The Master user the administrator adds at the console for client programs.
inline const std::vector<std::string> kQuickStartClientUser = {
    "open database Master alias m; use database m;",
    "add user 'alice' password 'wonder-7'; grant dba to 'alice';",
    "close database m;",
};

// The same user in the database shop (current again as s), with the right to read its
// tables: a Master user opens only the databases that know it.
inline const std::vector<std::string> kQuickStartClientGrants = {
    "use database s;",
    "add user 'alice' password 'wonder-7';",
    "grant select on customers to 'alice'; grant select on orders to 'alice';",
};

// The server's name in the README; the tests' servers have names of their own.
inline constexpr const char* kQuickStartServer = "qxds";

// The lines typed into the client program: the session opens `server` over TCP as the
// client user, opens shop, runs the SELECT; "go" runs them.
inline std::vector<std::string> quick_start_client_lines(const std::string& server) {
    std::vector<std::string> lines = {open_over_tcp(server, "alice", "wonder-7")};
    lines.insert(lines.end(), kQuickStartOpen.begin(), kQuickStartOpen.end());
    lines.insert(lines.end(), kQuickStartSelect.begin(), kQuickStartSelect.end());
    lines.push_back("go");
    return lines;
}

// The administrator's lines for the client user: in Master, then in shop.
inline std::vector<std::string> quick_start_client_user_lines() {
    std::vector<std::string> lines = kQuickStartClientUser;
    lines.insert(lines.end(), kQuickStartClientGrants.begin(), kQuickStartClientGrants.end());
    return lines;
}

// The rows the client program prints for the SELECT.
inline const std::vector<std::string> kQuickStartClientPrinted = {"Ada      2 42", "Cy       2 16"};

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace qx::test
