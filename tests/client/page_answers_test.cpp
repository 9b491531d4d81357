// Result pages and items reaching a real session (its Cursor class compiled by the
// clone): answers written into queued requests as a completion leaves them, then
// processed; the cursor, the variables and the connection's postponed DESELECTs show
// what became of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "client/install/sql_client.h"
#include "client/requests/client_session.h"
#include "client/aliases/database_aliases.h"
#include "client/requests/dictionary_requests.h"
#include "client/requests/next_page.h"
#include "client/requests/request_queue.h"
#include "client/requests/sync_exchanges.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/objects/object_access.h"
#include "dal/objects/system_classes.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "datadic/passwords/builtin_password.h"
#include "syslib/install/system_library.h"
#include "tests/client/session_fixture.h"
#include "values/dal_services.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

constexpr uint32_t kRowLength = 8;

// A page answer: rows of kRowLength bytes (column a: int at 0, null byte 4; column b:
// char(2) at 5, null byte 7); a description after the rows (or at 40 without rows)
// when columns >= 0.
struct PageSpec {
    uint16_t rows = 0;
    bool last = false;
    uint32_t server = 0;
    int columns = -1;
    const char* name = "";
    uint8_t hidden = 0;
    uint8_t kind = 0;
    uint32_t answer_size = 0;
    uint32_t row_length = kRowLength;
    uint32_t description_row_length = kRowLength;
};

std::vector<uint8_t> page(const PageSpec& p) {
    const size_t rows_bytes = static_cast<size_t>(p.rows) * p.row_length;
    const size_t description = p.columns >= 0 ? 48 + 40 * static_cast<size_t>(p.columns) : 0;
    std::vector<uint8_t> a(40 + rows_bytes + description, 0);
    a[sa::kType] = sa::kResPage;
    a[sa::kUnused23] = sa::kResPage;
    store_le32(&a[24], p.server);
    a[32] = p.last ? 1 : 0;
    store_le16(&a[34], p.rows);
    store_le32(&a[36], p.row_length);
    for (uint16_t r = 0; r < p.rows; ++r) {
        uint8_t* row = &a[40 + r * p.row_length];
        store_le32(row, 100u + r);
        std::memcpy(row + 5, "xy", 2);
    }
    if (p.columns < 0) return a;
    if (p.rows > 0) store_le32(&a[28], static_cast<uint32_t>(rows_bytes));
    uint8_t* d = &a[40 + rows_bytes];
    store_le32(d + 4, p.answer_size);
    std::snprintf(reinterpret_cast<char*>(d + 8), 32, "%s", p.name);
    store_le32(d + 40, p.description_row_length);
    d[44] = p.kind;
    d[45] = p.hidden;
    store_le16(d + 46, static_cast<uint16_t>(p.columns));
    for (int i = 0; i < p.columns; ++i) {
        uint8_t* e = d + 48 + 40 * i;
        e[0] = static_cast<uint8_t>('a' + i);
        const bool first = i % 2 == 0;
        store_le32(e + 32, first ? make_type_word(kTypeInt, 0, 4) : make_type_word(kTypeChar, 0, 2));
        store_le16(e + 36, first ? 0 : 5);
        store_le16(e + 38, first ? 4 : 7);
    }
    return a;
}

