// $open, $openreadonly, $close, $readline, $writeline, $read, $write, $geteof, $seteof.
#include <cstring>

#include "client/blobs/blob_values.h"
#include "common/files/work_files.h"
#include "common/memory/small_objects.h"
#include "common/settings/control_files.h"
#include "common/text/message_catalogue.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "syslib/files/file_functions.h"
#include "syslib/files/file_support.h"
#include "syslib/natives/argument_helpers.h"
#include "values/blob_reference.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

// Upper limit for one dal_read: a larger count is cut down to it without an error, so 100000 reads
// at most 65535 bytes.
constexpr int32_t kMaxRead = 0xFFFF;
constexpr int kFolderSize = 1024;

// Common exit once the arguments have been looked at. restore_trailing_zeros works on the list, so
// it has to run before the list is freed.
Literal* finish(LiteralListNode* arguments, Literal* result) {
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return result;
}

// Besides the error exits, this is the normal end of writeline and dal_write, which have no value
// to return.
Literal* fail(LiteralListNode* arguments) {
    return finish(arguments, nullptr);
}

// The slot of the handle argument holding an open file, or -1 after -12153 (or the
// argument's own error).
int handle_slot(LiteralListNode* node) {
    int32_t value = 0;
    int is_null = 0;
    if (!get_integer_null_parameter(node, &value, &is_null)) {
        // An object or array gets the handle error here; for other failures the error of
        // get_integer_null_parameter stands.
        if (node != nullptr && node->literal != nullptr && literal_holds_reference(node->literal))
            vm::i_error(kBadDalFileHandle);
        return -1;
    }
    // The range tests come before the slot is read, so a handle such as -1 or 10 never indexes the
    // array. A closed handle fails the last test, because dal_close_file empties its slot.
    if (is_null || value < 0 || value >= kDalFileSlots || current.process->files[value] == nullptr) {
        vm::i_error(kBadDalFileHandle);
        return -1;
    }
    return value;
}

// An integer argument; an object or array is the wrong type. 1, or 0 after the error.
int integer_argument(LiteralListNode* node, int32_t* value) {
    if (get_integer_parameter(node, value)) return 1;
    if (node != nullptr && node->literal != nullptr && literal_holds_reference(node->literal))
        vm::i_error(kBadParameterType);
    return 0;
}

// An optional 1-based position argument: 1 with *offset (-1 for the current position:
// none, NULL or 0), 0 after an error. `unit` bytes per position step.
int position_argument(LiteralListNode* node, int64_t unit, int64_t* offset) {
    *offset = -1;
    // A missing third argument arrives as a null node, so callers can pass next->next without
    // testing it.
    if (node == nullptr) return 1;
    int32_t value = 0;
    int is_null = 0;
    if (!get_integer_null_parameter(node, &value, &is_null)) {
        if (node->literal != nullptr && literal_holds_reference(node->literal)) vm::i_error(kBadParameterType);
        return 0;
    }
    if (is_null || value == 0) return 1;
    // Only positive positions get past this test. Position 1 becomes offset 0, and position 5 with
    // two-byte units becomes (5 - 1) * 2 = 8. The subtraction and product are done in 64 bits, so
    // the largest position cannot overflow.
    if (value < 0) {
        vm::i_error(kBadParameterType);
        return 0;
    }
    *offset = (int64_t{value} - 1) * unit;
    return 1;
}

// open_wio_file: the only argument is the path, split at its last "/" and opened as
// an explicit path. The open file, or null after the error.
WorkFile* open_wio_file(LiteralListNode* arguments, int read_only) {
    if (arguments == nullptr || arguments->next != nullptr) {
        wrong_count(arguments);
        return nullptr;
    }
    char* path = path_argument(arguments);
    // The path is still used after the list is gone, so it must be released separately, on each
    // way out of this function.
    free_literal_list(arguments);
    if (path == nullptr) return nullptr;
    // The two callbacks let the file layer raise its own errors, which is why the failure branches
    // below return null without raising anything.
    WorkFile* file = wio_new(raise_file_error, raise_file_error_with_item);
    if (file == nullptr) {
        free_memory(path);
        return nullptr;
    }
    char folder[kFolderSize] = {};
    const char* name = path;
    // The folder part keeps its slash: "/data/in/a.txt" gives the folder "/data/in/" and the name
    // "a.txt". A path without a slash is all name, and the folder is passed as null. The zeroed
    // buffer supplies the terminator that memcpy does not copy.
    if (const char* slash = std::strrchr(path, '/'); slash != nullptr) {
        const size_t n = static_cast<size_t>(slash - path) + 1;
        if (n < sizeof folder) std::memcpy(folder, path, n);
        name = slash + 1;
    }
    const int opened = wio_open_file(kControlNamedFile, folder[0] != '\0' ? folder : nullptr, name, file,
                                     read_only, 0);
    free_memory(path);
    // The WorkFile exists before the open is tried, so a failed open must delete it here; no slot
    // refers to it yet.
    if (!opened) {
        wio_delete(file);
        return nullptr;
    }
    return file;
}

