/*
 * Fetches the update manifest, decides whether it offers a newer version and turns its fields into
 * an UpdateOffer. Versions are parsed into a normal form without outer zeros and compared by sign,
 * then by magnitude, with no floating-point step. The check throws on an unusable version and
 * run_update_check turns that into a line on standard output, whereas reading the offer is lenient
 * and maps odd fields to empty values or -1.
 */
#include "shell/update_manifest.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

#include "common/user_error.h"
#include "shell/login_texts.h"

namespace meridan {
namespace {

/// A decimal number as significant digits (no leading or trailing zeros) times ten to `exponent`.
/// Kept exact so that the comparison never depends on binary rounding.
struct Decimal {
    // Never true for zero, because parse_decimal clears it.
    bool negative = false;
    QString digits;  ///< empty for zero
    qint64 exponent = 0;
};

Decimal parse_decimal(const QString& text) {
    // The exponent is held to six digits, which keeps the later sums far inside qint64.
    static const QRegularExpression re(
        QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]{1,6}))?$"));
    const QString t = text.trimmed();
    const auto m = re.match(t);
    const QString int_part = m.captured(2);
    const QString frac_part = m.captured(3);
    // The pattern alone would also match an empty text, "." or "e5", so at least one digit is
    // required.
    if (!m.hasMatch() || (int_part.isEmpty() && frac_part.isEmpty())) {
        throw UserError(QStringLiteral("version \"%1\" is not a decimal number").arg(text));
    }
    Decimal d;
    d.negative = m.captured(1) == u'-';
    d.digits = int_part + frac_part;
    // Each fraction digit lowers the exponent by one: "1.25e3" becomes digits 125 with exponent 1.
    d.exponent = m.captured(4).toLongLong() - frac_part.size();
    qsizetype lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == u'0') ++lead;
    // Leading zeros go without touching the exponent, since they do not shift the other digits:
    // "0.05" becomes 5 with exponent -2.
    d.digits.remove(0, lead);
    // Dropping a trailing zero raises the exponent: "2.10" goes from 210 and -2 to 21 and -1, the
    // same form as "2.1".
    while (!d.digits.isEmpty() && d.digits.back() == u'0') {
        d.digits.chop(1);
        ++d.exponent;
    }
    if (d.digits.isEmpty()) d.negative = false;
    return d;
}

int compare_magnitude(const Decimal& a, const Decimal& b) {
    if (a.digits.isEmpty() || b.digits.isEmpty()) {
        return a.digits.isEmpty() ? (b.digits.isEmpty() ? 0 : -1) : 1;
    }
    // Position of the most significant digit decides first; then the digits themselves.
    const qint64 top_a = a.digits.size() + a.exponent;
    // For 10 (digit 1, exponent 1) the top is 2, and for 9.5 (digits 95, exponent -1) it is 1, so
    // 10 is greater.
    const qint64 top_b = b.digits.size() + b.exponent;
    if (top_a != top_b) return top_a < top_b ? -1 : 1;
    // With equal tops, text order is numeric order. A prefix such as 2 against 21 sorts lower,
    // which is right because trailing zeros are gone.
    const int c = QString::compare(a.digits, b.digits);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_decimals(const Decimal& a, const Decimal& b) {
    const bool a_zero = a.digits.isEmpty(), b_zero = b.digits.isEmpty();
    if (a_zero && b_zero) return 0;
    const int sign_a = a_zero ? 0 : (a.negative ? -1 : 1);
    const int sign_b = b_zero ? 0 : (b.negative ? -1 : 1);
    if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
    const int mag = compare_magnitude(a, b);
    // Between two negatives the larger magnitude is the smaller number, so -3 against -2 gives -1.
    return sign_a < 0 ? -mag : mag;
}

QString json_text(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    // The number's original spelling is lost by now: a JSON 2.10 gives "2.1".
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return {};
}

qint64 installer_size(const QJsonValue& v) {
    if (v.isUndefined() || v.isNull()) return 0;
    // Whole numbers up to 2^53 are exact in a JSON number; anything the download could use is
    // far below that.
    constexpr double EXACT = 9007199254740992.0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The range is tested before the cast, so the conversion cannot overflow; 0 and 1.5 both
        // give -1.
        return d >= 1 && d <= EXACT && d == std::floor(d) ? qint64(d) : -1;
    }
    if (v.isString()) {
        // Fifteen digits fit in qint64, so toLongLong cannot overflow; "0" matches but still gives
        // -1 below.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
        const QString t = v.toString().trimmed();
        if (!digits.match(t).hasMatch()) return -1;
        const qint64 n = t.toLongLong();
        return n > 0 ? n : -1;
    }
    return -1;
}

}  // namespace

void write_stdout_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int compare_decimal_versions(const QString& a, const QString& b) {
    return compare_decimals(parse_decimal(a), parse_decimal(b));
}

QString manifest_version_text(const QJsonObject& manifest) {
    const QJsonValue v = manifest.value(QStringLiteral("version"));
    if (v.isUndefined()) return QStringLiteral("0.0");
    if (v.isString() || v.isDouble()) return json_text(v);
    throw UserError(QStringLiteral("version is not a decimal number"));
}

bool manifest_offers_newer(const QJsonObject& manifest, const QString& current) {
    return compare_decimal_versions(manifest_version_text(manifest), current) > 0;
}

UpdateOffer read_update_offer(const QJsonObject& manifest) {
    UpdateOffer offer;
    const QJsonValue version = manifest.value(QStringLiteral("version"));
    offer.version = version.isUndefined() ? QStringLiteral("0.0") : json_text(version);
    offer.changelog = json_text(manifest.value(QStringLiteral("changelog")));
    const QJsonValue url = manifest.value(QStringLiteral("url"));
    // Otherwise url stays unset, and prompt_update then starts no download even after a yes.
    if (url.isString() && !url.toString().isEmpty()) offer.url = url.toString();
    offer.signature = manifest.value(QStringLiteral("signature")).toString();
    offer.size = installer_size(manifest.value(QStringLiteral("size")));
    return offer;
}

QString update_question(const UpdateOffer& offer) {
    return update_question_text(offer.version, offer.changelog);
}

std::optional<QJsonObject> run_update_check(const ServerClient& client, qint64 unix_time) {
    try {
        const HttpResult result = client.fetch_manifest(unix_time);
        // A failing HTTP status gets its own line; other failures join the bad-version case in the
        // catch below.
        if (result.failure == HttpFailure::Status) {
            write_stdout_line(update_status_failed_text(result.status));
            return std::nullopt;
        }
        if (!result.ok()) throw UserError(result.error_text);
        if (manifest_offers_newer(result.json)) return result.json;
    } catch (const std::exception& e) {
        write_stdout_line(update_check_failed_text(error_text(e)));
    }
    return std::nullopt;
}

}  // namespace meridan
