// The dictionary records of the data-definition statements, captured as they leave the
// client for the dictionary link of the real data server over "mem": each field at
// the offset the server reads it, the common body of the CREATE records (database at
// 48, name at 52, creator at 84, user id at 116), tree records through their
// references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/requests/dictionary_requests.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_image.h"
#include "dal/api/api_entry.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "datadic/catalogue/catalogue.h"
#include "tests/client/ddl_fixture.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

// The observer is a plain function with no context argument, so the records it receives are kept
// at file scope. record_of empties the list before each statement it runs, and TearDown empties it
// for the next test.
std::vector<std::vector<uint8_t>> captured;

// Copies the bytes, so the tests can read a record after the call that delivered it has returned.
void capture(const uint8_t* record, uint32_t length) {
    captured.emplace_back(record, record + length);
}

// One expected field: a name of 32 bytes when text is given, else a number of 1, 2 or
// 4 bytes compared under the mask.
struct Field {
    size_t at;
    int width;
    uint32_t value;
    const char* text = nullptr;
    // Applied to the stored number but not to value, so value must lie within the mask. For
    // example, char(10) is checked at 136 in two parts: the low five bits against kTypeChar, the
    // upper twenty against 10 << 12.
    uint32_t mask = 0xFFFFFFFF;
};

Field name(size_t at, const char* text) {
    return Field{at, 32, 0, text};
}

// Widths other than 1 and 2 are read as four bytes. There is no range check here: expect_fields
// makes sure the field lies within the record before it calls this.
uint32_t read(const std::vector<uint8_t>& r, size_t at, int width) {
    if (width == 1) return r[at];
    if (width == 2) return load_le16(r.data() + at);
    return load_le32(r.data() + at);
}

// The offset in the image a reference field names.
size_t target(const std::vector<uint8_t>& r, size_t field) {
    // A reference is stored as kImageBase plus the offset, so subtracting the base gives an index
    // into the captured bytes. The four bytes at field must exist, which is why callers first
    // assert that a record was found.
    return load_le32(r.data() + field) - kImageBase;
}

class DdlRecords : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        // The domain comes first because column b of the table is declared with it. The cases
        // refer to these three objects by name.
        ok("create domain Common.bd integer;"
           "create table Common.bt (a integer, b bd not null, c char(4));"
           "create variable integer Common.bv;");
        // Installed after the set-up statements, so that their records are not captured.
        client::set_dictionary_record_observer(capture);
    }
    std::string last_;  // the details of the last statement run

    void TearDown() override {
        // Removed before the base class shuts the session down, so nothing sent during the
        // shutdown reaches the list.
        client::set_dictionary_record_observer(nullptr);
        captured.clear();
        DdlSession::TearDown();
    }

    // The last record the statement sent, of the code.
    std::vector<uint8_t> record_of(const std::string& text, uint8_t code) {
        // Runs the text with run and not ok, because a statement the server refuses has still sent
        // its record. The search goes backwards, so records of other codes are passed over and the
        // latest match wins. Without a match the test is marked failed but goes on, and the caller
        // gets an empty vector it must test for.
        captured.clear();
        const DalRun done = run(h_, text);
        last_ = done.details;
        for (auto r = captured.rbegin(); r != captured.rend(); ++r)
            if ((*r)[statement_header::kStatementCode] == code) return *r;
        ADD_FAILURE() << text << ": no record of code " << int{code} << ": " << done.details;
        return {};
    }

    static void expect_fields(const std::string& text, const std::vector<uint8_t>& r, const std::vector<Field>& fields) {
        for (const Field& f : fields) {
            // Guards the reads below. A failed ASSERT leaves this function but not the test, so
            // the caller carries on with its next case.
            ASSERT_LE(f.at + static_cast<size_t>(f.width), r.size()) << text << " at " << f.at;
            if (f.text != nullptr) {
                std::string stored(reinterpret_cast<const char*>(r.data() + f.at), 32);
                // All 32 bytes are compared, padding included: "d2" must be followed by 30 NULs,
                // so leftover bytes behind a short name fail the check.
                EXPECT_EQ(stored, std::string(f.text) + std::string(32 - std::strlen(f.text), '\0'))
                    << text << " at " << f.at;
            } else {
                EXPECT_EQ(read(r, f.at, f.width) & f.mask, f.value) << text << " at " << f.at;
            }
        }
    }

};

constexpr uint32_t kModel = kModelDatabaseId;
constexpr uint32_t kSystemUser = 1;
// The low twelve bits of an object word, the part that tells what sort of object it names: the
// cases expect 1 for table bt, 4 for domain bd, 64 for index i4 and 128 for variable bv. The
// remaining bits are left unchecked.
constexpr uint32_t kKind = 0xFFF;

