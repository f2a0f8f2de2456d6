/*
 * Answers the bound-library queries on Windows through the handle of V57API.dll, which must
 * already be in the process, so nothing is loaded. Each query returns an empty string or null when
 * that module is absent.
 */
#include "BoundLibrary.h"

#include <windows.h>

#include <vector>

namespace BoundLibrary {

namespace {

HMODULE Library() { return GetModuleHandleW(L"V57API.dll"); }

} // namespace

QString Path()
{
    wchar_t path[MAX_PATH * 4];
    // With no module the length stays 0 and the result is an empty string; the buffer is then
    // never read.
    const DWORD length = Library() ? GetModuleFileNameW(Library(), path, DWORD(std::size(path))) : 0;
    return QString::fromWCharArray(path, int(length));
}

QString FileVersion()
{
    const std::wstring path = Path().toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<char> info(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())
        || !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedSize) || !fixed)
        return {};
    // The fixed version packs four 16-bit parts into two 32-bit words: 0x00020003 and 0x00040005
    // give 2.3.4.5.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HIWORD(fixed->dwFileVersionMS))
        .arg(LOWORD(fixed->dwFileVersionMS))
        .arg(HIWORD(fixed->dwFileVersionLS))
        .arg(LOWORD(fixed->dwFileVersionLS));
}

QFunctionPointer EntryPoint(const char *name)
{
    const HMODULE library = Library();
    return library ? reinterpret_cast<QFunctionPointer>(GetProcAddress(library, name)) : nullptr;
}

QString VendorLibraryHint()
{
    return QStringLiteral("To drive real stimulators, choose the vendor's V57API.dll\n"
                          "when installing, or put it in the program's folder,\n"
                          "then start the program again.");
}

} // namespace BoundLibrary