class PageAnswers : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(exec("commit;"), -2);
        current.process = process_;
        ASSERT_NE(vm::system_cursor_class(), nullptr) << "the clone declared the Cursor class";
    }

    // Runs the text to its end: the final code of _CLGetItem (-2 done).
    int32_t exec(const char* text) {
        EXPECT_EQ(_CLSend(handle_, text, -1), 0);
        EXPECT_EQ(_CLExec(handle_), 0);
        int32_t r = 0;
        for (int guard = 0; guard < 100 && r == 0; ++guard) {
            int32_t type = kClAnyType, length = 64, scale = 0, flags = 0;
            char buffer[80];
            r = _CLGetItem(handle_, -1, &type, &length, &scale, &flags, buffer);
        }
        current.process = process_;
        return r;
    }

    // The answer processed for a queued request naming the symbol (and the active
    // cursor object); the error left in the session's result (0 none).
    int16_t deliver(const std::vector<uint8_t>& answer, Symbol* symbol = nullptr, DalObject* object = nullptr,
                    uint8_t kind = 0) {
        free_session_result(&process_->result);
        process_->result = SessionResult{};
        ClientSession* s = client::client_session(process_);
        auto* c = static_cast<Communication*>(calloc_memory(1, sizeof(Communication)));
        c->code = 57;
        c->connection = process_->current_connection;
        c->has_inline_record = 1;
        c->statement = c->inline_record;
        c->answer_size = static_cast<uint32_t>(std::max<size_t>(answer.size(), 200));
        c->answer = static_cast<uint8_t*>(calloc_memory(1, c->answer_size));
        std::memcpy(c->answer, answer.data(), answer.size());
        c->answer_length = static_cast<uint32_t>(answer.size());
        c->cursor = symbol;
        if (object != nullptr) reference_object(object);
        c->cursor_object = object;
        c->cursor_kind = kind;
        s->head = s->tail = c;
        const int16_t before = process_->state;
        process_->state = kProcessAnswerReady;
        client::process_result(1);
        process_->state = before;
        return process_->result.error;
    }
    Symbol* symbol(const char* name) {
        return vm::find_symbol(0, name, nullptr, nullptr);
    }
    CursorRecord* cursor(const char* name) {
        return client::cursor_of(client::cursor_object_of(symbol(name)));
    }
    // A prepared (inactive) cursor variable.
    Symbol* prepared(const char* name) {
        Symbol* s = nullptr;
        DalObject* o = nullptr;
        EXPECT_EQ(client::prepare_cursor(name, &s, &o), 1);
        return s;
    }
    int32_t colcnt() const {
        int32_t v = 0;
        std::memcpy(&v, process_->system.colcnt, 4);
        return v;
    }
};

TEST_F(PageAnswers, page_cases_without_an_active_cursor) {
    // Cases 0 and 3: a page nobody can take.
    EXPECT_EQ(deliver(page({.rows = 1})), -12578);
    EXPECT_EQ(process_->result.error_class, kErrorClassClient);
    EXPECT_EQ(deliver(page({.rows = 1}), prepared("")), -12578);
    // Case 1: an unnamed description makes $cursor, with its visible columns counted.
    EXPECT_EQ(deliver(page({.rows = 2, .last = true, .columns = 3, .hidden = 1})), 0);
    CursorRecord* c = cursor("$cursor");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->rows_received, 2);
    EXPECT_EQ(c->end_of_data, 1);
    EXPECT_EQ(c->column_count, 3);
    EXPECT_EQ(colcnt(), 2);
    EXPECT_STREQ(c->columns[1].name, "b");
    // Case 2: a named description makes that variable.
    EXPECT_EQ(deliver(page({.rows = 1, .server = 9, .columns = 2, .name = "named"})), 0);
    ASSERT_NE(cursor("named"), nullptr);
    EXPECT_EQ(cursor("named")->server_id, 9u) << "not the last page: attached";
    EXPECT_EQ(process_->current_connection->cursors, cursor("named"));
    // Case 4: the request's own variable.
    Symbol* mine = prepared("mine");
    EXPECT_EQ(deliver(page({.rows = 1, .columns = 2, .kind = 2}), mine), 0);
    ASSERT_NE(cursor("mine"), nullptr);
    EXPECT_EQ(cursor("mine")->kind, kCursorScrollable) << "byte 23 = 4, no kind asked, scrollable described";
    // Case 5: the same name is case 4, another name that cursor.
    mine = prepared("mine");
    EXPECT_EQ(deliver(page({.rows = 1, .columns = 2, .name = "MINE"}), mine), 0);
    EXPECT_NE(cursor("mine"), nullptr);
    EXPECT_EQ(deliver(page({.rows = 1, .columns = 2, .name = "other"}), prepared("mine")), 0);
    EXPECT_NE(cursor("other"), nullptr);
    EXPECT_EQ(cursor("mine"), nullptr) << "the request's variable stays inactive";
    // A description with 0 columns counts as absent; one passing the answer is weird.
    EXPECT_EQ(deliver(page({.rows = 1, .columns = 0})), -12578);
    std::vector<uint8_t> cut = page({.rows = 1, .columns = 2});
    cut.resize(cut.size() - 10);
    EXPECT_EQ(deliver(cut), -12579);
    EXPECT_EQ(process_->result.error_class, kErrorClassServer);
    // A column whose offset passes the row.
    EXPECT_EQ(deliver(page({.rows = 1, .columns = 2, .description_row_length = 4})), -12579);
}

