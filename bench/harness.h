// The round harness of quire_bench. A group holds the members timed side by
// side (the module's call and its peers) and the rows that compare them. Each
// round times one batch of every member, the order rotated from round to
// round, and each row takes its ratio from that round alone: load that hits a
// round hits both sides of its ratio, and the median over rounds drops the
// rounds it hit unevenly. Rounds of several processes pool by concatenation.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// Distinct inputs per case, cycled: more than any branch history keeps.
constexpr size_t kDistinct = 64;

inline uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Keeps a value (and whatever it points to) alive in the compiler's eyes.
template <class T>
inline void keep(const T& x) {
  asm volatile("" : : "r,m"(x) : "memory");
}

// A batch runs n operations and gives the time per operation in ns, or a
// negative figure when an operation failed.
using Batch = std::function<double(size_t n)>;

// op(k) runs operation number k and returns false on failure.
template <class Op>
Batch timed(Op op) {
  return [op = std::move(op)](size_t n) mutable {
    bool bad = false;
    uint64_t t0 = now_ns();
    for (size_t k = 0; k < n; ++k) bad |= !op(k);
    uint64_t t1 = now_ns();
    return bad ? -1.0 : static_cast<double>(t1 - t0) / static_cast<double>(n);
  };
}

// As timed, with prepare(k) run untimed before each operation: for long
// operations only, since every one reads the clock twice.
template <class Prepare, class Op>
Batch timed_prepared(Prepare prepare, Op op) {
  return [prepare = std::move(prepare), op = std::move(op)](size_t n) mutable {
    uint64_t total = 0;
    for (size_t k = 0; k < n; ++k) {
      prepare(k);
      uint64_t t0 = now_ns();
      bool ok = op(k);
      total += now_ns() - t0;
      if (!ok) return -1.0;
    }
    return static_cast<double>(total) / static_cast<double>(n);
  };
}

// The i-th CPU of the set the process started with, or -1.
inline int nth_allowed_cpu(int i) {
  static const cpu_set_t allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_ZERO(&set);
    return set;
  }();
  for (int c = 0, seen = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed) && seen++ == i) return c;
  return -1;
}

inline bool pin_to(int cpu) {
  if (cpu < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

// The same operation on the calling thread (pinned to the first CPU) and on
// a second thread pinned to the second, started together; the time per
// operation of either thread is the wall time from the first start to the
// last end over n. The helper thread is made, and makes one untimed call
// that fills whatever the callee keeps per thread, outside the timed span:
// the steady state of a host's worker thread is what counts.
template <class Op>
Batch timed_two_threads(Op op) {
  return [op = std::move(op)](size_t n) mutable {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    uint64_t start[2] = {0, 0}, end[2] = {0, 0};
    bool bad[2] = {false, false};
    auto body = [&](int t) {
      bad[t] = !op(0);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      start[t] = now_ns();
      bool b = bad[t];
      for (size_t k = 0; k < n; ++k) b |= !op(k);
      end[t] = now_ns();
      bad[t] = b;
    };
    std::thread helper([&] {
      pin_to(nth_allowed_cpu(1));
      body(1);
    });
    // Yielding: the helper starts on this thread's CPU before it moves.
    while (ready.load() < 1) sched_yield();
    go.store(true, std::memory_order_release);
    body(0);
    helper.join();
    if (bad[0] || bad[1]) return -1.0;
    uint64_t first = std::min(start[0], start[1]), last = std::max(end[0], end[1]);
    return static_cast<double>(last - first) / static_cast<double>(n);
  };
}

struct Member {
  std::string name;
  Batch batch;
  bool two_threads = false;
};

// What a row compares in one round: a numerator and a denominator taken
// from the members' times (ns per operation, by member index).
struct Row {
  std::string name;
  double target;  // 0: shown without a target
  bool at_least;  // the ratio must reach the target instead of staying under it
  std::function<double(const std::vector<double>&)> num, den;
  int member;         // whose allocations the row shows, -1 none
  int expect_allocs;  // -1: any
  bool times = true;  // num and den are times (else plain figures, like a scaling)
};

struct Group {
  std::string name;
  std::vector<Member> members;
  std::vector<Row> rows;
  double batch_ns = 100e3;  // the length a batch is calibrated to

  int add(std::string member, Batch b, bool two = false) {
    members.push_back({std::move(member), std::move(b), two});
    return static_cast<int>(members.size()) - 1;
  }
  // The usual row: module time over peer time.
  void ratio(std::string row, int m, int p, double target, int allocs) {
    rows.push_back({std::move(row), target, false,
                    [m](const std::vector<double>& t) { return t[static_cast<size_t>(m)]; },
                    [p](const std::vector<double>& t) { return t[static_cast<size_t>(p)]; }, m,
                    allocs});
  }
};

}  // namespace bench
