// Neighbour selection shared by regression and classification: the finiteness check of the values
// that the estimators sort, the one range check of neighbour counts and positions, the selection
// of a column's smallest values with their rows, and the lookup of a column's neighbour position at
// its nearest learning curve.
#ifndef VESK_NEIGHBOURS_H
#define VESK_NEIGHBOURS_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// The estimators that sort semimetric values refuse values that are not finite.
inline void RequireFinite(const double* values, arma::uword count, const char* name) {
  for (arma::uword i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      throw std::invalid_argument(std::string("`") + name +
                                  "` holds a value that is not finite (NaN, NA or infinite)");
    }
  }
}

inline std::string DescribeInteger(long long value) {
  return value == NA_INTEGER ? std::string("NA") : std::to_string(value);
}

// A neighbour position p reads the sorted column at p and p + 1, and a neighbour count k at k and
// k + 1 (position 0 being the curve's own value), so with n learning curves positions lie in
// 0..n - 2 and counts in 1..n - 2. Every count and position of the library is checked here, under
// one wording; `subject` names the value ("`kmax`", "`k` gives ... the neighbour position 3,
// which").
[[noreturn]] inline void ThrowNeighbourRange(long long value, long long lowest, arma::uword n,
                                             const std::string& subject, const char* kind) {
  const std::string low = std::to_string(lowest);
  const std::string high = std::to_string(static_cast<long long>(n) - 2);
  throw std::out_of_range(subject + " must lie in " + low + ".." + high + ": neighbour " + kind +
                          "s must lie in " + low + "..n - 2 = " + high + " for " +
                          std::to_string(n) + " learning curves (at least " + low + "); got " +
                          DescribeInteger(value));
}

inline bool InNeighbourRange(long long value, long long lowest, arma::uword n) {
  return value >= lowest && value <= static_cast<long long>(n) - 2;
}

inline void RequireNeighbourCount(int kmax, arma::uword n) {
  if (!InNeighbourRange(kmax, 1, n)) ThrowNeighbourRange(kmax, 1, n, "`kmax`", "count");
}

// `who` is called only on failure and says whose position it is ("`k` gives every curve").
template <class Who>
inline void RequireNeighbourPosition(long long position, arma::uword n, Who who) {
  if (InNeighbourRange(position, 0, n)) return;
  ThrowNeighbourRange(position, 0, n,
                      who() + " the neighbour position " + std::to_string(position) + ", which",
                      "position");
}

// Without learning curves or curves to predict nothing reads the sorted columns, and only the sign
// of a count is checked.
inline void RequireNonNegativeCount(int kmax) {
  if (kmax < 0) {
    throw std::out_of_range("`kmax` must not be negative, even with nothing to compute; got " +
                            DescribeInteger(kmax));
  }
}

// ---- Ordering without branches on the values ----
// Which of two semimetric values is smaller is a coin toss to the processor's branch predictor,
// which loses it about half the time, so the selections below partition with no branch on the
// values: each element is swapped into place unconditionally and the boundary moves by the
// comparison's result. Ranges of at most kShortRange elements are finished by insertion; a range
// still long after the partitions it may take (a pivot that keeps missing the middle) is left to
// the standard library, whose bound on the work holds for any order.
constexpr std::ptrdiff_t kShortRange = 16;

// (value, row) pairs in their order: by value, then by row. Function objects, so that the
// comparisons are inlined into the partitions.
struct PairBefore {
  bool operator()(const std::pair<double, arma::uword>& a,
                  const std::pair<double, arma::uword>& b) const {
    return (a.first < b.first) | ((a.first == b.first) & (a.second < b.second));
  }
};

struct ValueBefore {
  bool operator()(double a, double b) const { return a < b; }
};

// The partitions a range of n elements may take before the standard library takes over.
inline int PartitionBudget(std::ptrdiff_t n) {
  int depth = 0;
  while (n > 1) {
    n >>= 1;
    ++depth;
  }
  return 2 * depth + 4;
}

template <typename T, typename Before>
void InsertionSort(T* first, T* last, Before before) {
  for (T* next = first + 1; next < last; ++next) {
    const T value = *next;
    T* at = next;
    for (; at > first && before(value, *(at - 1)); --at) *at = *(at - 1);
    *at = value;
  }
}