TEST_F(PageAnswers, page_cases_with_an_active_cursor) {
    ASSERT_EQ(deliver(page({.rows = 2, .server = 7, .columns = 2})), 0);
    Symbol* s = symbol("$cursor");
    DalObject* o = client::cursor_object_of(s);
    CursorRecord* c = client::cursor_of(o);
    ASSERT_NE(c, nullptr);
    // Case 6: a further page of the same row length is added; another is refused.
    EXPECT_EQ(deliver(page({.rows = 3, .server = 7}), s, o), 0);
    EXPECT_EQ(c->rows_received, 5);
    EXPECT_EQ(c->end_of_data, 0) << "a further page keeps the cursor open";
    EXPECT_EQ(c->connection, process_->current_connection);
    EXPECT_EQ(deliver(page({.rows = 1, .server = 7, .row_length = 12}), s, o), -12569);
    EXPECT_EQ(process_->result.error_class, kErrorClassClient);
    // Case 7: the description must agree; its answer size is taken.
    EXPECT_EQ(deliver(page({.rows = 1, .server = 7, .columns = 3}), s, o), -12569);
    EXPECT_EQ(deliver(page({.rows = 1, .server = 7, .columns = 2, .answer_size = 30000}), s, o), 0);
    EXPECT_EQ(c->answer_size, 30000u);
    // Case 8: the cursor's own name is a further page of it; another name another cursor.
    EXPECT_EQ(deliver(page({.rows = 1, .server = 7, .columns = 2, .name = "$cursor"}), s, o), 0);
    EXPECT_EQ(c->rows_received, 7);
    EXPECT_EQ(deliver(page({.rows = 1, .server = 8, .columns = 2, .name = "elsewhere"}), s, o), 0);
    EXPECT_NE(cursor("elsewhere"), nullptr);
    EXPECT_EQ(c->rows_received, 7);
    // The last page detaches the cursor: no server cursor is left to release.
    const int32_t postponed = process_->current_connection->postponed_count;
    EXPECT_EQ(deliver(page({.rows = 0, .last = true, .server = 7}), s, o), 0);
    EXPECT_EQ(c->end_of_data, 1);
    EXPECT_EQ(c->server_id, 0u);
    EXPECT_EQ(c->connection, nullptr);
    EXPECT_EQ(process_->current_connection->postponed_count, postponed);
}

