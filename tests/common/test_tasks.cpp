// Task threads and posting to the UI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/post.h"
#include "common/tasks.h"
#include "common/user_error.h"

using namespace meridan;

namespace {

/// Lets a test hold a worker until it says so.
class Gate {
  public:
    // The gate stays open once opened, so a worker that reaches wait() only after this call passes
    // straight through; either order of the two calls works.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        // The condition covers both a wake-up without a notify and a gate opened before the wait
        // began.
        cv_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls until exactly `count` tasks run, and gives up after 5 seconds without failing, so the
// caller must check the count afterwards.
void wait_for_task_count(int count) {
    QElapsedTimer t;
    t.start();
    while (running_task_count() != count && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(Tasks, ForegroundWaitJoinsForegroundButNotBackground) {
    // Counts are compared with this starting value, so a task already running does not upset the
    // test.
    const int before = running_task_count();
    // Shared with the worker's closure, so the gate lives until the last of the two sides lets go
    // of it.
    auto background_gate = std::make_shared<Gate>();
    std::atomic<bool> background_done{false};
    start_task(TaskKind::Background, [background_gate, &background_done] {
        background_gate->wait();
        background_done = true;
    });
    std::atomic<int> foreground_done{0};
    for (int i = 0; i < 3; ++i) {
        start_task(TaskKind::Foreground, [&foreground_done, i] {
            // The sleeps are 50, 100 and 150 ms, so a wait that returned after the first task
            // would find fewer than 3 done.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * (i + 1)));
            ++foreground_done;
        });
    }
    wait_for_foreground_tasks();
    EXPECT_EQ(foreground_done, 3);
    // Certain to be false, as the gate is still shut. A wait that joined the background task as
    // well would hang above, because the gate is opened only further down.
    EXPECT_FALSE(background_done);
    wait_for_task_count(before + 1);
    EXPECT_EQ(running_task_count(), before + 1);
    background_gate->open();
    // The worker writes to a local of this test, so the test must not return before that task has
    // ended.
    wait_for_task_count(before);
    EXPECT_TRUE(background_done);
}

TEST(Tasks, EscapingExceptionIsCaughtAndWritten) {
    const int before = running_task_count();
    ::testing::internal::CaptureStderr();
    start_task(TaskKind::Foreground, [] { throw UserError(QStringLiteral("ฐานข้อมูลไม่ตอบ")); });
    // An int is no std::exception, so only a catch-all handler stops it. It carries no text, which
    // is why only the other task's message is looked for below.
    start_task(TaskKind::Foreground, [] { throw 42; });
    wait_for_foreground_tasks();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ฐานข้อมูลไม่ตอบ"), std::string::npos) << err;
    wait_for_task_count(before);
    EXPECT_EQ(running_task_count(), before);
}

TEST(PostToUi, RunsOnTheContextThreadInOrder) {
    QObject context;
    std::vector<int> seen;
    std::vector<bool> on_ui_thread;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            // `i` is copied because the closure runs after the loop has ended. `seen` needs no
            // lock: the worker only queues the closures, and they run on this thread.
            post_to_ui(&context, [&, i] {
                seen.push_back(i);
                on_ui_thread.push_back(QThread::currentThread() == qApp->thread());
            });
        }
    });
    worker.join();
    // This thread has not turned its event loop yet, so an entry here would mean a post ran
    // directly on the worker.
    EXPECT_TRUE(seen.empty()) << "ran before the UI thread's queue reached it";
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
        EXPECT_TRUE(on_ui_thread[i]);
    }
}

TEST(PostToUi, PostForADestroyedContextIsDropped) {
    std::atomic<int> ran{0};
    auto* panel = new QObject;
    // A raw pointer is enough here because the worker is joined before the delete: the panel is
    // alive for the whole call, and only the queued closure outlives it.
    std::thread worker([&] { post_to_ui(panel, [&] { ++ran; }); });
    worker.join();
    delete panel;
    // A widget built afterwards (perhaps at the same address) must not receive the old post.
    QObject later;
    // Adds 10 where the dropped post adds 1, so the sum tells which ran: 10 is right, 11 means the
    // old post ran too.
    post_to_ui(&later, [&] { ran += 10; });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 10);
}

