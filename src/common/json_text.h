#pragma once
// JSON text written by hand, for bodies whose member order and number forms are fixed.

#include <QByteArray>
#include <QString>

namespace meridan {

/// Appends `text` as a JSON string: UTF-8, non-ASCII written as such, quotes, backslashes and
/// control characters escaped.
void append_json_string(QByteArray& out, const QString& text);

}  // namespace meridan