TEST_F(PageAnswers, a_row_limit_cuts_the_page_and_postpones_the_server_cursors_release) {
    ASSERT_TRUE(client::send_deselect_later(process_->current_connection, 0)) << "id 0: nothing kept";
    process_->current_connection->postponed_count = 0;
    Symbol* s = prepared("limited");
    DalObject* o = nullptr;
    ASSERT_EQ(deliver(page({.rows = 3, .server = 41, .columns = 2}), s), 0);
    o = client::cursor_object_of(s);
    CursorRecord* c = client::cursor_of(o);
    ASSERT_NE(c, nullptr);
    c->row_limit = 5;  // as $maxrows = 5 gives it
    EXPECT_EQ(deliver(page({.rows = 3, .server = 41}), s, o), 0);
    EXPECT_EQ(c->rows_received, 5);
    EXPECT_EQ(load_le16(c->last_page->bytes + 34), 2) << "the second page is cut to 2 rows";
    EXPECT_EQ(c->end_of_data, 1);
    EXPECT_EQ(c->connection, nullptr);
    ASSERT_EQ(process_->current_connection->postponed_count, 1);
    EXPECT_EQ(process_->current_connection->postponed[0], 41u) << "its release is postponed";
    EXPECT_EQ(client::fetch_from_deselect_later(process_->current_connection), 41u);
    EXPECT_EQ(client::fetch_from_deselect_later(process_->current_connection), 0u);
}

TEST_F(PageAnswers, deselect_and_closing_release_attached_cursors) {
    DbmsConnection* connection = process_->current_connection;
    connection->postponed_count = 0;
    ASSERT_EQ(deliver(page({.rows = 1, .server = 51, .columns = 2, .name = "one"})), 0);
    ASSERT_EQ(deliver(page({.rows = 1, .server = 52, .columns = 2, .name = "two"})), 0);
    ASSERT_NE(connection->cursors, nullptr);
    client::deselect_cursors();
    EXPECT_EQ(connection->cursors, nullptr) << "every attached cursor detached";
    EXPECT_EQ(connection->postponed_count, 2);
    EXPECT_EQ(cursor("one")->end_of_data, 1);
    // Making the variable ready for a new result empties it (the old cursor goes).
    Symbol* s = prepared("two");
    EXPECT_EQ(client::cursor_object_of(s), nullptr);
    DalObject* inactive = vm::use_cursor_symbol("two");
    EXPECT_EQ(inactive, nullptr);
    EXPECT_EQ(process_->result.error, -10020) << "a prepared cursor is inactive";
}

TEST_F(PageAnswers, items_assign_values_by_name_and_queue_continuations) {
    std::vector<uint8_t> a(40 + 48 + 48, 0);
    a[sa::kType] = sa::kResItems;
    store_le32(&a[24], 77);  // continuation
    a[28] = 0;               // more to come
    a[29] = 2;               // values
    store_le16(&a[30], 2);
    uint8_t* item = &a[40];
    std::memcpy(item, "got", 4);
    item[32] = static_cast<uint8_t>(internal_to_cl1_type(make_type_word(kTypeInt, 0, 4)));
    store_le16(item + 38, 4);
    store_le32(item + 40, 4242);
    item = &a[40 + 48];
    std::memcpy(item, "nothing", 8);
    item[32] = static_cast<uint8_t>(internal_to_cl1_type(make_type_word(kTypeInt, 0, 4)));
    item[34] = 0x04;
    store_le16(item + 38, 4);
    ASSERT_EQ(exec("global integer got := 1; global integer nothing := 2;"), -2);
    EXPECT_EQ(deliver(a), 0);
    Literal* got = vm::use_symbol("got");
    ASSERT_NE(got, nullptr);
    int32_t v = 0;
    std::memcpy(&v, literal_value(got), 4);
    EXPECT_EQ(v, 4242);
    EXPECT_TRUE(literal_is_null(vm::use_symbol("nothing")));
    ClientSession* s = client::find_client_session(process_);
    ASSERT_NE(s->head, nullptr) << "byte 28 = 0 queues a NEXT_PAGE";
    EXPECT_EQ(s->head->code, 58);
    EXPECT_EQ(s->head->statement[47], 2);
    EXPECT_EQ(load_le32(s->head->statement + 48), 77u);
    EXPECT_EQ(s->head->answer_size, 18424u);
    client::sync_cancel_communications();
    EXPECT_EQ(s->head, nullptr);
}

