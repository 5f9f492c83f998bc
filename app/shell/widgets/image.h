// Image: turns a picture file into a round picture (member avatars).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class Image {
public:
    virtual ~Image();
    // The process-wide helper, created on first use.
    static Image* instance();

    // The picture at path scaled to size (aspect ignored) and cut to the ellipse that fills
    // size, transparent outside; null when the file cannot be read. maskPath takes no part.
    QImage getRoundImage(const QString& path, const QSize& size, const QString& maskPath = QString()) const;
};
