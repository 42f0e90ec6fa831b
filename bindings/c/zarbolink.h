// SPDX-License-Identifier: MIT
/**
 * @file zarbolink.h
 * @brief Loads the ZarboLink library at run time, for C and C++ hosts.
 *
 * @code
 *     const ZarboLink* zl = zarbolink_open(NULL);   // or a path to the library
 *     if (!zl) { fprintf(stderr, "%s\n", zarbolink_open_error()); return 1; }
 *     int32_t result = zl->connect(1);               // COM1
 *     if (result == 1) result = zl->ping();
 *     if (result < 0) fprintf(stderr, "%s\n", zarbolink_strerror(result));
 *     zl->close();
 *     zarbolink_close();
 * @endcode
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

/** @def ZARBOLINK_VERSION_MAJOR
 * The release's major number. */
/** @def ZARBOLINK_VERSION_MINOR
 * The release's minor number. */
/** @def ZARBOLINK_VERSION_PATCH
 * The release's patch number. */
/** @def ZARBOLINK_VERSION_STRING
 * The release, "major.minor.patch". */

/** The version node every export of the library carries (on Linux). */
#define ZARBOLINK_SYMBOL_VERSION "ZARBOLINK_1"

#if !defined(_WIN32) && !defined(__cplusplus) && !defined(_GNU_SOURCE)
/* glibc declares dlvsym only for _GNU_SOURCE, which C++ compilers always set. */
extern void* dlvsym(void* handle, const char* name, const char* version);
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The library's calling convention: __stdcall in 32-bit Windows builds, the
 * platform's one convention elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZARBOLINK_CALL __stdcall
#else
#define ZARBOLINK_CALL
#endif

/** The file zarbolink_open(NULL) loads from the system's search path: on
 * Linux the soname, which the runtime package installs (the plain .so link
 * comes only with the development files), and which stays the 1.x library
 * when a later major version installs its own. */
#if defined(_WIN32)
#define ZARBOLINK_DEFAULT_LIBRARY "ZarboLink.dll"
#else
#define ZARBOLINK_DEFAULT_LIBRARY "libZarboLink.so.@PROJECT_VERSION_MAJOR@"
#endif

/* What the functions return on failure (a sensor reading is never negative). */
#define ZARBOLINK_OPEN_FAILED (-101)          /**< connect: the serial device would not open */
#define ZARBOLINK_LINE_SETTINGS_FAILED (-102) /**< connect: 9600 baud 8N1 not applied */
#define ZARBOLINK_HANDSHAKING_FAILED (-103)   /**< connect: flow control not switched off */
#define ZARBOLINK_WRITE_FAILED (-104)         /**< the frame was not written; also: no port open */
#define ZARBOLINK_READ_TIMEOUTS_FAILED (-105) /**< connect: non-blocking reads not set */
#define ZARBOLINK_EVENT_MASK_FAILED (-106)    /**< connect: receive event not set */
#define ZARBOLINK_NO_REPLY (-107)             /**< nothing arrived within 100 ms */
#define ZARBOLINK_READ_FAILED (-108)          /**< reading from the port failed */
#define ZARBOLINK_NO_HEADER (-109)            /**< no 0x55 0xFF within 257 tries */
#define ZARBOLINK_NO_ACKNOWLEDGE (-111)       /**< no 0xAA within 11 bytes after the header */
#define ZARBOLINK_NO_BYTE_AFTER_EVENT (-112)  /**< four waits reported data, no read delivered any */
#define ZARBOLINK_POWER_OUT_OF_RANGE (-115)   /**< setMotorPower: level outside 0 to 7 */
#define ZARBOLINK_SENSOR_OUT_OF_RANGE (-210)  /**< sensor, sensorMax, sensorMin: number outside 1 to 8 */

/**
 * The library's functions, in the order of their ordinals (beep is 1, close
 * is 19), as zarbolink_open() finds them. Every one takes 32-bit integers and
 * returns an int32_t; the "Functions and results" table of docs/hosts.md says the same.
 */