// Partitions [first, last) (more than kShortRange elements) around the median of its first,
// middle and last elements: the elements before the pivot come first, then the pivot, whose place
// is returned, then the others.
template <typename T, typename Before>
T* PartitionByMedian(T* first, T* last, Before before) {
  const std::ptrdiff_t n = last - first;
  T* middle = first + n / 2;
  T* end = last - 1;
  if (before(*middle, *first)) std::swap(*middle, *first);
  if (before(*end, *middle)) std::swap(*end, *middle);
  if (before(*middle, *first)) std::swap(*middle, *first);
  std::swap(*middle, *end);
  const T pivot = *end;
  std::ptrdiff_t below = 0;
  for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
    const bool is_before = before(first[i], pivot);
    const T value = first[i];
    first[i] = first[below];
    first[below] = value;
    below += is_before ? 1 : 0;
  }
  std::swap(first[below], *end);
  return first + below;
}

// The `count` (at least 1) smallest elements of [first, last) first, the count-th at
// first + count - 1, as std::nth_element places them.
template <typename T, typename Before>
void SmallestFirst(T* first, T* last, std::ptrdiff_t count, Before before) {
  T* const nth = first + (count - 1);
  int budget = PartitionBudget(last - first);
  while (last - first > kShortRange) {
    if (budget-- == 0) {
      std::nth_element(first, nth, last, before);
      return;
    }
    T* const pivot = PartitionByMedian(first, last, before);
    if (pivot == nth) return;
    if (pivot < nth) {
      first = pivot + 1;
    } else {
      last = pivot;
    }
  }
  InsertionSort(first, last, before);
}

template <typename T, typename Before>
void SortRange(T* first, T* last, Before before, int budget) {
  while (last - first > kShortRange) {
    if (budget-- == 0) {
      std::sort(first, last, before);
      return;
    }
    T* const pivot = PartitionByMedian(first, last, before);
    // the shorter side by recursion, the longer one by the loop
    if (pivot - first < last - pivot) {
      SortRange(first, pivot, before, budget);
      first = pivot + 1;
    } else {
      SortRange(pivot + 1, last, before, budget);
      last = pivot;
    }
  }
  InsertionSort(first, last, before);
}

// The `count` smallest (value, row) pairs of [first, last) first, in order. No two pairs share a
// row, so this is the order of std::nth_element followed by std::sort.
inline void SmallestPairsSorted(std::pair<double, arma::uword>* first,
                                std::pair<double, arma::uword>* last, arma::uword count) {
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(count);
  if (size == 0) return;
  if (last - first > size) SmallestFirst(first, last, size, PairBefore());
  SortRange(first, first + size, PairBefore(), PartitionBudget(size));
}

// The largest of a run of values in four interleaved running maxima, which give the same value as
// one (on values that are at least 0, the first of equal zeros too) without one chain of dependent
// comparisons through the whole pass. A NaN never enters: the comparison passes over it.
class RunningLargest {
 public:
  explicit RunningLargest(double start) : lanes_{start, start, start, start} {}

  void Add(arma::uword i, double value) {
    double& running = lanes_[i & 3];
    running = value > running ? value : running;
  }

  // The largest of `start` (the value the lanes began with) and every value added.
  double Fold(double start) const {
    for (int a = 0; a < 4; ++a) start = lanes_[a] > start ? lanes_[a] : start;
    return start;
  }

 private:
  double lanes_[4];
};

// Appends the first `count` (value, row) pairs to `values` and `rows`.
inline void AppendPairs(const std::pair<double, arma::uword>* pairs, arma::uword count,
                        std::vector<double>& values, std::vector<arma::uword>& rows) {
  for (arma::uword t = 0; t < count; ++t) {
    values.push_back(pairs[t].first);
    rows.push_back(pairs[t].second);
  }
}

// The insertion pass over rows first..first + size - 1, whose values `piece` holds, into the
// sorted lists `values` and `rows` of at most `count` entries: a value enters only when strictly
// below their largest element, which keeps earlier rows ahead of later equal ones. Returns the
// largest of `largest` and the piece's values: `largest` is taken and returned by value, since the
// lists' stores could alias a member and force it through memory.
inline double InsertNearest(const double* piece, arma::uword first, arma::uword size,
                            arma::uword count, const char* name, std::vector<double>& values,
                            std::vector<arma::uword>& rows, double largest) {
  for (arma::uword t = 0; t < size; ++t) {
    const double value = piece[t];
    const arma::uword i = first + t;
    if (!std::isfinite(value)) RequireFinite(&value, 1, name);
    largest = value > largest ? value : largest;
    if (values.size() == count) {
      if (!(value < values.back())) continue;
      values.pop_back();
      rows.pop_back();
    }
    arma::uword at = values.size();
    values.push_back(value);
    rows.push_back(i);
    while (at > 0 && values[at - 1] > value) {
      values[at] = values[at - 1];
      rows[at] = rows[at - 1];
      --at;
    }
    values[at] = value;
    rows[at] = i;
  }
  return largest;
}

