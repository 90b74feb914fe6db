#pragma once
// Writers of the demo files. Each throws std::runtime_error with a plain message on failure.

#include <QByteArray>
#include <QString>

#include "demo_model.h"

namespace demo {

/// SQL that fills an empty JHCIS schema with the demo unit (UTF-8, one statement per row group).
QByteArray seed_sql(const DemoData& d);

/// The claims workbook (.xlsx bytes) of the Main Import tab.
QByteArray claims_workbook(const DemoData& d);

/// The KTB claims report (.csv bytes, UTF-8) of the Export KTB tab.
QByteArray ktb_report_csv(const DemoData& d);

/// Writes the two 43-file ZIPs into `dir`; returns their file names, oldest first.
QStringList write_hdc43_zips(const DemoData& d, const QString& dir);

/// Draws the logo (1200 x 1200) and the contact picture into `dir`.
void write_pictures(const QString& dir);

/// The demo's signed update, as the manifest needs it.
struct UpdateKit {
    QString installer;       ///< file name of the stand-in installer, inside the kit's folder
    QString public_key_b64;  ///< for update_public_key in deployment.ini
    QString signature_b64;   ///< for "signature" in the manifest
};

/// Writes a stand-in installer for `version` into `dir` (made private) and signs it with the
/// demo's Ed25519 key kept there as update-signing.key (made on first use, kept afterwards).
UpdateKit write_update_kit(const QString& dir, const QString& version);

enum class ZipCrypto { None, Aes256, TraditionalPkware };

struct ZipEntry {
    QString name;
    QByteArray data;
};

/// Writes a ZIP archive at `path`; every entry is encrypted with `password` unless `crypto` is
/// None.
void write_zip(const QString& path, const QList<ZipEntry>& entries, ZipCrypto crypto,
               const QByteArray& password = {});

}  // namespace demo
