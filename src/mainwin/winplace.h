#pragma once
// Where the main window goes on the screens there are: a rect kept inside a
// screen's available area, and the place saved at the last close brought
// back on the screen it was on (centred on the primary when that screen is
// gone).

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace winplace {

// `want` moved (and shrunk when it is larger) so that it lies inside
// `avail`; never smaller than `min`, which wins over `avail` (the window
// then starts at the area's top left corner).
QRect fit_into(const QRect& want, const QRect& avail, const QSize& min = {});

// A screen as the placement sees it: its name and available area.
struct ScreenArea {
  QString name;
  QRect avail;
};

// What is kept of the window between runs.
struct Saved {
  QRect geom;  // the normal (not maximised) client rect
  QString screen;
  bool maximized = false;
  QByteArray state;  // QMainWindow::saveState
};

// Where the saved window goes now: on its screen when that one is still
// there (kept inside it; a screen without a name is the one the rect's
// centre lies on), else centred on `primary`; `min` as for fit_into.
QRect restore_rect(const Saved& saved, const QList<ScreenArea>& screens, const ScreenArea& primary,
                   const QSize& min = {});

// The file of the window's place: "window.json" in the user's config folder
// (QStandardPaths::AppConfigLocation); empty when there is none.
QString default_path();

// Reads the saved place; none when the file is missing, unreadable or holds
// no usable rect.
std::optional<Saved> load(const QString& path);
// Writes it (creating the folder); false when it could not be written.
bool save(const QString& path, const Saved& saved);

}  // namespace winplace
