// INSERT, UPDATE and DELETE run on a real table: the anchor table (id INTEGER NOT NULL
// with a unique index, k INTEGER NOT NULL with a non-unique index, c VARCHAR(20), pad
// CHAR(12)) made with IsCreat in database 7, a ServerProcess of the test whose
// transaction the block operations use, statement images built as the client's
// statement builder lays them out (trees encoded with the tree encoder), prepared
// through prep_process and run through pro_insert, pro_update and pro_delete, with the
// server's services registered by the fixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/process/ticks_and_wait.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_file.h"
#include "isam/btree/node_format.h"
#include "query/columns/projection_work.h"
#include "query/dml/dml.h"
#include "query/dml/dml_layout.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"
#include "tests/isam/row_fixture.h"
#include "tests/isam/table_checker.h"
#include "trans/hooks/server_services.h"
#include "values/row_layout.h"

namespace qx::test {

namespace df = dml_fields;

inline const TypeWord kDmlInt = make_type_word(kTypeInt, 0, 4);
inline const TypeWord kDmlText = make_type_word(kTypeVarchar, 0, 22);  // VARCHAR(20): length word + 20
inline const TypeWord kDmlPad = make_type_word(kTypeChar, 0, 12);
// The order here is the column order of the whole fixture: layout_ is filled from it in SetUp,
// describe hands it to the server as the table's columns, and column(c) reads entry c - 1. A
// column added or moved must also be followed in kAnchorNulls, stored, anchor and the four-column
// queries.
inline const TypeWord kAnchorTypes[] = {kDmlInt, kDmlInt, kDmlText, kDmlPad};
inline const uint8_t kAnchorNulls[] = {0, 0, 1, 1};
// The address the statement images claim to have been built at. It goes into each header, and the
// references inside an image are this base plus an offset: a piece at offset 0x60 is written as
// 0x00010060.
inline constexpr uint32_t kImageBase = 0x00010000;
inline constexpr int32_t kAnchorDatabase = 7;
inline const uint32_t kAnchorWord = object_word(1, kObjectKindTable);
inline constexpr OperatorWord kDmlAdd = make_operator(kClassMath, 1, 2);
inline constexpr OperatorWord kDmlLess = make_operator(kClassCompare, 2, 2);
inline constexpr OperatorWord kDmlEqual = make_operator(kClassCompare, 3, 2);

// One anchor row; c NULL when nullopt.
struct Anchor {
    int32_t id;
    int32_t k;
    std::optional<std::string> c;
    std::string pad;
    bool operator<(const Anchor& o) const {
        // Compared field by field, id first, so a sorted list of rows with distinct ids is in id
        // order. A NULL c sorts before every string, the empty one included.
        return std::tie(id, k, c, pad) < std::tie(o.id, o.k, o.c, o.pad);
    }
    bool operator==(const Anchor& o) const { return id == o.id && k == o.k && c == o.c && pad == o.pad; }
};

inline std::ostream& operator<<(std::ostream& out, const Anchor& a) {
    return out << "{" << a.id << ", " << a.k << ", " << (a.c ? "'" + *a.c + "'" : std::string("NULL")) << ", '"
               << a.pad << "'}";
}

class DmlTest : public RowTest {
  public:
    // The service callbacks below capture nothing, so they reach the running test through this
    // pointer. It is set right after the base SetUp and cleared in TearDown once the services are
    // unregistered, so one test at a time can use them.
    static inline DmlTest* self = nullptr;

  protected:
    // A table of compressed rows (whose stored length follows the row's content).
    virtual bool compressed() const { return false; }