// One streaming pass into a buffer of up to three times the count: a value enters only when
// strictly below the count-th smallest kept so far (a later row never goes ahead of an equal
// earlier one), and a full buffer is cut back to its count smallest (value, row) pairs. The
// entries and their order are those of a partial sort of every (value, row) pair, at about one
// comparison per value.
class NeighbourBuffer {
 public:
  // Empties the buffer, which then takes the values strictly below `bound` (+Inf for every finite
  // value) until it is first cut back.
  void Start(double bound) {
    held_ = 0;
    threshold_ = bound;
  }

  // The buffer's pass over rows first..first + size - 1, whose values `piece` holds; `largest`
  // takes the largest of the piece's values. Each value is written at the end of the buffer and
  // kept by moving that end, with no branch on the value.
  void Feed(const double* piece, arma::uword first, arma::uword size, arma::uword count,
            const char* name, double& largest) {
    const arma::uword capacity = 3 * count;
    if (pairs_.size() < capacity) pairs_.resize(capacity);
    std::pair<double, arma::uword>* pairs = pairs_.data();
    arma::uword held = held_;
    RunningLargest running(largest);
    double threshold = threshold_;
    bool finite = true;
    for (arma::uword t = 0; t < size; ++t) {
      const double value = piece[t];
      finite &= std::isfinite(value);
      running.Add(t, value);
      pairs[held] = std::make_pair(value, first + t);
      held += value < threshold ? 1 : 0;
      if (held == capacity) {
        SmallestFirst(pairs, pairs + capacity, static_cast<std::ptrdiff_t>(count), PairBefore());
        held = count;
        threshold = pairs[count - 1].first;
      }
    }
    held_ = held;
    largest = running.Fold(largest);
    threshold_ = threshold;
    if (!finite) RequireFinite(piece, size, name);
  }

  arma::uword held() const { return held_; }

  // The count smallest pairs held, in order (those of a sort of every pair held, since no two
  // pairs share a row), appended to `values` and `rows`.
  void Finish(arma::uword count, std::vector<double>& values, std::vector<arma::uword>& rows) {
    std::pair<double, arma::uword>* pairs = pairs_.data();
    SmallestPairsSorted(pairs, pairs + held_, count);
    AppendPairs(pairs, count, values, rows);
  }

 private:
  arma::uword held_ = 0;  // the pairs the buffer holds
  double threshold_ = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, arma::uword>> pairs_;
};

// A threshold from a sample of the column, then one streaming pass that keeps every value at or
// below it. The sample is every stride-th value; its threshold is the value at a rank
// that leaves the kept values at about two and a half times the count, and more than the count
// save on a rare order of the column. When at least `count` values are kept, the count smallest
// (value, row) pairs are all among them (the count-th smallest value lies at or below the
// threshold), so a partial sort of the kept pairs gives exactly the entries and order of a
// partial sort of every pair; otherwise (a sample that misleads, a column that is not finite)
// nothing is selected and the caller takes the buffer.
class SampledSelection {
 public:
  // The rank in a sample of every stride-th value whose value keeps about two and a half times
  // the count.
  static arma::uword Rank(arma::uword count, arma::uword stride) {
    return (3 * count) / (2 * stride) + 6;
  }

  // The `rank`-th smallest (rank >= 1) of the finite values among every stride-th value of a
  // column, in `threshold`; false when the sample holds fewer finite values.
  bool Threshold(const double* column, arma::uword n, arma::uword stride, arma::uword rank,
                 double* threshold) {
    sample_.clear();
    for (arma::uword i = 0; i < n; i += stride) {
      const double value = column[i];
      if (std::isfinite(value)) sample_.push_back(value);
    }
    if (rank == 0 || sample_.size() < rank) return false;
    double* values = sample_.data();
    SmallestFirst(values, values + sample_.size(), static_cast<std::ptrdiff_t>(rank),
                  ValueBefore());
    *threshold = values[rank - 1];
    return true;
  }

