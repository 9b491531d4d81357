/*
 * Routes a system parameter's value to its setter by numeric id. Ids whose setters do not fit the
 * tables are handled first, then the number table and the text table are searched. Small adapters
 * give the number setters one signature so that a table can hold them, and make_result widens the
 * code a table setter returns.
 */
#include "server/core/parameter_setters.h"

#include <string>

#include "common/files/host_driver.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "server/connections/protocol_switches.h"
#include "server/core/server_formats.h"
#include "server/core/server_settings.h"
#include "trans/archive/log_archiver.h"
#include "trans/hooks/server_services.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

using NumberSetter = ResultCode (*)(int32_t);
using TextSetter = ResultCode (*)(const char*, uint32_t);

// The cast turns a negative value into a large one: -1 arrives as 4294967295, far above
// kMaxTimeSlice.
ResultCode time_slice(int32_t ms) {
    return set_time_slice(static_cast<uint32_t>(ms));
}
ResultCode init_block_size(int32_t size) {
    return set_init_block_size(size);
}
ResultCode row_locking(int32_t on) {
    set_row_locking(on);
    return 0;
}
ResultCode flushing(int32_t on) {
    quib_set_flushing(on);
    return 0;
}

struct NumberEntry {
    int32_t id;
    NumberSetter setter;
};
// Ids must not repeat across this table and kTextSetters: the first match wins, and this table is
// searched first. The table also decides which part of the value is read: the number here, the
// text and its length there.
constexpr NumberEntry kNumberSetters[] = {
    {23, set_max_transactions}, {24, set_max_files},     {26, set_log_buffer_size}, {27, set_log_threshold},
    {28, set_chkpnt_threshold}, {29, set_cache_size},    {30, VM_SetSize},          {31, init_block_size},
    {32, set_mem_block_size},   {33, set_max_mem_blocks}, {34, row_locking},        {35, set_log_flush_delay},
    {36, time_slice},           {37, set_flush_frequency}, {60, set_use_tcp_kuv},    {61, set_use_tcp_prot},
    {62, set_use_adsp_prot},    {63, set_use_ipc},        {64, set_ppc_prot},        {65, flushing},
};

struct TextEntry {
    int32_t id;
    TextSetter setter;
};
constexpr TextEntry kTextSetters[] = {
    {38, set_prot_log_level}, {39, set_prot_display_level}, {70, set_month_format},    {71, set_day_format},
    {72, set_date_format},    {73, set_ampm_format},        {74, set_time_format},     {75, set_ts_format},
    {76, set_decimal_format}, {77, set_money_format},       {78, set_system_char_seq}, {79, set_system_unicode_seq},
};

}  // namespace

Result32 apply_server_parameter(int32_t id, const ParameterValue* value) {
    if (id == 20) return set_server_name(value->text, value->length);
    if (id == 25) {
        ServerProcess* process = current_server_process();
        const auto transaction = process != nullptr
                                     ? static_cast<TransactionHandle>(server_process_field(process, kSpTransaction))
                                     : kNoTransaction;
        // The text is counted but set_offline_func takes no length, so the temporary string
        // supplies the terminating NUL; it lives until the call returns.
        return make_result(set_offline_func(transaction, std::string(value->text, value->length).c_str()));
    }
    // The null state travels as its own argument, so that a null value can be told from a real
    // number.
    if (id == 66) return make_result(set_log_threshold_limit(value->number, value->null ? 1 : 0));
    for (const NumberEntry& e : kNumberSetters) {
        if (e.id == id) return make_result(e.setter(value->number));
    }
    for (const TextEntry& e : kTextSetters) {
        if (e.id == id) return make_result(e.setter(value->text, value->length));
    }
    return make_result(kServerNotImplemented);
}

}  // namespace qx
