#pragma once
// The tool list's closed box: as wide as its longest item needs (up to its
// maximum), so that a label appearing beside it in the top bar never cuts
// it; when it is narrower all the same, the item is cut in its middle, so
// that both the connection and the serial number stay in view.

#include <QString>

class QComboBox;

// The text the closed box shows at its width now: the current item, cut in
// the middle ("127.0.0.1:4162…· SIM00001") when it does not fit.
QString conn_sel_shown_text(const QComboBox* cbx);

// The least width of the box: what its longest item needs, up to its maximum.
void fit_conn_sel_width(QComboBox* cbx);

// Paints the closed box with conn_sel_shown_text (installed once).
void elide_conn_sel_in_middle(QComboBox* cbx);
