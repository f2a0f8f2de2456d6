// Which device library the program is bound to: the file the loader took it
// from, where the platform keeps one the file's version, and whether it is
// our simulator.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace BoundLibrary {

QString Path();
// Empty where the platform keeps no file version.
QString FileVersion();

// An entry point of the bound library (the module that provides
// PXV57_Initialise) by name, found without loading anything; null where the
// library has none.
QFunctionPointer EntryPoint(const char *name);
// How an operator binds a vendor's library instead, the platform's way.
QString VendorLibraryHint();

// What our simulator says it is; any other library says nothing.
struct TSimulatorIdentity {
    QString Name;
    QString Version;
};
std::optional<TSimulatorIdentity> Simulator();

} // namespace BoundLibrary
