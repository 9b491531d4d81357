// The fixed texts of the console: help, keyboard help, credits, memory and status.
#include <cstdio>

#include "comms/adm/adm_protocol.h"
#include "comms/tcp/tcp_service_names.h"
#include "server/control/control_state.h"
#include "server/control/printers.h"
#include "server/core/server_probe.h"
#include "server/core/service_report.h"
#include "server/entry/host_folders.h"
#include "server/hooks/builtin_library.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/server_environment.h"

namespace qx {
namespace {

// Every entry carries its own newline, since print_lines adds none.
const char* const kHelp[] = {
    "\n",
    "Server console commands (the leading '#' is optional):\n",
    "------------------------------------------------------\n",
    "#new, #swn.........Create a new session.\n",
    "#cls...............Close the current session.\n",
    "#logout............Logout of the current session.\n",
    "#go, #run..........Begin DAL program execution.\n",
    "#vi................Edit the previous DAL program using the 'vi' editor.\n",
    "#error, #errinfo...Print current session's error information.\n",
    "#swb...............Switch to an existing session.\n",
    "#shutdown, #halt...Shutdown the server, all transactions will be rolled back,\n",
    "                   all client connections will be terminated.\n",
    "#break, #stop......Terminate execution of the currently running DAL program.\n",
    "#about.............Print program credits.\n",
    "#status............Print server status information.\n",
    "#memory............Print server memory information.\n",
    "#help..............Print this message.\n",
    "#keyhelp...........Print help on the keyboard.\n",
    "#priority.high/low.Set priority for the session either high or low.\n",
    "<other text>.......Send DAL statements for execution on '#go'.\n",
    "\n",
    "Server console commands other than 'go' are not recognized inside of DAL program\n",
    "segments unless they begin with a '#'. A DAL program segment starts when a line\n",
    "containing a DAL statement is read and ends when the statement(s) have been executed.\n",
    "\n",
};

const char* const kKeyHelp[] = {
    "\n",
    "Keyboard Help:\n",
    "--------------\n",
    "Backspace/CTRL H..Delete character to the left of the cursor.\n",
    "Delete............Delete character under the cursor.\n",
    "ESC...............Clear the line.\n",
    "Return............Terminate line edit (line is not cut).\n",
    "CTRL G............Terminate line edit, and execute (#run).\n",
    "CTRL R............End console session without shutting down the server.\n",
    "Home..............Go to the start of the line.\n",
    "End...............Go to the end of the line.\n",
    "Left/CTRL K.......Left one character.\n",
    "Down/CTRL P.......HISTORY: Previous line typed.\n",
    "Up/CTRL N.........HISTORY: Next line typed.\n",
    "Right/CTRL L......Right one character.\n",
    "\n",
};

const char* const kAbout[] = {
    "\n",
    "Quarlinde Data Server 4.0.39\n",
    "A relational database server with its own procedural language DAL.\n",
    "Written by the Quarlinde developers.\n",
    "\n",
};

// A DAL program that server_online feeds line by line and print_status runs, so the order of the
// entries matters. It opens Master under the alias $status_master, prints the parameters whose
// VariableType is 'Par', each formatted by its Datatype, then lists the connections and closes the
// alias again. An integer above 1024 also gets a size in Kb: 8192 is followed by (8 Kb), while
// 1024 stands alone.
const char* const kOnlineProgram[] = {
    "errorctl 1; open database Master alias $status_master; errorctl 0;\n",
    "use database $status_master;\n",
    "select\tB.Name, A.Value as Value, A.Datatype\n",
    "from\t\t$status_master!System.SysVariables as A,\n",
    "\t\t\t$status_master!System.SysObjects as B\n",
    "where\t\tA.DBID \t\t\t/= B.DBID\n",
    "and\t\tA.VariableType\t== 'Par' for extract;\n",
    "print '';\n",
    "print 'System parameter:            Value:';\n",
    "print '---------------------------- ----------------------';\n",
    "for each\n",
    "{\n",
    "   switch (->Datatype) {\n",
    "    case $varchar:\n",
    " \tprint $format('%-28s %s', ->Name, varchar ->Value);\n",
    "     break;\n",
    "    case $date:\n",
    " \tprint $format('%-28s %s', ->Name, varchar (date ->Value));\n",
    "     break;\n",
    "    case $integer:\n",
    " \tprintf('%-28s %d', ->Name, integer ->Value);\n",
    " \tif (integer ->Value > 1024)\n",
    " \t\tprintf(' (%d Kb)', integer ->Value / 1024);\n",
    " \tprint '';\n",
    "     break;\n",
    "    case $boolean:\n",
    " \tprint $format('%-28s %s', ->Name, varchar (boolean ->Value));\n",
    "     break;\n",
    "    }\n",
    "}\n",
    "select\ta.ID, a.UserName, a.LoginTime, a.Workstation\n",
    "from\t\t$status_master!System.SysConnections a;\n",
    "print '';\n",
    "print 'No: User name:             Login Time:            Workstation:';\n",
    "print '--- ---------------------- ---------------------- ----------------------';\n",
    "for each\n",
    "{\n",
    "    print $format('%-3d %-22s %-22s %-22s', ->ID, ->UserName, varchar ->logintime, ->workstation);\n",
    "}\n",
    "print '';\n",
    "close database $status_master;\n",
};

// Taking the array by reference lets the compiler deduce N, so the text tables need neither a
// count nor an end mark. The printer is chosen with say_printer before the first line and released
// with say_done after the last; print_memory_figures and print_status keep the same pairing.
template <size_t N>
void print_lines(Printer* printer, const char* const (&lines)[N]) {
    say_printer(printer);
    for (const char* line : lines) sayp(line);
    say_done();
}

// The format must take exactly two unsigned long values, the bytes and then the kilobytes. The
// division cuts off, so 1535 bytes show as 1 K and 1000 bytes as 0 K.
void bytes_line(const char* format, uint32_t value) {
    sayf(format, static_cast<unsigned long>(value), static_cast<unsigned long>(value / 1024));
}

}  // namespace

void print_help(Printer* printer) {
    print_lines(printer, kHelp);
}

void print_keyhelp(Printer* printer) {
    print_lines(printer, kKeyHelp);
}

void print_about(Printer* printer) {
    print_lines(printer, kAbout);
}

void print_memory(Printer* printer) {
    // Zeroed first, so a word the probe leaves alone prints as 0. print_memory_figures reads words
    // 0 to 16, so kProbeWords must be at least 17.
    int32_t w[kProbeWords] = {};
    Probe_Server(kProbeMemory, w);
    print_memory_figures(printer, w);
}

// The caller's array must hold at least 17 words. Sizes are read through `u` as unsigned, so one
// of 2 GB or more does not print as negative; the block and segment counts are printed signed.
void print_memory_figures(Printer* printer, const int32_t* w) {
    auto u = [&](int i) { return static_cast<uint32_t>(w[i]); };
    say_printer(printer);
    sayp("\n");
    sayp("Server Memory Status:\n");
    sayp("---------------------\n");
    sayp("System Memory Configuration:\n");
    bytes_line("Initial memory block size.............%9lu (%lu K)\n", u(1));
    bytes_line("Memory block size.....................%9lu (%lu K)\n", u(2));
    sayf("Server system memory block limit......%9ld\n", static_cast<long>(w[0]));
    sayp("                                      ---------\n");
    // One initial block plus the remaining blocks at the ordinary size: with an initial block of
    // 1048576, a block size of 262144 and a limit of 5 blocks, 1048576 + 4 * 262144 gives 2097152
    // (2048 K).
    bytes_line("System memory allocation limit........%9lu (%lu K)\n",
               u(1) + (u(0) - 1) * u(2));
    sayp("                                      =========\n\n");
    sayf("Number of system memory blocks in use.%9ld\n", static_cast<long>(w[5]));
    bytes_line("System memory allocated...............%9lu (%lu K)\n", u(3));
    sayp("                                      =========\n\n");
    bytes_line("Total server memory usage.............%9lu (%lu K)\n", u(4));
    sayp("                                      =========\n");
    sayp("\nServer Memory Fragmentation:\n");
    sayf("Number of segment sizes...............%9ld\n", static_cast<long>(w[8]));
    bytes_line("Smallest free memory segment..........%9lu (%lu K)\n", u(7));
    bytes_line("Largest free memory segment...........%9lu (%lu K)\n", u(6));
    sayp("\nDisk Cache Memory:\n");
    bytes_line("Disk cache memory usage limit.........%9lu (%lu K)\n", u(11));
    bytes_line("Cache memory directories..............%9lu (%lu K)\n", u(13));
    bytes_line("Cache memory pages....................%9lu (%lu K)\n", u(12));
    // Here -1 means that the figure is not known. Without this test it would print as 4294967295
    // (4194303 K).
    if (w[14] == -1) {
        sayp("Cache memory dirty....................        ? (? K)\n");
    } else {
        bytes_line("Cache memory dirty....................%9lu (%lu K)\n", u(14));
    }
    sayp("                                      ---------\n");
    // The sum takes directories and pages only; the dirty figure printed above does not enter it.
    // Directories of 65536 and pages of 1048576 give 1114112 (1088 K).
    bytes_line("Disk cache memory in use..............%9lu (%lu K)\n", u(13) + u(12));
    sayp("                                      =========\n");
    sayp("\nVirtual Cache Memory:\n");
    bytes_line("Virtual cache memory usage limit......%9lu (%lu K)\n", u(15));
    bytes_line("Virtual cache memory in use...........%9lu (%lu K)\n", u(16));
    sayp("                                      =========\n");
    // A zero word means there is no failure to show, so the heading appears only if at least one
    // of the two lines will follow it.
    if (w[9] != 0 || w[10] != 0) {
        sayp("\nMemory allocation failures:\n");
        if (w[9] != 0) bytes_line("Size of last failed server allocation.%lu (%lu K)\n", u(9));
        if (w[10] != 0) bytes_line("Size of last failed system allocation.%lu (%lu K)\n", u(10));
    }
    say_done();
}

// Answers in two parts. The first is written straight to the printer from control_server and a few
// probes; the second is DAL text put into the session and run there, so it depends on the session
// being free.
void print_status(int16_t session, Printer* printer) {
    ControlState& c = control_server;
    say_printer(printer);
    sayp("\n");
    sayp("Server Status:\n");
    sayp("==============\n");
    // The version is packed with the first number from bit 12 up, the second in bits 8 to 11 and
    // the third in the low byte. All three print in hexadecimal, so 0x5213 shows as 5.2.13.
    auto version = static_cast<uint32_t>(c.client_version);
    sayf("The server is Quarlinde %lX.%lX.%lX\n", static_cast<unsigned long>(version >> 12),
         static_cast<unsigned long>((version >> 8) & 0xF), static_cast<unsigned long>(version & 0xFF));
    sayf("Server name: %s.\n", c.server_name);
    char folder[kPathSize];
    // If the folder cannot be found, the line is left out and the rest of the status still prints.
    if (working_folder(folder, sizeof folder)) sayf("Server's working directory: %s\n", folder);
    sayf("Server's TCP port number: %d\n",
         static_cast<int>(service_name2port(c.server_name, my_brand())));
    // The two calls report in opposite senses: a nonzero result from ping_gateway means no answer,
    // while a nonzero result from GetHTTPPort means that `port` can be used for the address.
    if (ping_gateway(2, "adm", 0, admin_brand()) != 0) {
        sayp("Admin server not responding.\n");
    } else {
        char buffer[256];
        int32_t port = 0;
        if (GetHTTPPort(c.server_name, buffer, &port) != 0) {
            char address[64];
            admin_address(address, sizeof address, port);
            sayf("%s\n", address);
        } else {
            sayp("Administration requires a Web server\n");
        }
    }
    // A state other than 1, 2 or 3 prints no state line.
    switch (c.server_state) {
        case 1:
            sayp("The server is currently in error.\n");
            break;
        case 2:
            sayp("The server is currently on standby.\n");
            break;
        case 3:
            sayp("The server is currently online.\n");
            break;
        default:
            break;
    }
    say_done();
    // A session that is not idle gets only the text above, so the program's lines never mix with
    // input or a run it already has.
    if (SessionStatus(session) != kSessionIdle) return;
    // The program reads the Master database, so it is fed only in state 3, the one reported as
    // online. In other states server_down_error takes its place, set between two statements that
    // print an empty text.
    if (c.server_state == 3) {
        server_online(session);
    } else {
        session_input(session, "print '';\n");
        server_down_error(session);
        session_input(session, "print '';\n");
    }
    // Feeding lines does not execute them; this starts what either branch has put in, with the
    // same call control_command makes for kCommandRun.
    session_run(session, nullptr);
}

// Only feeds the program; the caller must follow with session_run. It stops at the first line
// session_input refuses, since the lines after it would continue a program with a gap.
void server_online(int16_t session) {
    for (const char* line : kOnlineProgram) {
        if (session_input(session, line) != 0) return;
    }
}

}  // namespace qx
