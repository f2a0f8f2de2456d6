/*
 * Prints the message in the local encoding, to stderr for errors and otherwise to stdout.
 */
#include "UserMessage.h"

#include <cstdio>

void ShowUserMessage(const QString &text, bool error)
{
    std::FILE *stream = error ? stderr : stdout;
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
