// The Socket operations: open, close, listen, read, readLine, available, write and
// writeLine over the stream layer, and the resume callback that drives them while the
// calling process waits (sockets/socket_record.h has the invariants).
//
//   idle (0,0) --read/write/available/listen--> (k,1) --completion--> (k,3)
//   (k,3) --poll_socket: next step--> (k,1) or ended (0,0)
//   (k,1) --failure--> (k,2) --poll_socket--> ended with the code
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "common/text/option_strings.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/scheduler/process_states.h"
#include "dal/vm/value_stack.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/sockets/socket_class.h"
#include "syslib/sockets/socket_record.h"
#include "values/blob_reference.h"
#include "values/client_blob_store.h"
#include "values/dal_services.h"
#include "values/text_number.h"

namespace qx::syslib {

namespace {

// A failure already raised where it happened (the blob store raises its own).
constexpr int16_t kAlreadyRaised = 1;
// Codes raised as local failures (class 1); the others are communication failures.
bool local_failure(int16_t code) {
    return code == kOutOfMemory || code == kAlreadyRaised;
}

// Listeners in use, at most one entry per port: Socket_listen searches here by port before it
// creates one, and further sockets on that port join its waiter list.
PortListener* listen_ports = nullptr;

// The flag is cleared before the dereference because that call may give up the last reference to
// the object whose payload is rec. Callers therefore make this their last use of the record on the
// wait path.
void release_hold(SocketRecord* rec) {
    if (!rec->held) return;
    rec->held = 0;
    dereference_object(rec->self);
}

// Drops both forms a read result can take, the memory buffer and the blob literal. The count in
// done stays as it is; starting the next operation sets it to 0.
void free_result(SocketRecord* rec) {
    free_memory(rec->result_bytes);
    rec->result_bytes = nullptr;
    rec->result_room = 0;
    if (rec->result != nullptr) free_literal(rec->result);
    rec->result = nullptr;
}

// Ends the record's ownership of the argument list taken over by write_method. write_data may
// point into that list or into output_buffer, so it is only cleared here, not freed.
void free_write(SocketRecord* rec) {
    if (rec->held_arguments != nullptr) {
        restore_trailing_zeros(rec->held_arguments);
        free_literal_list(rec->held_arguments);
    }
    rec->held_arguments = nullptr;
    rec->write_data = nullptr;
}

// Walks the links rather than the records, so removing the first waiter needs no special case. A
// record that is not in the list just has its own two pointers cleared.
void unlink_waiter(PortListener* listener, SocketRecord* rec) {
    for (SocketRecord** link = &listener->first_waiter; *link != nullptr; link = &(*link)->next_waiter) {
        if (*link == rec) {
            *link = rec->next_waiter;
            break;
        }
    }
    rec->next_waiter = nullptr;
    rec->listener = nullptr;
}

// Invariant 3.
void drop_listener_if_empty(PortListener* listener) {
    // One remaining waiter keeps the port open. Callers must not touch the listener after this
    // call, since it is freed when its list is empty.
    if (listener->first_waiter != nullptr) return;
    for (PortListener** link = &listen_ports; *link != nullptr; link = &(*link)->next) {
        if (*link == listener) {
            *link = listener->next;
            break;
        }
    }
    if (listener->channel != nullptr) STRM_TerminateChannel(listener->channel);
    free_memory(listener);
}

// Both fields matter: a record that already received its connection still has the listen
// operation, but its status is kSocketStepDone until drive ends the listen.
bool waits_for_accept(const SocketRecord* rec) {
    return rec->operation == kSocketListen && rec->status == kSocketWaiting;
}

// Hands a new connection to the first record still waiting. Waiters are pushed at the head, so
// with sockets A then B listening on one port, B is served first. The taker is only marked here;
// poll_socket or a later method call moves it on. When the last waiter has been served the
// listening channel closes too, so one listen yields one connection.
void accept_connection(StreamChannel* channel, void* user, int32_t, int32_t) {
    auto* listener = static_cast<PortListener*>(user);
    SocketRecord* taker = nullptr;
    while (listener->first_waiter != nullptr && taker == nullptr) {
        SocketRecord* rec = listener->first_waiter;
        unlink_waiter(listener, rec);
        if (waits_for_accept(rec)) taker = rec;
    }
    if (taker != nullptr) {
        taker->channel = channel;
        taker->completion_code = kOk;
        taker->status = kSocketStepDone;
    } else {
        // Nobody is left to own the channel, so it is ended here instead of staying open without a
        // record.
        STRM_TerminateChannel(channel);
    }
    drop_listener_if_empty(listener);
}

// Room for n more bytes in the output buffer.
bool output_room(SocketRecord* rec, int64_t n) {
    // The old contents are not carried over when the buffer grows. Both uses in write_step fill
    // the buffer from its start afterwards.
    if (n <= rec->output_size) return true;
    auto* grown = static_cast<uint8_t*>(alloc_memory(static_cast<size_t>(n)));
    if (grown == nullptr) return false;
    free_memory(rec->output_buffer);
    rec->output_buffer = grown;
    rec->output_size = static_cast<int32_t>(n);
    return true;
}

// The buffer is created on first need and then kept across operations, because bytes received
// beyond the end of one line stay in it for the next read. Only a new buffer resets the two
// positions.
bool read_buffer_ready(SocketRecord* rec) {
    if (rec->read_buffer != nullptr) return true;
    rec->read_buffer = static_cast<uint8_t*>(alloc_memory(kSocketReadBuffer));
    rec->consumed = rec->filled = 0;
    return rec->read_buffer != nullptr;
}

int32_t blob_id(const Literal* blob) {
    return static_cast<int32_t>(load_be32(literal_value(blob) + blob_ref::kClientBlobId));
}

// 1, or 0 after raising the blob store's failure.
bool write_blob_bytes(const Literal* blob, int64_t offset, const uint8_t* bytes, int64_t n) {
    const int16_t failure = CLWriteBlob(blob_id(blob), static_cast<uint32_t>(offset), static_cast<uint32_t>(n), bytes);
    if (failure == 0) return true;
    vm::i_sql_error(make_result(failure), kErrorClassClient);
    return false;
}

// Appends bytes to the read's result: up to 65535 in memory, beyond in a new blob.
int16_t append_result(SocketRecord* rec, const uint8_t* bytes, int64_t n) {
    if (n <= 0) return kOk;
    // Once a blob exists, later bytes go to it whatever their number. Until then the total
    // decides: with 65000 bytes gathered, 535 more still fit in memory and 536 force the move to a
    // blob.
    if (rec->result == nullptr && rec->done + n <= kLongestVarValue) {
        if (rec->done + n > rec->result_room) {
            // Memory grows in at most two stages. A first piece of 1000 bytes allocates 4096; if
            // 3500 more arrive, the total of 4500 exceeds that and the room goes straight to the
            // longest value, so no further copy follows.
            const int64_t room = rec->done + n < 4096 ? 4096 : kLongestVarValue;
            auto* grown = static_cast<uint8_t*>(alloc_memory(static_cast<size_t>(room)));
            if (grown == nullptr) return kOutOfMemory;
            if (rec->done > 0) std::memcpy(grown, rec->result_bytes, static_cast<size_t>(rec->done));
            free_memory(rec->result_bytes);
            rec->result_bytes = grown;
            rec->result_room = room;
        }
        std::memcpy(rec->result_bytes + rec->done, bytes, static_cast<size_t>(n));
        rec->done += n;
        return kOk;
    }
    // Offsets and lengths of the blob calls are 32 bits wide, so a larger total has to stop before
    // the casts below cut it off.
    if (rec->done + n > UINT32_MAX) return kSizeOverflow;
    if (rec->result == nullptr) {
        rec->result = new_blob_literal(rec->result_binary);
        if (rec->result == nullptr) return kAlreadyRaised;
        // What was gathered in memory becomes the start of the blob, so the new bytes can then be
        // written at offset done.
        if (rec->done > 0 && !write_blob_bytes(rec->result, 0, rec->result_bytes, rec->done))
            return kAlreadyRaised;
        free_memory(rec->result_bytes);
        rec->result_bytes = nullptr;
        rec->result_room = 0;
    }
    if (!write_blob_bytes(rec->result, rec->done, bytes, n)) return kAlreadyRaised;
    rec->done += n;
    return kOk;
}

// Step 1 of a read: what the read buffer holds, scanned for the line end in line mode.
int16_t take_buffered(SocketRecord* rec) {
    int64_t take = rec->filled - rec->consumed;
    if (take <= 0 || rec->line_state >= kLineEndNul) return kOk;
    // wanted is negative for an unlimited read. Otherwise only the missing part is taken: with
    // wanted 10, done 7 and 8 bytes buffered, take is 3 and 5 bytes stay for the next read.
    if (rec->wanted >= 0 && take > rec->wanted - rec->done) take = rec->wanted - rec->done;
    const uint8_t* bytes = rec->read_buffer + rec->consumed;
    // The previous buffer ended in a carriage return, so the first new byte decides. For "ab\r"
    // followed by "\ncd", the line feed is taken too, done becomes 4 and "cd" stays buffered. Any
    // other byte is left for the next read by taking 0.
    if (rec->line_state == kLineCarriageReturn) {
        if (bytes[0] == '\n') {
            rec->line_state = kLineEndCrLf;
            take = 1;
        } else {
            rec->line_state = kLineEndCr;
            take = 0;
        }
    } else if (rec->line_state == kLineScan) {
        for (int64_t i = 0; i < take; ++i) {
            const uint8_t b = bytes[i];
            // The terminator itself is taken along, hence i + 1. It is consumed and counted in
            // done, and read_result cuts it off again.
            if (b == 0 || b == '\n') {
                rec->line_state = b == 0 ? kLineEndNul : kLineEndLf;
                take = i + 1;
                break;
            }
            if (b != '\r') continue;
            // The byte after this carriage return has not arrived yet, so the decision is put off
            // to the next buffer. take already covers everything up to and including the carriage
            // return.
            if (i + 1 == take) {
                rec->line_state = kLineCarriageReturn;
                break;
            }
            // A carriage return inside the taken bytes ends the line, with the line
            // feed after it when there is one.
            rec->line_state = bytes[i + 1] == '\n' ? kLineEndCrLf : kLineEndCr;
            take = bytes[i + 1] == '\n' ? i + 2 : i + 1;
            break;
        }
    }
    rec->consumed += static_cast<int32_t>(take);
    return append_result(rec, bytes, take);
}

// One read step: 1 finished, 0 a receive is posted, or a failure code.
int16_t read_step(SocketRecord* rec) {
    // Buffered bytes come first, so a line left over from an earlier receive, or a read of 0
    // bytes, finishes without the channel being used.
    const int16_t code = take_buffered(rec);
    if (code != kOk) return code;
    // An unlimited raw read has no end of its own: more stays true and new receives are posted
    // until one fails. socket_done then returns what was gathered.
    const bool more = rec->wanted < 0 || rec->done < rec->wanted;
    if (!more || rec->line_state > kLineCarriageReturn) return 1;
    int32_t size = kSocketReadBuffer;
    // A raw read with a limit asks for no more than it still lacks. A line read cannot know its
    // length beforehand, so it asks for the full buffer and keeps the surplus.
    if (rec->line_state == kLineRaw && rec->wanted >= 0 && rec->wanted - rec->done < size)
        size = static_cast<int32_t>(rec->wanted - rec->done);
    // The buffer has been used up at this point, so it can be filled from the start. The status
    // must be waiting before the post, because socket_complete ignores a completion in any other
    // status, including one that comes before the call returns.
    rec->consumed = rec->filled = 0;
    rec->status = kSocketWaiting;
    const ResultCode posted = STRM_ReceiveData(rec->channel, rec, rec->read_buffer, size, socket_complete, 0);
    return posted == kOk ? 0 : posted;
}

// One write step: 1 finished, 0 a send is posted, or a failure code.
int16_t write_step(SocketRecord* rec) {
    const uint8_t* data = nullptr;
    int32_t n = 0;
    if (!rec->write_blob) {
        // line_mode 1 means the line end is still to be added, 2 that it has been. Text "abc"
        // becomes 5 bytes in output_buffer with write_length 5, so text and line end go out in one
        // send. Moving to 2 keeps a later step from adding a second one.
        if (rec->line_mode == 1) {
            if (!output_room(rec, rec->write_length + 2)) return kOutOfMemory;
            if (rec->write_length > 0)
                std::memcpy(rec->output_buffer, rec->write_data, static_cast<size_t>(rec->write_length));
            rec->output_buffer[rec->write_length] = '\r';
            rec->output_buffer[rec->write_length + 1] = '\n';
            // The original text stays owned by held_arguments, so pointing write_data elsewhere
            // loses nothing.
            rec->write_data = rec->output_buffer;
            rec->write_length += 2;
            rec->line_mode = 2;
        }
        // This ends the write in the step after the send has completed. It also ends an empty
        // write without a line end at once, with nothing sent.
        if (rec->done >= rec->write_length) return 1;
        data = rec->write_data + rec->done;
        n = static_cast<int32_t>(rec->write_length - rec->done);
        // Counted as done when posted, not when sent. If the send fails, the failed status ends
        // the operation before done is looked at again.
        rec->done = rec->write_length;
    } else {
        // An empty blob in line mode must still pass through here once, because its line end has
        // not been sent.
        if (rec->done >= rec->write_length && rec->line_mode != 1) return 1;
        int64_t chunk = rec->write_length - rec->done;
        if (chunk > kSocketChunk) chunk = kSocketChunk;
        // Two bytes are reserved beyond the chunk, so a final full chunk and its line end go out
        // together. The buffer is refilled only in a later step, after the completion of the send
        // that reads from it.
        if (!output_room(rec, kSocketChunk + 2)) return kOutOfMemory;
        if (chunk > 0) {
            if (!read_blob_2(rec->write_data, rec->output_buffer, static_cast<uint32_t>(rec->done),
                             static_cast<uint32_t>(chunk)))
                return kAlreadyRaised;
        }
        n = static_cast<int32_t>(chunk);
        rec->done += chunk;
        if (rec->line_mode == 1 && rec->done >= rec->write_length) {
            rec->output_buffer[n++] = '\r';
            rec->output_buffer[n++] = '\n';
            rec->line_mode = 2;
        }
        if (n == 0) return 1;
        data = rec->output_buffer;
    }
    rec->status = kSocketWaiting;
    const ResultCode posted = STRM_SendData(rec->channel, rec, data, n, socket_complete);
    return posted == kOk ? 0 : posted;
}

// Runs the operation on until it waits for the layer or has ended (invariant 1).
void drive(SocketRecord* rec, int abort) {
    while (rec->operation != kSocketNone) {
        // A step that posted something comes back here through continue. If its completion has
        // already been recorded, the loop goes straight on to the next step; otherwise control
        // returns and poll_socket resumes later.
        if (rec->status == kSocketWaiting) return;
        if (rec->status == kSocketFailed) {
            socket_done(rec, rec->completion_code, abort);
            return;
        }
        rec->status = kSocketWaiting;
        // Listen and available have no further steps, so for them a recorded completion means
        // finished.
        int16_t step = 1;
        if (rec->operation == kSocketRead)
            step = read_step(rec);
        else if (rec->operation == kSocketWrite)
            step = write_step(rec);
        if (step == 0) continue;
        socket_done(rec, step == 1 ? kOk : step, abort);
        return;
    }
}

// The suspend argument is compared as well, so a process that has since been suspended on
// something else is not woken by this socket.
void make_runnable(SocketRecord* rec) {
    DalProcess* p = rec->process;
    if (p != nullptr && p->state == kProcessSuspended && p->suspend_argument == reinterpret_cast<uintptr_t>(rec))
        p->state = kProcessRunning;
}

// The finished read's value (null for NULL).
Literal* read_result(SocketRecord* rec, bool nothing) {
    // done includes the line end. "ab\r\n" gives done 4 and a value of length 2; "ab\n" gives 3
    // and also 2. An empty line gives an empty string, not NULL.
    int64_t length = rec->done;
    if (rec->line_state == kLineEndCrLf)
        length -= 2;
    else if (rec->line_state >= kLineEndNul)
        length -= 1;
    if (length < 0) length = 0;
    if (rec->line_state != kLineRaw) rec->line_state = kLineScan;
    Literal* value = nullptr;
    if (rec->result != nullptr) {
        // Ownership of the blob passes to the caller. The pointer is cleared so that free_result
        // below does not free it.
        value = rec->result;
        rec->result = nullptr;
        // The line end has already been written to the blob, so it is removed by setting the
        // shorter size.
        set_blob_size(value, static_cast<uint32_t>(length));
    } else if (nothing) {
        // Reached when a failure came before the first byte, which lets the caller tell a finished
        // connection from an empty value.
        value = make_var_literal(rec->result_binary ? kTypeVarbin : kTypeVarchar, "", 0);
        if (value != nullptr) value->count_word |= kLiteralNull;
    } else {
        value = make_var_literal(rec->result_binary ? kTypeVarbin : kTypeVarchar, rec->result_bytes,
                                 static_cast<int32_t>(length));
    }
    free_result(rec);
    return value;
}

// Suspends the running process on the socket (invariant 4).
void wait_on(SocketRecord* rec) {
    // The process is remembered so that make_runnable can wake it and socket_done can deliver to
    // it. The extra reference keeps the object, and with it rec, alive while the suspension holds
    // its address; the flag makes repeated waits take just one.
    rec->process = current.process;
    if (!rec->held) {
        reference_object(rec->self);
        rec->held = 1;
    }
    vm::suspend_process(poll_socket, reinterpret_cast<uintptr_t>(rec));
}

// The code as raised: errno codes as -12948 with the number in the high half.
int32_t raised_code(int16_t code) {
    return code > 0 ? make_result(kTcpError, code) : make_result(code);
}

bool start_read(SocketRecord* rec, int64_t wanted, uint8_t line_mode) {
    // Sets what a read needs but leaves operation alone, so it also serves a read recorded behind
    // a listen. Raw reads yield binary values, line reads character values.
    if (!read_buffer_ready(rec)) return false;
    rec->wanted = wanted;
    rec->result_binary = line_mode ? 0 : 1;
    rec->line_state = line_mode ? kLineScan : kLineRaw;
    return true;
}

// A read, write or available while another is in progress (a second process sharing
// the object) is refused; one during a listen is recorded (invariant 2).
bool busy(SocketRecord* rec) {
    if (rec->operation == kSocketNone || rec->operation == kSocketListen) return false;
    vm::i_error(kBadProtocolState);
    return true;
}

// Starts (or records behind a listen) the operation and waits when it did not end.
Literal* run_operation(SocketRecord* rec, int16_t operation) {
    // Behind a listen only the kind of operation is noted; socket_done starts it once the
    // connection is there. With no_block_listen the process may not have been suspended yet, so
    // drive checks here whether a connection has already been accepted.
    if (rec->operation == kSocketListen) {
        rec->recorded = operation;
        if (rec->no_block_listen) drive(rec, 0);
    } else {
        rec->operation = operation;
        rec->status = kSocketStepDone;
        rec->completion_code = kOk;
        rec->done = 0;
        drive(rec, 0);
    }
    // The caller gets null in either case. The value of a read is placed on the stack by
    // socket_done, whether the operation ended at once or after a wait.
    if (rec->operation != kSocketNone) wait_on(rec);
    return nullptr;
}

Literal* read_method(Literal* instance, LiteralListNode* arguments, bool line) {
    SocketRecord* rec = socket_of(instance);
    int32_t length = -1;
    int is_null = 1;
    const bool ok = rec != nullptr && (line || get_integer_null_parameter(arguments, &length, &is_null));
    // The length has been copied out, so the list can go before the read starts, unlike the list
    // of a write.
    free_literal_list(arguments);
    if (!ok || busy(rec)) return nullptr;
    // A NULL or negative length means no limit, and so does line mode, where the terminator ends
    // the read.
    if (line || is_null || length < 0) length = -1;
    if (!start_read(rec, length, line ? 1 : 0)) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return run_operation(rec, kSocketRead);
}

// The argument list must outlive this call, because write_data points into it while sends are
// pending. Each early return frees the list itself; after the hand-over to held_arguments,
// free_write does so.
Literal* write_method(Literal* instance, LiteralListNode* arguments, uint8_t line_mode) {
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    // Checked before the write fields are reset, since an operation in progress may still be using
    // them.
    if (busy(rec)) {
        free_literal_list(arguments);
        return nullptr;
    }
    rec->write_blob = 0;
    rec->write_length = 0;
    rec->write_data = nullptr;
    const Literal* value = arguments->literal;
    // A NULL value matches neither this branch nor the next and goes on with length 0: write then
    // sends nothing and writeLine sends just the line end.
    if (value != nullptr && !literal_is_null(value) && is_blob(type_code(value->type))) {
        int binary = 0;
        uint32_t length = 0;
        rec->write_data = check_blob(arguments, &length, &binary);
        rec->write_length = length;
        rec->write_blob = 1;
    } else if (value != nullptr && !literal_is_null(value)) {
        uint32_t length = 0;
        // The type kept from the previous write is offered to the conversion, and the type it
        // settles on is stored for the next one. socket_close sets it back to 0.
        uint32_t type = rec->value_type;
        rec->write_data = get_string_data(arguments, &length, &type, 0, nullptr);
        if (rec->write_data == nullptr) {
            free_literal_list(arguments);
            return nullptr;
        }
        rec->value_type = type;
        // write_length counts bytes, and a Unicode character takes two: 5 characters give 10.
        rec->write_length = type == kTypeUnicode ? int64_t{length} * 2 : length;
    } else if (value == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    rec->held_arguments = arguments;
    rec->line_mode = line_mode;
    return run_operation(rec, kSocketWrite);
}

}  // namespace

// Records the outcome and does no further work; drive takes the next step when the process is
// polled.
void socket_complete(StreamChannel*, void* user, int32_t length, int32_t status) {
    auto* rec = static_cast<SocketRecord*>(user);
    // A completion that arrives after the operation was closed or has ended must not disturb the
    // idle state or the buffer positions.
    if (rec->status != kSocketWaiting) return;
    if (rec->operation == kSocketRead || rec->operation == kSocketAvailable) {
        rec->filled = length > 0 ? length : 0;
        rec->consumed = 0;
    }
    rec->completion_code = static_cast<int16_t>(status);
    rec->status = status != 0 ? kSocketFailed : kSocketStepDone;
}

void socket_done(SocketRecord* rec, int16_t code, int abort) {
    // A listen that ended well goes on as the operation recorded behind it.
    if (rec->operation == kSocketListen && code == kOk && rec->recorded != kSocketNone && !abort) {
        // The recorded operation starts from scratch on the accepted channel. Whoever waited on
        // the listen keeps waiting, now for this operation, and its end comes back through this
        // function.
        rec->operation = rec->recorded;
        rec->recorded = kSocketNone;
        rec->status = kSocketStepDone;
        rec->done = 0;
        drive(rec, abort);
        return;
    }
    const int16_t operation = rec->operation;
    const int16_t recorded = rec->recorded;
    // Must come before the error is raised below, because that happens only when the process is in
    // the running state.
    make_runnable(rec);
    DalProcess* p = rec->process;
    Literal* value = nullptr;
    bool has_value = false;
    if (operation == kSocketRead || (operation == kSocketListen && recorded == kSocketRead)) {
        // A communication failure ends a read without an error.
        const bool nothing = rec->done == 0 && code != kOk;
        if (!local_failure(code)) code = kOk;
        value = read_result(rec, nothing);
        has_value = true;
    } else if (operation == kSocketAvailable) {
        // consumed is not advanced, so the bytes counted here stay in the buffer and the next read
        // gets them without a receive.
        const int32_t n = rec->filled - rec->consumed;
        rec->done = n > 0 ? n : 0;
        value = new_int4_literal(static_cast<int32_t>(rec->done));
        has_value = true;
    }
    if (operation == kSocketWrite || recorded == kSocketWrite) free_write(rec);
    // The record is idle before a value or an error is delivered, so it can take a new operation
    // from then on.
    rec->operation = kSocketNone;
    rec->status = kSocketIdle;
    rec->recorded = kSocketNone;
    DalProcess* saved = current.process;
    // This can run while another process is current. The value and the error belong to the process
    // that waited, so it is made current for the delivery and the old one is put back afterwards.
    if (p != nullptr) current.process = p;
    if (abort) {
        free_literal(value);
    } else if (has_value) {
        vm::set_top_value(1, value);
    }
    if (!abort && code != kOk && code != kAlreadyRaised && current.process != nullptr &&
        current.process->state == kProcessRunning)
        vm::i_sql_error(raised_code(code), local_failure(code) ? kErrorClassClient : kErrorClassNetwork);
    current.process = saved;
    // Kept last because the object, and the record with it, may go away with this reference.
    release_hold(rec);
}

// The resume callback given to vm::suspend_process in wait_on. Methods also call it directly to
// look once at a listen that does not block. The result is the count from STRM_PollService, or 0
// when the layer was not polled.
int poll_socket(DalProcess* process, uintptr_t argument, int abort) {
    auto* rec = reinterpret_cast<SocketRecord*>(argument);
    if (rec->operation == kSocketNone) {
        // The socket was closed under the waiting process.
        if (process->state == kProcessSuspended) process->state = kProcessRunning;
        // Another process may have started waiting on the object since, and its hold has to stay.
        if (rec->process == process) release_hold(rec);
        return 0;
    }
    rec->process = process;
    if (abort) {
        // An aborted wait closes the whole socket, connection included, which also cancels
        // whatever was posted and releases the hold.
        socket_close(rec);
        if (process->state == kProcessSuspended) process->state = kProcessRunning;
        return 0;
    }
    int32_t count = 0;
    // A step already recorded needs no polling. Otherwise the layer gets its turn first, so that
    // drive sees a status changed by the callbacks.
    if (rec->status == kSocketWaiting) count = STRM_PollService();
    drive(rec, 0);
    return count;
}

// Brings the record back to its idle state from any other and may be called repeatedly; open and
// listen begin with it. Bytes received but not yet read are lost.
void socket_close(SocketRecord* rec) {
    // Leaving the waiter list comes first, so that accept_connection cannot give a channel to a
    // record being closed.
    if (rec->listener != nullptr) {
        PortListener* listener = rec->listener;
        unlink_waiter(listener, rec);
        drop_listener_if_empty(listener);
    }
    // The channel ends before the buffers are freed, because a posted receive or send still points
    // into them.
    if (rec->channel != nullptr) STRM_TerminateChannel(rec->channel);
    rec->channel = nullptr;
    // Noted before operation is cleared below. A process waiting here is made runnable, and
    // poll_socket recognizes the closed socket by the empty operation.
    const bool waiting = rec->operation != kSocketNone;
    free_write(rec);
    free_result(rec);
    rec->operation = kSocketNone;
    rec->status = kSocketIdle;
    rec->recorded = kSocketNone;
    free_memory(rec->read_buffer);
    rec->read_buffer = nullptr;
    rec->consumed = rec->filled = 0;
    free_memory(rec->output_buffer);
    rec->output_buffer = nullptr;
    rec->output_size = 0;
    rec->line_state = kLineRaw;
    rec->value_type = 0;
    if (waiting) make_runnable(rec);
    release_hold(rec);
}

Literal* Socket_close(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) return nullptr;
    socket_close(rec);
    return nullptr;
}

Literal* Socket_open(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) return nullptr;
    socket_close(rec);
    // A port set on the socket wins over the default one; 0 counts as not set. Any previous
    // connection is already closed at this point, even if the checks below refuse the open.
    const int32_t port = rec->port != 0 ? rec->port : rec->default_port;
    if (port == 0 || !port_in_range(port) || rec->address_too_long) {
        vm::i_error(kBadConnectionOptions);
        return nullptr;
    }
    // The host goes in as an option value, its backslashes doubled: a host word
    // cannot add options of its own.
    char options[2 * kSocketWordSize + 32];
    char* end = options;
    if (rec->host[0] != 0) {
        std::memcpy(end, "\\z", 2);
        // The limit leaves 2 bytes for the option name before the host and 24 for the timeout
        // after it. That one needs at most 14: three for its name, ten digits and the terminating
        // zero.
        end = insert_option(end + 2, rec->host, static_cast<int>(sizeof options - 2 - 24));
    }
    // The socket layer times a connect in whole seconds (the option / 100): a limit
    // below a second would read as none, which is the default of 20 seconds.
    const int32_t limit = rec->connect_timeout > 0 ? rec->connect_timeout : kDefaultConnectTimeout;
    // The limit is rounded up to whole hundreds: 1 becomes 100, 150 becomes 200 and 200 stays.
    // Values within 99 of INT32_MAX are passed unrounded, because adding 99 would overflow.
    std::snprintf(end, static_cast<size_t>(options + sizeof options - end), "\\dc%d",
                  limit < INT32_MAX - 99 ? (limit + 99) / 100 * 100 : limit);
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    const ResultCode code = STRM_AccessService(&rec->channel, service, options);
    if (code != kOk) {
        // Without a connection the pointer must be null, or the next socket_close would terminate
        // it.
        rec->channel = nullptr;
        vm::i_sql_error(raised_code(code), kErrorClassClient);
    }
    return nullptr;
}

