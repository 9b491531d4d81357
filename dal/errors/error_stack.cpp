/*
 * Turns the chain of call frames into one result page and stores it as a cursor in the process's
 * error stack variable. setup_error_stack guards the entry and build_error_stack does the work: it
 * makes the column descriptors, lets calc_offsets lay out a row, counts the frames that run code,
 * then walks them again to fill one row each. Columns and page belong to this code until
 * set_cursor receives them, so each earlier exit frees what it has allocated.
 */
#include "dal/errors/error_stack.h"

#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/compiler/instruction.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/services/result_page_layout.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/statement_operands.h"

namespace qx {

const char* const error_stack_name[4] = {"order", "function", "file", "line"};

}  // namespace qx

namespace qx::vm {

namespace {

constexpr int32_t kColumns = 4;
constexpr int32_t kMaxRows = 100;
// Indexed together with error_stack_name and the Column enum, so a column that is added or moved
// must change in all three.
constexpr TypeWord kColumnTypes[kColumns] = {0x400D, 0x42007, 0x22007, 0x400D};
enum Column { kOrder, kFunction, kFile, kLine };

// One flag for the whole program, cleared by plain assignment once build_error_stack returns;
// while it is set, a nested call does nothing.
bool building = false;

// The memory is zeroed because only name and type are set here; calc_offsets works out the layout
// from them afterwards.
ColumnDescriptor* make_columns() {
    auto* columns =
        static_cast<ColumnDescriptor*>(alloc_memory(kColumns * sizeof(ColumnDescriptor)));
    if (columns == nullptr) return nullptr;
    std::memset(columns, 0, kColumns * sizeof(ColumnDescriptor));
    for (int32_t i = 0; i < kColumns; ++i) {
        objname_cpy(columns[i].name, error_stack_name[i]);
        columns[i].type = kColumnTypes[i];
    }
    return columns;
}

void put_integer(uint8_t* row, const ColumnDescriptor& column, int32_t value, bool is_null) {
    store_le32(row + column.value_offset, static_cast<uint32_t>(value));
    row[column.null_offset] = is_null ? 1 : 0;
}

// A VARCHAR value: its u16 length and the text, cut to the column's capacity.
void put_text(uint8_t* row, const ColumnDescriptor& column, const char* text) {
    // The type length includes the u16 in front of the text: a type length of 66 leaves room for
    // 64 characters.
    const size_t room = type_length(column.type) - 2;
    const size_t n = strnlen(text, room);
    store_le16(row + column.value_offset, static_cast<uint16_t>(n));
    std::memcpy(row + column.value_offset + 2, text, n);
    row[column.null_offset] = 0;
}

// The class a frame's owner stands for: the class itself for a static method's owner,
// else the class the instance is typed as.
const char* owner_class_name(const Literal* owner) {
    const DalObject* object = this_object(owner);
    const ClassRecord* record =
        object != nullptr && object->kind == kObjectClass ? class_record(object) : class_record(typed_class(owner));
    return record != nullptr ? record->name : "???";
}

// A frame with an owner gives "class:procedure", a plain procedure its bare name, and anything
// else an empty function with the executable's name as file. That last branch uses
// frame_executable untested, so the frame passed in must run code.
void fill_row(uint8_t* row, const ColumnDescriptor* columns, int32_t order, const CallFrame* frame,
              uint16_t line) {
    put_integer(row, columns[kOrder], order, false);
    const SharedProcedure* procedure = frame_procedure(frame);
    if (frame->owner != nullptr) {
        // The joined name can be longer than the column; put_text then cuts it.
        char function[2 * kObjectNameSize + 1];
        std::snprintf(function, sizeof function, "%s:%s", owner_class_name(frame->owner),
                      procedure != nullptr ? procedure->code->name : "???");
        put_text(row, columns[kFunction], function);
        put_text(row, columns[kFile], procedure != nullptr ? procedure->code->source
                                                           : frame_executable(frame) != nullptr
                                                                 ? frame_executable(frame)->name
                                                                 : "");
    } else if (procedure != nullptr) {
        put_text(row, columns[kFunction], procedure->code->name);
        put_text(row, columns[kFile], procedure->code->source);
    } else {
        put_text(row, columns[kFunction], "");
        put_text(row, columns[kFile], frame_executable(frame)->name);
    }
    put_integer(row, columns[kLine], line, line == 0);
}

void build_error_stack(DalProcess* p) {
    ColumnDescriptor* columns = make_columns();
    if (columns == nullptr) return;
    // A row length of 0 means there is no layout, and without it no row could be placed on the
    // page.
    const uint32_t row_length = qx::calc_offsets(kColumns, columns);
    if (row_length == 0) {
        free_memory(columns);
        return;
    }
    int32_t frames = 0;
    for (CallFrame* f = p->frame; f != nullptr; f = previous_frame(f))
        if (f->code != nullptr) ++frames;
    // The outermost frames are kept. With 130 frames first_kept is 30, so the rows carry the
    // orders 31 to 130 and the 30 innermost frames are left out.
    const int32_t first_kept = frames > kMaxRows ? frames - kMaxRows : 0;
    const int32_t rows = frames - first_kept;
    uint8_t* page = nullptr;
    if (rows > 0) {
        const size_t size = kPageHeader + static_cast<size_t>(rows) * row_length;
        page = static_cast<uint8_t*>(alloc_memory(size));
        if (page == nullptr) {
            free_memory(columns);
            return;
        }
        std::memset(page, 0, size);
        store_le32(page + kPageLengthAt, static_cast<uint32_t>(size));
        page[kPageAnswerTypeAt] = kAnswerResultPage;
        page[kPageLastPageAt] = 1;
        store_le16(page + kPageRowCountAt, static_cast<uint16_t>(rows));
        store_le32(page + kPageRowLengthAt, row_length);
        uint16_t line = i_determine_line_nr();
        int32_t k = 0;
        // Must visit the same frames in the same order as the counting loop, or rows would be
        // missing or written past the page.
        for (CallFrame* f = p->frame; f != nullptr; f = previous_frame(f)) {
            // Skipping here leaves line untouched, so it carries over to the next frame that runs
            // code.
            if (f->code == nullptr) continue;
            if (k >= first_kept)
                fill_row(page + kPageHeader + static_cast<size_t>(k - first_kept) * row_length,
                         columns, k + 1, f, line);
            // Done for frames that are not kept as well, because the next outer frame takes its
            // line from here. Without a return instruction the line becomes 0, which fill_row
            // stores as NULL.
            line = f->return_instruction != nullptr ? f->return_instruction->line : 0;
            ++k;
        }
    }
    // Without a frame that runs code the cursor still gets its columns, but a null page.
    set_cursor(p->errorstack_symbol, nullptr, kColumns, row_length, columns, rows > 0 ? 1 : 0, page,
               0);
}

}  // namespace

void setup_error_stack() {
    DalProcess* p = current.process;
    if (p == nullptr || p->errorstack_symbol == nullptr || building) return;
    building = true;
    build_error_stack(p);
    building = false;
}

}  // namespace qx::vm
