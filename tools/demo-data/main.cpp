// meridan-demo-data: lays out the files of the demo health unit.
//
//   meridan-demo-data --out DIR [--hospcode CODE] [--date YYYY-MM-DD] [--seed FILE] [--expect FILE]
//   meridan-demo-data --update-kit DIR [--update-version VERSION]
//
// --update-kit writes a stand-in installer signed with the demo's own update key (kept in DIR).
// The ZIP passwords come from MERIDAN_DEMO_CLAIMS_PASSWORD and MERIDAN_DEMO_KTB_PASSWORD (each must
// end in the unit code); when unset, fresh random ones are made. What was written is printed as
// key=value lines on standard output.
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "demo_files.h"

namespace {

// Replaces a file that is already there. Failing to open it or writing fewer bytes than given
// throws, which main turns into exit code 1.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// An empty variable counts as unset. A given password that does not end in the unit code throws
// and is not altered to fit.
QByteArray password_for(const char* var, const QString& hospcode) {
    const QByteArray given = qgetenv(var);
    if (!given.isEmpty()) {
        if (!QString::fromUtf8(given).trimmed().endsWith(hospcode)) {
            throw std::runtime_error(std::string(var) + " must end in the unit code " +
                                     hospcode.toStdString());
        }
        return given;
    }
    // Leaves out I, O, l, 0 and 1, which are easily misread when a password is typed by hand.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QByteArray p("Demo-");
    // Gives Demo-, eight random characters, a dash and the unit code. sizeof counts the closing
    // NUL, hence the - 1: the index runs from 0 to 56 over 57 characters. The system generator is
    // used here and not the seeded one, so these passwords differ from run to run.
    for (int i = 0; i < 8; ++i)
        p += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return p + '-' + hospcode.toLatin1();
}

// The byte arrays from toUtf8 live until printf returns, so their pointers stay valid for the
// call.
void out(const QString& key, const QString& value) {
    std::printf("%s=%s\n", key.toUtf8().constData(), value.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    // The pictures need fonts but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the demo files of MERIDAN HEALTH LINK."));
    parser.addHelpOption();
    const QCommandLineOption out_opt(QStringLiteral("out"),
                                     QStringLiteral("Folder for the sample files."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption code_opt(QStringLiteral("hospcode"),
                                      QStringLiteral("Demo unit code (default 03845)."),
                                      QStringLiteral("CODE"), QStringLiteral("03845"));
    // No default value is given to the parser here or for --seed; the fallback is worked out below
    // when the option is not set.
    const QCommandLineOption date_opt(QStringLiteral("date"),
                                      QStringLiteral("The demo's today (default: today)."),
                                      QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption seed_opt(
        QStringLiteral("seed"),
        QStringLiteral("Where the JHCIS seed SQL goes (default DIR/demo-seed.sql)."),
        QStringLiteral("FILE"));
    const QCommandLineOption expect_opt(
        QStringLiteral("expect"),
        QStringLiteral("Also write the expected status of every claims line (TSV)."),
        QStringLiteral("FILE"));
    const QCommandLineOption kit_opt(
        QStringLiteral("update-kit"),
        QStringLiteral("Write a signed stand-in installer and the demo's update key into DIR."),
        QStringLiteral("DIR"));
    const QCommandLineOption kit_version_opt(
        QStringLiteral("update-version"),
        QStringLiteral("Version the stand-in installer claims (default 2.3)."),
        QStringLiteral("VERSION"), QStringLiteral("2.3"));
    parser.addOptions(
        {out_opt, code_opt, date_opt, seed_opt, expect_opt, kit_opt, kit_version_opt});
    // Ends the program by itself after --help or an unknown option, so the exit codes at the end
    // of main do not apply to those cases.
    parser.process(app);

    try {
        // The kit can be made alone or together with the sample files. Without --out the run ends
        // here with success, so this must stay ahead of the check that demands --out.
        if (parser.isSet(kit_opt)) {
            const demo::UpdateKit kit =
                demo::write_update_kit(parser.value(kit_opt), parser.value(kit_version_opt));
            out(QStringLiteral("update_installer"), kit.installer);
            out(QStringLiteral("update_public_key"), kit.public_key_b64);
            out(QStringLiteral("update_signature"), kit.signature_b64);
            if (!parser.isSet(out_opt)) return 0;
        }
        if (!parser.isSet(out_opt)) throw std::invalid_argument("--out DIR is required");
        const QString dir = parser.value(out_opt);
        const QString hospcode = parser.value(code_opt);
        // The code becomes part of file names and the required ending of both passwords, so it is
        // checked before anything is built from it.
        if (!QRegularExpression(QStringLiteral("^[0-9]{5}$")).match(hospcode).hasMatch()) {
            throw std::invalid_argument("--hospcode must be five digits");
        }
        QDate today = QDate::currentDate();
        if (parser.isSet(date_opt)) {
            // fromString gives an invalid date for text it cannot read, as well as for days that
            // do not exist such as 2025-02-30.
            today = QDate::fromString(parser.value(date_opt), Qt::ISODate);
            if (!today.isValid()) throw std::invalid_argument("--date must be YYYY-MM-DD");
        }
        // Succeeds when the folder already exists. Only DIR is created: a --seed or --expect path
        // must point into an existing folder.
        if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create " + dir.toStdString());

        // Built once and handed to each writer below, which is what makes the seed, the workbook,
        // the report and the 43-file ZIPs speak of the same people.
        const demo::DemoData d = demo::make_demo(hospcode, today);
        const QString seed = parser.isSet(seed_opt)
                                 ? parser.value(seed_opt)
                                 : QDir(dir).filePath(QStringLiteral("demo-seed.sql"));
        write_file(seed, demo::seed_sql(d));

        // Both passwords are settled before the first ZIP is written, so a wrong variable stops
        // the run with the seed SQL as the only sample file made.
        const QByteArray claims_pw = password_for("MERIDAN_DEMO_CLAIMS_PASSWORD", hospcode);
        const QByteArray ktb_pw = password_for("MERIDAN_DEMO_KTB_PASSWORD", hospcode);
        const QString claims_zip = QStringLiteral("claims-%1.zip").arg(hospcode);
        const QString ktb_zip = QStringLiteral("ktb-report-%1.zip").arg(hospcode);
        demo::write_zip(
            QDir(dir).filePath(claims_zip),
            {{QStringLiteral("claims_%1.xlsx").arg(hospcode), demo::claims_workbook(d)}},
            demo::ZipCrypto::Aes256, claims_pw);
        // This ZIP uses the traditional PKWARE encryption and the claims ZIP AES-256, so a program
        // that opens both must handle the two methods.
        demo::write_zip(
            QDir(dir).filePath(ktb_zip),
            {{QStringLiteral("ktb_report_%1.csv").arg(hospcode), demo::ktb_report_csv(d)}},
            demo::ZipCrypto::TraditionalPkware, ktb_pw);
        const QStringList hdc = demo::write_hdc43_zips(d, dir);
        demo::write_pictures(dir);

        int add = 0, dup = 0, none = 0, dropped = 0;
        QString expect;
        for (const demo::ClaimLine& c : d.claims) {
            // A comparison adds 1 or 0. A line with any other `expect` text would be missing from
            // all four counts but still appear in the TSV.
            add += c.expect == QLatin1String("add");
            dup += c.expect == QLatin1String("dup");
            none += c.expect == QLatin1String("no_person");
            dropped += c.expect == QLatin1String("dropped");
            // The arg call with several strings fills all places in one pass, so a percent sign
            // and digit inside an activity text are not taken for a place. A claim without a valid
            // date gets an empty second field.
            expect +=
                QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(c.cid, c.when.isValid() ? c.when.date().toString(Qt::ISODate) : QString(),
                         c.activity, c.expect);
        }
        if (parser.isSet(expect_opt)) write_file(parser.value(expect_opt), expect.toUtf8());

        // Printed only after all files are written, so a caller that finds these lines can count
        // on the files being there. The update_ lines come earlier, as soon as the kit is done.
        out(QStringLiteral("hospcode"), hospcode);
        out(QStringLiteral("seed"), seed);
        out(QStringLiteral("claims_zip"), claims_zip);
        // For a random password this line is how the caller learns it; main does not write it to a
        // file.
        out(QStringLiteral("claims_password"), QString::fromUtf8(claims_pw));
        out(QStringLiteral("claims_lines"),
            QStringLiteral("%1 add, %2 dup, %3 no_person, %4 left out by the load")
                .arg(add)
                .arg(dup)
                .arg(none)
                .arg(dropped));
        out(QStringLiteral("ktb_zip"), ktb_zip);
        out(QStringLiteral("ktb_password"), QString::fromUtf8(ktb_pw));
        out(QStringLiteral("hdc_zips"), hdc.join(u' '));
        out(QStringLiteral("pictures"), QStringLiteral("meridan1200.png contact.png"));
        out(QStringLiteral("people"), QString::number(d.people.size()));
    } catch (const std::invalid_argument& e) {
        // This handler must stand before the one for std::exception, its base class, which would
        // otherwise catch these too. Wrong command-line values end with 2, other failures with 1,
        // including a password variable with the wrong ending.
        std::fprintf(stderr, "meridan-demo-data: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "meridan-demo-data: %s\n", e.what());
        return 1;
    }
    return 0;
}
