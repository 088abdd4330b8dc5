#pragma once
// The tool list's closed box: as wide as its longest item needs when the top
// bar has the room, never narrower than a least width when a login label
// appears beside it, and then cut in its middle, so that both the
// connection and the serial number stay in view.

#include <QString>

class QComboBox;

// The text the closed box shows at its width now: the current item, cut in
// the middle ("127.0.0.1:4162…· SIM00001") when it does not fit.
QString conn_sel_shown_text(const QComboBox* cbx);

// The least width the box keeps when the top bar is crowded (a login label,
// the configuration buttons): room for a connection and a serial number,
// the MAC cut in the middle, so that the window still fits a laptop.
inline constexpr int CONN_SEL_LEAST_WIDTH = 340;

// The least width of the box: what its longest item needs, up to
// CONN_SEL_LEAST_WIDTH and its maximum; beyond that it takes what the
// top bar has to spare, up to what its items need.
void fit_conn_sel_width(QComboBox* cbx);

// Paints the closed box with conn_sel_shown_text (installed once).
void elide_conn_sel_in_middle(QComboBox* cbx);
