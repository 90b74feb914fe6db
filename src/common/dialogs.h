#pragma once
// Every message box, file dialog and text-input dialog of the program goes through this interface,
// so widget tests can answer and record them.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace meridan {

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    /// A yes/no box; true for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    /// An OK/cancel box; true for OK.
    virtual bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    /// One file to open; empty when cancelled. `filter` is in Qt's form, "ZIP files (*.zip)".
    virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
    /// Several files to open; empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title,
                                   const QString& filter) = 0;
    /// A modal text-input dialog; nothing when cancelled or closed.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title,
                                            const QString& prompt, bool masked) = 0;
    /// A file to save to, starting at `suggested` (a name or a path); empty when cancelled.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                              const QString& filter) = 0;
};

/// The real dialogs of the Qt toolkit.
class QtDialogs : public Dialogs {
  public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QString& filter) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& prompt,
                                    bool masked) override;
    QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                      const QString& filter) override;
};

}  // namespace meridan
