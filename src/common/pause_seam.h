#pragma once
// The journey tests' way of stopping the program at a chosen moment of its work, to kill it (or
// a server it talks to) there. When the seam's environment variable is "point" or "point:N", the
// Nth time (from 1; the first without N) the program passes that point, the process stops itself
// with SIGSTOP; the test then kills it, or continues it with SIGCONT. The variable is read once,
// when the seam is made; unset (always in use), a point costs a comparison and does nothing.
// POSIX only (nothing on Windows).

#include <QByteArray>
#include <atomic>

namespace meridan {

class PauseSeam {
  public:
    explicit PauseSeam(const char* variable);

    /// The point the variable names; empty when it is unset.
    const QByteArray& point() const { return point_; }
    /// Stops the process when this is the pass of `point` the variable asks for.
    void pass(const char* point);

  private:
    QByteArray point_;
    int nth_ = 1;
    std::atomic<int> passed_{0};
};

}  // namespace meridan
