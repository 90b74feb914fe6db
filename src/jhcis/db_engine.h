#pragma once
// The shared JHCIS connection handle: the settings from which connections are opened.

#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <mutex>

namespace meridan {

struct JhcisConnectionSettings {
    QString host;
    int port = 3333;
    QString user;
    QString password;
    QString database;
};

/// A handle from which connections to the JHCIS database are opened: character set utf8 and a
/// connect time-out of 5 s. Immutable once made; shared between tasks.
class DbEngine {
public:
    explicit DbEngine(JhcisConnectionSettings settings) : settings_(std::move(settings)) {}

    const JhcisConnectionSettings& settings() const { return settings_; }

    /// Opens a new connection under the unique name `connection_name` (one per task and thread).
    /// Throws UserError with the driver's text when the connection fails. The caller removes it
    /// with close_connection() when done.
    QSqlDatabase open(const QString& connection_name) const;

    /// Closes and removes the connection `connection_name`.
    static void close_connection(const QString& connection_name);

    /// A connection name not used before in this process, with `prefix` for readability.
    static QString unique_connection_name(const QString& prefix);

private:
    JhcisConnectionSettings settings_;
};

/// The one shared handle of the program: replaced as a whole by each connection check; a task
/// takes it once when it starts and keeps what it took.
class SharedDbEngine {
public:
    std::shared_ptr<const DbEngine> get() const {
        std::lock_guard lock(mutex_);
        return engine_;
    }
    void set(std::shared_ptr<const DbEngine> engine) {
        std::lock_guard lock(mutex_);
        engine_ = std::move(engine);
    }
    void clear() { set(nullptr); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DbEngine> engine_;
};

}  // namespace meridan
