#pragma once
// The failure type of the logic: its text is what the user sees.

#include <QString>
#include <stdexcept>

namespace meridan {

class UserError : public std::runtime_error {
  public:
    explicit UserError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    /// A failure whose message box has a title of its own, such as "Security Alert". The windows
    /// show their box with `text`; the command-line tool prints the title above it.
    UserError(const QString& title, const QString& text) : UserError(text) { title_ = title; }

    const QString& text() const { return text_; }
    /// Empty when the failure brings no title.
    const QString& title() const { return title_; }

  private:
    QString text_;
    QString title_;
};

/// The text of any exception, as the user sees it.
inline QString error_text(const std::exception& e) {
    if (auto* u = dynamic_cast<const UserError*>(&e)) return u->text();
    return QString::fromUtf8(e.what());
}

}  // namespace meridan