Literal* Socket_listen(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) return nullptr;
    // A repeated listen joins the one in progress: it looks once when listens do not block and
    // otherwise waits for the connection.
    if (rec->operation == kSocketListen) {
        if (rec->no_block_listen)
            poll_socket(current.process, reinterpret_cast<uintptr_t>(rec), 0);
        else
            wait_on(rec);
        return nullptr;
    }
    if (busy(rec)) return nullptr;
    const int32_t port = rec->listen_port != 0 ? rec->listen_port : rec->port;
    if (port == 0 || !port_in_range(port)) {
        vm::i_error(kBadConnectionOptions);
        return nullptr;
    }
    // Comes after the port check, so a refused listen leaves an existing connection untouched. It
    // also takes the record out of any waiter list, which matters because next_waiter allows
    // membership in just one.
    socket_close(rec);
    // Operation and status are set before the record is linked, since accept_connection skips
    // records that are not waiting in a listen.
    rec->operation = kSocketListen;
    rec->status = kSocketWaiting;
    rec->process = current.process;
    PortListener* listener = listen_ports;
    while (listener != nullptr && listener->port != port) listener = listener->next;
    if (listener == nullptr) {
        listener = static_cast<PortListener*>(calloc_memory(1, sizeof(PortListener)));
        if (listener == nullptr) {
            socket_done(rec, kOutOfMemory, 0);
            return nullptr;
        }
        listener->port = port;
        char service[16];
        std::snprintf(service, sizeof service, "%d", port);
        const ResultCode code = STRM_AcceptService(&listener->channel, listener, service, "", accept_connection);
        if (code != kOk) {
            // The listener enters the global list only after the service has been accepted, so on
            // failure freeing it is enough.
            free_memory(listener);
            rec->operation = kSocketNone;
            rec->status = kSocketIdle;
            vm::i_sql_error(raised_code(code), kErrorClassClient);
            return nullptr;
        }
        listener->next = listen_ports;
        listen_ports = listener;
    }
    rec->next_waiter = listener->first_waiter;
    listener->first_waiter = rec;
    rec->listener = listener;
    // Without blocking, the script goes on at once. The connection is picked up by a later listen,
    // read, write or available.
    if (!rec->no_block_listen) wait_on(rec);
    return nullptr;
}

