#pragma once
// JSON text written by hand, for bodies whose member order and number forms are fixed.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace meridan {

/// Appends `text` as a JSON string: UTF-8, non-ASCII written as such, quotes, backslashes and
/// control characters escaped.
void append_json_string(QByteArray& out, const QString& text);

/// Writes JSON in the order of the calls, with the commas between members and elements put in
/// for the caller. A receiver that reads members by position, or a reader comparing lines, sees
/// them exactly as written; QJsonObject would sort the keys.
class JsonWriter {
  public:
    explicit JsonWriter(QByteArray& out) : out_(out) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    /// The next member's name, plain ASCII written as it is; its value follows with one of the
    /// calls below or a begin_.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(const QString& text);
    JsonWriter& value(const std::optional<QString>& text);  ///< null when there is none
    JsonWriter& value(long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter& null();

    /// A member in one call.
    template <typename T>
    JsonWriter& member(std::string_view name, const T& v) {
        return key(name).value(v);
    }

  private:
    void before_value();

    QByteArray& out_;
    std::vector<bool> has_items_;  // per open object or array: whether it holds an item yet
    bool after_key_ = false;
};

}  // namespace meridan
