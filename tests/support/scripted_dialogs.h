#pragma once
// A Dialogs implementation for widget tests: answers from a script and records every call.

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "common/dialogs.h"

namespace meridan::test {

struct DialogCall {
    QString kind;  ///< "information", "warning", "error", "yes_no", "ok_cancel", "open_file",
                   ///< "open_files", "get_text",
                   ///< "save_file" (text: the filter, suggested: the offered name)
    QString title;
    QString text;  ///< message, prompt, or file filter
    bool masked = false;
    QString suggested = {};
};

class ScriptedDialogs : public Dialogs {
  public:
    std::vector<DialogCall> calls;

    /// Answers, taken in order; when a queue is empty the default answer is given
    /// (no / cancel / no file / cancelled text input).
    std::deque<bool> yes_no_answers;
    std::deque<bool> ok_cancel_answers;
    std::deque<QString> file_answers;
    std::deque<QStringList> files_answers;
    std::deque<std::optional<QString>> text_answers;
    std::deque<QString> save_answers;

    /// Called after every recorded call (for example to quit a local event loop).
    std::function<void(const DialogCall&)> on_call;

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

    /// The calls of one kind.
    std::vector<DialogCall> of_kind(const QString& kind) const;
    /// Message boxes only (information, warning, error, yes_no, ok_cancel).
    std::vector<DialogCall> boxes() const;

  private:
    void record(DialogCall call);
};

}  // namespace meridan::test
