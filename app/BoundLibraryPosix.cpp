#include "BoundLibrary.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace BoundLibrary {

namespace {

// The module of the entry point as the loader resolved it, not the program's
// own stub.
bool Bound(Dl_info &info)
{
    void *entry = dlsym(RTLD_DEFAULT, "PXV57_Initialise");
    return entry && dladdr(entry, &info) && info.dli_fname;
}

} // namespace

QString Path()
{
    Dl_info info{};
    if (!Bound(info))
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString FileVersion() { return {}; }

QFunctionPointer EntryPoint(const char *name)
{
    Dl_info bound{};
    if (!Bound(bound))
        return nullptr;
    // RTLD_NOLOAD: the handle of the module already loaded, or none.
    void *module = dlopen(bound.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
    if (!module)
        return nullptr;
    // dlsym also searches the module's dependencies: only the module itself counts.
    void *symbol = dlsym(module, name);
    Dl_info found{};
    const bool own = symbol && dladdr(symbol, &found) && found.dli_fbase == bound.dli_fbase;
    // Gives back the reference dlopen took; the module stays loaded.
    dlclose(module);
    return own ? reinterpret_cast<QFunctionPointer>(symbol) : nullptr;
}

QString VendorLibraryHint()
{
    return QStringLiteral("To drive real stimulators, bind the vendor's libV57API.so instead:\n"
                          "start the program with LD_LIBRARY_PATH set to its folder,\n"
                          "or copy it to /usr/local/lib and run ldconfig.");
}

} // namespace BoundLibrary
