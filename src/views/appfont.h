#pragma once
// The application font at a point size, for the consoles.

#include <QFont>

namespace views {
QFont app_font(int pt);
}