  // The count smallest values of the column with their rows appended to `values` and `rows`, and
  // the column's largest value in `largest` (which holds -Inf on entry); false, with nothing
  // appended, when the sample misleads.
  bool Select(const double* column, arma::uword n, arma::uword count, arma::uword stride,
              const char* name, double& largest, std::vector<double>& values,
              std::vector<arma::uword>& rows) {
    double threshold = 0;
    if (!Threshold(column, n, stride, Rank(count, stride), &threshold)) return false;
    // Every value is written at the end of the kept ones and kept by moving that end, with no
    // branch on the value.
    if (kept_.size() < n) kept_.resize(n);
    std::pair<double, arma::uword>* kept = kept_.data();
    arma::uword size = 0;
    RunningLargest running(largest);
    bool finite = true;
    for (arma::uword i = 0; i < n; ++i) {
      const double value = column[i];
      finite = finite && std::isfinite(value);
      running.Add(i, value);
      kept[size] = std::make_pair(value, i);
      size += value <= threshold ? 1 : 0;
    }
    if (!finite) RequireFinite(column, n, name);
    if (size < count) return false;
    largest = running.Fold(largest);
    SmallestPairsSorted(kept, kept + size, count);
    AppendPairs(kept, count, values, rows);
    return true;
  }

 private:
  std::vector<double> sample_;
  std::vector<std::pair<double, arma::uword>> kept_;
};

// The `count` smallest values of a column with their rows, ascending; among equal values the lower
// row comes first, so the first q entries are the same whatever the count (q <= count). Every value
// of the column is checked to be finite, as a full sort would, and its largest value is kept on
// the way (-Inf for an empty column). Short lists are kept by insertion; longer ones through a
// buffer, or a threshold sampled from a long column.
class ColumnNeighbours {
 public:
  explicit ColumnNeighbours(arma::uword count) : count_(count) {
    values_.reserve(count);
    rows_.reserve(count);
  }

  void Select(const double* column, arma::uword n, const char* name) {
    if (count_ > n) throw std::logic_error("more neighbours requested than learning curves");
    values_.clear();
    rows_.clear();
    largest_ = -std::numeric_limits<double>::infinity();
    if (count_ <= kInsertionLimit) {
      SelectByInsertion(column, n, name);
    } else if (n < 8 * count_ || !SelectBySample(column, n, name)) {
      buffer_.Start(std::numeric_limits<double>::infinity());
      buffer_.Feed(column, 0, n, count_, name, largest_);
      buffer_.Finish(count_, values_, rows_);
    }
  }

  // The same selection fed in consecutive pieces of the column, rows first..first + size - 1 at a
  // time, between Start() and Finish(): one streaming pass, by insertion or through the buffer,
  // for a column that is never held whole.
  void Start() {
    values_.clear();
    rows_.clear();
    buffer_.Start(std::numeric_limits<double>::infinity());
    complete_ = true;
    largest_ = -std::numeric_limits<double>::infinity();
  }

  // The stride of the sample of a column of n values from which StartBelow() takes a threshold:
  // the widest, since the sample's values are computed apart from the streaming pass and a
  // narrower one would cost more than the cuts it spares; 0 where the selection does without one
  // (short lists by insertion, columns of fewer than eight values per listed curve).
  arma::uword SampleStride(arma::uword n) const {
    if (count_ <= kInsertionLimit || n < 8 * count_) return 0;
    return kSampleStride;
  }

  // Start() with the threshold that SelectBySample() takes from `sample`, the `size` values of
  // every `stride`-th row of the column: no value above it enters the buffer, which spares the
  // streaming pass most of its cuts. When fewer than the count of the column's values lie at or
  // below it (a sample that misleads), Finish() selects nothing and complete() is false: the
  // column is then to be selected whole.
  void StartBelow(const double* sample, arma::uword size, arma::uword stride) {
    Start();
    double sampled = 0;
    if (!sampled_.Threshold(sample, size, 1, SampledSelection::Rank(count_, stride), &sampled)) {
      return;
    }
    // a value at the threshold is kept: the buffer keeps the values strictly below the next double
    buffer_.Start(std::nextafter(sampled, std::numeric_limits<double>::infinity()));
  }

  void Feed(const double* piece, arma::uword first, arma::uword size, const char* name) {
    if (count_ == 0) {
      RequireFinite(piece, size, name);
      for (arma::uword i = 0; i < size; ++i) largest_ = piece[i] > largest_ ? piece[i] : largest_;
    } else if (count_ <= kInsertionLimit) {
      largest_ = InsertNearest(piece, first, size, count_, name, values_, rows_, largest_);
    } else {
      buffer_.Feed(piece, first, size, count_, name, largest_);
    }
  }