// Takes the lowest free slot: with 0 and 2 in use the new handle is 1. The search comes before the
// open, so no file is opened when all slots are taken. Only that branch frees the list here,
// because open_wio_file deals with it otherwise.
Literal* open_handle(LiteralListNode* arguments, int read_only) {
    DalProcess* p = current.process;
    int slot = 0;
    while (slot < kDalFileSlots && p->files[slot] != nullptr) ++slot;
    if (slot == kDalFileSlots) {
        free_literal_list(arguments);
        vm::i_error(kOpenFileLimit);
        return nullptr;
    }
    WorkFile* file = open_wio_file(arguments, read_only);
    if (file == nullptr) return nullptr;
    // The slot is filled only after the open succeeded; a non-null slot is what handle_slot
    // accepts as an open file.
    p->files[slot] = file;
    return new_int4_literal(slot);
}

// A NULL literal of the type (count 0), or null after -10112.
Literal* null_value(uint32_t code) {
    Literal* value = make_var_literal(code, "", 0);
    if (value == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    // A count of 0 alone would be an empty value, which dal_read does return for a count of 0. The
    // flag is what makes it NULL.
    value->count_word |= kLiteralNull;
    return value;
}

// The bytes of a text or binary value (codes 1-7; UNICODE as its 16-bit units), else
// null with *length 0.
const uint8_t* value_bytes(LiteralListNode* node, uint32_t* code, uint32_t* length) {
    *length = 0;
    *code = 0;
    Literal* value = node->literal;
    // The code stays 0 here, which is neither a text nor a blob type, so writeline and dal_write
    // write nothing for such a value.
    if (value == nullptr || literal_holds_reference(value)) return nullptr;
    const uint32_t type = type_code(value->type);
    // Null is returned for types outside the range too, but with their code set. That is how the
    // callers recognise a LONGBIN or LONGCHAR and stream it from its blob reference.
    if (type < kTypeUnicode || type > kTypeVarchar) {
        *code = type;
        return nullptr;
    }
    uint32_t asked = 0;
    const uint8_t* bytes = get_string_data(node, length, &asked, 0, nullptr);
    *code = asked;
    // Callers write bytes, while UNICODE lengths count 16-bit units: 3 units become a length of 6.
    if (bytes != nullptr && asked == kTypeUnicode) *length *= 2;
    return bytes;
}

bool is_blob_type(uint32_t code) {
    return code == kTypeLongbin || code == kTypeLongchar;
}

}  // namespace

Literal* dal_open_file_rw(Literal*, LiteralListNode* arguments) {
    return open_handle(arguments, 0);
}

Literal* dal_open_file_ro(Literal*, LiteralListNode* arguments) {
    return open_handle(arguments, 1);
}

Literal* dal_close_file(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    free_literal_list(arguments);
    if (slot < 0) return nullptr;
    // A reference to the slot itself, so that clearing it below changes the process's table. The
    // slot is emptied before the close and is therefore free for the next open even when the close
    // fails.
    WorkFile*& file = current.process->files[slot];
    WorkFile* closing = file;
    file = nullptr;
    // The close must precede the delete, and its code is kept so that the error can be raised
    // after the file object is gone.
    const int code = wio_close_file(closing);
    wio_delete(closing);
    if (code != 0) raise_host_error(code, nullptr);
    return nullptr;
}

Literal* readline(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    free_literal_list(arguments);
    if (slot < 0) return nullptr;
    // Cleared before the read so that the test below concerns this read alone. A null line with
    // the flag set means that an error was raised; with the flag clear there was no line to read,
    // and the result is a NULL VARCHAR.
    file_error_raised = false;
    const char* line = wio_read_line(current.process->files[slot]);
    if (line == nullptr) return file_error_raised ? nullptr : null_value(kTypeVarchar);
    size_t n = std::strlen(line);
    if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        const bool cr = line[n - 1] == '\r';
        --n;
        if (cr && n > 0 && line[n - 1] == '\n') --n;
    }
    return make_varchar(line, static_cast<uint32_t>(n));
}