TEST(PostToUi, WorkerPostThroughAGuardAfterTheContextIsGoneIsDropped) {
    std::atomic<int> ran{0};
    auto* panel = new QObject;
    // The control: its post must arrive, so a result of 10 shows that the worker did post and that
    // only the panel's closure was dropped.
    QObject* kept = new QObject;
    auto gate = std::make_shared<Gate>();
    // The guards are taken on the UI thread when the task starts, as the workers do.
    start_task(TaskKind::Foreground,
               [gate, panel = QPointer<QObject>(panel), kept = QPointer<QObject>(kept), &ran] {
                   gate->wait();
                   post_to_ui(panel, [&ran] { ran += 1; });
                   post_to_ui(kept, [&ran] { ran += 10; });
               });
    delete panel;  // logout, while the worker still runs
    // Opened only after the delete, so the worker is sure to find its guard on the panel already
    // null.
    gate->open();
    wait_for_foreground_tasks();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 10);
    delete kept;
}

TEST(PostToUi, GuardedPostQueuedBeforeTheContextDiesIsDropped) {
    std::atomic<int> ran{0};
    auto* panel = new QObject;
    const QPointer<QObject> guard(panel);
    // Unlike the test above, the guard is still valid when the worker posts; the panel dies with
    // the closure already in the queue.
    std::thread worker([&] { post_to_ui(guard, [&] { ++ran; }); });
    worker.join();
    delete panel;
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

}  // namespace

namespace {

TEST(RunThenCallback, CallbackGetsTheResultOnTheUiThreadAfterTheWorkersPosts) {
    QObject context;
    const QPointer<QObject> guard(&context);
    std::vector<QString> seen;
    bool callback_on_ui_thread = false;
    run_then_callback(
        TaskKind::Foreground, &context,
        [guard, &seen] {
            for (int i = 0; i < 3; ++i)
                post_to_ui(guard, [&seen, i] { seen.push_back(QString::number(i)); });
            // Returned after the three posts, so the callback must queue behind them and "done"
            // comes last.
            return QStringLiteral("done");
        },
        [&](const QString& result) {
            seen.push_back(result);
            callback_on_ui_thread = QThread::currentThread() == qApp->thread();
        });
    // The single processEvents() below has to deliver the callback, so it must already be queued
    // when this wait returns.
    wait_for_foreground_tasks();
    EXPECT_TRUE(seen.empty()) << "ran before the UI thread's queue reached it";
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<QString>{"0", "1", "2", "done"}));
    EXPECT_TRUE(callback_on_ui_thread);
}

TEST(RunThenCallback, WorkWithoutAResultStillCallsBack) {
    QObject context;
    std::atomic<bool> worked{false};
    bool called = false;
    // The callback takes no argument, as the work returns nothing. It stores `worked` rather than
    // plain true, so the test also fails if it runs before the work.
    run_then_callback(
        TaskKind::Foreground, &context, [&worked] { worked = true; }, [&] { called = worked; });
    wait_for_foreground_tasks();
    QCoreApplication::processEvents();
    EXPECT_TRUE(called);
}

TEST(RunThenCallback, CallbackForAContextDestroyedWhileTheWorkRunsIsDropped) {
    auto* panel = new QObject;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> worked{false};
    bool called = false;
    run_then_callback(
        TaskKind::Foreground, panel,
        [gate, &worked] {
            gate->wait();
            worked = true;
            return 7;
        },
        [&called](int) { called = true; });
    delete panel;  // logout, while the worker still runs
    gate->open();
    wait_for_foreground_tasks();
    QCoreApplication::processEvents();
    // Losing the context does not cancel the work: it runs to its end and only its result, 7, is
    // thrown away.
    EXPECT_TRUE(worked);
    EXPECT_FALSE(called);
}

}  // namespace

