// dalrun [file]: runs DAL text through the call-level API as a console session would.
// Each line of the file (standard input without a file or with "-") is sent with
// _CLSend; a line that is exactly "go" (blanks allowed) runs what came before it, the
// end of the input runs the rest. Values go to standard output as the console prints
// them, by type, a blank after a value, a line feed after the last of its line and
// nothing after formatted output; an error goes to standard error in the console's
// report form. Exit status: 0, 1 after an error, 2 for a file that cannot be read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "client/install/sql_client.h"
#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"

namespace {

constexpr int32_t kRoom = 32767;
constexpr int kExitError = 1;
constexpr int kExitUnreadable = 2;

bool is_go(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    size_t last = line.find_last_not_of(" \t\r");
    return line.compare(first, last - first + 1, "go") == 0;
}

template <class T>
T at(const std::vector<char>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void print_date(const std::vector<char>& bytes, size_t offset) {
    std::printf("%d\\%d\\%d", at<int16_t>(bytes, offset), at<uint8_t>(bytes, offset + 2),
                at<uint8_t>(bytes, offset + 3));
}

void print_time(const std::vector<char>& bytes, size_t offset) {
    std::printf("%d:%d:%d.%d", at<uint8_t>(bytes, offset), at<uint8_t>(bytes, offset + 1),
                at<uint8_t>(bytes, offset + 2), at<uint8_t>(bytes, offset + 3));
}

// One value as the console prints it by its type.
void print_value(int32_t type, const std::vector<char>& bytes, int32_t length) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    switch (type) {
        case 1: {
            const int v = at<uint8_t>(bytes, 0);
            static const char* const kNames[] = {"$false", "$true", "$maybe"};
            if (v <= 2)
                std::printf("%s", kNames[v]);
            else
                std::printf("$boolean?(%d)", v);
            break;
        }
        case 2: std::printf("%d", at<int16_t>(bytes, 0)); break;
        case 3: std::printf("%ld", static_cast<long>(at<int32_t>(bytes, 0))); break;
        case 4: std::printf("%f", static_cast<double>(at<float>(bytes, 0))); break;
        case 5: std::printf("%f", at<double>(bytes, 0)); break;
        case 6: print_date(bytes, 0); break;
        case 7: print_time(bytes, 0); break;
        case 8:
            print_date(bytes, 4);
            std::printf(" ");
            print_time(bytes, 0);
            break;
        case 9:
        case 12:
        case 14: std::fwrite(bytes.data(), 1, n, stdout); break;
        case 10:
        case 11:
            for (size_t i = 0; i < n; ++i) std::printf("%02X", static_cast<unsigned char>(bytes[i]));
            break;
        case 13:
            std::printf("0x");
            for (size_t i = 0; i < n; ++i) std::printf("%02X", static_cast<unsigned char>(bytes[i]));
            break;
        case 16: std::printf("Cursor#%ld", static_cast<long>(at<int32_t>(bytes, 0))); break;
        default: std::printf("Type?[%d]", type); break;
    }
}

void separator(int32_t flags) {
    if (flags & qx::kClFormatted) return;
    std::printf("%s", (flags & qx::kClEndOfLine) ? "\n" : " ");
}

// The console's report of the session's error on standard error.
void report_error(int32_t h) {
    int32_t error = 0;
    int32_t secondary = 0;
    char item[qx::kClItemTextSize];
    char position[qx::kClItemTextSize];
    char message[qx::kClDetailsSize];
    if (qx::_CLGetErr(h, &error, &secondary, item, position, message) < 0) {
        std::fprintf(stderr, "#%d : Error getting error.\n", error);
        return;
    }
    if (error == 0) {
        std::fprintf(stderr, "No error.\n");
        return;
    }
    std::string text = "#";
    text += std::to_string(error);
    if (secondary != 0) {
        text += " (#";
        text += std::to_string(secondary);
        text += ")";
    }
    text += " : ";
    if (item[0] != '\0') {
        text += item;
        text += " ";
    }
    if (position[0] != '\0') {
        text += "(";
        text += position;
        text += ") ";
    }
    if (item[0] != '\0' || position[0] != '\0') text += ": ";
    text += message;
    std::fprintf(stderr, "%s.\n", text.c_str());
}

// Starts what was sent and prints its output; false after an error.
bool run(int32_t h) {
    if (qx::_CLExec(h) != 0) {
        report_error(h);
        return false;
    }
    std::vector<char> buffer(kRoom + 2);
    for (;;) {
        int32_t type = qx::kClAnyType;
        int32_t length = kRoom;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = qx::_CLGetItem(h, -1, &type, &length, &scale, &flags, buffer.data());
        if (r == 0) {
            print_value(type, buffer, length);
            if (!(flags & qx::kClMoreData)) separator(flags);
        } else if (r == qx::kClNullItem) {
            std::printf("$null");
            separator(flags);
        } else if (r == qx::kClDone) {
            std::fflush(stdout);
            return true;
        } else {
            // -1, and -7 (connection lost), which nothing here produces, alike.
            std::fflush(stdout);
            report_error(h);
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool from_file = argc > 1 && std::strcmp(argv[1], "-") != 0;
    std::ifstream file;
    if (from_file) {
        file.open(argv[1]);
        if (!file) {
            std::fprintf(stderr, "dalrun: cannot read %s: %s\n", argv[1], std::strerror(errno));
            return kExitUnreadable;
        }
    }
    std::istream& in = from_file ? static_cast<std::istream&>(file) : std::cin;
    qx::install_sql_client();
    qx::syslib::install_system_library();
    int32_t h = 0;
    if (qx::_CLInit(&h, "", nullptr, nullptr, "") != 0) {
        report_error(h);
        return kExitError;
    }
    int status = 0;
    bool pending = false;
    std::string line;
    while (std::getline(in, line)) {
        if (is_go(line)) {
            if (!run(h)) status = kExitError;
            pending = false;
            continue;
        }
        // Lines are joined by line feeds so that errors name the lines of the input.
        if (pending) line.insert(0, 1, '\n');
        if (qx::_CLSend(h, line.c_str(), static_cast<int32_t>(line.size())) != 0) {
            report_error(h);
            status = kExitError;
        }
        pending = true;
    }
    if (pending && !run(h)) status = kExitError;
    qx::_CLEnd(h);
    return status;
}
