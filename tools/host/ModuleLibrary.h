#pragma once
// The module as mapped by the host: dlopen by path, every entry point
// resolved by name.
#include "RIdOdara.h"

#include <QString>

class ModuleLibrary {
public:
    // Maps the library and resolves the twelve entry points; raises
    // std::runtime_error with the reason when either fails.
    explicit ModuleLibrary(const QString& path);
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    // The library stays mapped for the life of the process: Qt keeps
    // references to the module's classes (meta-objects) until it shuts down.
    ~ModuleLibrary() = default;

    TZOpLoadDll ZOpLoadDll = nullptr;
    TZOpLoadDllW ZOpLoadDllW = nullptr;
    TZOpUnLoadDll ZOpUnLoadDll = nullptr;
    TGetServer getServerGuidNet = nullptr, getServerNameNet = nullptr, getServerPublicT = nullptr;
    TGetServerW getServerGuidNetW = nullptr, getServerNameNetW = nullptr, getServerPublicTW = nullptr;
    TCambiarAltura CambiarAltura = nullptr;
    TCambiarTamano CambiarTamano = nullptr;
    TCambiarTamanoW CambiarTamanoW = nullptr;

private:
    void* handle_ = nullptr;
};
