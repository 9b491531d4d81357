/*
 * Turns the arguments of qxds into the shared record entry_options. commandline loops over
 * get_service_opt, which finds the next option letter and leaves its value in opt_arg, and then
 * stores or acts on each one. The scan position lives in the same record as the options, so
 * reset_entry_options has to run before another parse. A result of 0 means stop, with the reason
 * or the requested information in the ServiceError record.
 */
#include "server/entry/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/base/program_kind.h"
#include "server/entry/host_folders.h"

namespace qx {
namespace {

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

EntryOptions entry_options = {};

const char* const kOptionsHelp =
    "The following are valid command line options:\n\n-b : This option places the server in "
    "the background without starting up a\n     Quarlinde console. By default a console is "
    "started.\n-v : Print version information for this executable.\n-r <runtime directory> : "
    "The location in which the executable is to be run.\n-h : Displays this help information.";

void reset_entry_options() {
    entry_options = EntryOptions{};
}

// Arguments that are no known option are passed over without an error. Only the letter right after
// the dash counts: "-bd" gives 'b' and the 'd' is not seen. The increment comes first, so a
// cleared optindex starts at argv[1].
int get_service_opt(int argc, char** argv) {
    EntryOptions& o = entry_options;
    while (++o.optindex < argc) {
        const char* argument = argv[o.optindex];
        o.opt_arg = nullptr;
        if (argument == nullptr || argument[0] != '-' || argument[1] == '\0' || argument[1] == ':') {
            continue;
        }
        // A ':' after a letter in kOptionLetters marks an option with a value. This is why "-:" is
        // turned away above: strchr would find the marker itself.
        const char* letter = std::strchr(kOptionLetters, argument[1]);
        if (letter == nullptr) continue;
        if (letter[1] != ':') return argument[1];
        const char* value = nullptr;
        // Both "-s5" and "-s 5" give the value "5"; the second form also moves optindex onto the
        // value.
        if (argument[2] != '\0') {
            value = argument + 2;
        } else if (o.optindex + 1 < argc) {
            value = argv[++o.optindex];
        }
        if (value == nullptr || value[0] == '-') continue;
        o.opt_arg = value;
        return argument[1];
    }
    return -1;
}

int commandline(int argc, char** argv, ServiceError* error) {
    EntryOptions& o = entry_options;
    int option;
    while ((option = get_service_opt(argc, argv)) != -1) {
        switch (option) {
            case 'b':
                o.background_option_on = true;
                break;
            case 'd':
                o.unbackgrounded = true;
                break;
            case 'e':
                o.I_am_an_engine = static_cast<int32_t>(std::strtol(o.opt_arg, nullptr, 10));
                break;
            case 's':
                o.manager_service_id = static_cast<int32_t>(std::strtol(o.opt_arg, nullptr, 10));
                break;
            case 'r': {
                record_programs_folder();
                if (enter_folder(o.opt_arg) != 0) {
                    // The folder is cut so that the whole text fits the record.
                    constexpr int kFixed = sizeof "Could not change directory to ''\n" - 1;
                    // The 33 fixed characters and the terminator come off the record's size; the
                    // rest bounds the folder.
                    int room = static_cast<int>(sizeof error->text) - 1 - kFixed;
                    error->code = kInternalError;
                    error->secondary = 0;
                    error->name = nullptr;
                    std::snprintf(error->text, sizeof error->text,
                                  "Could not change directory to '%.*s'\n", room, o.opt_arg);
                    return 0;
                }
                break;
            }
            case 'h':
                o.unbackgrounded = true;
                error->code = kServiceInformationText;
                error->secondary = 0;
                std::snprintf(error->text, sizeof error->text, "%s %s\n\n",
                              base_name(argv[0] != nullptr ? argv[0] : "qxds"),
                              kUsageOptions);
                error->name = kOptionsHelp;
                return 0;
            case 'v':
                o.unbackgrounded = true;
                display_version_info(kAppDataServer, error);
                return 0;
            default:
                break;
        }
    }
    // Checked after the loop because -e and -s may come in either order. Text that is not a number
    // reads as 0 and so counts as not given.
    if (o.I_am_an_engine != 0 && o.manager_service_id == 0) {
        error->code = kInternalError;
        error->secondary = 0;
        error->name = nullptr;
        std::snprintf(error->text, sizeof error->text, "Engine started with out a service id");
        return 0;
    }
    return 1;
}

}  // namespace qx