TEST_F(PageAnswers, next_page_and_deselect_requests_as_they_are_queued) {
    ASSERT_EQ(deliver(page({.rows = 1, .server = 61, .columns = 2, .kind = 2, .answer_size = 24000})), 0);
    Symbol* s = symbol("$cursor");
    DalObject* o = client::cursor_object_of(s);
    CursorRecord* c = client::cursor_of(o);
    ASSERT_NE(c, nullptr);
    // A request in flight holds the head: the new ones wait behind it, unsent.
    ClientSession* session = client::client_session(process_);
    auto* head = static_cast<Communication*>(calloc_memory(1, sizeof(Communication)));
    head->connection = process_->current_connection;
    head->has_inline_record = 1;
    head->statement = head->inline_record;
    session->head = session->tail = head;
    EXPECT_EQ(client::get_next_page_from_dataserver(s, o), 1);
    Communication* next = head->next;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->code, 58);
    EXPECT_EQ(next->statement[47], 2);
    EXPECT_EQ(load_le32(next->statement + 20), 52u);
    EXPECT_EQ(load_le32(next->statement + 48), 61u);
    EXPECT_EQ(next->answer_size, 24000u) << "the cursor's answer size";
    EXPECT_EQ(next->cursor_object, o);
    EXPECT_EQ(next->client_id, c->client_id);
    // DESELECT at once (the variable deselected): id at 28, answer 152.
    c->server_id = 0;
    client::send_deselect_to_dataserver(process_->current_connection, 62);
    Communication* deselect = next->next;
    ASSERT_NE(deselect, nullptr);
    EXPECT_EQ(deselect->code, 60);
    EXPECT_EQ(deselect->statement[47], 3);
    EXPECT_EQ(load_le32(deselect->statement + 28), 62u);
    EXPECT_EQ(load_le32(deselect->statement + 48), 0u);
    EXPECT_EQ(deselect->answer_size, 152u);
    // Without a server cursor there is nothing to ask for.
    EXPECT_EQ(client::get_next_page_from_dataserver(s, o), 0);
    // A reset drops them all; the NEXT_PAGE's cursor is detached first.
    client::sync_cancel_communications();
    EXPECT_EQ(session->head, nullptr);
    EXPECT_EQ(c->connection, nullptr);
    EXPECT_EQ(c->end_of_data, 1) << "its answer will not come";
}

