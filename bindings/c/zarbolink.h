// SPDX-License-Identifier: MIT
/*
 * zarbolink.h: loads the ZarboLink library at run time, for C and C++ hosts.
 *
 *     const ZarboLink* zl = zarbolink_open(NULL);   // or a path to the library
 *     if (!zl) { fprintf(stderr, "%s\n", zarbolink_open_error()); return 1; }
 *     int32_t result = zl->connect(1);               // COM1
 *     if (result == 1) result = zl->ping();
 *     if (result < 0) fprintf(stderr, "%s\n", zarbolink_strerror(result));
 *     zl->close();
 *     zarbolink_close();
 *
 * The library's functions are reached only through the ZarboLink struct:
 * declared as plain functions, close() and connect() would clash with the C
 * library's. Everything here is static, so each source file that includes
 * the header has its own copy of the loaded state: open and close in one
 * file and hand the ZarboLink pointer to the others.
 *
 * Errors: every function returns one int32_t. Apart from doAdd's sum, a
 * negative result is an error code, named by the ZARBOLINK_* defines below
 * and put into words by zarbolink_strerror(); anything else is the
 * function's result (1, or a sensor reading 0 to 65535). A failed call
 * leaves the port open and the rest of any reply queued; the next call
 * starts afresh.
 *
 * One call at a time: the library holds one serial connection per process.
 * Call it from any thread, but never from two at once.
 *
 * Loading by name: hosts load the library at run time and find its functions
 * by name (or, on Windows, by ordinal), as zarbolink_open() does. Linked in
 * directly, its close() and connect() would replace the C library's.
 */
#ifndef ZARBOLINK_H
#define ZARBOLINK_H

/* The release this header belongs to; the build writes it in from the VERSION
 * file (use the installed or built copy of this header, not this source).
 * Left unformatted: the formatter splits the placeholders apart. */
/* clang-format off */
#define ZARBOLINK_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define ZARBOLINK_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define ZARBOLINK_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define ZARBOLINK_VERSION_STRING "@PROJECT_VERSION@"
/* clang-format on */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* The version node every export of the library carries. */
#define ZARBOLINK_SYMBOL_VERSION "ZARBOLINK_1"

#if !defined(_WIN32) && !defined(__cplusplus) && !defined(_GNU_SOURCE)
/* glibc declares dlvsym only for _GNU_SOURCE, which C++ compilers always set. */
extern void* dlvsym(void* handle, const char* name, const char* version);
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 32-bit Windows builds of the library export __stdcall functions. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZARBOLINK_CALL __stdcall
#else
#define ZARBOLINK_CALL
#endif

#if defined(_WIN32)
#define ZARBOLINK_DEFAULT_LIBRARY "ZarboLink.dll"
#else
#define ZARBOLINK_DEFAULT_LIBRARY "libZarboLink.so"
#endif

/* What the functions return on failure (a sensor reading is never negative). */
#define ZARBOLINK_OPEN_FAILED (-101)          /* connect: the serial device would not open */
#define ZARBOLINK_LINE_SETTINGS_FAILED (-102) /* connect: 9600 baud 8N1 not applied */
#define ZARBOLINK_HANDSHAKING_FAILED (-103)   /* connect: flow control not switched off */
#define ZARBOLINK_WRITE_FAILED (-104)         /* the frame was not written; also: no port open */
#define ZARBOLINK_READ_TIMEOUTS_FAILED (-105) /* connect: non-blocking reads not set */
#define ZARBOLINK_EVENT_MASK_FAILED (-106)    /* connect: receive event not set */
#define ZARBOLINK_NO_REPLY (-107)             /* nothing arrived within 100 ms */
#define ZARBOLINK_READ_FAILED (-108)          /* reading from the port failed */
#define ZARBOLINK_NO_HEADER (-109)            /* no 0x55 0xFF within 257 tries */
#define ZARBOLINK_NO_ACKNOWLEDGE (-111)       /* no 0xAA within 11 bytes after the header */
#define ZARBOLINK_NO_BYTE_AFTER_EVENT (-112)  /* four waits reported data, no read delivered any */
#define ZARBOLINK_POWER_OUT_OF_RANGE (-115)   /* setMotorPower: level outside 0 to 7 */
#define ZARBOLINK_SENSOR_OUT_OF_RANGE (-210)  /* sensor, sensorMax, sensorMin: number outside 1 to 8 */

/* The nineteen exports: name and arguments. Every one returns int32_t; the
 * block above each says what it does, its arguments, its result on success
 * and the error codes it can return, as in the README's table. */
