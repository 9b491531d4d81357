// The kind of program that is running (ApplicationType). It selects default file
// names, messages and memory defaults throughout the runtime library.
#pragma once

#include <cstdint>

namespace qx {

// One of the program kinds below.
extern uint8_t sql_what_am_i;

inline constexpr uint8_t kAppDataServer = 1;         // this program
inline constexpr uint8_t kAppUnnamedDataServer = 2;  // a data server without a name of its own
inline constexpr uint8_t kAppApplicationServer = 3;
inline constexpr uint8_t kAppDatabaseGateway = 4;
inline constexpr uint8_t kAppDataServerAdmin = 5;
inline constexpr uint8_t kAppSharedMemoryManager = 6;
inline constexpr uint8_t kAppServerProgram = 7;
inline constexpr uint8_t kAppAutomationClient = 8;
inline constexpr uint8_t kAppApplicationServerCgi = 9;
inline constexpr uint8_t kAppApplicationServerVariant = 10;
inline constexpr uint8_t kAppApplicationServerEngine = 11;
inline constexpr uint8_t kAppClusterManager = 13;
inline constexpr uint8_t kAppConsole = 14;
inline constexpr uint8_t kAppShutdownTool = 15;
inline constexpr uint8_t kAppCommsProcess = 16;
inline constexpr uint8_t kAppEnvironmentEditor = 17;

}  // namespace qx