// Writes the value and then the file's line end, in one of three ways by type: UNICODE as 16-bit
// units, other text and binary values through wio_write_line, blobs streamed from their reference.
// Write results only decide whether the line end follows, and the function returns null in each
// case.
Literal* writeline(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next == nullptr || arguments->next->next != nullptr)
        return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    if (slot < 0) return fail(arguments);
    WorkFile* file = current.process->files[slot];
    LiteralListNode* node = arguments->next;
    uint32_t code = 0;
    uint32_t length = 0;
    const uint8_t* bytes = value_bytes(node, &code, &length);
    if (code == kTypeUnicode && bytes != nullptr) {
        if (wio_write_chars(file, bytes, static_cast<int32_t>(length))) {
            // A line end has at most two characters, and a 0 from wio_eol marks a shorter one.
            // Each is widened to 16 bits to match the text; the step through uint8_t prevents sign
            // extension of characters from 0x80 up.
            for (int i = 0; i < 2; ++i) {
                const char end = wio_eol(file, i);
                if (end == 0) break;
                const UniChar unit = static_cast<uint8_t>(end);
                if (!wio_write_chars(file, &unit, sizeof unit)) break;
            }
        }
    } else if (bytes != nullptr) {
        wio_write_line(file, reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length));
    } else if (is_blob_type(code)) {
        const uint8_t* reference = literal_value(node->literal);
        const uint32_t size = literal_is_null(node->literal) ? 0 : load_be32(reference + blob_ref::kLength);
        // A NULL or empty blob skips blob_write and still gets its line end, giving an empty line.
        // If the streaming fails, no line end is written.
        if (size == 0 || client::blob_write(file, reference, 0, size, -1)) {
            for (int i = 0; i < 2; ++i) {
                const char end = wio_eol(file, i);
                if (end == 0 || !wio_write_chars(file, &end, 1)) break;
            }
        }
    }
    return fail(arguments);
}

Literal* dal_read(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next == nullptr ||
        (arguments->next->next != nullptr && arguments->next->next->next != nullptr))
        return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    int32_t count = 0;
    int64_t offset = -1;
    // The tests stop at the first failure, so a bad handle does not also lead to an error about
    // the count or the position.
    if (slot < 0 || !integer_argument(arguments->next, &count) ||
        !position_argument(arguments->next->next, 1, &offset))
        return fail(arguments);
    free_literal_list(arguments);
    if (count < 0) {
        vm::i_error(kBadParameterType);
        return nullptr;
    }
    if (count > kMaxRead) count = kMaxRead;
    // The extra byte keeps the request above zero when count is 0.
    auto* buffer = static_cast<uint8_t*>(alloc_memory(static_cast<size_t>(count) + 1));
    if (buffer == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    // Goes in as the number of bytes wanted and comes back as the number read.
    int32_t length = count;
    file_error_raised = false;
    const int done = wio_read_data(current.process->files[slot], buffer, &length, offset);
    Literal* result = nullptr;
    if (done && !file_error_raised) {
        // With a count of 100 and 40 bytes read the result is a VARBIN of 40 bytes; with nothing
        // read it is NULL. A count of 0 gives an empty VARBIN that is not NULL.
        if (length < 0 || (length == 0 && count > 0)) {
            result = null_value(kTypeVarbin);
        } else {
            result = make_var_literal(kTypeVarbin, buffer, length);
            if (result == nullptr) vm::i_error(kOutOfMemory);
        }
    }
    free_memory(buffer);
    return result;
}

Literal* dal_write(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next == nullptr ||
        (arguments->next->next != nullptr && arguments->next->next->next != nullptr))
        return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    if (slot < 0) return fail(arguments);
    LiteralListNode* node = arguments->next;
    // The value's type is needed before the position is worked out, because positions count 16-bit
    // units for UNICODE: position 3 is byte offset 4 there, but 2 for other types.
    const bool unicode = node->literal != nullptr && !literal_holds_reference(node->literal) &&
                         type_code(node->literal->type) == kTypeUnicode;
    int64_t offset = -1;
    if (!position_argument(node->next, unicode ? 2 : 1, &offset)) return fail(arguments);
    WorkFile* file = current.process->files[slot];
    uint32_t code = 0;
    uint32_t length = 0;
    const uint8_t* bytes = value_bytes(node, &code, &length);
    if (bytes != nullptr) {
        // An offset of -1, from a missing, NULL or 0 position, writes at the current position.
        wio_write_data(file, bytes, static_cast<int32_t>(length), offset);
    } else if (is_blob_type(code) && !literal_is_null(node->literal)) {
        const uint8_t* reference = literal_value(node->literal);
        const uint32_t size = load_be32(reference + blob_ref::kLength);
        // Nothing is written for an empty blob, nor for a NULL one, which the branch condition
        // already excludes.
        if (size > 0) client::blob_write(file, reference, 0, size, offset);
    }
    return fail(arguments);
}

Literal* dal_geteof(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    free_literal_list(arguments);
    if (slot < 0) return nullptr;
    const int64_t size = wio_get_eof(current.process->files[slot]);
    // A negative size is the file layer's failure result and must not reach the program as a
    // length.
    if (size < 0) return nullptr;
    return new_int4_literal(static_cast<int32_t>(size));
}

Literal* dal_seteof(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next == nullptr || arguments->next->next != nullptr)
        return wrong_count(arguments);
    const int slot = handle_slot(arguments);
    int32_t size = 0;
    if (slot < 0 || !integer_argument(arguments->next, &size)) return fail(arguments);
    free_literal_list(arguments);
    // Checked before the file is touched, so a negative size leaves it unchanged.
    if (size < 0) {
        vm::i_error(kBadParameterType);
        return nullptr;
    }
    wio_set_eof(current.process->files[slot], size);
    return nullptr;
}

}  // namespace qx::syslib
