// The program's entry with a scripted client layer and the data server, for the pty
// tests of the front end and qxcon. The client layer prints each program line back
// as an output item; a program containing "forever" runs until it is broken. With
// QX_TEST_SLOW_START the gateway's first ping takes 1.5 s (the start's step 10); with
// QX_TEST_UNPUBLISHED the data server adds no external transport, so nothing of it is
// published in the resource space.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comms/setup/transport_set.h"
#include "server/core/data_server_install.h"
#include "server/entry/front_end.h"
#include "server/entry/service_start.h"
#include "server/hooks/builtin_library.h"
#include "server/hooks/client_layer.h"

namespace {

std::string program;
bool running = false;
bool endless = false;
size_t line_start = 0;

int32_t brk(int32_t, int32_t) {
    running = false;
    return 0;
}
int32_t con_info(int32_t, int32_t* version) {
    *version = 0x4027;
    return -8;
}
int32_t end(int32_t) {
    return 0;
}
int32_t exec(int32_t) {
    running = true;
    endless = program.find("forever") != std::string::npos;
    line_start = 0;
    return 0;
}
int32_t get_err(int32_t, int32_t* code, int32_t* secondary, char* item, char* position,
                char* message) {
    *code = 0;
    *secondary = 0;
    item[0] = position[0] = message[0] = '\0';
    return 0;
}
int32_t get_item(int32_t, int32_t, int32_t* type, int32_t* length, int32_t* flags, void* buffer) {
    size_t end_of_line = program.find('\n', line_start);
    if (end_of_line == std::string::npos) end_of_line = program.size();
    std::string line = program.substr(line_start, end_of_line - line_start);
    line_start = end_of_line + 1;
    *type = 12;
    *length = static_cast<int32_t>(line.size());
    *flags = 1;
    std::memcpy(buffer, line.data(), line.size());
    return 0;
}
int32_t init(int32_t* handle, const char*, const char*, const char*, const char*) {
    *handle = 7;
    return 0;
}
int32_t send(int32_t, const char* text, int32_t) {
    program += text;
    return 0;
}
int32_t send_item(int32_t, int32_t, int32_t, const void*) {
    return 0;
}
int32_t state(int32_t) {
    if (!running) return -5;
    if (endless) return -6;
    if (line_start < program.size()) return 0;
    running = false;
    program.clear();
    return -2;
}

// No gateway answers; the first ping of a slow start takes its time.
int slow_ping(int, const char*, int, const char*) {
    static bool first = true;
    if (first) ::usleep(1500 * 1000);
    first = false;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qx::register_client_layer({brk, con_info, end, exec, get_err, get_item, init, send, send_item,
                               state, nullptr});
    qx::install_data_server();
    if (std::getenv("QX_TEST_UNPUBLISHED") != nullptr) {
        qx::register_transport_set({[](char*) { return int32_t{0}; }, nullptr, nullptr, nullptr});
    }
    if (std::getenv("QX_TEST_SLOW_START") != nullptr)
        qx::register_builtin_library({slow_ping, nullptr});
    if (const char* polls = std::getenv("QX_TEST_BACKGROUND_POLLS")) {
        qx::set_background_wait(std::atoi(polls), 50);
    }
    return qx::program_main(argc, argv);
}
