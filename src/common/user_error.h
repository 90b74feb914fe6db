#pragma once
// The failure vocabulary of the logic: what the user is told, as a value (UserMessage) and as an
// exception (UserError and the failures derived from it).

#include <QString>
#include <stdexcept>

namespace meridan {

/// What the user is told when a step fails or is refused: the box's title (empty: the one who
/// shows it picks its own) and its text.
struct UserMessage {
    QString title;
    QString text;
};

/// A check that says no hands one back; nothing has changed when it does.
using Refusal = UserMessage;

/// The failure type of the logic: its text is what the user sees. Failures that callers tell
/// apart (a ZIP that cannot be opened, wrong usage of the command-line tool) derive from it.
class UserError : public std::runtime_error {
  public:
    explicit UserError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    /// A failure whose message box has a title of its own, such as "Security Alert". The windows
    /// show their box with `text`; the command-line tool prints the title above it.
    UserError(const QString& title, const QString& text) : UserError(text) { title_ = title; }
    explicit UserError(const UserMessage& message) : UserError(message.title, message.text) {}

    const QString& text() const { return text_; }
    /// Empty when the failure brings no title.
    const QString& title() const { return title_; }
    UserMessage message() const { return {title_, text_}; }

  private:
    QString text_;
    QString title_;
};

/// The text of any exception, as the user sees it.
inline QString error_text(const std::exception& e) {
    if (auto* u = dynamic_cast<const UserError*>(&e)) return u->text();
    return QString::fromUtf8(e.what());
}

/// Any exception as the message the user sees: a UserError's own, else its text without a title.
inline UserMessage user_message(const std::exception& e) {
    if (auto* u = dynamic_cast<const UserError*>(&e)) return u->message();
    return {QString(), QString::fromUtf8(e.what())};
}

}  // namespace meridan
