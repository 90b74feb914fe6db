#pragma once
// Sorting and keeping more fixed-size records than the merge may hold in memory: what does not
// fit goes to a temporary file as sorted runs, which are then read back merged, a chunk of each
// run at a time. The memory stays what the caller grants, however many records pass.

#include <QTemporaryFile>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <type_traits>
#include <utility>
#include <vector>

namespace meridan {

/// A temporary file in the user's temporary folder, readable by its owner only, made at the first
/// write and removed when destroyed.
class SpillFile {
  public:
    SpillFile() = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    /// Writes `bytes` at the end; returns where they begin.
    std::uint64_t append(const void* data, std::size_t bytes);
    /// Reads `bytes` from `at`, which the file must hold.
    void read(std::uint64_t at, void* to, std::size_t bytes);
    std::uint64_t size() const { return size_; }

  private:
    [[noreturn]] void fail() const;

    std::unique_ptr<QTemporaryFile> file_;
    std::uint64_t size_ = 0;
    std::uint64_t at_ = 0;  // where the file's position stands
};

/// Records of type `T` (trivially copyable) pushed in any order and read back in `Less` order.
/// Memory: about `memory_bytes` while pushing, and a chunk per run while reading.
template <class T, class Less>
class SpillSort {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    explicit SpillSort(std::size_t memory_bytes, Less less = {})
        : cap_(std::max<std::size_t>(2, memory_bytes / sizeof(T))), less_(less) {}
    // The merge heap refers to the sorter itself.
    SpillSort(const SpillSort&) = delete;
    SpillSort& operator=(const SpillSort&) = delete;

    /// Lets go of every record and the file, once they are no longer wanted.
    void clear() {
        buf_ = {};
        runs_ = {};
        heap_ = decltype(heap_)(Later{this});
        file_.reset();
        bounds_.clear();
    }

    void push(const T& v) {
        // Room for all the memory granted at once: pages that are never filled take no memory,
        // and a buffer grown step by step leaves freed steps behind in the allocator.
        if (buf_.capacity() == 0) buf_.reserve(cap_);
        buf_.push_back(v);
        if (buf_.size() >= cap_) spill();
    }
    /// How many records were pushed.
    std::uint64_t size() const { return pushed_ + buf_.size(); }

    /// The next record in order; false after the last. No push after the first call.
    bool next(T& out) {
        if (!reading_) start_reading();
        if (runs_.empty()) {
            if (at_ == buf_.size()) return false;
            out = buf_[at_++];
            return true;
        }
        if (heap_.empty()) return false;
        const std::size_t r = heap_.top();
        heap_.pop();
        out = runs_[r].current();
        if (runs_[r].advance(*file_)) heap_.push(r);
        return true;
    }

  private:
    static constexpr std::size_t FAN_IN = 32;
    static constexpr std::size_t CHUNK_BYTES = std::size_t(64) << 10;

    struct Run {
        std::uint64_t at = 0, end = 0;  // bytes of the file still to read
        std::vector<T> chunk;
        std::size_t pos = 0;

        const T& current() const { return chunk[pos]; }
        /// Moves to the next record; false at the end of the run.
        bool advance(SpillFile& f) {
            if (++pos < chunk.size()) return true;
            return fill(f);
        }
        bool fill(SpillFile& f) {
            const std::uint64_t left = (end - at) / sizeof(T);
            if (left == 0) return false;
            chunk.resize(std::size_t(
                std::min<std::uint64_t>(left, std::max<std::size_t>(1, CHUNK_BYTES / sizeof(T)))));
            f.read(at, chunk.data(), chunk.size() * sizeof(T));
            at += chunk.size() * sizeof(T);
            pos = 0;
            return true;
        }
    };
    struct Later {
        const SpillSort* s;
        bool operator()(std::size_t a, std::size_t b) const {
            return s->less_(s->runs_[b].current(), s->runs_[a].current());
        }
    };

    void spill() {
        std::sort(buf_.begin(), buf_.end(), less_);
        if (!file_) file_ = std::make_unique<SpillFile>();
        const std::uint64_t at = file_->append(buf_.data(), buf_.size() * sizeof(T));
        bounds_.emplace_back(at, at + buf_.size() * sizeof(T));
        pushed_ += buf_.size();
        buf_.clear();
    }

    void start_reading() {
        reading_ = true;
        if (!file_) {
            std::sort(buf_.begin(), buf_.end(), less_);
            return;
        }
        if (!buf_.empty()) spill();
        buf_ = {};
        // Too many runs to read side by side: merged in groups into longer runs first.
        while (bounds_.size() > FAN_IN) {
            auto out = std::make_unique<SpillFile>();
            std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
            std::vector<T> block;
            for (std::size_t from = 0; from < bounds_.size(); from += FAN_IN) {
                const std::size_t to = std::min(bounds_.size(), from + FAN_IN);
                open_runs(from, to);
                const std::uint64_t begin = out->size();
                T v;
                while (next_merged(v)) {
                    block.push_back(v);
                    if (block.size() * sizeof(T) >= CHUNK_BYTES) {
                        out->append(block.data(), block.size() * sizeof(T));
                        block.clear();
                    }
                }
                if (!block.empty()) out->append(block.data(), block.size() * sizeof(T));
                block.clear();
                merged.emplace_back(begin, out->size());
            }
            file_ = std::move(out);
            bounds_ = std::move(merged);
        }
        open_runs(0, bounds_.size());
    }

