#include "common/tasks.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace meridan {
namespace {

struct TaskRegistry {
    std::mutex mutex;
    std::condition_variable changed;
    int foreground = 0;
    int total = 0;
};

TaskRegistry& registry() {
    // Never destroyed: background threads may still touch it while the process ends.
    static auto* r = new TaskRegistry;
    return *r;
}

}  // namespace

void start_task(TaskKind kind, std::function<void()> fn) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        ++r.total;
        if (kind == TaskKind::Foreground) ++r.foreground;
    }
    std::thread([kind, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "task failed\n");
        }
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        --reg.total;
        if (kind == TaskKind::Foreground) --reg.foreground;
        reg.changed.notify_all();
    }).detach();
}

void wait_for_foreground_tasks() {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.changed.wait(lock, [&] { return r.foreground == 0; });
}

int running_task_count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.total;
}

void finish_process(int status) {
    wait_for_foreground_tasks();
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    // The MinGW runtime has no quick_exit, and ExitProcess would still run the DLLs' static
    // destructors (Qt's among them) under a background worker's feet.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::abort();  // not reached: terminating the own process does not return
#else
    std::quick_exit(status);
#endif
}

}  // namespace meridan
