/*
 * The constructor fills every function pointer by name or throws, so a constructed object has no
 * null command.
 */
#include "library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

template <typename Function>
Function resolve(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    // The cast checks nothing: Function must match the export's real signature.
    return reinterpret_cast<Function>(address);
}

}  // namespace

// RTLD_LOCAL keeps the library's close and connect out of symbol lookup for libraries loaded
// later.
ZarboLink::ZarboLink(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) throw std::runtime_error(dlerror());
    connect = resolve<CommandWithArgument>(handle, "connect");
    close = resolve<Command>(handle, "close");
    ping = resolve<Command>(handle, "ping");
    sensor = resolve<CommandWithArgument>(handle, "sensor");
    motorOn = resolve<Command>(handle, "motorOn");
    talk2Motor = resolve<CommandWithArgument>(handle, "talk2Motor");
}

// Function pointers copied from this object may dangle afterwards.
ZarboLink::~ZarboLink() { dlclose(handle); }