typedef struct ZarboLink {
    /**
     * @brief Sounds the board's beeper.
     * @return 1 when the board acknowledged, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -111 ZARBOLINK_NO_ACKNOWLEDGE
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* beep)(void);
    /**
     * @brief Opens COM<port> and sets it to 9600 baud 8N1 with no flow control.
     *
     * The port is this process's alone. One port per process: -101 while one
     * is open. After -102 to -106 the port stays open: call close.
     * @param port the n of COMn; a number that names no device fails with -101.
     * @return 1 when the port is open and set, or an error:
     * @retval -101 ZARBOLINK_OPEN_FAILED (open)
     * @retval -102 ZARBOLINK_LINE_SETTINGS_FAILED (line settings)
     * @retval -103 ZARBOLINK_HANDSHAKING_FAILED (flow control)
     * @retval -105 ZARBOLINK_READ_TIMEOUTS_FAILED (read timeouts)
     * @retval -106 ZARBOLINK_EVENT_MASK_FAILED (event mask)
     */
    int32_t(ZARBOLINK_CALL* connect)(int32_t port);
    /**
     * @brief Adds two numbers without touching the board.
     *
     * A check of the calling convention.
     * @param first any value.
     * @param second any value.
     * @return a + b, wrapping in 32 bits; it cannot fail.
     */
    int32_t(ZARBOLINK_CALL* doAdd)(int32_t first, int32_t second);
    /**
     * @brief Switches the user LED off.
     * @return 1 when the board acknowledged, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -111 ZARBOLINK_NO_ACKNOWLEDGE
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* ledOff)(void);
    /**
     * @brief Switches the user LED on.
     * @return 1 when the board acknowledged, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -111 ZARBOLINK_NO_ACKNOWLEDGE
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* ledOn)(void);
    /**
     * @brief Lets the motor run free.
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* motorCoast)(void);
    /**
     * @brief Stops the motor.
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* motorOff)(void);
    /**
     * @brief Starts the motor.
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* motorOn)(void);
    /**
     * @brief Reverses the motor's direction.
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* motorRd)(void);
    /**
     * @brief Sets the motor's direction to "that way".
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* motorThatway)(void);
    /**
     * @brief Sets the motor's direction to "this way".
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* motorThisway)(void);
    /**
     * @brief Asks the board to answer.
     * @return 1 when the board acknowledged, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -111 ZARBOLINK_NO_ACKNOWLEDGE
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* ping)(void);
    /**
     * @brief The sensor's current reading.
     * @param number the sensor, 1..8; checked before anything is sent.
     * @return the reading 0..65535, or an error:
     * @retval -210 ZARBOLINK_SENSOR_OUT_OF_RANGE (bad sensor number)
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* sensor)(int32_t number);
    /**
     * @brief The highest reading the board has kept for the sensor.
     * @param number the sensor, 1..8; checked before anything is sent.
     * @return the reading 0..65535, or an error:
     * @retval -210 ZARBOLINK_SENSOR_OUT_OF_RANGE (bad sensor number)
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* sensorMax)(int32_t number);
    /**
     * @brief The lowest reading the board has kept for the sensor.
     * @param number the sensor, 1..8; checked before anything is sent.
     * @return the reading 0..65535, or an error:
     * @retval -210 ZARBOLINK_SENSOR_OUT_OF_RANGE (bad sensor number)
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* sensorMin)(int32_t number);
    /**
     * @brief Sets the motor's power level.
     * @param level the power, 0..7; checked before anything is sent.
     * @return 1 when the board replied, or an error:
     * @retval -115 ZARBOLINK_POWER_OUT_OF_RANGE (bad power level)
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* setMotorPower)(int32_t level);
    /**
     * @brief Sends the motor selection byte.
     * @param parameter any value (low 8 bits sent).
     * @return 1 when the board replied, or an error:
     * @retval -104 ZARBOLINK_WRITE_FAILED
     * @retval -107 ZARBOLINK_NO_REPLY
     * @retval -108 ZARBOLINK_READ_FAILED
     * @retval -109 ZARBOLINK_NO_HEADER
     * @retval -112 ZARBOLINK_NO_BYTE_AFTER_EVENT
     */
    int32_t(ZARBOLINK_CALL* talk2Motor)(int32_t parameter);
    /**
     * @brief The library's interface version.
     *
     * Never touches the board.
     * @return always 1; it cannot fail.
     */
    int32_t(ZARBOLINK_CALL* version)(void);
    /**
     * @brief Closes the port if one is open.
     *
     * Calling it again does no harm.
     * @return always 0; it cannot fail.
     */
    int32_t(ZARBOLINK_CALL* close)(void);
} ZarboLink;

