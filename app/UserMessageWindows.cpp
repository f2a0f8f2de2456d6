/*
 * Writes the message as UTF-8 to the caller's standard handle, or shows it in a message box with
 * an error or information icon.
 */
#include "UserMessage.h"

#include <windows.h>

void ShowUserMessage(const QString &text, bool error)
{
    // A window program has no console unless its caller handed it one.
    const HANDLE stream = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // A null, invalid or unknown-type handle falls through to the message box.
    if (stream && stream != INVALID_HANDLE_VALUE && GetFileType(stream) != FILE_TYPE_UNKNOWN) {
        const QByteArray bytes = text.toUtf8();
        DWORD written = 0;
        WriteFile(stream, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
        return;
    }
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()), L"Pellix Control Panel",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
