// png-icon: writes the window program's XPM icon as a square PNG of a given
// size, for the hicolor icon theme.
//
//   png-icon ICON.xpm OUT.png SIZE

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: png-icon ICON.xpm OUT.png SIZE\n", stderr);
    return 2;
  }
  const QImage icon(QString::fromLocal8Bit(argv[1]));
  const int size = std::atoi(argv[3]);
  if (icon.isNull() || icon.width() != icon.height() || size <= 0) {
    std::fprintf(stderr, "png-icon: cannot make a %s px icon from %s\n", argv[3], argv[1]);
    return 1;
  }
  // The icon is pixel art: whole-pixel enlargement keeps its edges sharp, and
  // a smooth reduction afterwards only serves sizes that are not a multiple.
  const int multiple = (size + icon.width() - 1) / icon.width();
  QImage scaled = icon.scaled(icon.width() * multiple, icon.height() * multiple, Qt::IgnoreAspectRatio,
                              Qt::FastTransformation);
  if (scaled.width() != size) {
    scaled = scaled.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (!scaled.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "png-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
