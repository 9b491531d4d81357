/* The native plug-in interface: the one header a plug-in library compiles against
 * (C or C++).
 *
 * A plug-in is a shared library in the setup folder "plugins" that exports, with C
 * linkage, QXNVersion, QXNInit, QXNOpenSession, QXNCloseSession and, optionally,
 * QXNExit, and any number of functions that DAL programs call as procedures declared
 * NATIVE without a built-in name:
 *
 *     NATIVE PROCEDURE f(a, s) RETURNS INTEGER, VARCHAR;
 *         ARGUMENT INTEGER a; ARGUMENT VARCHAR[20] s;
 *
 * calls the export "f" of the first library that has it. A plug-in function reaches
 * its arguments and results only through the callbacks of the table that QXNInit
 * received (copy the table: it is valid only during that call). The environment
 * handle a function receives is valid until it returns; a handle used later is
 * answered with QXN_ERROR_BAD_HANDLE.
 *
 * While plug-in code runs, the program's product lock is free: other threads of the
 * plug-in may call the callbacks, which wait for the lock. A plug-in runs inside the
 * server with its rights and unchecked: a crash in it ends the server.
 */
#ifndef QX_PLUGIN_API_H
#define QX_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QXNVersion is called with these and must return QXN_INTERFACE_VERSION. */
#define QXN_CLIENT_VERSION 0x4039
#define QXN_INTERFACE_VERSION 1

/* Value types of QXNGetParamValue and QXNGetReturnBuf. */
#define QXN_TYPE_INT32 1     /* int32_t */
#define QXN_TYPE_UINT32 2    /* uint32_t */
#define QXN_TYPE_CSTRING 3   /* NUL-terminated text */
#define QXN_TYPE_BYTES 4     /* bytes */
#define QXN_TYPE_REAL 5      /* double */
#define QXN_TYPE_DATE 6      /* QXNDate */
#define QXN_TYPE_TIME 7      /* QXNTime */
#define QXN_TYPE_DATETIME 8  /* QXNDateTime: the time first, then the date */

/* Error codes of the callbacks. */
#define QXN_ERROR_BAD_HANDLE (-12224) /* also a missing value or a type outside 1..8 */
#define QXN_ERROR_OUT_OF_MEMORY (-10112)

typedef struct QXNDate {
    uint16_t year;
    uint8_t month;
    uint8_t day;
} QXNDate;

typedef struct QXNTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
} QXNTime;

/* A timestamp as a plug-in sees it: the two 32-bit halves of the program's own
 * (date, time) exchanged. */
typedef struct QXNDateTime {
    QXNTime time;
    QXNDate date;
} QXNDateTime;

/* The callbacks; `environment` is the handle the plug-in was called with, n counts
 * from 1. Type numbers of the Info callbacks are the client type numbers ($typeof);
 * sizes are counted as $collen counts them. Every out pointer may be null. */
typedef int32_t (*QXNGetParamInfo)(uint32_t environment, int32_t n, int32_t* type,
                                   int32_t* size, int32_t* scale);
typedef int32_t (*QXNGetReturnInfo)(uint32_t environment, int32_t n, int32_t* type,
                                    int32_t* size, int32_t* scale);
typedef void* (*QXNGetParamValue)(uint32_t environment, int32_t n, int32_t type,
                                  int32_t* size, int16_t* error);
typedef void* (*QXNGetReturnBuf)(uint32_t environment, int32_t n, int32_t type,
                                 int32_t size, int16_t* error);
typedef void (*QXNSetReturnNull)(uint32_t environment, int32_t n);
typedef int16_t (*QXNExecString)(uint32_t environment, const char* text);
typedef void (*QXNRaiseError)(uint32_t environment, int16_t code, const char* text);

/* The table QXNInit receives: the size word (64), then the callbacks at offsets 8
 * to 56. */
typedef struct PluginCallbackTable {
    uint32_t size;
    uint32_t reserved;
    QXNGetParamInfo GetParamInfo;
    QXNGetReturnInfo GetReturnInfo;
    QXNGetParamValue GetParamValue;
    QXNGetReturnBuf GetReturnBuf;
    QXNSetReturnNull SetReturnNull;
    QXNExecString ExecString;
    QXNRaiseError RaiseError;
} PluginCallbackTable;

#define QXN_CALLBACK_TABLE_SIZE 64

/* The exports, as the program calls them. */
typedef int32_t (*QXNVersionFunction)(int32_t client_version, int32_t interface_version);
typedef int16_t (*QXNInitFunction)(const PluginCallbackTable* table, uint32_t environment,
                                   int32_t slot);
typedef int32_t (*QXNOpenSessionFunction)(uint32_t environment, int32_t slot);
typedef void (*QXNCloseSessionFunction)(uint32_t environment, int32_t slot);
typedef void (*QXNExitFunction)(uint32_t environment, int32_t slot);
/* A plug-in function: the environment of the call and the calling process's slot. */
typedef void (*QXNFunction)(uint32_t environment, int32_t slot);

int32_t QXNVersion(int32_t client_version, int32_t interface_version);
int16_t QXNInit(const PluginCallbackTable* table, uint32_t environment, int32_t slot);
int32_t QXNOpenSession(uint32_t environment, int32_t slot);
void QXNCloseSession(uint32_t environment, int32_t slot);
void QXNExit(uint32_t environment, int32_t slot);

#ifdef __cplusplus
}
#endif

#endif /* QX_PLUGIN_API_H */