  void Finish(arma::uword n) {
    if (count_ > n) throw std::logic_error("more neighbours requested than learning curves");
    if (count_ <= kInsertionLimit) return;
    complete_ = buffer_.held() >= count_;
    if (complete_) buffer_.Finish(count_, values_, rows_);
  }

  // Whether the selection holds its count smallest values (false only after StartBelow()).
  bool complete() const { return complete_; }

  const double* values() const { return values_.data(); }
  const arma::uword* rows() const { return rows_.data(); }
  arma::uword count() const { return count_; }
  double largest() const { return largest_; }

 private:
  static constexpr arma::uword kInsertionLimit = 48;
  // The widest stride of the sampled threshold: narrower where the column holds fewer than 64
  // values per listed curve, so that the sample holds four values per listed curve, and at least
  // two (eight values per listed curve), below which the buffer is cheaper.
  static constexpr arma::uword kSampleStride = 16;

  void SelectByInsertion(const double* column, arma::uword n, const char* name) {
    if (count_ == 0) {
      RequireFinite(column, n, name);
      largest_ = n > 0 ? *std::max_element(column, column + n) : largest_;
      return;
    }
    largest_ = InsertNearest(column, 0, n, count_, name, values_, rows_, largest_);
  }

  bool SelectBySample(const double* column, arma::uword n, const char* name) {
    // Read through a local: std::min would otherwise bind a reference to the member, which has no
    // out-of-class definition for an unoptimised build to link.
    const arma::uword widest = kSampleStride;
    const arma::uword stride = std::min<arma::uword>(widest, n / (4 * count_));
    return sampled_.Select(column, n, count_, stride, name, largest_, values_, rows_);
  }

  arma::uword count_;
  bool complete_ = true;
  double largest_ = -std::numeric_limits<double>::infinity();
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
  NeighbourBuffer buffer_;
  SampledSelection sampled_;
};

// The learning curves of one column other than row `own` (kNoRow, or any value >= n, for none) in
// ascending order of their values, the lower row first among equal values: the nearest `wanted`
// (all of them when there are fewer), or every one (All()). `largest()` is the largest value off
// row `own` (-Inf when there is none); `others()` the number of learning curves off row `own`.
class OrderedColumn {
 public:
  OrderedColumn() : nearest_(0) {}

  void Nearest(const double* column, arma::uword n, arma::uword own, arma::uword wanted) {
    const arma::uword select = SelectionCount(n, own, wanted);
    if (nearest_.count() != select) nearest_ = ColumnNeighbours(select);
    nearest_.Select(column, n, "semimetric");
    const bool skip = own < n;
    Take(nearest_, n, own, wanted);
    // The largest value of the column may be that of row `own`, which does not count.
    if (skip && !(column[own] < largest_)) {
      largest_ = -std::numeric_limits<double>::infinity();
      for (arma::uword i = 0; i < n; ++i) {
        if (i != own && column[i] > largest_) largest_ = column[i];
      }
    }
  }

  // How many values Nearest() selects from a column: the `wanted` nearest and row `own`.
  static arma::uword SelectionCount(arma::uword n, arma::uword own, arma::uword wanted) {
    const bool skip = own < n;
    return std::min(n, std::min(wanted, skip ? n - 1 : n) + (skip ? 1 : 0));
  }

  // Nearest() from the selection `selected` (of SelectionCount() values) of a column that is not
  // at hand, whose row `own` holds `own_value`; false when the selection is not complete or the
  // column's largest value off row `own` is not known without the column (then Nearest() on the
  // column is needed).
  bool Adopt(const ColumnNeighbours& selected, arma::uword n, arma::uword own, double own_value,
             arma::uword wanted) {
    if (!selected.complete()) return false;
    Take(selected, n, own, wanted);
    return !(own < n) || own_value < largest_;
  }

  // Every learning curve off row `own`, after Nearest() on the same column.
  void All(const double* column, arma::uword n, arma::uword own) {
    pairs_.clear();
    pairs_.reserve(others_);
    for (arma::uword i = 0; i < n; ++i) {
      if (i != own) pairs_.emplace_back(column[i], i);
    }
    // A rare path (a column whose nearest curves all tie): every (value, row) pair sorted, which
    // orders them as the selection does.
    std::partial_sort(pairs_.begin(), pairs_.end(), pairs_.end());
    values_.resize(pairs_.size());
    rows_.resize(pairs_.size());
    for (arma::uword q = 0; q < pairs_.size(); ++q) {
      values_[q] = pairs_[q].first;
      rows_[q] = pairs_[q].second;
    }
  }

