#pragma once
// Base of the form dialogs: widgets built at the first showing, texts set
// from the glossary and kept in the current language.

#include <QDialog>

class BaseDialog : public QDialog {
  Q_OBJECT
 public:
  // `appwin` is the parent window; when it has a signal_lang_changed()
  // signal, the built dialog follows its language changes.
  explicit BaseDialog(QWidget* appwin);

  QWidget* appwin = nullptr;
  bool _inited = false;
  bool _transed = false;

  // Sets every visible text again now and marks the texts as current.
  void retranslate_page();

  // Every way of showing (show, open, exec) prepares the dialog first.
  void setVisible(bool visible) override;

 public Q_SLOTS:
  void retranslate();

 protected:
  // Builds the generated form into the dialog (its setupUi).
  virtual void setup_form() = 0;
  virtual void init_before_ui_setup() {}
  virtual void retranslate_self() {}
  virtual void init_self() {}
  virtual void expose_self() {}

 private:
  void prepare();
};
