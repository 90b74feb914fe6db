#pragma once
// Standard streams of meridan-link-cli: UTF-8 out, UTF-8 messages, and the no-echo prompt.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace meridan::cli {

void write_stdout(const QByteArray& bytes);
void write_stderr_line(const QString& line);

/// Compact JSON of `value`, UTF-8, non-ASCII written as such (not as \u escapes).
QByteArray json_text(const QJsonValue& value);

/// A JSON object or array that keeps its members in the order added (QJsonObject sorts them).
class OrderedJson {
  public:
    static OrderedJson object();
    static OrderedJson array();

    OrderedJson& add(const QString& key, const QJsonValue& value);
    OrderedJson& add(const QString& key, const OrderedJson& value);
    OrderedJson& append(const QJsonValue& value);
    OrderedJson& append(const OrderedJson& value);

    QByteArray text() const;

  private:
    explicit OrderedJson(bool is_object) : is_object_(is_object) {}
    void add_raw(const QString* key, const QByteArray& raw);

    bool is_object_;
    QByteArray body_;
    bool empty_ = true;
};

/// Reads one line from `fd` with echo turned off, after writing `prompt` to standard error.
/// Returns nothing when `fd` is not a terminal or the input ends before a line.
std::optional<QString> read_secret_line(int fd, const QString& prompt);

}  // namespace meridan::cli
