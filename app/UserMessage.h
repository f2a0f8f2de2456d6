// A message for whoever started the program, before or without its window:
// help, the version, a refused option. On a console it is printed; a
// Windows program started without one shows it in a message box.
#pragma once

#include <QString>

void ShowUserMessage(const QString &text, bool error);
