// The real libZarboLink.so, loaded with dlopen and resolved by name as a host
// does it.
#pragma once

#include <cstdint>

class ZarboLink {
public:
    using Command = int32_t (*)();
    using CommandWithArgument = int32_t (*)(int32_t);

    explicit ZarboLink(const char* path);
    ~ZarboLink();
    ZarboLink(const ZarboLink&) = delete;
    ZarboLink& operator=(const ZarboLink&) = delete;

    CommandWithArgument connect;
    Command close;
    Command ping;
    CommandWithArgument sensor;
    Command motorOn;
    CommandWithArgument talk2Motor;

private:
    void* handle;
};
