// A ZarboLink build loaded the way a host loads it: dlopen, then each export
// resolved by name. RTLD_LOCAL keeps its close and connect out of the
// process's global scope, where they would stand in for libc's.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "boardContract.h"

class Library {
public:
    explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle == nullptr) throw std::runtime_error(dlerror());
    }
    ~Library() { dlclose(handle); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename Function>
    Function* get(const char* name) const {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function*>(symbol);
    }

    // Calls an export with as many of the arguments as it takes.
    int32_t call(const contract::Export& e, int32_t first = 0, int32_t second = 0) const {
        switch (e.arity) {
            case 0: return get<int32_t()>(e.name)();
            case 1: return get<int32_t(int32_t)>(e.name)(first);
            default: return get<int32_t(int32_t, int32_t)>(e.name)(first, second);
        }
    }
    int32_t call(const char* name, int32_t first = 0, int32_t second = 0) const {
        return call(contract::find(name), first, second);
    }

private:
    void* handle;
};