    // The order matters: the column offsets must be known before the row length and the keys can
    // be computed, and the table must exist before a statement names it. The process takes over
    // the transaction that fake_process already holds, so both start in the same one.
    void SetUp() override {
        RowTest::SetUp();
        self = this;
        RowPlacement placement;
        for (TypeWord t : kAnchorTypes) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, t, &value, &indicator);
            layout_.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), t, 0});
        }
        length_ = static_cast<uint16_t>(row_length(placement));
        // The keys are built from the offsets just placed, and their order gives the index numbers
        // of the ISAM calls: 0 is the index on id, 1 the one on k. Query trees name the same
        // indexes by the words 1 and 2.
        table_ = make_table("anchor", length_,
                            Descriptions{key_at(kDmlInt, static_cast<uint16_t>(layout_[0].value_offset), 0),
                                         key_at(kDmlInt, static_cast<uint16_t>(layout_[1].value_offset), 2)},
                            2, compressed());
        // Zeroed memory is relied on: close_statement walks table_list until null, and take
        // allocates the answer buffer only while answer is null.
        process_ = static_cast<ServerProcess*>(sql_calloc(1, sizeof(ServerProcess)));
        init_arena(&process_->arena);
        process_->transaction = fake_process().transaction;
        process_->other_transaction = kNoTransaction;
        process_->undo_transaction = kNoTransaction;
        process_->lock_transaction = kNoTransaction;
        process_->connection = 1;
        register_process();
        register_services();
        install_query_operators();
    }
    // The statement is closed first because its table sets lie in the arena, which is released
    // further down. The process's present transaction goes back to fake_process before the base
    // TearDown, since begin may have replaced the one SetUp started with.
    void TearDown() override {
        close_statement();
        unregister_tick_source();
        unregister_query_server_services();
        fake_process().transaction = process_->transaction;
        close_arena(&process_->arena);
        sql_free(process_->answer);
        sql_free(process_);
        set_new_node_func(nullptr, nullptr);
        set_prepared_statement(PreparedStatement{});
        set_query_object_array(nullptr, 0);
        self = nullptr;
        RowTest::TearDown();
    }

    // The block operations act for the test's process; its fields as the server keeps them.
    void register_process() {
        ServerGlobalServices global;
        global.current_process = [] { return self->process_; };
        // The return value says whether a slice applies at all. With slice_ 0 it is false and the
        // tick written does not count, so a statement runs without pauses.
        global.slice_deadline = [](uint32_t* tick) {
            *tick = self->deadline_;
            return self->slice_ != 0;
        };
        register_server_global(global);
        // Time here is a counter that moves by one for each reading, not a clock. A slice
        // therefore ends after a fixed number of readings and a cut statement stops at the same
        // places in each run.
        register_tick_source({[] { return ++self->now_; }});
        ServerProcessServices processes;
        // The lock wait comes from the test's wait_time_, not from the process, so a test can
        // change it between steps. Fields not listed read as 0, and set_field ignores them, so a
        // newly used field must be added to both switches to keep its value.
        processes.get_field = [](const ServerProcess* p, ServerProcessField field) -> int64_t {
            switch (field) {
                case kSpTransaction: return p->transaction;
                case kSpOtherTransaction: return p->other_transaction;
                case kSpUndoTransaction: return p->undo_transaction;
                case kSpLogicalRoot: return p->logical_log;
                case kSpSubTransaction: return p->sub_transaction;
                case kSpFlags: return p->flags;
                case kSpError: return static_cast<ResultCode>(p->error);
                case kSpWaitTime: return self->wait_time_;
                default: return 0;
            }
        };
        // Each value is narrowed to the width of the member it goes to; a value read back with
        // get_field is the narrowed one.
        processes.set_field = [](ServerProcess* p, ServerProcessField field, int64_t value) {
            switch (field) {
                case kSpTransaction: p->transaction = static_cast<uint32_t>(value); return;
                case kSpOtherTransaction: p->other_transaction = static_cast<uint32_t>(value); return;
                case kSpUndoTransaction: p->undo_transaction = static_cast<uint32_t>(value); return;
                case kSpLogicalRoot: p->logical_log = static_cast<uint32_t>(value); return;
                case kSpSubTransaction: p->sub_transaction = static_cast<int16_t>(value); return;
                case kSpFlags: p->flags = static_cast<uint8_t>(value); return;
                case kSpError: p->error = static_cast<uint16_t>(value); return;
                default: return;
            }
        };
        register_server_processes(processes);
    }

    static ResultCode describe(const void*, const QueryTableEntry& entry, TableColumns* out) {
        if (entry.object_word != kAnchorWord) return kServerNotImplemented;
        static const uint16_t kId[] = {1};
        // The answer holds pointers to these arrays, not copies, so they are static and outlive
        // the call. One primary key over column 1 is described; the index on k is known to the
        // queries through index_keys.
        static const TableKey kKeys[] = {{kKeyPrimary, 1, kId}};
        *out = TableColumns{4, kAnchorTypes, TableKeys{4, 1, kKeys, 0, nullptr}, nullptr, kAnchorNulls};
        return 0;
    }
    // Index word 1 is the index on id, 2 the one on k.
    static ResultCode index_keys(const void*, uint32_t database, uint32_t index_word, uint16_t* count,
                                 const uint16_t** columns) {
        // The answer points into this array: index word 1 gives entry 0, column 1 (id), and word 2
        // gives entry 1, column 2 (k). Another database or word is refused before the subtraction,
        // so the position stays 0 or 1.
        static const uint16_t kKeyColumns[] = {1, 2};
        if (database != static_cast<uint32_t>(kAnchorDatabase) || index_word < 1 || index_word > 2)
            return kServerNotImplemented;
        *count = 1;
        *columns = &kKeyColumns[index_word - 1];
        return 0;
    }
    static inline const TableColumnsSource kSource{nullptr, describe, index_keys};

    void register_services() {
        QueryServerServices s;
        s.table_columns = []() -> const TableColumnsSource& { return kSource; };
        s.session_info = [](ServerProcess*, DmlSession* out) -> ResultCode {
            // A nonzero session_failure_ makes the request fail with that code and leaves the
            // output untouched, which lets a test see how a statement ends when its session cannot
            // be read.
            if (self->session_failure_ != 0) return self->session_failure_;
            *out = self->session_;
            return 0;
        };
        s.table_files = [](int32_t, uint32_t, FileDescriptorBlock* data, FileDescriptorBlock* index) -> ResultCode {
            *data = data_fdb("anchor");
            *index = index_fdb("anchor");
            return 0;
        };
        s.close_cached_table = [](int32_t, uint32_t) -> ResultCode {
            // With table_in_use_ set the table stays open and the caller gets kObjectInUse.
            // Otherwise table_ becomes null, and a test has to open the table again before it uses
            // rows, ids_by_index or expect_indexes_agree.
            if (self->table_in_use_) return kObjectInUse;
            self->close_table(self->table_);
            self->table_ = nullptr;
            return 0;
        };
        s.drop_connection = [](ServerProcess*, int32_t connection) -> ResultCode {
            self->dropped_.push_back(connection);
            return 0;
        };
        register_query_server_services(s);
    }

    // ---- rows ---------------------------------------------------------------------

    Bytes stored(const Anchor& a) const {
        // The row starts as zeros, which leaves the indicators of the nullable columns at "not
        // NULL". The text in c is copied whole behind its two-byte length, so it must be at most
        // 20 characters to stay in its field; "c1" is stored as length 2 and two letters.
        Bytes r(length_, 0);
        store_value<int32_t>(&r[layout_[0].value_offset], a.id);
        store_value<int32_t>(&r[layout_[1].value_offset], a.k);
        if (a.c) {
            const auto n = static_cast<uint16_t>(a.c->size());
            std::memcpy(&r[layout_[2].value_offset], &n, 2);
            std::memcpy(&r[layout_[2].value_offset + 2], a.c->data(), n);
        } else {
            r[layout_[2].indicator_offset] = 1;
            // All 22 bytes of a NULL c are set to 1, so its bytes differ from those of an empty
            // string, whose length word is 0. The indicator is what anchor goes by when it reads
            // the row back.
            std::memset(&r[layout_[2].value_offset], 1, 22);
        }
        // Blank-filled to the full 12 bytes and cut there if longer. A pad of "p" becomes the
        // letter and 11 blanks.
        std::memset(&r[layout_[3].value_offset], ' ', 12);
        std::memcpy(&r[layout_[3].value_offset], a.pad.data(), std::min<size_t>(12, a.pad.size()));
        return r;
    }
    Anchor anchor(const uint8_t* r) const {
        Anchor a{load_value<int32_t>(r + layout_[0].value_offset), load_value<int32_t>(r + layout_[1].value_offset),
                 std::nullopt, ""};
        if (r[layout_[2].indicator_offset] == 0) {
            uint16_t n = 0;
            std::memcpy(&n, r + layout_[2].value_offset, 2);
            // The stored length is capped at 20, so a damaged row gives a wrong string in the
            // comparison and not a read beyond the column.
            a.c = std::string(reinterpret_cast<const char*>(r + layout_[2].value_offset + 2), std::min<uint16_t>(n, 20));
        }
        std::string pad(reinterpret_cast<const char*>(r + layout_[3].value_offset), 12);
        // Trailing blanks are dropped so that "p" comes back as "p"; an expected row must
        // therefore not end its pad in blanks. For a pad of blanks alone, find_last_not_of gives
        // npos, npos + 1 wraps to 0 and the whole string is erased.
        pad.erase(pad.find_last_not_of(' ') + 1);
        a.pad = pad;
        return a;
    }

    static std::vector<Anchor> sample_rows() {
        std::vector<Anchor> rows;
        // The remainder gives k the values 1, 2, 3, 0, 1, 2, 3, 0, so each key of the index on k
        // belongs to two rows while the ids 1 to 8 stay unique.
        for (int i = 1; i <= 8; ++i) rows.push_back({i, i % 4, std::string("c") + std::to_string(i), "p"});
        return rows;
    }

    // Rows loaded with IsNew and committed; a new transaction is current.
    void load(const std::vector<Anchor>& rows) {
        // IsNew answers 1 for a stored row. A failure ends load at that row, before the commit,
        // with the earlier rows still in the open transaction.
        for (const Anchor& a : rows) ASSERT_EQ(IsNew(table_, stored(a).data()), 1) << a;
        commit();
        begin();
    }
    void commit() {
        ASSERT_EQ(tm_commit(process_->transaction), 0);
        // Both holders of the handle are cleared together, since the block operations read the
        // process's one and the fixture underneath uses fake_process. No transaction is current
        // until begin is called; rollback leaves the same state.
        process_->transaction = kNoTransaction;
        fake_process().transaction = kNoTransaction;
    }
    void begin() {
        process_->transaction = begin_current();
    }
    void rollback() {
        tm_rollback(process_->transaction);
        process_->transaction = kNoTransaction;
        fake_process().transaction = kNoTransaction;
    }

    // The table's rows through a scan, sorted.
    std::vector<Anchor> rows() {
        std::vector<Anchor> out;
        Bytes r(length_);
        IsamScan* scan = nullptr;
        for (int ok = SeqFirst(table_, &scan, r.data()); ok; ok = SeqNext(scan, r.data())) out.push_back(anchor(r.data()));
        if (scan != nullptr) SeqClose(scan);
        // A scan gives the rows in the order of the file, which depends on where inserts and moved
        // rows landed. Sorting makes results comparable between runs that placed their rows
        // differently.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The ids in the order of the index on id, and on k.
    std::vector<int32_t> ids_by_index(int index) {
        std::vector<int32_t> out;
        Bytes r(length_);
        for (int ok = IsFirst(table_, index, r.data()); ok; ok = IsNext(table_, r.data()))
            out.push_back(load_value<int32_t>(r.data() + layout_[0].value_offset));
        return out;
    }
    // The table of an older format (version 35): equal keys of k go to duplicate lists.
    void use_duplicate_lists() {
        uint8_t header[512];
        ASSERT_EQ(headread(table_->index_file->set_id, header), 0);
        // The version is changed both in the index file's header and in the open table, because
        // the open table keeps its own copy. lists_ then tells expect_indexes_agree to check the
        // index on k as one with duplicate lists.
        store_le32(header + btfmt::kHeaderVersion, 35);
        ASSERT_EQ(headwrit(table_->index_file->set_id, header), 0);
        table_->version = 35;
        lists_ = true;
        commit();
        begin();
    }
    // Both indexes agree with the rows: each row found once through each, no entry
    // without its row.
    void expect_indexes_agree() {
        std::vector<int32_t> ids;
        for (const Anchor& a : rows()) ids.push_back(a.id);
        std::vector<int32_t> by_id = ids_by_index(0);
        std::vector<int32_t> by_k = ids_by_index(1);
        // Read through k, the ids come in key order: for the sample rows the two with k 0 come
        // first. They are sorted before the comparison with the rows. The ids read through id are
        // left as they came, so that comparison also proves the index order.
        std::sort(by_k.begin(), by_k.end());
        EXPECT_EQ(by_id, ids) << "index on id";
        EXPECT_EQ(by_k, ids) << "index on k";
        // One entry for each index, in the order of the keys given to make_table. Each takes its
        // key's four bytes straight from a row, so the check compares index entries with row
        // contents independently of the ISAM calls used above.
        const std::vector<CheckedIndex> checked = {
            {ItemReader{4, 0}, compare_int4, false, [this](const Bytes& r) { return slice(r, layout_[0].value_offset, 4); }},
            {ItemReader{4, 0}, compare_int4, !lists_, [this](const Bytes& r) { return slice(r, layout_[1].value_offset, 4); },
             lists_},
        };
        EXPECT_EQ(check_whole_table(table_->data_file, table_->index_file, checked).faults, "");
    }

    // ---- statements -----------------------------------------------------------------

    // The statement's header and target.
    Bytes statement(uint8_t code, size_t size) const {
        // The size must reach at least past the target fields, as they are written without a
        // check. The bytes start at zero, so a builder sets only the fields its statement needs.
        Bytes b(size, 0);
        b[statement_header::kStatementCode] = code;
        store_le32(&b[statement_header::kRecordedAddress], kImageBase);
        store_le32(&b[df::kTarget], kAnchorDatabase);
        store_le32(&b[df::kTargetObjectWord], kAnchorWord);
        return b;
    }
    static void finish(Bytes& b) {
        // Rounds the image up to a multiple of 8, for example 45 bytes to 48, and records the
        // padded length. It must be the builder's last step, since anything appended afterwards
        // would lie outside the recorded length.
        b.resize((b.size() + 7) & ~size_t{7}, 0);
        store_le32(&b[statement_header::kLength], static_cast<uint32_t>(b.size()));
    }
    // A tree appended to the image; its reference.
    static uint32_t append_query(Bytes& b, QueryHeader* q) {
        // The tree is encoded twice. The first pass has no buffer and only finds the length; the
        // second writes into the grown image. Both start at the old end of the image, because the
        // references depend on that offset. The tree is released at the end, so the caller must
        // not use it again.
        TreeImageWriter sizing{nullptr, 0, b.size(), kImageBase, nullptr};
        uint32_t reference = 0;
        EXPECT_EQ(encode_query_tree(&sizing, q, &reference), 0);
        const size_t start = b.size();
        b.resize(sizing.length, 0);
        TreeImageWriter writer{b.data(), b.size(), start, kImageBase, nullptr};
        EXPECT_EQ(encode_query_tree(&writer, q, &reference), 0);
        release_query_tree(q);
        return reference;
    }
    // Works in the same two passes as append_query and likewise consumes its tree, so an
    // expression can be put into one image only.
    static uint32_t append_expression(Bytes& b, ExpressionNode* e) {
        TreeImageWriter sizing{nullptr, 0, b.size(), kImageBase, nullptr};
        uint32_t reference = 0;
        EXPECT_EQ(encode_expression_tree(&sizing, e, &reference), 0);
        const size_t start = b.size();
        b.resize(sizing.length, 0);
        TreeImageWriter writer{b.data(), b.size(), start, kImageBase, nullptr};
        EXPECT_EQ(encode_expression_tree(&writer, e, &reference), 0);
        release_expression_tree(e);
        return reference;
    }

    // Trees built with the default allocator, as a client builds them.
    template <typename F>
    static auto client_tree(F build) {
        // take installs the process's allocator and it stays in force after the statement. Without
        // this reset, a tree built for the next image would be allocated through the process and
        // not as a client allocates it.
        set_new_node_func(nullptr, nullptr);
        return build();
    }
    static ExpressionNode* column(int16_t c) { return &new_column_var(kAnchorTypes[c - 1], 0, c)->header; }
    static ExpressionNode* literal(int32_t v) { return &new_literal_expr(kDmlInt, v)->header; }
    static ExpressionNode* plus(ExpressionNode* left, ExpressionNode* right) {
        OperatorNode* add = new_operator_expr(kDmlAdd, kDmlInt);
        // The two operands become part of the new node's tree and are released with it, so the
        // same node must not be passed for both or used elsewhere.
        add->operands[0] = left;
        add->operands[1] = right;
        return &add->header;
    }
    // The anchor table's rows, restricted by `condition` (none: every row).
    static RelationNode* anchor_rows(ExpressionNode* condition) {
        RelationNode* root = &new_base_rel(0, 0, 0)->header;
        if (condition == nullptr) return root;
        RestrictNode* r = new_restrict_rel(root);
        r->condition = condition;
        return &r->header;
    }
    // A query over the anchor table restricted by `condition` (none: every row).
    static QueryHeader* anchor_query(ExpressionNode* condition) {
        QueryHeader* q = new_query(anchor_rows(condition), 1);
        // Entry 0 of the query's table list is what the range number 0 in the base relation and in
        // column stands for. Without it the tree would not say which table it reads.
        q->tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
        return q;
    }

    // The anchor rows with id + offset, all four columns; only those meeting `condition`
    // when one is given.
    static QueryHeader* copy_query(int32_t offset, ExpressionNode* condition = nullptr) {
        ProjectNode* p = new_project_rel(anchor_rows(condition), 4);
        // Column 1 is computed and carries an expression; columns 2 to 4 are passed through and
        // carry none. With offset 100 the sample row {3, 3, 'c3', 'p'} becomes {103, 3, 'c3',
        // 'p'}. An offset of 8 or more gives the sample rows ids that are all new, while a smaller
        // positive one repeats existing ids.
        append_project_spec(p, {{-1, 1}, plus(column(1), literal(offset))});
        for (int16_t c = 2; c <= 4; ++c) append_project_spec(p, {{0, c}, nullptr});
        QueryHeader* h = new_query(&p->header, 1);
        h->tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
        return h;
    }

    // A whole read of the index on id (1) or k (2).
    static QueryHeader* index_query(uint32_t index_word) {
        IndexNode* index = new_index_rel(0, static_cast<uint32_t>(kAnchorDatabase), index_word, nullptr, 0, 0, 0);
        QueryHeader* q = new_query(&index->header, 1);
        q->tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
        return q;
    }

    // The anchor rows with id + offset, read through the index on id and fetched by record id.
    static QueryHeader* copy_through_index(int32_t offset) {
        IndexNode* index = new_index_rel(0, static_cast<uint32_t>(kAnchorDatabase), 1, nullptr, 0, 0, 0);
        // The index side supplies the record id under this column number, and the base relation,
        // marked as the record access side, supplies the row it points to. The index is therefore
        // the left input of the join and the rows the right one.
        index->rowid_column = kRecordIdColumnBase;
        BaseNode* rows = new_base_rel(0, 0, 1);
        rows->header.access_flags = kDescRecordAccessSide;
        JoinNode* join = new_join_rel(&index->header, &rows->header, nullptr, nullptr);
        ProjectNode* p = new_project_rel(&join->header, 4);
        append_project_spec(p, {{-1, 1}, plus(column(1), literal(offset))});
        for (int16_t c = 2; c <= 4; ++c) append_project_spec(p, {{0, c}, nullptr});
        QueryHeader* h = new_query(&p->header, 1);
        h->tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
        return h;
    }

    // INSERT of one row of values; returned columns when given.
    Bytes insert_values(const Bytes& row, std::vector<uint16_t> returned = {}, uint16_t sub = 0) const {
        // Rounds the row and its item overhead up to the next multiple of kInsertRowRounding: with
        // a rounding of 8, a sum of 49 would take 56 bytes. The item length stored below is the
        // sum before rounding.
        const size_t rounded = (row.size() + df::kItemOverhead + df::kInsertRowRounding - 1) /
                               df::kInsertRowRounding * df::kInsertRowRounding;
        Bytes b = statement(kStmtInsert, df::kInsertValuesFixed + rounded);
        store_le16(&b[df::kInsertMode], 0);
        store_le16(&b[df::kInsertSubTransaction], sub);
        store_le16(&b[df::kInsertItemLength], static_cast<uint16_t>(row.size() + df::kItemOverhead));
        b[df::kInsertItemLength + 2] = 10;
        std::memcpy(&b[df::kInsertRow], row.data(), row.size());
        if (!returned.empty()) {
            // The list of returned columns goes behind the row, starting at a multiple of 8, and
            // the header gets its count and its reference. The reference is taken from the image's
            // size before the first number is appended, so the padding must come first.
            b.resize((b.size() + 7) & ~size_t{7}, 0);
            store_le16(&b[df::kInsertReturnCount], static_cast<uint16_t>(returned.size()));
            store_le32(&b[df::kInsertReturnColumns], kImageBase + static_cast<uint32_t>(b.size()));
            for (uint16_t c : returned) {
                // Two bytes for each column number, low byte first, so column 3 is stored as 3, 0.
                b.push_back(static_cast<uint8_t>(c));
                b.push_back(static_cast<uint8_t>(c >> 8));
            }
        }
        finish(b);
        return b;
    }
    // INSERT ... SELECT: the target columns in the query's order.
    Bytes insert_query(QueryHeader* q, const std::vector<uint16_t>& columns) const {
        Bytes b = statement(kStmtInsert, df::kInsertTargetColumns + 2 * columns.size());
        store_le16(&b[df::kInsertMode], 1);
        store_le16(&b[df::kInsertTargetCount], static_cast<uint16_t>(columns.size()));
        // Entry i names the table column that receives the query's column i, so the list must be
        // as long as the query's projection.
        for (size_t i = 0; i < columns.size(); ++i) store_le16(&b[df::kInsertTargetColumns + 2 * i], columns[i]);
        b.resize(df::first_piece(b.size()), 0);
        store_le32(&b[df::kInsertQuery], append_query(b, q));
        finish(b);
        return b;
    }
    // UPDATE: mode 1 without a query, else the rows of the query.
    Bytes update(QueryHeader* q, const std::vector<std::pair<int16_t, ExpressionNode*>>& assignments,
                 uint16_t sub = 0) const {
        const size_t n = assignments.size();
        Bytes b = statement(kStmtUpdate, df::first_piece(df::kUpdateEntries + df::kUpdateEntrySize * n));
        store_le16(&b[df::kUpdateMode], q == nullptr ? 1 : 0);
        store_le16(&b[df::kUpdateCount], static_cast<uint16_t>(n));
        if (q != nullptr) store_le32(&b[df::kUpdateQuery], append_query(b, q));
        for (size_t i = 0; i < n; ++i) {
            const size_t entry = df::kUpdateEntries + df::kUpdateEntrySize * i;
            store_le16(&b[entry + df::kAssignmentColumn], static_cast<uint16_t>(assignments[i].first));
            // The sub-transaction travels in the word of the first entry alone; the other entries
            // keep 0 there. With an empty assignment list it is not stored at all.
            if (i == 0) store_le16(&b[entry + df::kAssignmentWord], sub);
            store_le32(&b[entry + df::kAssignmentValue], append_expression(b, assignments[i].second));
        }
        finish(b);
        return b;
    }
    Bytes remove(QueryHeader* q, uint16_t sub = 0) const {
        Bytes b = statement(kStmtDelete, df::kDeleteSize);
        // The mode is 0 with a query and 1 without, as in update. INSERT uses it the other way
        // round: there 1 means that a query follows.
        store_le16(&b[df::kDeleteMode], q == nullptr ? 1 : 0);
        store_le16(&b[df::kDeleteSubTransaction], sub);
        if (q != nullptr) store_le32(&b[df::kDeleteQuery], append_query(b, q));
        finish(b);
        return b;
    }

    // The statement taken into the process: its target's set and, with a query, the
    // query's set naming the same table.
    void take(const Bytes& image) {
        // The previous statement must be closed before the area is cleared, because its table
        // sets, and through them its open selections, are found only there. The image must fit
        // into the statement area; its size is not checked here.
        close_statement();
        std::memset(process_->arena.area, 0, kStatementAreaSize);
        process_->arena.used = kStatementAreaStart;
        std::memcpy(process_->arena.area, image.data(), image.size());
        // The image's space, rounded up to 8, is counted as used before the table sets are
        // allocated, so that they do not land on top of it.
        process_->arena.used = kStatementAreaStart + ((image.size() + 7) & ~size_t{7});
        process_->error = 0;
        process_->query = nullptr;
        process_->table_list = nullptr;
        process_->sub_transaction = 0;
        // From here on tree nodes come from the process's allocator, as they do when the server
        // prepares a statement.
        set_new_node_func(proc_alloc, proc_free);
        auto* set = arena_array<QueryTableSet>(1);
        set->count = 1;
        set->entries = arena_array<QueryObject>(2);
        set->entries[0] = target_object();
        process_->table_list = set;
        const uint8_t code = image[statement_header::kStatementCode];
        // Mirrors the modes written by the builders: 0 means a query for UPDATE and DELETE, 1
        // means one for INSERT. If this test and a builder disagreed, the query would run without
        // a table set of its own.
        const bool with_query = (code == kStmtUpdate && load_le16(&image[df::kUpdateMode]) == 0) ||
                                (code == kStmtDelete && load_le16(&image[df::kDeleteMode]) == 0) ||
                                (code == kStmtInsert && load_le16(&image[df::kInsertMode]) == 1);
        if (with_query) {
            auto* query = arena_array<QueryTableSet>(1);
            query->count = 1;
            query->entries = arena_array<QueryObject>(1);
            query->entries[0] = target_object();
            set->next = query;
        }
        if (process_->answer == nullptr) {
            process_->answer_size = 4096;
            process_->answer = static_cast<uint8_t*>(sql_calloc(1, process_->answer_size));
        }
        // The buffer is kept from one statement to the next and cleared each time, so that a count
        // left by an earlier statement cannot pass for this one's.
        std::memset(process_->answer, 0, process_->answer_size);
    }
    QueryObject target_object() const {
        QueryObject o{};
        o.database = kAnchorDatabase;
        o.object = kAnchorWord;
        o.table = table_;
        // table_ is null after close_cached_table has closed it; the set ids are then 0 instead of
        // being read through the null pointer.
        o.set_id = table_ != nullptr ? table_->index_file->set_id : 0;
        o.object_set_id = table_ != nullptr ? table_->data_file->set_id : 0;
        o.flags = kObjectOpen;
        return o;
    }
    void close_statement() {
        // Only the selections need closing, as the sets themselves are arena memory. The list is
        // emptied afterwards, so a second call does nothing; take and TearDown can call it whether
        // or not the test already has.
        for (QueryTableSet* set = process_->table_list; set != nullptr; set = set->next) {
            if (set->selection != nullptr) close_selection(set->selection);
            set->selection = nullptr;
        }
        process_->table_list = nullptr;
    }

    struct Outcome {
        ResultCode prepared = 0;
        ResultCode result = 0;  // the last status of the row steps
        uint32_t count = 0;     // the answer's count
        int pauses = 0;         // -12892 repeated
    };
    // Prepares and runs the statement to its end; -12892 and -12890 are repeated.
    Outcome run(const Bytes& image) {
        take(image);
        return run_taken(image);
    }
    // The statement already taken into the process, prepared and run.
    Outcome run_taken(const Bytes& image) {
        Outcome out;
        out.prepared = prep_process(process_);
        // When preparing fails no row step runs: result and count stay 0, so a caller has to look
        // at prepared before it trusts them.
        if (out.prepared != 0) return out;
        const uint8_t code = image[statement_header::kStatementCode];
        // The slice starts after preparing, so ticks used there do not shorten it. With now_ at 40
        // and slice_ 3 the deadline is 43, and each pause below sets a new one from the time
        // reached.
        deadline_ = now_ + slice_;
        // The limit keeps a statement that makes no progress from hanging the test. The loop then
        // ends with the pause code still in result, which fails a check for kEndOfData.
        for (int guard = 0; guard < 1000000; ++guard) {
            out.result = code == kStmtInsert ? pro_insert(process_)
                         : code == kStmtUpdate ? pro_update(process_)
                                               : pro_delete(process_);
            // Gives the test its chance to end the lock holder, or change something else, between
            // the refused step and its retry. Without it a lock that nobody releases would be
            // retried until the guard runs out.
            if (out.result == kWaitAndRetry && on_wait_) on_wait_();
            if (out.result == kSliceUsedUp || out.result == kWaitAndRetry) {
                // Waits for a lock are counted here as well as used-up slices.
                ++out.pauses;
                deadline_ = now_ + slice_;
                continue;
            }
            break;
        }
        out.count = load_le32(process_->answer + server_answer::kCount);
        return out;
    }

    // A statement run whole and then in slices of 1, 2, 3 and 7 ticks from the same
    // rows: every cut run pauses and ends with the count, rows and indexes of the whole.
    struct SliceCase {
        const char* name;
        // A function and not a finished image, so that each run gets its own; the trees that go
        // into an image are consumed while it is built.
        std::function<Bytes()> image;
        uint32_t count;
    };
    void expect_slices_give_one_run(const std::vector<SliceCase>& cases) {
        for (const SliceCase& c : cases) {
            SCOPED_TRACE(c.name);
            slice_ = 0;
            const Outcome whole = run(c.image());
            ASSERT_EQ(whole.prepared, 0);
            EXPECT_EQ(whole.result, kEndOfData);
            EXPECT_EQ(whole.count, c.count);
            // Read while the statement's transaction is still open, since the rollback below takes
            // its changes away again. The starting rows must have been committed beforehand, as
            // load does, or that rollback would remove them too.
            const std::vector<Anchor> expected = rows();
            close_statement();
            rollback();
            begin();
            for (uint32_t slice : {1u, 2u, 3u, 7u}) {
                SCOPED_TRACE("slice " + std::to_string(slice));
                slice_ = slice;
                const Outcome cut = run(c.image());
                // Slices are switched off again before the checks, so that the scans of rows and
                // of the indexes run with no deadline in force.
                slice_ = 0;
                ASSERT_EQ(cut.prepared, 0);
                EXPECT_EQ(cut.result, kEndOfData);
                EXPECT_EQ(cut.count, c.count);
                // Without a pause the cut run would have been the same as the whole one and proved
                // nothing about resuming.
                EXPECT_GT(cut.pauses, 0);
                EXPECT_EQ(rows(), expected);
                expect_indexes_agree();
                close_statement();
                rollback();
                begin();
            }
        }
    }

    ServerProcess* process_ = nullptr;
    IsamTable* table_ = nullptr;
    // One entry for each column in table order, with the offsets of its value and its indicator in
    // a stored row. Filled once in SetUp; the key definitions, stored, anchor and the index checks
    // all depend on it.
    std::vector<StoredColumn> layout_;
    uint16_t length_ = 0;
    bool lists_ = false;  // k is a duplicate-list index (use_duplicate_lists)
    DmlSession session_{0x4003, 0, 1};
    ResultCode session_failure_ = 0;
    bool table_in_use_ = false;
    // Connections the server asked to drop, in the order of the requests. Nothing is really
    // closed, so a test can compare the list afterwards.
    std::vector<int32_t> dropped_;
    uint32_t now_ = 0;
    uint32_t deadline_ = 0;
    uint32_t slice_ = 0;  // ticks of a slice; 0 none
    std::function<void()> on_wait_;  // called when a step answers -12890, before the retry
    int32_t wait_time_ = 0;          // the process's lock wait: 0 refuses (-10105), -1 waits
};

}  // namespace qx::test