#define ZARBOLINK_FUNCTIONS(X)                                                                           \
    /* beep: sounds the board's beeper.                                                                  \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -111, -112. */                                                    \
    X(beep, (void))                                                                                      \
    /* connect: opens COM<port> for this process alone and sets it to 9600 baud 8N1 with no              \
     * flow control. One port per process: -101 while one is open. After -102 to -106 the port           \
     * stays open: call close.                                                                           \
     * Arguments: port, the n of COMn; a number that names no device fails with -101.                    \
     * Success: 1.                                                                                       \
     * Errors: -101 open, -102 line settings, -103 flow control, -105 read timeouts, -106 event mask. */ \
    X(connect, (int32_t port))                                                                           \
    /* doAdd: adds two numbers without touching the board, a check of the calling convention.            \
     * Arguments: any values.                                                                            \
     * Success: a + b, wrapping in 32 bits.                                                              \
     * Errors: none. */                                                                                  \
    X(doAdd, (int32_t first, int32_t second))                                                            \
    /* ledOff: switches the user LED off.                                                                \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -111, -112. */                                                    \
    X(ledOff, (void))                                                                                    \
    /* ledOn: switches the user LED on.                                                                  \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -111, -112. */                                                    \
    X(ledOn, (void))                                                                                     \
    /* motorCoast: lets the motor run free.                                                              \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(motorCoast, (void))                                                                                \
    /* motorOff: stops the motor.                                                                        \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(motorOff, (void))                                                                                  \
    /* motorOn: starts the motor.                                                                        \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(motorOn, (void))                                                                                   \
    /* motorRd: reverses the motor's direction.                                                          \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(motorRd, (void))                                                                                   \
    /* motorThatway: sets the motor's direction to "that way".                                           \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(motorThatway, (void))                                                                              \
    /* motorThisway: sets the motor's direction to "this way".                                           \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(motorThisway, (void))                                                                              \
    /* ping: asks the board to answer.                                                                   \
     * Arguments: none.                                                                                  \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -111, -112. */                                                    \
    X(ping, (void))                                                                                      \
    /* sensor: the sensor's current reading.                                                             \
     * Arguments: number = 1..8.                                                                         \
     * Success: reading 0..65535.                                                                        \
     * Errors: -210 bad sensor number, -104, -107, -108, -109, -112. */                                  \
    X(sensor, (int32_t number))                                                                          \
    /* sensorMax: the highest reading the board has kept for the sensor.                                 \
     * Arguments: number = 1..8.                                                                         \
     * Success: reading 0..65535.                                                                        \
     * Errors: -210 bad sensor number, -104, -107, -108, -109, -112. */                                  \
    X(sensorMax, (int32_t number))                                                                       \
    /* sensorMin: the lowest reading the board has kept for the sensor.                                  \
     * Arguments: number = 1..8.                                                                         \
     * Success: reading 0..65535.                                                                        \
     * Errors: -210 bad sensor number, -104, -107, -108, -109, -112. */                                  \
    X(sensorMin, (int32_t number))                                                                       \
    /* setMotorPower: sets the motor's power level.                                                      \
     * Arguments: level = 0..7.                                                                          \
     * Success: 1.                                                                                       \
     * Errors: -115 bad power level, -104, -107, -108, -109, -112. */                                    \
    X(setMotorPower, (int32_t level))                                                                    \
    /* talk2Motor: sends the motor selection byte.                                                       \
     * Arguments: parameter, any value (low 8 bits sent).                                                \
     * Success: 1.                                                                                       \
     * Errors: -104, -107, -108, -109, -112. */                                                          \
    X(talk2Motor, (int32_t parameter))                                                                   \
    /* version: the library's interface version; never touches the board.                                \
     * Arguments: none.                                                                                  \
     * Success: always 1.                                                                                \
     * Errors: none. */                                                                                  \
    X(version, (void))                                                                                   \
    /* close: closes the port if one is open; calling it again does no harm.                             \
     * Arguments: none.                                                                                  \
     * Success: always 0.                                                                                \
     * Errors: none. */                                                                                  \
    X(close, (void))

typedef struct ZarboLink {
#define ZARBOLINK_MEMBER_(name, arguments) int32_t(ZARBOLINK_CALL* name) arguments;
    ZARBOLINK_FUNCTIONS(ZARBOLINK_MEMBER_)
#undef ZARBOLINK_MEMBER_
} ZarboLink;

/* Words for a result of the library, e.g. "no reply from the board within
 * 100 ms (-107)". Takes the code with either sign. */
