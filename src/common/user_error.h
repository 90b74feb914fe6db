#pragma once
// The failure type of the logic: its text is what the user sees.

#include <QString>
#include <stdexcept>

namespace meridan {

class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

/// The text of any exception, as the user sees it.
inline QString error_text(const std::exception& e) {
    if (auto* u = dynamic_cast<const UserError*>(&e)) return u->text();
    return QString::fromUtf8(e.what());
}

}  // namespace meridan
