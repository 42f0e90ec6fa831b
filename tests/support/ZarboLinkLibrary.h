// SPDX-License-Identifier: MIT
// Loads a ZarboLink build with dlopen and resolves the exports by name, the
// way every host does.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Owns one dlopen handle and keeps a typed pointer for each export, so that a test calls an export
// as if it were a member function. The constructor fills in the pointers and throws if loading or
// a lookup fails, so a finished object has them all set. They are valid until unload() or the
// destructor releases the handle. The close member is the library's own export and does not unload
// it.
struct ZarboLinkLibrary {
    using NoArguments = int32_t (*)();
    using OneArgument = int32_t (*)(int32_t);

    // RTLD_NOW makes an unresolved symbol fail at load instead of at a later call, and RTLD_LOCAL
    // keeps exports such as close and connect out of the lookups of libraries loaded afterwards.
    explicit ZarboLinkLibrary(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL)
        : handle(dlopen(path.c_str(), flags)) {
        if (handle == nullptr) throw std::runtime_error(dlerror());
        resolveAll();
    }
    ~ZarboLinkLibrary() { unload(); }
    ZarboLinkLibrary(const ZarboLinkLibrary&) = delete;
    ZarboLinkLibrary& operator=(const ZarboLinkLibrary&) = delete;

    void unload() {
        if (handle != nullptr) dlclose(handle);
        // Clearing the handle makes a second unload(), such as the destructor's, do nothing.
        handle = nullptr;
    }

    // The cast is unchecked: Function must match the export's real signature.
    template <typename Function>
    Function resolve(const char* name) const {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function>(symbol);
    }

    void* handle;
    NoArguments beep, ledOff, ledOn, motorCoast, motorOff, motorOn, motorRd, motorThatway, motorThisway, ping, version,
        close;
    OneArgument connect, sensor, sensorMax, sensorMin, setMotorPower, talk2Motor;
    int32_t (*doAdd)(int32_t, int32_t);

private:
    // A new export needs a line here as well as a field; without it the pointer stays
    // uninitialised.
    void resolveAll() {
        beep = resolve<NoArguments>("beep");
        connect = resolve<OneArgument>("connect");
        doAdd = resolve<int32_t (*)(int32_t, int32_t)>("doAdd");
        ledOff = resolve<NoArguments>("ledOff");
        ledOn = resolve<NoArguments>("ledOn");
        motorCoast = resolve<NoArguments>("motorCoast");
        motorOff = resolve<NoArguments>("motorOff");
        motorOn = resolve<NoArguments>("motorOn");
        motorRd = resolve<NoArguments>("motorRd");
        motorThatway = resolve<NoArguments>("motorThatway");
        motorThisway = resolve<NoArguments>("motorThisway");
        ping = resolve<NoArguments>("ping");
        sensor = resolve<OneArgument>("sensor");
        sensorMax = resolve<OneArgument>("sensorMax");
        sensorMin = resolve<OneArgument>("sensorMin");
        setMotorPower = resolve<OneArgument>("setMotorPower");
        talk2Motor = resolve<OneArgument>("talk2Motor");
        version = resolve<NoArguments>("version");
        close = resolve<NoArguments>("close");
    }
};