Literal* Socket_read(Literal* instance, LiteralListNode* arguments) {
    return read_method(instance, arguments, false);
}

Literal* Socket_readLine(Literal* instance, LiteralListNode* arguments) {
    if (arguments != nullptr) return wrong_count(arguments);
    return read_method(instance, arguments, true);
}

Literal* Socket_available(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) return nullptr;
    // Answered from the buffer without touching the channel, and before the busy check.
    if (rec->filled > rec->consumed) return new_int4_literal(rec->filled - rec->consumed);
    // One look at the pending listen: if no connection has come yet the answer is an integer NULL,
    // which differs from 0 bytes on an open connection. If one was accepted, the listen has ended
    // and the query goes on below.
    if (rec->operation == kSocketListen) {
        poll_socket(current.process, reinterpret_cast<uintptr_t>(rec), 0);
        if (rec->operation != kSocketNone) {
            Literal* none = new_int4_literal(0);
            if (none != nullptr) none->count_word |= kLiteralNull;
            return none;
        }
    }
    if (busy(rec)) return nullptr;
    if (!read_buffer_ready(rec)) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    rec->operation = kSocketAvailable;
    rec->status = kSocketWaiting;
    // Nothing unread is lost here, because a buffer with bytes left was answered above.
    rec->consumed = rec->filled = 0;
    const ResultCode posted =
        STRM_ReceiveData(rec->channel, rec, rec->read_buffer, kSocketReadBuffer, socket_complete, kReceiveNoWait);
    if (posted != kOk) {
        // The operation is already marked as started, so the failure must go through socket_done
        // to make the record idle again and raise the error.
        socket_done(rec, posted, 0);
        return nullptr;
    }
    wait_on(rec);
    return nullptr;
}

Literal* Socket_write(Literal* instance, LiteralListNode* arguments) {
    return write_method(instance, arguments, 0);
}

Literal* Socket_writeLine(Literal* instance, LiteralListNode* arguments) {
    return write_method(instance, arguments, 1);
}

}  // namespace qx::syslib