TEST_F(DdlRecords, flat_records_carry_every_field_where_the_server_reads_it) {
    struct Case {
        const char* text;
        uint8_t code;
        // Zero where no fixed length is expected; the record's own length field is then still
        // compared with the number of bytes captured.
        size_t length;
        std::vector<Field> fields;
        bool created = true;  // the server makes the object
    };
    // The cases share one database and run in order: i4 is created before it is dropped, bt is
    // renamed after the last case that uses it, and u1 and g5 exist before one is added to the
    // other. Columns are numbered from 1, so index i4 on (c, a) stores the count 2 at 132, then 3
    // and 1, and ends at 134 + 2 * 2 = 138. Each added user takes 84 bytes from 60 on, so u2
    // starts at 144 and two users end at 228. Text shows up as little-endian numbers: 'xy' is
    // 0x7978.
    const Case cases[] = {
        {"create domain Common.d2 char(10) not null, arithmetic applicable, order not applicable;", 23, 140,
         {{48, 4, kModel}, name(52, "d2"), name(84, "Common"), {116, 4, kSystemUser}, {120, 1, 1}, {121, 1, 0},
          {122, 1, 0}, {123, 1, 0}, {124, 1, 1}, {126, 2, 1}, {128, 4, 0}, {132, 2, 1}, {134, 2, 0},
          {136, 4, kTypeChar, nullptr, 0x1F}, {136, 4, 10 << 12, nullptr, 0xFFFFF000}}},
        {"create primary domain Common.d3 (integer, bd);", 23, 148,
         {name(52, "d3"), {120, 1, 0}, {121, 1, 1}, {122, 1, 1}, {124, 1, 1}, {126, 2, 2}, {132, 2, 1},
          {136, 4, make_type_word(kTypeInt, 0, 4)}, {140, 2, 2}, {142, 2, 0}, {144, 4, 4, nullptr, kKind}}},
        {"create index Common.i4 on table bt (c, a);", 37, 138,
         {name(52, "i4"), {120, 1, 1}, {123, 1, 0}, {128, 4, 1, nullptr, kKind}, {132, 2, 2}, {134, 2, 3},
          {136, 2, 1}}},
        {"create index suppress null Common.i5 on domain bd;", 37, 128,
         {{120, 1, 0}, {121, 1, 0}, {122, 1, 1}, {123, 1, 0}, {124, 4, 4, nullptr, kKind}},
         false},  // the data server makes no domain index yet
        {"create fulltext index suppress zero Common.i6 on bt (c);", 37, 136,
         {{120, 1, 1}, {121, 1, 1}, {122, 1, 0}, {123, 1, 2}, {132, 2, 1}, {134, 2, 3}}},
        {"create unique Common.k4 on bt.a;", 33, 136,
         {name(52, "k4"), {120, 4, 1, nullptr, kKind}, {124, 2, 1}, {126, 2, 0}, {128, 2, 1}, {132, 2, 0}}},
        {"create variable integer Common.v4 = 9;", 43, 0,
         {name(52, "v4"), {120, 4, make_type_word(kTypeInt, 0, 4)}, {124, 4, 0x727355}, {132, 1, 0}, {136, 4, 9}}},
        {"create default Common.f4 on bt.c as 'xy';", 35, 0,
         {name(52, "f4"), {120, 4, make_type_word(kTypeChar, 0, 4), nullptr, 0xFFFFF01F}, {124, 2, 1}, {126, 2, 4},
          {128, 4, 1, nullptr, kKind}, {132, 2, 3}, {134, 2, 0}, {140, 1, 0}, {144, 2, 0x7978}}},
        {"create default Common.f5 on domain bd as now;", 35, 0, {{124, 2, 0}, {126, 2, 2}, {128, 4, 4, nullptr, kKind}}},
        {"rename table bt to bu;", 47, 88, {{48, 4, kModel}, {52, 4, 1, nullptr, kKind}, name(56, "bu")}},
        {"drop index i4;", 38, 60, {{48, 4, kModel}, {52, 2, 1}, {56, 4, 64, nullptr, kKind}}},
        {"add user 'u1' password 'pw', 'u2' creator C2 abort time 60;", 48, 228,
         {{52, 4, kSystemUser}, {56, 2, 2}, name(60, "u1"), {92, 1, 1}, {93, 1, 1}, {94, 1, 1}, name(96, "Common"),
          {128, 4, 1800}, {132, 4, 0x7770}, name(144, "u2"), name(180, "C2"), {212, 4, 60}, {216, 4, 0}}},
        {"create group 'g5', 'g6';", 53, 124, {{52, 4, kSystemUser}, {56, 2, 2}, name(60, "g5"), name(92, "g6")}},
        {"add user 'u1', 'u2' to 'g5';", 51, 152, {name(52, "g5"), {84, 2, 2}, name(88, "u1"), name(120, "u2")}},
        {"grant select, update on bv to public with grant option;", 55, 112,
         {{56, 2, 1}, {58, 2, 1}, {60, 4, 0x500000}, {64, 4, 128, nullptr, kKind}, {68, 2, 0}, {76, 2, 1},
          name(80, "Public")}},
        {"grant resource to 'u1';", 55, 112, {{56, 2, 0}, {58, 2, 0}, {60, 4, 0x01000000}, {64, 4, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> r = record_of(c.text, c.code);
        // record_of has already reported the failure, and the reads below need a record.
        if (r.empty()) continue;
        if (c.length != 0) {
            EXPECT_EQ(load_le32(r.data() + statement_header::kLength), c.length) << c.text;
        }
        EXPECT_EQ(r.size(), load_le32(r.data() + statement_header::kLength)) << c.text;
        expect_fields(c.text, r, c.fields);
        // The dictionary's patch reads the name at 52 and the creator at 84: the object
        // is found under them.
        if (c.created && (c.code == 23 || c.code == 33 || c.code == 35 || c.code == 37 || c.code == 43)) {
            // Stops at the first NUL of the padded name. The codes tested above are those whose
            // record carries the new object's own name at 52; in the others that place holds
            // something else.
            const std::string object(reinterpret_cast<const char*>(r.data() + 52));
            uint32_t word = 0;
            EXPECT_EQ(vm::dd_resolve_object(api::session_of(h_)->default_alias->entry, &word, "Common",
                                            object.c_str()),
                      0)
                << c.text << ": " << last_;
        }
    }
}

TEST_F(DdlRecords, tree_records_reach_their_pieces_through_references) {
    // Simple columns 1, 2; the composite 256 lists positions 0 and 1.
    const std::string table = "create virtual table Common.t4 (x integer, y bd not null, xy (x, y));";
    const std::vector<uint8_t> t = record_of(table, 25);
    ASSERT_FALSE(t.empty());
    expect_fields(table, t, {name(52, "t4"), name(84, "Common"), {120, 2, 3}, {122, 1, 1}});
    struct Column {
        uint16_t id;
        const char* name;
        uint16_t kind;
        uint16_t nulls;
        uint16_t components;
    };
    // Column y takes its type from the domain bd, which gives it kind 2 where the plain integer x
    // has 1, and its NOT NULL gives 0 for nulls. The composite xy has kind 0 and two components.
    const Column columns[] = {{1, "x", 1, 1, 0}, {2, "y", 2, 0, 0}, {256, "xy", 0, 1, 2}};
    for (size_t i = 0; i < 3; ++i) {
        // The references to the columns stand side by side from 124, four bytes each, so the
        // composite's is the one at 132 that is followed again below.
        const size_t at = target(t, 124 + 4 * i);
        const Column& c = columns[i];
        expect_fields(table, t, {{at, 2, c.id}, name(at + 4, c.name), {at + 36, 2, c.kind}, {at + 38, 2, 0},
                                 {at + 44, 2, c.nulls}, {at + 46, 2, c.components}});
    }
    const size_t composite = target(t, 132);
    expect_fields(table, t, {{composite + 48, 2, 0}, {composite + 50, 2, 1}});

    const std::string revoke = "revoke insert, select on bt (c, a) from 'u1';";
    const std::vector<uint8_t> g = record_of(revoke, 56);
    ASSERT_FALSE(g.empty());
    expect_fields(revoke, g, {{56, 2, 0}, {58, 2, 1}, {60, 4, 0x300000}, {68, 2, 2}, {76, 2, 1}, name(80, "u1")});
    const size_t ids = target(g, 72);
    // The column list is a piece of its own, reached through 72, and keeps the written order: c is
    // 3 and a is 1.
    expect_fields(revoke, g, {{ids, 2, 3}, {ids + 2, 2, 1}});

    // A collating sequence: classes from 1 in the order written, a group one class,
    // the rest in code order; positions likewise; NUL 0.
    const std::string sequence = "create collating sequence Common.s4 = ('ab', ('c', 'd'));";
    const std::vector<uint8_t> s = record_of(sequence, 43);
    ASSERT_FALSE(s.empty());
    // Two tables of 256 bytes, indexed by character code, follow each other from 136: classes,
    // then positions. The group ('c', 'd') shares class 3, but d has position 4 of its own. Code
    // 1, the first character not listed, therefore gets class 4 and position 5.
    expect_fields(sequence, s, {{120, 4, 0x200002}, {124, 4, 0x716553}, {136, 1, 0}, {136 + 'a', 1, 1},
                                {136 + 'b', 1, 2}, {136 + 'c', 1, 3}, {136 + 'd', 1, 3}, {136 + 1, 1, 4},
                                {136 + 256 + 'd', 1, 4}, {136 + 256 + 1, 1, 5}, {136 + 256, 1, 0}});
    // The statement's own text travels with the record, reached through the reference at 128.
    const size_t text = target(s, 128);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + text)).find("create collating sequence"), 0u);
}

}  // namespace
}  // namespace qx::test
