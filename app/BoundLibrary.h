// Which device library the program is bound to: the file the loader took it
// from and, where the platform keeps one, the file's version.
#pragma once

#include <QString>

namespace BoundLibrary {

QString Path();
// Empty where the platform keeps no file version.
QString FileVersion();

} // namespace BoundLibrary
