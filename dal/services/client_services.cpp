#include "dal/services/client_services.h"

#include "common/memory/small_objects.h"

namespace qx {

namespace {

Literal* no_column(const char*) {
    return nullptr;
}

void nothing_open() {}

void no_postponed(int32_t) {}

void* no_cursor(Symbol*, CallFrame*, int32_t, uint32_t, ColumnDescriptor* descriptors, int,
                uint8_t* page, uint32_t) {
    free_memory(page);
    free_memory(descriptors);
    return nullptr;
}

constexpr DalClientServices kDefaults{no_column, nothing_open, nothing_open, no_postponed,
                                      no_cursor, nullptr,      nullptr};

DalClientServices services = kDefaults;

template <class F>
void keep_default(F* member, F fallback) {
    if (*member == nullptr) *member = fallback;
}

}  // namespace

void register_dal_client_services(const DalClientServices& registered) {
    services = registered;
    keep_default(&services.current_cursor_column, kDefaults.current_cursor_column);
    keep_default(&services.deselect_cursors, kDefaults.deselect_cursors);
    keep_default(&services.sync_abort_transactions, kDefaults.sync_abort_transactions);
    keep_default(&services.sync_service_deselect_later, kDefaults.sync_service_deselect_later);
    keep_default(&services.set_cursor, kDefaults.set_cursor);
}

void unregister_dal_client_services() {
    services = kDefaults;
}

Literal* current_cursor_column(const char* name) {
    return services.current_cursor_column(name);
}

}  // namespace qx

namespace qx::vm {

void deselect_cursors() {
    services.deselect_cursors();
}

void sync_abort_transactions() {
    services.sync_abort_transactions();
}

void sync_service_deselect_later(int32_t count) {
    services.sync_service_deselect_later(count);
}

void* set_cursor(Symbol* variable, CallFrame* frame, int32_t column_count, uint32_t row_length,
                 ColumnDescriptor* descriptors, int rows_present, uint8_t* page,
                 uint32_t answer_size) {
    return services.set_cursor(variable, frame, column_count, row_length, descriptors, rows_present,
                               page, answer_size);
}

int give_up_time() {
    if (services.give_up_time == nullptr) return 0;
    services.give_up_time();
    return 1;
}

int process_result(int flag) {
    if (services.process_result == nullptr) return 0;
    services.process_result(flag);
    return 1;
}

}  // namespace qx::vm
