#include "common/xlsx_dates.h"

#include <QRegularExpression>
#include <cmath>

namespace meridan {

qint64 CivilDateTime::msecs_since_1970() const {
    return QDate(1970, 1, 1).daysTo(date) * 86400000 + msecs;
}

std::optional<CivilDateTime> excel_serial_date(double serial, bool date1904) {
    // Past 3e6 days every serial is beyond the year 9999 in either system.
    if (!std::isfinite(serial) || serial < 0 || serial >= 3e6) return std::nullopt;
    // Serial 60 is the 29 February 1900 that never was; the days before it start one day later.
    const double days = !date1904 && serial < 60 ? serial + 1 : serial;
    const qint64 ms = std::llround(days * 86400000.0);
    const QDate origin = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    CivilDateTime out{origin.addDays(ms / 86400000), int(ms % 86400000)};
    if (out.date.year() > 9999) return std::nullopt;
    return out;
}

bool number_format_is_date(int id, const QString& code) {
    if (!code.isEmpty()) return is_date_format_code(code);
    // Built-in date and time formats, with the East Asian and Thai ones (27-36, 50-58, 71-81).
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

bool is_date_format_code(const QString& code) {
    // Elapsed times ([h]:mm, [mm]:ss) are bracketed but still times.
    static const QRegularExpression elapsed(QStringLiteral("\\[(h+|m+|s+)\\]"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (elapsed.match(code).hasMatch()) return true;
    // Quoted texts, escaped characters and other bracketed parts ([Red], [$-th-TH]) carry no date
    // tokens; what is left of the first section (positive numbers) shows a date or a time when it
    // has any of their letters, Thai Buddhist years (bb, e) among them.
    QString bare;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (quoted) {
            if (ch == u'"') quoted = false;
            continue;
        }
        if (ch == u'"') {
            quoted = true;
        } else if (ch == u'\\' || ch == u'_' || ch == u'*') {
            ++i;
        } else if (ch == u'[') {
            ++bracket;
        } else if (ch == u']') {
            if (bracket > 0) --bracket;
        } else if (bracket == 0) {
            bare.append(ch.toLower());
        }
    }
    bare = bare.section(u';', 0, 0);
    if (bare.contains(QLatin1String("general"))) return false;
    static const QRegularExpression date_letters(QStringLiteral("[ydmhs]|bb|e{1,4}(?![+-])"));
    return bare.contains(date_letters);
}

}  // namespace meridan