  void Truncate(arma::uword size) {
    values_.resize(std::min<arma::uword>(size, values_.size()));
    rows_.resize(values_.size());
  }

  const double* values() const { return values_.data(); }
  const arma::uword* rows() const { return rows_.data(); }
  arma::uword size() const { return values_.size(); }
  arma::uword others() const { return others_; }
  double largest() const { return largest_; }

 private:
  // The selection's entries off row `own`, the nearest `wanted` of them, and its largest value.
  void Take(const ColumnNeighbours& selected, arma::uword n, arma::uword own, arma::uword wanted) {
    others_ = own < n ? n - 1 : n;
    const arma::uword want = std::min(wanted, others_);
    values_.clear();
    rows_.clear();
    for (arma::uword q = 0; q < selected.count() && values_.size() < want; ++q) {
      if (selected.rows()[q] == own) continue;
      values_.push_back(selected.values()[q]);
      rows_.push_back(selected.rows()[q]);
    }
    largest_ = selected.largest();
  }

  ColumnNeighbours nearest_;
  arma::uword others_ = 0;
  double largest_ = -std::numeric_limits<double>::infinity();
  std::vector<double> values_;
  std::vector<arma::uword> rows_;
  std::vector<std::pair<double, arma::uword>> pairs_;
};

// Each curve to predict or classify takes the neighbour position that `k` gives its nearest
// learning curve (lowest row among equal values). A first selection keeps as many values as the
// widest valid position among the entries of `k` that can be read needs, within a cap that keeps
// it a short insertion buffer; the rare column whose position lies beyond is selected again.
class NearestPositionNeighbours {
 public:
  NearestPositionNeighbours(const arma::Col<int>& k, arma::uword n)
      : k_(k), n_(n), first_(FirstPassCount(k, n)), wide_(0) {}

  // Selects column j and returns its neighbour position p; `neighbours()` then holds at least its
  // p + 2 smallest values.
  arma::uword Select(const double* column, arma::uword j) {
    if (n_ == 0) {
      throw std::invalid_argument(
          "`semimetric` has no row, so no curve to predict has a nearest learning curve");
    }
    first_.Select(column, n_, "semimetric");
    selected_ = &first_;
    const arma::uword nearest = first_.rows()[0];
    if (nearest >= k_.n_elem) {
      throw std::out_of_range("`k` has no entry for learning curve " + std::to_string(nearest + 1) +
                              ", the nearest to curve " + std::to_string(j + 1) + " (`k` has " +
                              std::to_string(k_.n_elem) + " values)");
    }
    const long long position = k_[nearest];
    RequireNeighbourPosition(position, n_, [&] {
      return "`k` gives learning curve " + std::to_string(nearest + 1) + ", the nearest to curve " +
             std::to_string(j + 1) + ",";
    });
    const arma::uword p = static_cast<arma::uword>(position);
    if (p + 2 > first_.count()) {
      if (wide_.count() < p + 2) wide_ = ColumnNeighbours(p + 2);
      wide_.Select(column, n_, "semimetric");
      selected_ = &wide_;
    }
    return p;
  }

  const ColumnNeighbours& neighbours() const { return *selected_; }

 private:
  // Read through a local below: std::min would otherwise bind a reference to a member with no
  // out-of-class definition, which an unoptimised build cannot link.
  static constexpr arma::uword kFirstPassPositions = 46;

  static arma::uword FirstPassCount(const arma::Col<int>& k, arma::uword n) {
    const arma::uword readable = std::min<arma::uword>(k.n_elem, n);
    long long widest = 0;
    for (arma::uword i = 0; i < readable; ++i) {
      const long long position = k[i];
      if (position + 1 < static_cast<long long>(n)) widest = std::max(widest, position);
    }
    const arma::uword cap = kFirstPassPositions;
    return std::min<arma::uword>(n, std::min(static_cast<arma::uword>(widest), cap) + 2);
  }

  const arma::Col<int>& k_;
  arma::uword n_;
  ColumnNeighbours first_;
  ColumnNeighbours wide_;
  const ColumnNeighbours* selected_ = &first_;
};

}  // namespace vesk

#endif  // VESK_NEIGHBOURS_H
