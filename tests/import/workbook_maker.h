#pragma once
// Claims workbooks made at test time with libxlsxwriter, with typed cells: numbers, real dates,
// texts, booleans.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

namespace meridan::test {

struct XCell {
    enum class Kind { Blank, Text, Number, Date, Bool, Formula };
    Kind kind = Kind::Blank;
    QString text;       ///< Text; the formula of Formula
    double number = 0;  ///< Number; the cached result of Formula
    QDateTime date;     ///< Date (written with a date format; with the time when `with_time`)
    bool with_time = false;
    int num_format_index = -1;  ///< a built-in number format for Number or Date, when set

    static XCell blank() { return {}; }
    static XCell str(const QString& s) { return make(Kind::Text, s); }
    static XCell num(double v) { return make(Kind::Number, {}, v); }
    static XCell date_cell(int y, int m, int d) {
        return make(Kind::Date, {}, 0, QDateTime(QDate(y, m, d), QTime(0, 0)));
    }
    static XCell datetime_cell(int y, int m, int d, int h, int mi, int s) {
        XCell c = make(Kind::Date, {}, 0, QDateTime(QDate(y, m, d), QTime(h, mi, s)));
        c.with_time = true;
        return c;
    }
    static XCell boolean(bool b) { return make(Kind::Bool, {}, b ? 1.0 : 0.0); }
    static XCell formula(const QString& f, double cached) { return make(Kind::Formula, f, cached); }

  private:
    static XCell make(Kind k, const QString& t = {}, double n = 0, const QDateTime& d = {}) {
        XCell c;
        c.kind = k;
        c.text = t;
        c.number = n;
        c.date = d;
        return c;
    }
};
using XRow = std::vector<XCell>;

struct XSheet {
    QString name = QStringLiteral("Sheet1");
    std::vector<XRow> rows;  ///< from the sheet's first row; an empty XRow is an empty row
};

/// The .xlsx bytes of a workbook with these sheets, in order. `inline_strings` writes texts in the
/// cells themselves ("inlineStr"), as streaming writers do, instead of in the shared-strings part.
QByteArray make_xlsx(const std::vector<XSheet>& sheets, bool inline_strings = false);
QByteArray make_xlsx(const std::vector<XRow>& rows);

/// The usual claims header: the CID, name, date and activity titles (with a leading row number).
XRow claims_header();
/// One claims line under claims_header().
XRow claims_line(const XCell& cid, const QString& name, const XCell& date, const QString& act);

/// The catalogue's activity texts, for short tests.
extern const QString ACT_HBV, ACT_HCV, ACT_HPV, ACT_FLU;

}  // namespace meridan::test