    void open_runs(std::size_t from, std::size_t to) {
        runs_.clear();
        heap_ = std::priority_queue<std::size_t, std::vector<std::size_t>, Later>(Later{this});
        for (std::size_t i = from; i < to; ++i) {
            Run r;
            r.at = bounds_[i].first;
            r.end = bounds_[i].second;
            runs_.push_back(std::move(r));
        }
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (runs_[i].fill(*file_)) heap_.push(i);
        }
    }
    bool next_merged(T& out) {
        if (heap_.empty()) return false;
        const std::size_t r = heap_.top();
        heap_.pop();
        out = runs_[r].current();
        if (runs_[r].advance(*file_)) heap_.push(r);
        return true;
    }

    std::size_t cap_;
    Less less_;
    std::vector<T> buf_;
    std::size_t at_ = 0;
    std::uint64_t pushed_ = 0;
    bool reading_ = false;
    std::unique_ptr<SpillFile> file_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bounds_;
    std::vector<Run> runs_;
    std::priority_queue<std::size_t, std::vector<std::size_t>, Later> heap_{Later{this}};
};

/// Records of type `T` kept in the order written, in memory up to `memory_bytes` and beyond
/// that in a temporary file, for reading back from any position.
template <class T>
class SpillList {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    explicit SpillList(std::size_t memory_bytes)
        : cap_(std::max<std::size_t>(2, memory_bytes / sizeof(T))) {}

    void push(const T& v) {
        if (tail_.capacity() == 0) tail_.reserve(cap_);  // as SpillSort's buffer
        tail_.push_back(v);
        if (tail_.size() >= cap_) {
            file_.append(tail_.data(), tail_.size() * sizeof(T));
            in_file_ += tail_.size();
            tail_.clear();
        }
    }
    /// Appends `n` records at once.
    void push_many(const T* v, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, cap_ - tail_.size());
            if (tail_.capacity() == 0) tail_.reserve(cap_);
            tail_.insert(tail_.end(), v, v + take);
            v += take;
            n -= take;
            if (tail_.size() >= cap_) {
                file_.append(tail_.data(), tail_.size() * sizeof(T));
                in_file_ += tail_.size();
                tail_.clear();
            }
        }
    }
    std::uint64_t size() const { return in_file_ + tail_.size(); }

    /// Copies up to `n` records from position `at` into `out`; returns how many.
    std::size_t read(std::uint64_t at, T* out, std::size_t n) {
        std::size_t done = 0;
        if (at < in_file_) {
            done = std::size_t(std::min<std::uint64_t>(n, in_file_ - at));
            file_.read(at * sizeof(T), out, done * sizeof(T));
        }
        const std::uint64_t from = at + done;
        if (done < n && from >= in_file_ && from < size()) {
            const std::size_t more = std::size_t(std::min<std::uint64_t>(n - done, size() - from));
            std::copy_n(tail_.begin() + std::ptrdiff_t(from - in_file_), more, out + done);
            done += more;
        }
        return done;
    }

  private:
    std::size_t cap_;
    SpillFile file_;
    std::uint64_t in_file_ = 0;
    std::vector<T> tail_;
};

/// Reads records of a SpillList by position, through a window that is moved as far as the reads
/// go on one after another, and kept small where they jump.
template <class T>
class SpillWindow {
  public:
    explicit SpillWindow(SpillList<T>& list) : list_(list) {}

    /// Records `at`..`at + n - 1`, which the list must hold; valid until the next call.
    const T* get(std::uint64_t at, std::size_t n) {
        if (at < base_ || at + n > base_ + buf_.size()) {
            const bool on = at == base_ + buf_.size();
            const std::size_t want = std::max(n, on ? LARGE : SMALL);
            buf_.resize(want);
            buf_.resize(list_.read(at, buf_.data(), want));
            base_ = at;
            if (buf_.size() < n) return nullptr;
        }
        return buf_.data() + (at - base_);
    }

  private:
    static constexpr std::size_t LARGE =
        std::max<std::size_t>(1, (std::size_t(256) << 10) / sizeof(T));
    static constexpr std::size_t SMALL = std::max<std::size_t>(1, 512 / sizeof(T));
    SpillList<T>& list_;
    std::vector<T> buf_;
    std::uint64_t base_ = 0;
};

/// Reads a SpillList from a position on, a chunk at a time.
template <class T>
class SpillReader {
  public:
    SpillReader(SpillList<T>& list, std::uint64_t from = 0) : list_(list), next_(from) {}

    /// The record at the reader's position, or nullptr at the end.
    const T* peek() {
        if (pos_ == chunk_.size()) {
            chunk_.resize(CHUNK);
            chunk_.resize(list_.read(next_, chunk_.data(), CHUNK));
            next_ += chunk_.size();
            pos_ = 0;
            if (chunk_.empty()) return nullptr;
        }
        return &chunk_[pos_];
    }
    void pop() { ++pos_; }
    /// Moves to position `at`.
    void seek(std::uint64_t at) {
        chunk_.clear();
        pos_ = 0;
        next_ = at;
    }

  private:
    static constexpr std::size_t CHUNK =
        std::max<std::size_t>(1, (std::size_t(64) << 10) / sizeof(T));
    SpillList<T>& list_;
    std::uint64_t next_;
    std::vector<T> chunk_;
    std::size_t pos_ = 0;
};

}  // namespace meridan
