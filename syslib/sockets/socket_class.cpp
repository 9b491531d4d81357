/*
 * Provides the DAL class Socket: its class text, the tables that tie the names in it to C++
 * functions, and the functions for object lifetime, address and options. sys_init attaches a
 * zeroed SocketRecord to the object, the methods reach it through socket_of, and sys_final closes
 * and frees it. An address is parsed into the record's fields while its literal is kept for
 * getAddress; options are written straight into the record. Both parsers use the shared character
 * reader with a save area, so an outer text being read is not disturbed.
 */
#include "syslib/sockets/socket_class.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "comms/sockets/socket_layer.h"
#include "dal/classes/native_names.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/growable_strings.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/objects/object_access.h"
#include "dal/vm/value_stack.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/reader/char_reader.h"
#include "syslib/sockets/socket_record.h"
#include "values/dal_services.h"

namespace qx::syslib {

namespace {

// The name after each parameter list is the key looked up in the two tables below: those with a
// dollar sign in kSocketHooks, the others in kSocketMethods. A new native needs its line here and
// its row there under the same spelling.
constexpr const char kSocketText[] =
    "class Socket extends Object {\n"
    "\tpublic native void sys_init() $Socket_sys_init;\n"
    "\tpublic native void sys_reach() $Socket_sys_reach;\n"
    "\tpublic native void sys_final() $Socket_sys_final;\n"
    "\tpublic native void sys_clone() $Socket_sys_clone;\n"
    "\tpublic native void sys_fixup() $Socket_sys_fixup;\n"
    "\tpublic native void setAddress(varchar address) Socket_setAddress;\n"
    "\tpublic native varchar getAddress() Socket_getAddress;\n"
    "\tpublic native void setOptions(varchar options) Socket_setOptions;\n"
    "\tpublic native varchar getOptions() Socket_getOptions;\n"
    "\tpublic native void open() Socket_open;\n"
    "\tpublic native void close() Socket_close;\n"
    "\tpublic native void listen() Socket_listen;\n"
    "\tpublic native static boolean isPortFree(integer port) Socket_isPortFree;\n"
    "\tpublic native static varchar getLocalHost() Socket_getLocalHost;\n"
    "\tpublic native generic read(integer length) Socket_read;\n"
    "\tpublic native generic readLine() Socket_readLine;\n"
    "\tpublic native integer available() Socket_available;\n"
    "\tpublic native void write(generic data) Socket_write;\n"
    "\tpublic native void writeLine(generic data) Socket_writeLine;\n"
    "\tpublic native void flush() Socket_flush;\n"
    "}\n";

// The hooks differ in parameters and result, so one table can hold them only as a common pointer
// type. A caller must cast back to the hook's real signature before calling it.
template <class F>
SystemHook hook(F function) {
    return reinterpret_cast<SystemHook>(function);
}

const HookNameRow kSocketHooks[] = {
    {"$Socket_sys_init", hook(Socket_sys_init)},   {"$Socket_sys_reach", hook(Socket_sys_reach)},
    {"$Socket_sys_final", hook(Socket_sys_final)}, {"$Socket_sys_clone", hook(Socket_sys_clone)},
    {"$Socket_sys_fixup", hook(Socket_sys_fixup)}, {nullptr, nullptr},
};

const NativeNameRow kSocketMethods[] = {
    {"Socket_getAddress", Socket_getAddress},
    {"Socket_setAddress", Socket_setAddress},
    {"Socket_getOptions", Socket_getOptions},
    {"Socket_setOptions", Socket_setOptions},
    {"Socket_open", Socket_open},
    {"Socket_close", Socket_close},
    {"Socket_listen", Socket_listen},
    {"Socket_isPortFree", Socket_isPortFree},
    {"Socket_getLocalHost", Socket_getLocalHost},
    {"Socket_read", Socket_read},
    {"Socket_readLine", Socket_readLine},
    {"Socket_available", Socket_available},
    {"Socket_write", Socket_write},
    {"Socket_writeLine", Socket_writeLine},
    {"Socket_flush", Socket_flush},
    {nullptr, nullptr},
};

// The question mark ends a word, but delimiter does not consume it and returns "", so parsing
// stops there and the rest of the address is ignored.
constexpr const char kWordStops[] = ":@/?;";

// The address grammar's tokens over the reader: words of at most 52 characters (a
// longer one marks the address too long) and the delimiters.
struct AddressScanner {
    // The next character, read but not yet used. Both methods start from it and leave it on the
    // first character they did not take.
    int c;
    int error;
    bool too_long;

