// The "*** ERROR ***" block of a registered error in the protocol log.
#include <cstdio>
#include <cstring>

#include "common/files/file_api.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/settings/environment_file.h"

namespace qx {
namespace {

// Ends an item's line with the text of the environment item numbered like the
// code, when there is one.
void end_with_item_text(int32_t code) {
    // Completes a line that write_item began. Both branches end it with a newline, so a code
    // without an environment text still closes its line.
    char text[256];
    if (IDGetEnv(static_cast<int16_t>(code), text, sizeof text) == 0) {
        LogFormat(kLogError, " - %s\n", text);
    } else {
        LogString(kLogError, "\n");
    }
}

// Starts the line with the title and the code, left-aligned and padded to six places: -602 becomes
// "-602" and two blanks. The titles passed in are all 17 characters wide, which keeps the codes in
// one column.
void write_item(const char* title, int32_t code) {
    LogFormat(kLogError, "%s%-6ld", title, static_cast<long>(code));
    end_with_item_text(code);
}

// Prints the fields that mean something for the operation: offset and bytes for a read or write,
// the offset for a seek, otherwise mostly the device alone.
void write_operation(const ErrorDescription& d) {
    // Widened to long to match the %ld conversions below.
    long device = d.device;
    long offset = d.offset;
    long bytes = d.bytes;
    switch (d.operation) {
        case kOpRead:
            LogFormat(kLogError, "* Operation:     READ,  Device: %ld, Offset: %ld, Bytes: %ld\n",
                      device, offset, bytes);
            break;
        case kOpWrite:
            LogFormat(kLogError, "* Operation:     WRITE, Device: %ld, Offset: %ld, Bytes: %ld\n",
                      device, offset, bytes);
            break;
        // For a grow, the bytes field is printed as the file size.
        case kOpGrow:
            LogFormat(kLogError, "* Operation:     GROW,  Device: %ld, File Size: %ld\n", device,
                      bytes);
            break;
        case kOpSeek:
            LogFormat(kLogError, "* Operation:     SEEK,  Device: %ld, Offset: %ld\n", device,
                      offset);
            break;
        case kOpFlush:
            LogFormat(kLogError, "* Operation:     FLUSH, Device: %ld\n", device);
            break;
        case kOpCreate:
            LogFormat(kLogError, "* Operation:     CREATE, Device: %ld\n", device);
            break;
        case kOpOpen:
            LogFormat(kLogError, "* Operation:     OPEN,  Device: %ld\n", device);
            break;
        case kOpDelete:
            LogFormat(kLogError, "* Operation:     DELETE, Device: %ld\n", device);
            break;
        case kOpRename:
            LogFormat(kLogError, "* Operation:     RENAME, Device: %ld\n", device);
            break;
        case kOpMakeDirectory:
            LogFormat(kLogError, "* Operation:     MAKE DIRECTORY, Device: %ld\n", device);
            break;
        case kOpRemoveDirectory:
            LogFormat(kLogError, "* Operation:     REMOVE DIRECTORY, Device: %ld\n", device);
            break;
        case kOpAccessDirectory:
            LogFormat(kLogError, "* Operation:     ACCESS DIRECTORY, Device: %ld\n", device);
            break;
        case kOpClose:
            LogFormat(kLogError, "* Operation:     CLOSE, Device: %ld\n", device);
            break;
        case kOpAccess:
            LogFormat(kLogError, "* Operation:     ACCESS, Device: %ld\n", device);
            break;
        default:
            break;  // other codes print no operation line
    }
}

}  // namespace

// Looks the id up twice in the error registry: the details (time and codes) are required, and
// without them nothing is logged, while the description (operation, device, path) is optional and
// adds the lower part of the block.
void log_error(int32_t id) {
    ErrorDetails details;
    if (!get_error_details(id, &details)) return;
    ErrorDescription description;
    bool described = get_error_description(id, &description) != 0;
    // The texts point into the ring, which nothing below reuses; copied all the same
    // so that the block never depends on it.
    char device_path[kMaxPath] = {};
    char file_name[64] = {};
    if (described) {
        // Overlong texts are cut to the array size and stay terminated; a file name keeps at most
        // 63 characters.
        std::snprintf(device_path, sizeof device_path, "%s", description.device_path);
        std::snprintf(file_name, sizeof file_name, "%s", description.file_name);
    }
    const DateTime& t = details.time;
    LogFormat(kLogError, "%02d/%02d/%4d %02d:%02d:%02d *** ERROR ***\n", t.date.month, t.date.day,
              t.date.year, t.time.hour, t.time.minute, t.time.second);
    int32_t primary = details.primary;
    int32_t secondary = details.secondary;
    if (primary != 0) write_item("* Primary Error: ", primary);
    // Leaves out a secondary code that another line already shows. With primary -200, secondary 2
    // and system 2, the 2 appears only as the system error; if the system code is 5, both lines
    // are printed. Without a description there is no system line, so any nonzero secondary that
    // differs from the primary is shown.
    bool show_secondary =
        secondary != 0 && secondary != primary && (!described || secondary != description.system);
    if (show_secondary) write_item("Secondary Error: ", secondary);
    // From here on each line reads the description, so an error without one ends after its codes.
    if (!described) return;
    if (description.system != 0) write_item("* System Error:  ", description.system);
    write_operation(description);
    // Nothing is put between the two parts: a separator appears only when the device path ends
    // with one or the file name begins with one.
    LogFormat(kLogError, "* Path/File:     %s%s\n", device_path, file_name);
}

}  // namespace qx
