// Draws the application's five images with QPainter and writes them as PNG
// files: drill (window icon), check and uncheck (agreement marks of the spec
// table), cal_pt_fig (calibration points on the torque curve) and logo.
// With --app-icons it draws the drill instead in the sizes of the desktop's
// icon theme (the 64-pixel one is drill.png itself).
// The PNGs are committed; run this again only to change their pictures.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

QImage blank(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

QImage draw(int w, int h, const std::function<void(QPainter&)>& paint) {
  QImage img = blank(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint(p);
  return img;
}

// A cordless screwdriver seen from the side: body, handle, battery and bit.
void paint_drill(QPainter& p) {
  const QColor body(0x1f, 0x6f, 0xc5), dark(0x20, 0x28, 0x30), metal(0xb0, 0xb8, 0xc0);
  p.setPen(Qt::NoPen);
  p.setBrush(metal);
  p.drawRect(QRectF(4, 22, 14, 6));  // bit
  p.setBrush(dark);
  p.drawRoundedRect(QRectF(16, 18, 8, 14), 2, 2);  // chuck
  p.setBrush(body);
  p.drawRoundedRect(QRectF(22, 12, 36, 24), 8, 8);  // motor housing
  QPainterPath grip;
  grip.moveTo(38, 32);
  grip.lineTo(52, 32);
  grip.lineTo(50, 52);
  grip.lineTo(36, 52);
  grip.closeSubpath();
  p.drawPath(grip);
  p.setBrush(dark);
  p.drawRoundedRect(QRectF(30, 50, 28, 10), 3, 3);  // battery
  p.setBrush(QColor(0xf0, 0xb0, 0x20));
  p.drawRoundedRect(QRectF(34, 34, 5, 8), 2, 2);  // trigger
}

void paint_check(QPainter& p) {
  p.setPen(QPen(QColor(0x2e, 0xa0, 0x43), 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(std::vector<QPointF>{{6, 17}, {13, 24}, {26, 8}}.data(), 3);
}

void paint_uncheck(QPainter& p) {
  p.setPen(QPen(QColor(0xd9, 0x30, 0x25), 5.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8, 8), QPointF(24, 24));
  p.drawLine(QPointF(24, 8), QPointF(8, 24));
}

// Torque (vertical) over the sensor's ADC reading (horizontal): the curve of
// the tool's default calibration table with the four points of a series.
void paint_cal_pt_fig(QPainter& p) {
  const int W = 560, H = 400, L = 60, R = 20, T = 30, B = 50;
  p.fillRect(0, 0, W, H, Qt::white);
  const QRectF plot(L, T, W - L - R, H - T - B);
  auto at = [&](double adc, double tor) {  // adc 0..4095, torque -13200..13200
    return QPointF(plot.left() + plot.width() * adc / 4095.0,
                   plot.bottom() - plot.height() * (tor + 13200.0) / 26400.0);
  };
  p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
  for (int i = 0; i <= 8; ++i) {
    const double x = plot.left() + plot.width() * i / 8.0, y = plot.top() + plot.height() * i / 8.0;
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
  p.drawLine(at(0, 0), at(4095, 0));
  p.drawLine(at(1850, -13200), at(1850, 13200));
  p.drawRect(plot);

  const std::vector<std::pair<double, double>> table{{0, -13200},   {558, -13200}, {839, -10327}, {1850, 0},
                                                     {2861, 10327}, {3142, 13200}, {4095, 13200}};
  QPainterPath curve(at(table[0].first, table[0].second));
  for (size_t i = 1; i < table.size(); ++i) curve.lineTo(at(table[i].first, table[i].second));
  p.setPen(QPen(QColor(0x1f, 0x6f, 0xc5), 3));
  p.setBrush(Qt::NoBrush);
  p.drawPath(curve);

  // Points 1 to 4 from the smallest to the largest torque of the curve.
  const std::vector<std::pair<double, double>> pts{{2109, 2640}, {2368, 5280}, {2627, 7920}, {2886, 10560}};
  QFont f;
  f.setPixelSize(15);
  f.setBold(true);
  p.setFont(f);
  for (size_t i = 0; i < pts.size(); ++i) {
    const QPointF c = at(pts[i].first, pts[i].second);
    p.setPen(QPen(QColor(0xd9, 0x30, 0x25), 1, Qt::DashLine));
    p.drawLine(c, QPointF(c.x(), at(0, 0).y()));
    p.drawLine(c, QPointF(plot.left(), c.y()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0x30, 0x25));
    p.drawEllipse(c, 6, 6);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(c + QPointF(-28, -8), QString::number(i + 1));
  }
  f.setPixelSize(14);
  f.setBold(false);
  p.setFont(f);
  p.setPen(QColor(0x20, 0x20, 0x20));
  p.drawText(QRectF(plot.left(), plot.bottom() + 8, plot.width(), 20), Qt::AlignRight, QStringLiteral("ADC"));
  p.drawText(QRectF(plot.left(), plot.bottom() + 8, plot.width(), 20), Qt::AlignLeft, QStringLiteral("0"));
  p.drawText(QRectF(plot.left(), plot.bottom() + 26, plot.width(), 20), Qt::AlignRight, QStringLiteral("4095"));
  p.drawText(QRectF(4, plot.top() - 24, L, 20), Qt::AlignLeft, QStringLiteral("N.m"));
}

// A ring with a stylised bit, in the colours of the window icon.
void paint_logo(QPainter& p) {
  p.setPen(QPen(QColor(0x1f, 0x6f, 0xc5), 10));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(12, 12, 104, 104));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x20, 0x28, 0x30));
  QPainterPath bit;
  bit.moveTo(64, 26);
  bit.lineTo(80, 50);
  bit.lineTo(72, 50);
  bit.lineTo(72, 102);
  bit.lineTo(56, 102);
  bit.lineTo(56, 50);
  bit.lineTo(48, 50);
  bit.closeSubpath();
  p.drawPath(bit);
}

bool save_png(const QImage& img, const QString& path) {
  if (img.save(path, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

// The drill scaled from its 64-pixel drawing, as vantor-<size>.png.
int write_app_icons(const QString& dir) {
  int failed = 0;
  for (const int size : {16, 24, 32, 48, 128, 256}) {
    const QImage img = draw(size, size, [size](QPainter& p) {
      p.scale(size / 64.0, size / 64.0);
      paint_drill(p);
    });
    failed += save_png(img, QDir(dir).filePath(QStringLiteral("vantor-%1.png").arg(size))) ? 0 : 1;
  }
  return failed ? 1 : 0;
}

}  // namespace

// Usage: icongen [folder]  or  icongen --app-icons [folder]
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const bool app_icons = argc > 1 && std::strcmp(argv[1], "--app-icons") == 0;
  const int dir_arg = app_icons ? 2 : 1;
  const QString dir = argc > dir_arg ? QString::fromLocal8Bit(argv[dir_arg])
                      : app_icons    ? QStringLiteral("assets/desktop/icons")
                                     : QStringLiteral("assets/ui/icons");
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
    return 1;
  }
  if (app_icons) return write_app_icons(dir);
  struct Pic {
    const char* name;
    int w, h;
    void (*paint)(QPainter&);
  };
  const Pic pics[] = {{"drill", 64, 64, paint_drill},
                      {"check", 32, 32, paint_check},
                      {"uncheck", 32, 32, paint_uncheck},
                      {"cal_pt_fig", 560, 400, paint_cal_pt_fig},
                      {"logo", 128, 128, paint_logo}};
  int failed = 0;
  for (const Pic& pic : pics) {
    const QString path = QDir(dir).filePath(QString::fromLatin1(pic.name) + QStringLiteral(".png"));
    failed += save_png(draw(pic.w, pic.h, pic.paint), path) ? 0 : 1;
  }
  return failed ? 1 : 0;
}