namespace {

// What a panel's worker hands back: the value, or the user's words of what it threw, title and
// all; a failure that is no std::exception still comes back as a failure.
TEST(RunThenCallback, ExpectedCallbackGetsTheValueOrTheUsersMessage) {
    // `title` and `text` are compared only when `ok` is false. Work that does nothing but throw
    // spells out `-> int`, since a lambda deduced as void does not fit std::function<int()>.
    struct Case {
        const char* name;
        std::function<int()> work;
        bool ok;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"value", [] { return 7; }, true, {}, {}},
        {"user error",
         []() -> int { throw UserError(QStringLiteral("ไฟล์ ZIP เสียหาย")); },
         false,
         {},
         QStringLiteral("ไฟล์ ZIP เสียหาย")},
        {"user error with a title",
         []() -> int {
             throw UserError(QStringLiteral("Security Alert"), QStringLiteral("ไม่ได้เข้ารหัส"));
         },
         false, QStringLiteral("Security Alert"), QStringLiteral("ไม่ได้เข้ารหัส")},
        {"other exception",
         []() -> int { throw std::runtime_error("disk gone"); },
         false,
         {},
         QStringLiteral("disk gone")},
        {"not an exception", []() -> int { throw 42; }, false, {}, unknown_failure_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject context;
        // Empty until the callback runs, which keeps "never called" apart from "called with a
        // failure".
        std::optional<Expected<int>> got;
        bool on_ui_thread = false;
        run_then_callback(TaskKind::Foreground, &context, c.work, [&](Expected<int> outcome) {
            got.emplace(std::move(outcome));
            on_ui_thread = QThread::currentThread() == qApp->thread();
        });
        wait_for_foreground_tasks();
        QCoreApplication::processEvents();
        ASSERT_TRUE(got.has_value()) << "the callback runs also when the work fails";
        EXPECT_TRUE(on_ui_thread);
        // Has to stop the test on a mismatch, because the branches below read the value or the
        // error that `c.ok` promises.
        ASSERT_EQ(got->has_value(), c.ok);
        if (c.ok) {
            // The first star opens the optional, the second the Expected inside it.
            EXPECT_EQ(**got, 7);
        } else {
            EXPECT_EQ(got->error().title, c.title);
            EXPECT_EQ(got->error().text, c.text);
        }
    }
}

TEST(RunThenCallback, ExpectedCallbackOfWorkWithoutAResult) {
    QObject context;
    std::vector<bool> seen;
    run_then_callback(
        TaskKind::Foreground, &context, [] {},
        [&](Expected<void> done) { seen.push_back(bool(done)); });
    run_then_callback(
        TaskKind::Foreground, &context, [] { throw UserError(QStringLiteral("หยุด")); },
        [&](Expected<void> done) {
            seen.push_back(bool(done));
            if (!done) {
                EXPECT_EQ(done.error().text, QStringLiteral("หยุด"));
            }
        });
    wait_for_foreground_tasks();
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    // The two tasks run side by side and may finish in either order, so the test counts one
    // success among the two outcomes instead of expecting it at a fixed place.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1);
}

// The login's wait: while the worker runs, nothing queued for the waiting thread runs (no event
// loop turns), so the waiter is never re-entered; what the worker returns or throws comes back.
TEST(RunAndWait, RunsNothingQueuedWhileItWaits) {
    QObject context;
    bool queued_ran = false;
    // Capturing locals by reference is fine here: the call returns the work's own result, so the
    // work is over before they go.
    const int value = run_and_wait([&] {
        // Queued for the waiting thread while it waits.
        post_to_ui(&context, [&] { queued_ran = true; });
        return 5;
    });
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(queued_ran) << "the wait ran the event loop";
    // Shows that the post was held back during the wait and not lost.
    QCoreApplication::processEvents();
    EXPECT_TRUE(queued_ran);

    // The exception is thrown on the worker but must reach the caller with its type kept, so that
    // the caller can catch it as a UserError.
    EXPECT_THROW(run_and_wait([]() -> int { throw UserError(QStringLiteral("x")); }), UserError);
}

}  // namespace
