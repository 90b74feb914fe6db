#pragma once
// The values fixed for one deployment, read from deployment.ini before the main window is built.

#include <QString>
#include <QStringList>

namespace meridan {

inline const QString CURRENT_VERSION = QStringLiteral("2.2");

struct DeploymentSettings {
    QString server_url;             ///< "https://host[:port]", no path, no trailing slash
    QString api_key;                ///< API_SECRET_KEY, sent as "X-Api-Key"
    QString cid_salt;               ///< CID_SALT, appended to citizen IDs before hashing
    QStringList allowed_hospcodes;  ///< ALLOWED_HOSPCODES, in file order
    QString update_public_key;  ///< Ed25519 public key (Base64) of signed installers; may be empty
    QString ca_file;            ///< extra trusted CA certificate (absolute path), or empty

    /// Reads and checks `path`. Throws UserError naming the file and the key on any fault.
    static DeploymentSettings load(const QString& path);
};

/// Time-outs of each reporting-server call in milliseconds; tests may shorten them.
struct ServerTimeouts {
    int status_probe_ms = 3000;
    int login_probe_ms = 5000;
    int claims_upload_ms = 60000;  ///< for connecting and for each wait on the answer
    /// The whole claims upload, from connecting to the last byte of the answer: a server that
    /// trickles its answer never lets the wait above run out. Three of those waits (connecting,
    /// sending, answering) leave a large report on a slow line its time.
    int claims_upload_deadline_ms = 180000;
    int kpi_upload_ms = 30000;  ///< the whole KPI upload
    int manifest_ms = 5000;
    /// The installer download has no overall time-out; it fails when no data arrives this long.
    int download_stall_ms = 60000;
};

/// The default location: "deployment.ini" in the working directory.
QString default_deployment_path();

}  // namespace meridan
