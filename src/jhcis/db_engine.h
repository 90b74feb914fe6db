#pragma once
// The shared JHCIS connection handle: the settings from which connections are opened.

#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <mutex>
#include <utility>

namespace meridan {

struct JhcisConnectionSettings {
    QString host;
    int port = 3333;
    QString user;
    QString password;
    QString database;
    /// Seconds a connection waits for the server's answer (and to hand it a statement) before it
    /// fails: a server that stops answering ends the work waiting on it instead of holding it.
    int read_timeout = 60;
};

/// A handle from which connections to the JHCIS database are opened: character set utf8, a
/// connect time-out of 5 s and the settings' read and write time-out. Immutable once made; shared
/// between tasks.
class DbEngine {
  public:
    explicit DbEngine(JhcisConnectionSettings settings) : settings_(std::move(settings)) {}

    const JhcisConnectionSettings& settings() const { return settings_; }

  private:
    friend class ScopedConnection;

    /// Opens a new connection under the unique name `connection_name` (one per task and thread).
    /// Throws UserError with the driver's text when the connection fails.
    QSqlDatabase open(const QString& connection_name) const;

    /// Closes and removes the connection `connection_name`.
    static void close_connection(const QString& connection_name);

    /// A connection name not used before in this process, with `prefix` for readability.
    static QString unique_connection_name(const QString& prefix);

    JhcisConnectionSettings settings_;
};

/// The way a task talks to JHCIS: opens a connection of its own (a named QSqlDatabase used on this
/// thread only) on construction and removes it when it goes out of scope, so that every path out of
/// a task (exceptions included) gives its connection back. Throws UserError like the open.
class ScopedConnection {
  public:
    ScopedConnection(const DbEngine& engine, const QString& prefix);
    ~ScopedConnection();
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    QSqlDatabase& db() { return db_; }

  private:
    QString name_;
    QSqlDatabase db_;
};

/// The one shared handle of the program: replaced as a whole by each connection check; a task
/// takes it once when it starts and keeps what it took.
///
/// Copies refer to the same slot, so a worker can hold a copy and still set the slot after the
/// window that owns the original is gone.
class SharedDbEngine {
  public:
    std::shared_ptr<const DbEngine> get() const {
        std::lock_guard lock(slot_->mutex);
        return slot_->engine;
    }
    void set(std::shared_ptr<const DbEngine> engine) {
        std::shared_ptr<const DbEngine> previous;
        {
            std::lock_guard lock(slot_->mutex);
            previous = std::exchange(slot_->engine, std::move(engine));
        }
        // `previous` is released outside the lock.
    }
    void clear() { set(nullptr); }

  private:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<const DbEngine> engine;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace meridan
