#include "BoundLibrary.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace BoundLibrary {

QString Path()
{
    // The entry point as the loader resolved it, not the program's own stub.
    void *entry = dlsym(RTLD_DEFAULT, "PXV57_Initialise");
    Dl_info info{};
    if (!entry || !dladdr(entry, &info) || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString FileVersion() { return {}; }

} // namespace BoundLibrary
