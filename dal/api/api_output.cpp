// The output side of the call-level API: starting the received program and handing
// its output out value by value.
#include "common/base/result_code.h"
#include "dal/api/api_entry.h"
#include "dal/api/api_state.h"
#include "dal/api/api_trace_log.h"
#include "dal/api/call_level_api.h"
#include "dal/compiler/framework.h"
#include "dal/output/output_delivery.h"
#include "dal/output/output_queue.h"
#include "dal/process/process_runs.h"
#include "dal/process/session_reset.h"
#include "dal/program/program.h"
#include "dal/scheduler/time_slices.h"

namespace qx {

namespace {

constexpr uint32_t kLongestDescribed = 0x7FFF;
constexpr uint8_t kDescribeCountsNul = 0x04;  // setting 5

bool is_long_value(const OutputItem* item) {
    const uint32_t code = type_code(item->type);
    return code == kTypeLongbin || code == kTypeLongchar;
}

// No value came: -1 after an error, -5 while the session runs, -2 when it is done.
int32_t no_value(const DalProcess* p, int32_t running) {
    // An error outranks the state, and the caller supplies the code for a session still running,
    // because polling and reading report it differently.
    if (p->result.error_flag) return -1;
    return p->state != kProcessIdle ? running : kClDone;
}

}  // namespace

namespace api {

// A value handed out stays first in the queue with output_held set, and the next call steps past
// it here. Until then _CLUnGetItem can take the reading back by clearing the flag.
void consume_held(DalProcess* p) {
    if (!p->output_held) return;
    p->output_held = 0;
    vm::cl_next_item(p, 0);
}

int32_t fail_delivery(DalProcess* p) {
    p->output_held = 0;
    cl_reset(p);
    // An error already recorded with a negative code is kept and only flagged; kNoOutputItem is
    // used when the session has none.
    if (p->result.error < 0)
        p->result.error_flag = 1;
    else
        process_result(p, kErrorClassClient, kNoOutputItem);
    return -1;
}

int32_t session_state(DalProcess* p) {
    if (p->result.error_flag) return -1;
    consume_held(p);
    if (vm::cl_wait_for_item(p, 0) != kOk) return no_value(p, kClRunning);
    const OutputItem* item = vm::cl_get_item(p);
    if (item == nullptr) return fail_delivery(p);
    return (item->flags & kOutputNull) ? kClNullItem : 0;
}

}  // namespace api

using api::ApiEntry;

int32_t _CLExec(int32_t handle) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr || p->result.error_flag) return -1;
    api::consume_held(p);
    // Whatever the last program still has to say is run and discarded first, so the
    // new program's output never follows old values.
    if (p->state != kProcessIdle || p->output_first != nullptr) run_and_discard_output(p);
    p->output_held = 0;
    api::process_result(p, kErrorClassClient, kOk);
    // Logged before compiling, so the script shows the execution even when the compiler rejects
    // the program.
    api::log_send_text("/* CLExec */\ngo\n", -1, 0);
    Program* program = p->api_program;
    if (program != nullptr && !compile_program(p, program, 0)) {
        // The compiler registered its error in the session.
        p->api_program = nullptr;
        // The session's pointer is cleared first, so the next text starts a new program instead of
        // adding to a freed one.
        free_program(program);
        p->result.error_flag = 1;
        return -1;
    }
    if (!vm::cl_execute(p)) {
        p->result.error_flag = 1;
        return -1;
    }
    return 0;
}

int32_t _CLState(int32_t handle) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    return p != nullptr ? api::session_state(p) : -1;
}

int32_t _CLGetItem(int32_t handle, int32_t wait, int32_t* type, int32_t* length, int32_t* scale,
                   int32_t* flags, void* buffer) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr || p->result.error_flag) return -1;
    const int32_t expected = type != nullptr ? *type : kClAnyType;
    api::consume_held(p);
    if (vm::cl_wait_for_item(p, wait) != kOk) return no_value(p, kClStillRunning);
    OutputItem* item = vm::cl_get_item(p);
    if (item == nullptr) return api::fail_delivery(p);
    const bool is_null = (item->flags & kOutputNull) != 0;
    if (flags != nullptr) *flags = item->flags;
    if (type != nullptr) *type = item->cl1_type;
    if (scale != nullptr) *scale = static_cast<int32_t>(type_scale(item->type));

    // A value into the caller's buffer. Without a length there is no room to respect,
    // so only the description is given.
    if (buffer != nullptr && length != nullptr && expected != kClDescribe &&
        expected != kClDescribeAndRead) {
        // output_held is still 0 here, so a type mismatch leaves the value first in the queue; the
        // caller has its type and can ask again with the right one.
        if (expected != kClAnyType && expected != item->cl1_type) return kClOtherType;
        p->output_held = 1;
        if (is_null) {
            *length = 0;
            return kClNullItem;
        }
        // *length goes in as the room in the buffer and comes back as the count chew_output_data
        // leaves in room; zero or a negative length means no room.
        uint32_t room = *length > 0 ? static_cast<uint32_t>(*length) : 0;
        uint16_t delivered = 0;
        if (!vm::chew_output_data(p, item, &delivered, &room, static_cast<uint8_t*>(buffer)))
            return api::fail_delivery(p);
        *length = static_cast<int32_t>(room);
        if (flags != nullptr) *flags = delivered;
        return 0;
    }

    // The description only; -1 also reads the value.
    if (expected == kClDescribeAndRead) {
        // Once held, the value is stepped past by the next call, whereas a plain description
        // leaves it to be read. A long value's part is moved to its full length, as if all of it
        // had been handed out.
        p->output_held = 1;
        if (is_long_value(item)) item->part = static_cast<int32_t>(item->length);
    }
    // Lengths are reported up to 32767. A text of length 10 gives 10, or 11 when setting 5 counts
    // the NUL, and one of 32767 stays there. A long value of 40000 gives 32767 with
    // kOutputMoreData; any other type that long resets the session.
    uint32_t n = item->length;
    if (n <= kLongestDescribed) {
        if (item->text_flag && (p->settings.setting5 & kDescribeCountsNul) && n < kLongestDescribed)
            ++n;
    } else if (is_long_value(item)) {
        n = kLongestDescribed;
        if (flags != nullptr) *flags |= kOutputMoreData;
    } else {
        // The reset comes first because fail_delivery leaves an error of its own, which
        // kItemTooLong then replaces.
        api::fail_delivery(p);
        api::process_result(p, kErrorClassClient, kItemTooLong);
        return -1;
    }
    if (length != nullptr) *length = static_cast<int32_t>(n);
    return is_null ? kClNullItem : 0;
}

int32_t _CLUnGetItem(int32_t handle) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr) return -1;
    if (!p->output_held) return api::process_result(p, kErrorClassClient, kUngetNotAllowed);
    p->output_held = 0;
    return 0;
}

}  // namespace qx