    void word(char* out) {
        int n = 0;
        while (c != 0 && std::strchr(kWordStops, c) == nullptr) {
            // Characters beyond the limit are still consumed, so the scan stays in step with the
            // delimiters and only the flag tells of the cut. The reader delivers a NUL byte as 1,
            // which is turned back into 0 here.
            if (n < kSocketWordSize - 1)
                out[n++] = static_cast<char>(c == 1 ? 0 : c);
            else
                too_long = true;
            c = NextChar(&error);
        }
        out[n] = 0;
    }

    // "://", ":/", ":", "/", ";", "@", or "" at the end or before a question mark.
    const char* delimiter() {
        // A character cannot be put back, so a started "://" that breaks off is returned as what
        // was read so far. The parser knows no ":/", so "host:/x" ends after the host with port 0.
        if (c == ':') {
            c = NextChar(&error);
            if (c != '/') return ":";
            c = NextChar(&error);
            if (c != '/') return ":/";
            c = NextChar(&error);
            return "://";
        }
        if (c == '@' || c == '/' || c == ';') {
            const int d = c;
            c = NextChar(&error);
            return d == '@' ? "@" : d == '/' ? "/" : ";";
        }
        return "";
    }
};

}  // namespace

// 0 counts as in range because it is what an address without a port yields.
bool port_in_range(int32_t port) {
    return port >= 0 && port <= kHighestPort;
}

int32_t port_number(const char* word, bool* in_range) {
    // The decimal value the word starts with (as atoi reads it), held below the
    // first value out of range so that no digit count overflows.
    const char* c = word;
    while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
    const bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    int32_t value = 0;
    // Once the value passes the limit, each further digit brings it back to the limit plus one, so
    // it stays out of range however long the number is. "80x" gives 80, an empty word 0, and "-5"
    // gives -5, which is refused.
    for (; *c >= '0' && *c <= '9'; ++c) value = std::min(value * 10 + (*c - '0'), kHighestPort + 1);
    if (negative) value = -value;
    *in_range = port_in_range(value);
    return value;
}

bool parse_socket_address(SocketRecord* rec, const char* text, uint32_t length) {
    // Parts missing from the text must come out empty, not left over from an earlier address.
    rec->scheme[0] = rec->user[0] = rec->password[0] = rec->host[0] = 0;
    rec->port = 0;
    ReaderSave save;
    ReadFromBufferLen(text, length, &save);
    AddressScanner scan{0, 0, false};
    scan.c = NextChar(&scan.error);
    char port_word[kSocketWordSize] = {};
    scan.word(rec->host);
    const char* d = scan.delimiter();
    if (std::strcmp(d, "://") == 0) {
        std::memcpy(rec->scheme, rec->host, sizeof rec->scheme);
        scan.word(rec->host);
        d = scan.delimiter();
    }
    if (std::strcmp(d, ":") == 0) {
        scan.word(port_word);
        d = scan.delimiter();
    }
    if (std::strcmp(d, "@") == 0) {
        std::memcpy(rec->user, rec->host, sizeof rec->user);
        std::memcpy(rec->password, port_word, sizeof rec->password);
        // Without this a numeric password would pass for the port: "bob:99@srv" must give port 0.
        port_word[0] = 0;
        scan.word(rec->host);
        if (std::strcmp(scan.delimiter(), ":") == 0) scan.word(port_word);
    }
    ReadDone(&save);
    bool in_range = true;
    rec->port = port_number(port_word, &in_range);
    // A word that is too long does not fail the parse. It is only noted in the record, while the
    // result speaks of the port alone.
    rec->address_too_long = scan.too_long ? 1 : 0;
    return in_range;
}

namespace {

void apply_option(void* context, const char* name, const char* value) {
    auto* rec = static_cast<SocketRecord*>(context);
    bool in_range = true;  // checked where the port is used
    // Names are matched without regard to case, and unknown ones are ignored. BlockOnListen is
    // stored inverted, so a zeroed record blocks, and every value other than "false" means
    // blocking.
    if (strcasecmp(name, "ListenPort") == 0)
        rec->listen_port = port_number(value, &in_range);
    else if (strcasecmp(name, "DefaultPort") == 0)
        rec->default_port = port_number(value, &in_range);
    else if (strcasecmp(name, "ConnectTimeout") == 0)
        rec->connect_timeout = std::atoi(value);
    else if (strcasecmp(name, "BlockOnListen") == 0)
        rec->no_block_listen = strcasecmp(value, "false") == 0 ? 1 : 0;
}

// A value of 0 is passed on as an empty text. The 16 bytes hold the longest int32_t,
// "-2147483648", with its NUL.
int add_number_option(Literal** slot, const char* name, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return add_string_option(slot, name, value != 0 ? text : "");
}

}  // namespace

const char* create_system_socket_class() {
    return kSocketText;
}

SystemHook socket_hook(const char* name) {
    return find_hook_name(kSocketHooks, name);
}

NativeFunction socket_method(const char* name) {
    return find_native_name(kSocketMethods, name);
}

// The kind is checked before the cast, as the payload of another kind of object is not a
// SocketRecord. The result is also null once sys_final has cleared the payload.
SocketRecord* socket_record(const DalObject* object) {
    return object != nullptr && object->kind == kObjectSocket ? static_cast<SocketRecord*>(object->payload)
                                                              : nullptr;
}

SocketRecord* socket_of(Literal* instance) {
    // The error is raised here, so a caller that gets null only has to free its arguments and
    // return.
    SocketRecord* rec = socket_record(vm::this_object(instance));
    if (rec == nullptr) vm::i_error(kValueIsNull);
    return rec;
}

int Socket_sys_init(DalObject* object) {
    // Zeroed memory is the starting state the other functions count on: no address, no channel,
    // port 0, options unset. If the allocation fails, the object has not been touched.
    auto* rec = static_cast<SocketRecord*>(calloc_memory(1, sizeof(SocketRecord)));
    if (rec == nullptr) return 0;
    rec->self = object;
    object->kind = kObjectSocket;
    object->payload = rec;
    return 1;
}

void Socket_sys_final(DalObject* object) {
    SocketRecord* rec = socket_record(object);
    if (rec == nullptr) return;
    // The socket is closed while the record still exists, since the channel is reached through it.
    socket_close(rec);
    if (rec->address != nullptr) free_referenced_literal(rec->address);
    rec->address = nullptr;
    free_memory(rec);
    // With the payload null, a later hook or method on this object finds no record and does not
    // touch the freed memory.
    object->payload = nullptr;
}

DalObject* Socket_sys_clone(DalObject* copy, DalObject* source) {
    const SocketRecord* from = socket_record(source);
    // A source without a record leaves nothing to copy, so the copy goes back as it is.
    if (copy == nullptr || from == nullptr) return copy;
    if (!Socket_sys_init(copy)) {
        vm::i_error(kOutOfMemory);
        dereference_object(copy);
        return nullptr;
    }
    SocketRecord* rec = socket_record(copy);
    if (from->address != nullptr) {
        if (!clone_literal(&rec->address, from->address) || rec->address == nullptr) {
            // The pointer is cleared before the copy is released, so that finalising it does not
            // free a literal that was not properly made.
            rec->address = nullptr;
            vm::i_error(kOutOfMemory);
            dereference_object(copy);
            return nullptr;
        }
        // The record holds its own reference, which sys_final or the next setAddress gives back
        // through free_referenced_literal.
        vm::count_literal(rec->address);
    }
    return copy;
}

void Socket_sys_reach(DalObject* object) {
    // The literal hangs on the C++ record, so the hook has to report it to the collector itself.
    if (const SocketRecord* rec = socket_record(object)) vm::reach_literal(rec->address);
}

void Socket_sys_fixup(DalObject* object) {
    if (SocketRecord* rec = socket_record(object); rec != nullptr && rec->address != nullptr)
        vm::fixup_literal(rec->address);
}

Literal* Socket_setAddress(Literal* instance, LiteralListNode* arguments) {
    SocketRecord* rec = socket_of(instance);
    // A missing or NULL address is no error and keeps the present one.
    if (rec == nullptr || arguments == nullptr || arguments->literal == nullptr ||
        literal_is_null(arguments->literal)) {
        free_literal_list(arguments);
        return nullptr;
    }
    uint32_t length = 0;
    uint32_t type = 0;
    const uint8_t* text = get_string_data(arguments, &length, &type, 1, nullptr);
    if (text == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    // An address whose port is out of range is refused and changes nothing.
    SocketRecord parsed = *rec;
    // The parser clears the fields before it reads, so it works on a copy. Run on the record
    // itself, a refused address would wipe out the valid one.
    if (!parse_socket_address(&parsed, reinterpret_cast<const char*>(text), length)) {
        restore_trailing_zeros(arguments);
        vm::i_error_with_item(kBadConnectionOptions, "port");
        free_literal_list(arguments);
        return nullptr;
    }
    std::memcpy(rec->scheme, parsed.scheme, sizeof rec->scheme);
    std::memcpy(rec->user, parsed.user, sizeof rec->user);
    std::memcpy(rec->password, parsed.password, sizeof rec->password);
    std::memcpy(rec->host, parsed.host, sizeof rec->host);
    rec->port = parsed.port;
    rec->address_too_long = parsed.address_too_long;
    restore_trailing_zeros(arguments);
    Literal* kept = arguments->literal;
    // The new literal is counted before the old one is released, because both may be the same:
    // setting the stored address again could otherwise free it while in use. Freeing the list then
    // gives up only the argument's own reference.
    vm::count_literal(kept);
    if (rec->address != nullptr) free_referenced_literal(rec->address);
    rec->address = kept;
    free_literal_list(arguments);
    return nullptr;
}

Literal* Socket_getAddress(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) return nullptr;
    // This is the stored literal itself, not a copy, so its text is exactly what was set and not
    // rebuilt from the parsed fields.
    if (rec->address != nullptr) return rec->address;
    return new_varchar_literal(nullptr, 0);
}

Literal* Socket_setOptions(Literal* instance, LiteralListNode* arguments) {
    SocketRecord* rec = socket_of(instance);
    if (rec != nullptr && arguments != nullptr && arguments->literal != nullptr) {
        uint32_t length = 0;
        uint32_t type = 0;
        const uint8_t* text = get_string_data(arguments, &length, &type, 1, nullptr);
        // Each item changes its field as soon as it is read, and options not named keep their
        // values. "ListenPort=8080;BlockOnListen=FALSE" sets listen_port to 8080 and
        // no_block_listen to 1, and leaves the default port and the timeout alone.
        if (text != nullptr) ReadOptionItems(reinterpret_cast<const char*>(text), length, apply_option, rec);
        restore_trailing_zeros(arguments);
    }
    free_literal_list(arguments);
    return nullptr;
}

Literal* Socket_getOptions(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    SocketRecord* rec = socket_of(instance);
    if (rec == nullptr) return nullptr;
    Literal* out = nullptr;
    // After the first failure the short circuit skips the remaining additions, and the partly
    // built text is freed at the end. Numeric options that are 0 are left out.
    bool ok = true;
    if (rec->listen_port != 0) ok = ok && add_number_option(&out, "ListenPort", rec->listen_port);
    char local[64] = {};
    usGetMyAddress(local, sizeof local);
    if (local[0] != 0) ok = ok && add_string_option(&out, "LocalHost", local);
    if (rec->channel != nullptr) {
        char peer[32] = {};
        uint16_t port = 0;
        // If the peer cannot be told, the options still succeed: both values are reset, in case
        // the call filled them partly, and are added as empty texts.
        if (STRM_PeerInfo(rec->channel, peer, &port) != kOk) {
            peer[0] = 0;
            port = 0;
        }
        ok = ok && add_string_option(&out, "RemoteHost", peer);
        ok = ok && add_number_option(&out, "RemotePort", port);
    }
    if (rec->default_port != 0) ok = ok && add_number_option(&out, "DefaultPort", rec->default_port);
    if (rec->connect_timeout != 0) ok = ok && add_number_option(&out, "ConnectTimeout", rec->connect_timeout);
    ok = ok && add_string_option(&out, "BlockOnListen", rec->no_block_listen ? "false" : "true");
    if (!ok) {
        free_literal(out);
        return nullptr;
    }
    return out;
}

Literal* Socket_isPortFree(Literal*, LiteralListNode* arguments) {
    int32_t port = 0;
    int is_null = 0;
    if (!get_integer_null_parameter(arguments, &port, &is_null)) {
        free_literal_list(arguments);
        return nullptr;
    }
    free_literal_list(arguments);
    bool free_port = false;
    // NULL and numbers outside 1 to 65535 answer false without a probe and without an error.
    // Unlike in an address, 0 is not accepted here.
    if (!is_null && port >= 1 && port <= 65535) {
        char service[16];
        std::snprintf(service, sizeof service, "%d", port);
        free_port = usPortFree(service, "") != 0;
    }
    return new_boolean_literal(free_port ? 1 : 0);
}

Literal* Socket_getLocalHost(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    // The buffer is zeroed so that it reads as an empty text if the call writes nothing.
    char local[64] = {};
    usGetMyAddress(local, sizeof local);
    return new_varchar_literal(local, -1);
}

Literal* Socket_flush(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    // Called only for its check: a null Socket raises the same error here as in the other instance
    // methods.
    socket_of(instance);
    return nullptr;
}

}  // namespace qx::syslib
