/*
 * Maps the module with dlopen and fills each entry-point pointer by name, so a constructed
 * ModuleLibrary has them all non-null; the first failure throws.
 */
#include "ModuleLibrary.h"

#include <dlfcn.h>
#include <stdexcept>

namespace {

template <class F>
void Resolve(void* handle, const char* name, F& entry)
{
    // F is deduced from the member passed in, so the cast follows that member's declared type.
    entry = reinterpret_cast<F>(dlsym(handle, name));
    if (!entry)
        throw std::runtime_error(std::string("El módulo no exporta el punto de entrada ") + name + ".");
}

} // namespace

ModuleLibrary::ModuleLibrary(const QString& path)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from resolving references in libraries loaded afterwards.
    handle_ = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error("No se pudo cargar el módulo " + path.toStdString() + ": " + dlerror());
    Resolve(handle_, "ZOpLoadDll", ZOpLoadDll);
    Resolve(handle_, "ZOpLoadDllW", ZOpLoadDllW);
    Resolve(handle_, "ZOpUnLoadDll", ZOpUnLoadDll);
    Resolve(handle_, "getServerGuidNet", getServerGuidNet);
    Resolve(handle_, "getServerNameNet", getServerNameNet);
    Resolve(handle_, "getServerPublicT", getServerPublicT);
    Resolve(handle_, "getServerGuidNetW", getServerGuidNetW);
    Resolve(handle_, "getServerNameNetW", getServerNameNetW);
    Resolve(handle_, "getServerPublicTW", getServerPublicTW);
    Resolve(handle_, "CambiarAltura", CambiarAltura);
    Resolve(handle_, "CambiarTamano", CambiarTamano);
    Resolve(handle_, "CambiarTamanoW", CambiarTamanoW);
}
