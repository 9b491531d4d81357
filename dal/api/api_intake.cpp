// The intake side of the call-level API: text and typed values for the pending
// program "[API]", and the naming item that names it and sets its first line.
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/api/send_items.h"
#include "dal/program/program.h"

namespace qx {

namespace {

using api::ApiEntry;

constexpr char kApiProgram[] = "[API]";
constexpr size_t kNameKept = 28;  // a longer name keeps "..." and its last 28 characters

// The pending program, made when there is none; null without memory.
Program* api_program(DalProcess* p, const char* name) {
    if (p->api_program == nullptr) p->api_program = create_program(name, -1, 0);
    return p->api_program;
}

void discard_program(DalProcess* p) {
    free_program(p->api_program);
    p->api_program = nullptr;
}

// A naming item: the name (its end is what tells a person which file it was), then
// the line the next text starts at.
int32_t name_program(DalProcess* p, int32_t length, int32_t line, const void* data) {
    std::string name = kApiProgram;
    if (data != nullptr && length >= -1) {
        const auto* text = static_cast<const char*>(data);
        name.assign(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
        if (name.size() >= kObjectNameSize) name = "..." + name.substr(name.size() - kNameKept);
    }
    const bool named = p->api_program == nullptr;
    if ((named || line != 0) && api_program(p, name.c_str()) == nullptr)
        return api::process_result(p, kErrorClassClient, kOutOfMemory);
    if (line != 0) p->api_program->lexer.line = line;
    return 0;
}

}  // namespace

int32_t _CLSend(int32_t handle, const char* text, int32_t length) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr) return -1;
    api::process_result(p, kErrorClassClient, kOk);
    Program* program = api_program(p, kApiProgram);
    if (program == nullptr) return api::process_result(p, kErrorClassClient, kOutOfMemory);
    const int16_t code = send_text(p, program, text, length, 1);
    if (code == kOk) return 0;
    discard_program(p);
    return api::process_result(p, kErrorClassClient, code);
}

int32_t _CLSendItem(int32_t handle, int32_t type, int32_t length, int32_t scale, int32_t flags,
                    const void* data) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr) return -1;
    api::process_result(p, kErrorClassClient, kOk);
    const TypeWord word =
        length >= 0 ? cl1_to_internal_type(type, static_cast<uint32_t>(length), static_cast<uint32_t>(scale)) : 0;
    if (word != 0) {
        Program* program = api_program(p, kApiProgram);
        if (program == nullptr) return api::process_result(p, kErrorClassClient, kOutOfMemory);
        const int16_t code = api::send_binary(p, program, word, static_cast<uint32_t>(length), flags, data);
        if (code == kOk) return 0;
        discard_program(p);
        return api::process_result(p, kErrorClassClient, code);
    }
    if (type == 0 && flags == 0) return name_program(p, length, scale, data);
    if (type == 0) return 0;
    return api::process_result(p, kErrorClassClient, kItemNotInput);
}

}  // namespace qx