TEST_F(PageAnswers, the_cursor_class_text_and_its_hooks) {
    const std::string text = client::create_system_cursor_class();
    EXPECT_EQ(text,
              "class Cursor extends Object {\n"
              "\tpublic native void sys_init() $initialize_cursor;\n"
              "\tpublic native void sys_reach() $reach_cursor;\n"
              "\tpublic native void sys_final() $finalize_cursor;\n"
              "\tpublic native void sys_clone() $clone_cursor;\n"
              "\tpublic native void sys_fixup() $fixup_cursor;\n"
              "}\n");
    EXPECT_TRUE(vm::is_cursor_class(vm::system_cursor_class()));
    EXPECT_FALSE(vm::is_cursor_class(vm::system_object_class()));
    // A new cursor: the row limit from $maxrows unless given; 0 becomes 1.
    ColumnDescriptor* columns = static_cast<ColumnDescriptor*>(calloc_memory(1, sizeof(ColumnDescriptor)));
    DalObject* o = client::new_cursor_object(0, 8, 1, 0, 2, 0, columns, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, kObjectCursor);
    CursorRecord* c = client::cursor_of(o);
    EXPECT_EQ(c->row_limit, -1) << "no $maxrows";
    EXPECT_EQ(c->position, kBeforeFirstRow);
    EXPECT_EQ(c->rows_received, -1);
    EXPECT_EQ(c->kind, 2);
    dereference_object(o);
    o = client::new_cursor_object(0, 8, 0, 0, 0, 3, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(client::cursor_of(o)->row_limit, 3);
    dereference_object(o);
    EXPECT_EQ(vm::use_cursor_literal(0, nullptr), nullptr);
}

TEST_F(PageAnswers, dictionary_callbacks_by_statement_and_outcome) {
    DbmsConnection* connection = process_->current_connection;
    ClientSession* session = client::client_session(process_);
    DatabaseAlias* alias = client::add_database_alias("db", "Master", connection);
    ASSERT_NE(alias, nullptr);
    alias->abort_time = 900;
    const uint32_t client_id = alias->client_id;  // the alias goes with the failed OPEN below
    // A dictionary request at the head, as send_to_data_dictionary leaves it.
    auto queue = [&](uint8_t code, std::vector<uint8_t> record) {
        auto* c = static_cast<Communication*>(calloc_memory(1, sizeof(Communication)));
        c->dictionary = 1;
        c->code = code;
        c->marker = code == 4 || code == 5 ? code : 0;
        c->connection = connection;
        c->client_id = client_id;
        c->has_inline_record = record.size() <= sizeof c->inline_record ? 1 : 0;
        c->statement = c->has_inline_record ? c->inline_record : static_cast<uint8_t*>(alloc_memory(record.size()));
        std::memcpy(c->statement, record.data(), record.size());
        c->statement_length = static_cast<uint32_t>(record.size());
        c->serial = client::new_serial();
        session->head = session->tail = c;
        process_->state = kProcessWaiting;
        free_session_result(&process_->result);
        process_->result = SessionResult{};
        return client::completion_key(process_, c->serial);
    };
    // CLOSE refused: the alias stays; the error keeps its class.
    client::receive_from_data_dictionary(queue(5, std::vector<uint8_t>(52, 0)), make_result(-12851), 3, 0);
    EXPECT_EQ(process_->result.error, -12851);
    EXPECT_EQ(process_->result.error_class, kErrorClassServer);
    EXPECT_EQ(process_->aliases, alias);
    EXPECT_EQ(session->head, nullptr);
    // ALTER USER: only the entries naming the connection's user count.
    std::vector<uint8_t> alter(48 + 12 + 2 * 84, 0);
    store_le16(&alter[48 + 8], 2);
    uint8_t* other = &alter[48 + 12];
    std::memcpy(other, "someone", 7);
    other[34] = 1;
    store_le32(other + 68, 5);
    uint8_t* own = other + 84;
    std::memcpy(own, connection->user, std::strlen(connection->user));
    own[32] = 1;
    own[34] = 1;
    std::memcpy(own + 36, "owner", 5);
    store_le32(own + 68, 0);
    client::receive_from_data_dictionary(queue(49, alter), 0, 1, 0);
    EXPECT_EQ(process_->result.error, 0);
    EXPECT_STREQ(alias->server_name, "owner");
    EXPECT_EQ(alias->abort_time, 1800u) << "0 becomes 1800";
    EXPECT_EQ(connection->abort_time_cap, 1800u);
    EXPECT_EQ(process_->state, kProcessRunning) << "the waiting session runs on";
    // A request cut off by the connection's close: -12998, class 2, through the link's
    // callback for a dictionary kind; a failed OPEN drops its alias.
    queue(4, std::vector<uint8_t>(52, 0));
    client::cancel_callback();
    EXPECT_EQ(process_->result.error, -12998);
    EXPECT_EQ(process_->result.error_class, kErrorClassNetwork);
    EXPECT_EQ(session->head, nullptr);
    EXPECT_EQ(process_->aliases, nullptr);
    // A completion for a request that is no longer the head changes nothing.
    void* stale = queue(5, std::vector<uint8_t>(52, 0));
    session->head->serial += 1;
    client::receive_from_data_dictionary(stale, 0, 1, 0);
    EXPECT_NE(session->head, nullptr);
    process_->state = kProcessRunning;
    client::sync_cancel_communications();
    EXPECT_TRUE(client::is_dictionary_code(49));
    EXPECT_FALSE(client::is_dictionary_code(57));
}

}  // namespace
}  // namespace qx::test
