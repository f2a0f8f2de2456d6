// Images of the program's own resources, read as the format they are: a
// reader left to guess asks every image plugin whether it knows the file,
// loading plugins (GIF, ICO, JPEG) the program never uses.
#pragma once

#include <QImage>
#include <QImageReader>

inline QImage ReadResourceImage(const QString &path, const char *format)
{
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
