/*
 * Works out window rects from plain values and keeps them in a small JSON file; it never touches a
 * window. load hands out a Saved only with a usable rect, restore_rect picks the screen for it and
 * fit_into does the final move and shrink. save and load share their key names, so a key must
 * change in both.
 */
#include "mainwin/winplace.h"

#include "base/jsonconf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace winplace {

namespace {

using json = nlohmann::ordered_json;

// Larger rects than this are no window's (a damaged or hand-edited file).
constexpr int MAX_SIDE = 100000;

// The start of a span of `len` kept inside [lo, lo + room); a span longer
// than the room starts at lo.
int clamp_start(int start, int len, int lo, int room) { return std::max(lo, std::min(start, lo + room - len)); }

}  // namespace

QRect fit_into(const QRect& want, const QRect& avail, const QSize& min) {
  // Without a valid area there is nothing to fit into, so the rect stays as it is.
  if (!avail.isValid()) return want;
  const int w = std::max(min.width(), std::min(want.width(), avail.width()));
  const int h = std::max(min.height(), std::min(want.height(), avail.height()));
  // Uses the final size, not the wanted one: a 400 wide rect at x 1800 on an area from 0 to 1920
  // starts at 1920 - 400 = 1520.
  return {clamp_start(want.x(), w, avail.x(), avail.width()), clamp_start(want.y(), h, avail.y(), avail.height()), w,
          h};
}

QRect restore_rect(const Saved& saved, const QList<ScreenArea>& screens, const ScreenArea& primary, const QSize& min) {
  for (const ScreenArea& s : screens)
    if (!saved.screen.isEmpty() && s.name == saved.screen) return fit_into(saved.geom, s.avail, min);
  // A screen without a name is known by where it is.
  if (saved.screen.isEmpty())
    for (const ScreenArea& s : screens)
      if (s.name.isEmpty() && s.avail.contains(saved.geom.center())) return fit_into(saved.geom, s.avail, min);
  // Reached also when a named screen is gone, even if a nameless one covers the rect. The old
  // position belonged to another screen, so only the size is kept.
  QRect r(QPoint(), saved.geom.size());
  r.moveCenter(primary.avail.center());
  return fit_into(r, primary.avail, min);
}

QString default_path() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("window.json"));
}

std::optional<Saved> load(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // The last argument turns exceptions off: broken text gives a discarded value, which is no
  // object and ends in the next test.
  const json j = json::parse(f.readAll().toStdString(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto num = [&](const char* key) -> std::optional<int> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<long long>();
    // Tested before the narrowing to int; 100001 makes the whole rect unusable.
    if (v < -MAX_SIDE || v > MAX_SIDE) return std::nullopt;
    return int(v);
  };
  const auto x = num("x"), y = num("y"), w = num("width"), h = num("height");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  Saved s;
  s.geom = QRect(*x, *y, *w, *h);
  // The three keys from here on are optional: a missing one or one of the wrong type keeps its
  // default and does not cost the rect.
  if (const auto it = j.find("screen"); it != j.end() && it->is_string())
    s.screen = QString::fromStdString(it->get<std::string>());
  if (const auto it = j.find("maximized"); it != j.end() && it->is_boolean()) s.maximized = it->get<bool>();
  if (const auto it = j.find("state"); it != j.end() && it->is_string())
    s.state = QByteArray::fromBase64(QByteArray::fromStdString(it->get<std::string>()));
  return s;
}

bool save(const QString& path, const Saved& saved) {
  if (path.isEmpty()) return false;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  json j = json::object();
  j["x"] = saved.geom.x();
  j["y"] = saved.geom.y();
  j["width"] = saved.geom.width();
  j["height"] = saved.geom.height();
  j["screen"] = saved.screen.toStdString();
  j["maximized"] = saved.maximized;
  j["state"] = saved.state.toBase64().toStdString();
  // An empty result counts as written.
  return write_file_atomic(path, QByteArray::fromStdString(j.dump(2))).isEmpty();
}

}  // namespace winplace