static inline const char* zarbolink_strerror(int32_t code) {
    /* Widened first: -INT32_MIN does not fit an int32_t. */
    const int64_t magnitude = code < 0 ? -(int64_t)code : (int64_t)code;
    switch (magnitude) {
        case 101: return "could not open the serial port (-101)";
        case 102: return "could not apply the line settings 9600 8N1 (-102)";
        case 103: return "could not switch off flow control (-103)";
        case 104: return "could not send the command: the port is not open or the write failed (-104)";
        case 105: return "could not make reads non-blocking (-105)";
        case 106: return "could not set the receive event (-106)";
        case 107: return "no reply from the board within 100 ms (-107)";
        case 108: return "reading from the serial port failed (-108)";
        case 109: return "the board's answer had no reply header (-109)";
        case 111: return "the board did not acknowledge the command (-111)";
        case 112: return "the serial port reported data but delivered none (-112)";
        case 115: return "motor power must be 0 to 7 (-115)";
        case 210: return "sensor number must be 1 to 8 (-210)";
        default: return "not a ZarboLink error code";
    }
}

typedef struct zarbolink_state_ {
    ZarboLink functions;
    void* module;
    char error[512];
} zarbolink_state_;

static inline zarbolink_state_* zarbolink_state_get_(void) {
    static zarbolink_state_ state;
    return &state;
}

typedef void (*zarbolink_proc_)(void);

static inline void* zarbolink_load_module_(const char* path) {
#if defined(_WIN32)
    return (void*)LoadLibraryA(path);
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static inline void zarbolink_free_module_(void* module) {
#if defined(_WIN32)
    FreeLibrary((HMODULE)module);
#else
    dlclose(module);
#endif
}

static inline zarbolink_proc_ zarbolink_symbol_(void* module, const char* name) {
#if defined(_WIN32)
    return (zarbolink_proc_)(void (*)(void))GetProcAddress((HMODULE)module, name);
#else
    /* Only the library's own versioned export: a plain dlsym also searches
     * its dependencies and would take libc's close or connect. Object pointer
     * to function pointer: copied, since a cast is not portable C. */
    void* address = dlvsym(module, name, ZARBOLINK_SYMBOL_VERSION);
    zarbolink_proc_ proc;
    memcpy(&proc, &address, sizeof proc);
    return proc;
#endif
}

static inline void zarbolink_describe_load_failure_(const char* path) {
    zarbolink_state_* state = zarbolink_state_get_();
#if defined(_WIN32)
    snprintf(state->error, sizeof state->error, "cannot load %s (Windows error %lu)", path,
             (unsigned long)GetLastError());
#else
    const char* reason = dlerror();
    snprintf(state->error, sizeof state->error, "cannot load %s: %s", path, reason ? reason : "unknown reason");
#endif
}

/* Unloads the library; its functions must not be called afterwards. */
static inline void zarbolink_close(void) {
    zarbolink_state_* state = zarbolink_state_get_();
    if (state->module) zarbolink_free_module_(state->module);
    memset(&state->functions, 0, sizeof state->functions);
    state->module = NULL;
}

/* Loads the library at path (NULL: ZARBOLINK_DEFAULT_LIBRARY from the system's
 * search path) and finds all nineteen functions. Returns NULL on failure;
 * zarbolink_open_error() then says why. Opening again replaces the library. */
static inline const ZarboLink* zarbolink_open(const char* path) {
    zarbolink_state_* state = zarbolink_state_get_();
    ZarboLink functions;
    zarbolink_proc_ proc;
    void* module;
    if (!path) path = ZARBOLINK_DEFAULT_LIBRARY;
    /* The library loaded before goes only once this one has all nineteen:
     * after a failure it stays loaded and its ZarboLink pointer valid. */
    module = zarbolink_load_module_(path);
    if (!module) {
        zarbolink_describe_load_failure_(path);
        return NULL;
    }
#define ZARBOLINK_RESOLVE_(name, arguments)                                                                 \
    proc = zarbolink_symbol_(module, #name);                                                                \
    if (!proc) {                                                                                            \
        snprintf(state->error, sizeof state->error, "%s is not the ZarboLink library: no %s", path, #name); \
        zarbolink_free_module_(module);                                                                     \
        return NULL;                                                                                        \
    }                                                                                                       \
    functions.name = (int32_t(ZARBOLINK_CALL*) arguments)proc;
    ZARBOLINK_FUNCTIONS(ZARBOLINK_RESOLVE_)
#undef ZARBOLINK_RESOLVE_
    zarbolink_close();
    state->module = module;
    state->functions = functions;
    state->error[0] = '\0';
    return &state->functions;
}

/* Why the last zarbolink_open() failed; empty after a success. */
static inline const char* zarbolink_open_error(void) { return zarbolink_state_get_()->error; }

#ifdef __cplusplus
}
#endif

#endif /* ZARBOLINK_H */