/** Words for a result of the library.
 * @param code an error code, with either sign.
 * @return e.g. "no reply from the board within 100 ms (-107)"; for a number
 *     that is no error code, "not a ZarboLink error code". */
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
    /* Through the wide API, so that a folder whose name the ANSI code page
     * cannot hold (a Cyrillic or CJK user name) still loads. A path that is
     * not UTF-8 is taken in the ANSI code page, as before. */
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    wchar_t* wide;
    HMODULE module;
    DWORD error;
    if (length == 0) return (void*)LoadLibraryA(path);
    wide = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)length * sizeof *wide);
    if (!wide) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, length);
    module = LoadLibraryExW(wide, NULL, 0);
    error = GetLastError();
    HeapFree(GetProcessHeap(), 0, wide);
    SetLastError(error);
    return (void*)module;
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

/** Unloads the library; its functions must not be called afterwards. Does
 * nothing when none is loaded. */
static inline void zarbolink_close(void) {
    zarbolink_state_* state = zarbolink_state_get_();
    if (state->module) zarbolink_free_module_(state->module);
    memset(&state->functions, 0, sizeof state->functions);
    state->module = NULL;
}

/**
 * Loads the library and finds all its functions. Opening again replaces the
 * library loaded before, but only once the new one has all its functions:
 * after a failure the one before stays loaded and its ZarboLink pointer valid.
 * @param path the library's file; NULL loads ZARBOLINK_DEFAULT_LIBRARY from
 *     the system's search path. On Windows in UTF-8 (a path that is not UTF-8
 *     is read in the ANSI code page).
 * @return the library's functions, valid until zarbolink_close() or the next
 *     successful zarbolink_open(); NULL when the file does not load or lacks
 *     one of them, and zarbolink_open_error() then says why.
 */
static inline const ZarboLink* zarbolink_open(const char* path) {
/* Each export's name and its member: the same word. */
#define ZARBOLINK_EXPORT_(name) \
    { #name, offsetof(ZarboLink, name) }
    static const struct zarbolink_export_ {
        const char* name;
        size_t offset;
    } exports[] = {
        ZARBOLINK_EXPORT_(beep),          ZARBOLINK_EXPORT_(connect),      ZARBOLINK_EXPORT_(doAdd),
        ZARBOLINK_EXPORT_(ledOff),        ZARBOLINK_EXPORT_(ledOn),        ZARBOLINK_EXPORT_(motorCoast),
        ZARBOLINK_EXPORT_(motorOff),      ZARBOLINK_EXPORT_(motorOn),      ZARBOLINK_EXPORT_(motorRd),
        ZARBOLINK_EXPORT_(motorThatway),  ZARBOLINK_EXPORT_(motorThisway), ZARBOLINK_EXPORT_(ping),
        ZARBOLINK_EXPORT_(sensor),        ZARBOLINK_EXPORT_(sensorMax),    ZARBOLINK_EXPORT_(sensorMin),
        ZARBOLINK_EXPORT_(setMotorPower), ZARBOLINK_EXPORT_(talk2Motor),   ZARBOLINK_EXPORT_(version),
        ZARBOLINK_EXPORT_(close),
    };
#undef ZARBOLINK_EXPORT_
    zarbolink_state_* state = zarbolink_state_get_();
    ZarboLink functions;
    size_t i;
    void* module;
    if (!path) path = ZARBOLINK_DEFAULT_LIBRARY;
    module = zarbolink_load_module_(path);
    if (!module) {
        zarbolink_describe_load_failure_(path);
        return NULL;
    }
    for (i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
        zarbolink_proc_ proc = zarbolink_symbol_(module, exports[i].name);
        if (!proc) {
            snprintf(state->error, sizeof state->error, "%s is not the ZarboLink library: no %s", path,
                     exports[i].name);
            zarbolink_free_module_(module);
            return NULL;
        }
        /* Every function pointer has the one representation on the
         * platforms the library runs on; the member's type calls it right. */
        memcpy((char*)&functions + exports[i].offset, &proc, sizeof proc);
    }
    zarbolink_close();
    state->module = module;
    state->functions = functions;
    state->error[0] = '\0';
    return &state->functions;
}

/** Why the last zarbolink_open() failed.
 * @return the reason, with the path; empty after a success. */
static inline const char* zarbolink_open_error(void) { return zarbolink_state_get_()->error; }

#ifdef __cplusplus
}
#endif

#endif /* ZARBOLINK_H */
