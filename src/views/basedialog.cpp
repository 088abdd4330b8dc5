#include "views/basedialog.h"

#include "base/dumper.h"

#include <QMetaMethod>
#include <QPushButton>

BaseDialog::BaseDialog(QWidget* appwin_) : QDialog(appwin_), appwin(appwin_) {}

// Every show() and open() prepares, also of a dialog that is already up, so
// that it shows the data it was just given.
void BaseDialog::setVisible(bool visible) {
  if (visible) prepare();
  QDialog::setVisible(visible);
}

void BaseDialog::prepare() {
  if (!_inited) {
    if (appwin) {
      const QMetaObject* mo = appwin->metaObject();
      const int sig = mo->indexOfSignal("signal_lang_changed()");
      const int slot = metaObject()->indexOfSlot("retranslate()");
      if (sig >= 0) {
        connect(appwin, mo->method(sig), this, metaObject()->method(slot));
      } else if (Dumper::default_logr) {
        Dumper::default_logr->warn(QString::fromLatin1(metaObject()->className()) +
                                   QStringLiteral(" 的主視窗沒有 signal_lang_changed，切換語言時不會更新"));
      }
    }
    init_before_ui_setup();
    setup_form();
    // The form's own texts are never shown: the glossary's replace them
    // before the dialog first becomes visible.
    retranslate_self();
    // No button is pressed by Enter unless a dialog names its default.
    for (QPushButton* btn : findChildren<QPushButton*>()) {
      btn->setAutoDefault(false);
      btn->setDefault(false);
    }
    init_self();
    _inited = true;
    _transed = true;
  } else if (!_transed) {
    retranslate_page();
  }
  expose_self();
}

void BaseDialog::retranslate() {
  if (!isVisible()) {
    _transed = false;
    return;
  }
  retranslate_page();
}

void BaseDialog::retranslate_page() {
  retranslate_self();
  _transed = true;
  if (Dumper::default_logr) {
    Dumper::default_logr->debug(QString::fromLatin1(metaObject()->className()) + QStringLiteral(" retranslate_page"));
  }
}
