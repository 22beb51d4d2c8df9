// The bandwidth cross-validation of kernel_cv in one pass over column blocks: each block's
// leave-one-out predictions on a fixed grid of candidates (KernelPredictionCVBlock), and the choice
// from the blocks of every column (KernelPredictionCVChoice). Called by loo_kernel_cv() in
// R/regression.R, through core_kernel_cv_block() and core_kernel_cv_choice().
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "kernel.h"
#include "leave_one_out.h"

namespace vesk {

namespace {

// ---- Bandwidth cross-validation over a fixed grid, in one pass over column blocks ----
//
// The candidates are the grid h(t) = h0 * 1.1^t over the integers t: t = 1..m with h0 and m read
// from `hstart` as the dense entry point KernelPredictionCV reads them (but without its
// enlargement: a column without weight is widened instead), or, with an empty `hstart`, h0 = 1
// over the range that the sample needs. That range runs from the last candidate at which no
// learning curve has a positive value strictly inside the bandwidth, below which no prediction
// changes any more, to the first candidate above the largest value, and is held at or above
// 1e-100 of the largest value. The grid is fixed before any value is read, so a block computes
// every candidate its columns need without knowing the other blocks: below its own range a
// column's prediction no longer changes (its duplicates' mean, or its widened prediction), and
// above it every other learning curve lies inside the bandwidth, where the prediction is a closed
// form in 1 / h^2 of four sums. The powers of 1.1 from 1 make the default grid independent of the
// order of the learning curves.

// Refusals of the grid's routines, formatted out of line: the message in printf's notation.
[[noreturn]] __attribute__((noinline, cold, format(printf, 1, 2))) void Refuse(const char* format,
                                                                               ...) {
  char message[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(message, sizeof message, format, values);
  va_end(values);
  throw std::invalid_argument(message);
}

// The finiteness check of the values these routines read, out of line.
__attribute__((noinline)) void RequireFiniteValues(const double* values, arma::uword count,
                                                   const char* name) {
  RequireFinite(values, count, name);
}

constexpr double kGridRatio = 1.1;
// Below this fraction of the largest value the default grid stops: its candidates then stay within
// 100 decades of every value, so that the kernel's scaled values and their squares stay finite.
constexpr double kGridFloor = 1e-100;

class BandwidthGrid {
 public:
  explicit BandwidthGrid(const arma::vec& hstart)
      : given_(hstart.n_elem > 0), anchor_(given_ ? hstart[0] : 1.0), count_(hstart.n_elem) {
    if (!(anchor_ > 0.0 && anchor_ <= std::numeric_limits<double>::max())) {
      Refuse("`hstart`[1] must be a positive, finite bandwidth; got %.17g", anchor_);
    }
  }

  // Whether the caller gave the candidates t = 1..count().
  bool given() const { return given_; }
  arma::uword count() const { return count_; }

  double At(long long t) const { return anchor_ * std::pow(kGridRatio, static_cast<double>(t)); }

  // The first t whose candidate exceeds `value` (finite and positive): h(t - 1) <= value < h(t).
  // The logarithm places t within one step; the comparisons make it exact.
  long long FirstAbove(double value) const {
    const double estimate = (std::log(value) - std::log(anchor_)) / std::log(kGridRatio);
    long long t = static_cast<long long>(std::floor(estimate));
    for (int step = 0; step < 64 && !(At(t) > value); ++step) ++t;
    for (int step = 0; step < 64 && At(t - 1) > value; ++step) --t;
    return t;
  }

  // The largest t whose candidate is finite: a range that would end above it ends there.
  long long LastFinite() const { return FirstAbove(std::numeric_limits<double>::max()) - 1; }

  // The candidate at or just below the floor of the default grid for a largest value.
  long long Floor(double largest) const {
    const double floor = kGridFloor * largest;
    return floor > 0.0 ? FirstAbove(floor) - 1 : std::numeric_limits<long long>::min();
  }

 private:
  bool given_;
  double anchor_;
  arma::uword count_;
};

// What one column's rule needs of the values off its own row, from one scan: the other curves at
// value 0 (duplicates, which weigh 1 at every bandwidth), the smallest positive value with its
// count and first row, the next larger value, and the largest.
struct OtherCurves {
  arma::uword others = 0;
  arma::uword zeros = 0;
  double nearest = std::numeric_limits<double>::infinity();
  arma::uword nearest_count = 0;
  arma::uword nearest_row = kNoRow;
  double next = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  // On the grid: the first candidate with `nearest` inside, and the first with `largest` inside.
  long long first_inside = 0;
  long long all_inside = 0;

  bool positive() const { return others > zeros; }
};

OtherCurves ScanOthers(const double* column, arma::uword n, arma::uword skip) {
  OtherCurves scan;
  for (arma::uword i = 0; i < n; ++i) {
    if (i == skip) continue;
    const double value = column[i];
    if (!std::isfinite(value)) RequireFiniteValues(&value, 1, "semimetric");
    const double x = std::fabs(value);
    ++scan.others;
    scan.largest = x > scan.largest ? x : scan.largest;
    if (x == 0.0) {
      ++scan.zeros;
    } else if (x < scan.nearest) {
      scan.next = scan.nearest;
      scan.nearest = x;
      scan.nearest_count = 1;
      scan.nearest_row = i;
    } else if (x == scan.nearest) {
      ++scan.nearest_count;
    } else if (x < scan.next) {
      scan.next = x;
    }
  }
  return scan;
}

// The kernel-weighted mean of a column over the curves strictly inside the bandwidth (all finite),
// learning curve `skip` left out. A finite |x| < h has x / h < 1 after rounding and a positive
// weight, and every other curve weight 0, so no scaled value can overflow.
double MeanInside(const double* column, arma::uword n, arma::uword skip, const Responses& y,
                  double bandwidth) {
  ResponseSum sums(y);
  for (arma::uword i = 0; i < n; ++i) {
    const double x = std::fabs(column[i]);
    if (i != skip && x < bandwidth) sums.Add(i, QuadraticKernel(x / bandwidth));
  }
  return sums.Mean();
}

// The midpoint of two finite values, also where their sum overflows.
double Midpoint(double low, double high) {
  const double middle = (low + high) * 0.5;
  return std::isinf(middle) ? low * 0.5 + high * 0.5 : middle;
}

// The prediction of a column that has no curve strictly inside its bandwidth (and none at value 0):
// the nearest-neighbour bandwidth widened one neighbour at a time, from one neighbour, to the first
// that gives a curve a positive weight; when the other curves all lie at the same value, their mean
// (the limit of a wide bandwidth). With a single nearest curve strictly nearer than the next, one
// neighbour weighs it alone.
double WidenedMean(const double* column, arma::uword n, arma::uword skip, const Responses& y,
                   const OtherCurves& scan) {
  if (scan.next < std::numeric_limits<double>::infinity()) {
    const double bandwidth = Midpoint(scan.nearest, scan.next);
    if (scan.nearest < bandwidth) {
      if (scan.nearest_count > 1) return MeanInside(column, n, skip, y, bandwidth);
      const double weight = QuadraticKernel(scan.nearest / bandwidth);
      return (weight * y.values[scan.nearest_row]) / weight;
    }
  }
  // Ties at the nearest value whose midpoint with the next rounds back to it, or no next value.
  // (Sorted as the neighbour selection sorts, by value and row.)
  std::vector<std::pair<double, arma::uword>> sorted;
  sorted.reserve(scan.others);
  for (arma::uword i = 0; i < n; ++i) {
    if (i != skip) sorted.emplace_back(std::fabs(column[i]), i);
  }
  std::partial_sort(sorted.begin(), sorted.end(), sorted.end());
  for (arma::uword k = 1; k < sorted.size(); ++k) {
    const double bandwidth = Midpoint(sorted[k - 1].first, sorted[k].first);
    if (sorted[0].first < bandwidth) return MeanInside(column, n, skip, y, bandwidth);
  }
  ResponseSum sums(y);
  for (arma::uword i = 0; i < n; ++i) {
    if (i != skip) sums.Add(i, 1.0);
  }
  return sums.Mean();
}

// What a block hands on for each of its b columns:
// - layout (b x 5): the grid index of its first stored prediction, their number, the first index at
//   which a positive value lies inside the bandwidth (+Inf: none), the first at which every value
//   does (-Inf: none is positive), and 1 when some other curve lies at value 0 (else 0);
// - tail (b x 4): the number of other curves, and the sums of y - ybar, of (x / u)^2 and of
//   (x / u)^2 (y - ybar) over them, u the column's last stored candidate and ybar the mean response;
// - values: the stored predictions, column after column;
// - largest: the largest absolute value off the own rows.
// Below its first stored index a column's prediction is its first stored value; above its last,
// ybar + (S_y - S_xy r) / (N - S_x r) with r = (u / h)^2.
struct GridBlock {
  arma::mat layout;
  arma::mat tail;
  arma::vec values;
  double largest;
  arma::uword duplicated = 0;  // columns with another curve at value 0
};

constexpr arma::uword kLayoutColumns = 5;
constexpr long long kMostGridCandidates = 100000;
constexpr arma::uword kTailColumns = 4;

// The grid indices low..high that a block needs and their candidates, from its columns' own range
// (`high` the least long long when every other curve of every column lies at value 0): within the
// given candidates 1..count, or above the default grid's floor for the block's largest value.
arma::vec BlockCandidates(const BandwidthGrid& grid, double largest, long long& low,
                          long long& high) {
  if (high == std::numeric_limits<long long>::min()) {
    // Every other curve of every column at value 0: one prediction, the same at every candidate.
    low = high = grid.given() ? 1 : 0;
  } else if (grid.given()) {
    low = std::max(low, std::min<long long>(1, high));
    high = std::max(low, std::min(high, static_cast<long long>(grid.count())));
  } else {
    low = std::max(low, grid.Floor(largest));
  }
  const arma::uword width = static_cast<arma::uword>(high - low + 1);
  arma::vec candidates(width);
  for (arma::uword w = 0; w < width; ++w) {
    candidates[w] = grid.At(low + static_cast<long long>(w));
    if (!(candidates[w] > 0.0 && candidates[w] <= std::numeric_limits<double>::max())) {
      Refuse("the candidate bandwidths `hstart`[1] * 1.1^t needed here leave the range of doubles "
             "(at t = %lld)", low + static_cast<long long>(w));
    }
  }
  return candidates;
}

// The closed form's sums of a column in units u of its last candidate (see GridBlock): those the
// running sums ended with (every other curve lies below the last candidate, so all were filed), or
// a scan of the column.
struct TailSums {
  double centred = 0.0;           // sum of y - ybar
  double squares = 0.0;           // sum of (x / u)^2
  double weighted_squares = 0.0;  // sum of (x / u)^2 (y - ybar)
};

TailSums ColumnTailSums(const LeaveOneOutColumn::Totals& totals, const OtherCurves& scan,
                        const double* column, arma::uword n, arma::uword own, const arma::vec& y,
                        double mean, double unit) {
  TailSums sums;
  if (totals.valid && totals.count == static_cast<double>(scan.others)) {
    const double unit_square = unit * unit;
    sums.centred = totals.responses;
    sums.squares = totals.squares / unit_square;
    sums.weighted_squares = totals.weighted_squares / unit_square;
    return sums;
  }
  for (arma::uword i = 0; i < n; ++i) {
    if (i == own) continue;
    const double ratio = std::fabs(column[i]) / unit;
    const double square = ratio * ratio;
    const double response = y[i] - mean;
    sums.centred += response;
    sums.squares += square;
    sums.weighted_squares += square * response;
  }
  return sums;
}

GridBlock KernelPredictionGridBlock(const arma::mat& semimetric,
                                    const std::vector<arma::uword>& own, const arma::vec& y,
                                    const arma::vec& hstart) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  const BandwidthGrid grid(hstart);
  RequireResponses(y, n);
  RequireFiniteValues(y.memptr(), n, "y");
  GridBlock block{arma::mat(b, kLayoutColumns), arma::mat(b, kTailColumns), arma::vec(), 0.0};
  if (b == 0) return block;
  RequireSeveralCurves(n);
  std::vector<OtherCurves> scans;
  scans.reserve(b);
  InterruptPoll poll;
  const double inf = std::numeric_limits<double>::infinity();
  long long low = std::numeric_limits<long long>::max();
  long long high = std::numeric_limits<long long>::min();
  const long long last_finite = grid.LastFinite();
  for (arma::uword j = 0; j < b; ++j) {
    // the own row is checked too, as every value of a block is
    RequireFiniteValues(semimetric.colptr(j) + own[j], 1, "semimetric");
    scans.push_back(ScanOthers(semimetric.colptr(j), n, own[j]));
    OtherCurves& scan = scans.back();
    block.largest = std::max(block.largest, scan.largest);
    if (scan.zeros > 0) ++block.duplicated;
    if (scan.positive()) {
      scan.first_inside = grid.FirstAbove(scan.nearest);
      scan.all_inside = std::min(grid.FirstAbove(scan.largest), last_finite);
      low = std::min(low, scan.first_inside - 1);
      high = std::max(high, scan.all_inside);
    }
    poll.Done(n);
  }
  const arma::vec candidates = BlockCandidates(grid, block.largest, low, high);
  const arma::uword width = candidates.n_elem;
  const Responses responses(y);
  const double mean = MeanResponse(y.memptr(), n);
  const double unit = candidates[width - 1];
  LeaveOneOutColumn scores(candidates, responses, n);
  block.values.set_size(width * b);
  for (arma::uword j = 0; j < b; ++j) {
    const double* column = semimetric.colptr(j);
    const OtherCurves& scan = scans[j];
    double* predictions = block.values.memptr() + j * width;
    const ColumnExtremes extremes(scan.zeros > 0 ? 0.0 : scan.nearest, scan.largest, false);
    scores.AddErrors(column, n, own[j], extremes, nullptr, predictions, 1);
    const bool widens = scan.zeros == 0;
    if (widens) {
      // A column without weight at a candidate is one whose nearest value is not inside it.
      const double widened = WidenedMean(column, n, own[j], responses, scan);
      for (arma::uword w = 0; w < width && low + static_cast<long long>(w) < scan.first_inside;
           ++w) {
        predictions[w] = widened;
      }
    }
    const TailSums sums = ColumnTailSums(scores.totals(), scan, column, n, own[j], y, mean, unit);
    block.layout.at(j, 0) = static_cast<double>(low);
    block.layout.at(j, 1) = static_cast<double>(width);
    block.layout.at(j, 2) = scan.positive() ? static_cast<double>(scan.first_inside) : inf;
    block.layout.at(j, 3) = scan.positive() ? static_cast<double>(scan.all_inside) : -inf;
    block.layout.at(j, 4) = widens ? 0.0 : 1.0;
    block.tail.at(j, 0) = static_cast<double>(scan.others);
    block.tail.at(j, 1) = sums.centred;
    block.tail.at(j, 2) = sums.squares;
    block.tail.at(j, 3) = sums.weighted_squares;
    poll.Done(3.0 * n + width * 4.0);
  }
  return block;
}

// The bandwidth cross-validation from the blocks of every column, joined in column order (column j
// is learning curve j): the candidates, their mean squared leave-one-out errors (summed over the
// columns in order), the chosen one and the leave-one-out predictions there, with the columns
// that it widens.
struct GridChoice {
  arma::vec hseq;
  arma::vec mse;
  double hopt;
  arma::vec yhat;
  arma::uvec widened;
  // every curve's leave-one-out prediction at every candidate (n x candidates), when asked for
  arma::mat every;
};

// A layout entry that must be a whole number of grid steps, or (with `infinite`) +-Inf.
long long GridIndex(double value, const char* what, arma::uword j, bool infinite) {
  if (infinite && std::isinf(value)) return value > 0 ? std::numeric_limits<long long>::max()
                                                      : std::numeric_limits<long long>::min();
  if (!(std::fabs(value) <= 1e7) || value != std::floor(value)) {
    Refuse("`layout` must hold whole grid indices within 1e7 (%s); row %llu holds %.17g", what,
           static_cast<unsigned long long>(j + 1), value);
  }
  return static_cast<long long>(value);
}

// The joined parts, read once: each column's stored predictions and where they lie on the grid.
class GridColumns {
 public:
  GridColumns(const arma::mat& layout, const arma::mat& tail, const arma::vec& values,
              const arma::vec& y, const BandwidthGrid& grid)
      : tail_(tail), values_(values), mean_(MeanResponse(y.memptr(), y.n_elem)) {
    const arma::uword n = layout.n_rows;
    if (layout.n_cols != kLayoutColumns || tail.n_cols != kTailColumns || tail.n_rows != n) {
      Refuse("`layout` must be n x 5 and `tail` n x 4 (one row per column, as the blocks give "
             "them); got %llu x %llu and %llu x %llu", static_cast<unsigned long long>(n),
             static_cast<unsigned long long>(layout.n_cols),
             static_cast<unsigned long long>(tail.n_rows),
             static_cast<unsigned long long>(tail.n_cols));
    }
    RequireResponses(y, n);
    columns_.resize(n);
    arma::uword offset = 0;
    for (arma::uword j = 0; j < n; ++j) {
      Column& column = columns_[j];
      column.first = GridIndex(layout.at(j, 0), "first stored index", j, false);
      const double width = layout.at(j, 1);
      if (!(width >= 1.0 && width <= static_cast<double>(values.n_elem - offset)) ||
          width != std::floor(width)) {
        Refuse("`layout` row %llu gives %.17g stored predictions, but `values` holds %llu more",
               static_cast<unsigned long long>(j + 1), width,
               static_cast<unsigned long long>(values.n_elem - offset));
      }
      column.last = column.first + static_cast<long long>(width) - 1;
      column.first_inside = GridIndex(layout.at(j, 2), "first index with weight", j, true);
      column.all_inside = GridIndex(layout.at(j, 3), "first index with every curve inside", j, true);
      column.positive = column.all_inside != std::numeric_limits<long long>::min();
      column.widens = layout.at(j, 4) == 0.0;
      column.offset = offset;
      column.unit = grid.At(column.last);
      offset += static_cast<arma::uword>(width);
    }
    if (offset != values.n_elem) {
      Refuse("`values` must hold the %llu predictions that `layout` gives; got %llu",
             static_cast<unsigned long long>(offset),
             static_cast<unsigned long long>(values.n_elem));
    }
  }

  // The lowest and highest grid index of the default range: the last candidate at which no
  // positive value is inside, and the first at which every value is.
  bool DefaultRange(long long* low, long long* high) const {
    *low = std::numeric_limits<long long>::max();
    *high = std::numeric_limits<long long>::min();
    for (const Column& column : columns_) {
      if (!column.positive) continue;
      *low = std::min(*low, column.first_inside - 1);
      *high = std::max(*high, column.all_inside);
    }
    return *high != std::numeric_limits<long long>::min();
  }

  // Column j's leave-one-out prediction at grid index t, whose candidate is h.
  double At(arma::uword j, long long t, double h) const {
    const Column& column = columns_[j];
    const double* stored = values_.memptr() + column.offset;
    if (t <= column.first) return stored[0];
    if (t <= column.last || !column.positive) return stored[std::min(t, column.last) - column.first];
    const double ratio = column.unit / h;
    const double r = ratio * ratio;
    return mean_ + (tail_.at(j, 1) - tail_.at(j, 3) * r) / (tail_.at(j, 0) - tail_.at(j, 2) * r);
  }

  bool Widened(arma::uword j, long long t) const {
    return columns_[j].widens && t < columns_[j].first_inside;
  }

 private:
  struct Column {
    long long first, last, first_inside, all_inside;
    bool positive, widens;
    arma::uword offset;
    double unit;
  };

  const arma::mat& tail_;
  const arma::vec& values_;
  std::vector<Column> columns_;
  double mean_;
};

GridChoice KernelPredictionGridChoice(const arma::mat& layout, const arma::mat& tail,
                                      const arma::vec& values, const arma::vec& y, double largest,
                                      const arma::vec& hstart, bool every = false) {
  const BandwidthGrid grid(hstart);
  const GridColumns columns(layout, tail, values, y, grid);
  const arma::uword n = layout.n_rows;
  RequireSeveralCurves(n);
  long long low = 1, high = static_cast<long long>(grid.count());
  if (!grid.given()) {
    if (!columns.DefaultRange(&low, &high)) {
      Refuse("every semimetric value between different learning curves is 0: no bandwidth tells "
             "the curves apart");
    }
    if (!(largest >= 0.0 && largest <= std::numeric_limits<double>::max())) {
      Refuse("`largest` must be the largest semimetric value; got %.17g", largest);
    }
    low = std::max(low, grid.Floor(largest));
    if (high < low) high = low;
    // The floor keeps a range from the sample's own values within about 2420 candidates.
    if (high - low >= kMostGridCandidates) {
      Refuse("`layout` asks for candidates %lld..%lld of the grid, more than the %lld that any "
             "sample's values need", low, high, kMostGridCandidates);
    }
  }
  const arma::uword count = static_cast<arma::uword>(high - low + 1);
  GridChoice choice;
  choice.hseq.set_size(count);
  for (arma::uword t = 0; t < count; ++t) choice.hseq[t] = grid.At(low + static_cast<long long>(t));
  arma::vec errors(count, arma::fill::zeros);
  if (every) choice.every.set_size(n, count);
  InterruptPoll poll;
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword t = 0; t < count; ++t) {
      const double prediction = columns.At(j, low + static_cast<long long>(t), choice.hseq[t]);
      if (every) choice.every(j, t) = prediction;
      const double error = prediction - y[j];
      errors[t] += error * error;
    }
    poll.Done(4.0 * count);
  }
  const arma::uword best = IndexOfSmallest(errors);
  const long long chosen = low + static_cast<long long>(best);
  choice.hopt = choice.hseq[best];
  choice.mse = errors / static_cast<double>(n);
  choice.yhat.set_size(n);
  choice.widened.set_size(n);
  for (arma::uword j = 0; j < n; ++j) {
    choice.yhat[j] = columns.At(j, chosen, choice.hopt);
    choice.widened[j] = columns.Widened(j, chosen) ? 1 : 0;
  }
  return choice;
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY KernelPredictionCVBlock(SEXP semimetric, SEXP rows, SEXP y, SEXP hstart) {
  VESK_ENTRY_BEGIN
  const ColumnBlockArg distances(semimetric, rows);
  const VectorArg responses(y, "y");
  const VectorArg start(hstart, "hstart");
  const GridBlock block =
      KernelPredictionGridBlock(*distances, distances.own(), *responses, *start);
  NamedList list({"layout", "tail", "values", "largest", "duplicated"});
  list.Set(0, NumericMatrix(block.layout));
  list.Set(1, NumericMatrix(block.tail));
  list.Set(2, NumericColumn(block.values));
  list.Set(3, DoubleScalar(block.largest));
  list.Set(4, IntegerScalar(static_cast<int>(block.duplicated)));
  return list;
  VESK_ENTRY_END
}

namespace {

// The choice from the joined blocks, as both entry points below read their arguments.
GridChoice JoinedGridChoice(SEXP layout, SEXP tail, SEXP values, SEXP y, SEXP largest,
                            SEXP hstart, bool every) {
  const MatrixArg columns(layout, "layout");
  const MatrixArg sums(tail, "tail");
  const VectorArg stored(values, "values");
  const VectorArg responses(y, "y");
  const double largest_value = DoubleScalarArg(largest, "largest");
  const VectorArg start(hstart, "hstart");
  return KernelPredictionGridChoice(*columns, *sums, *stored, *responses, largest_value, *start,
                                    every);
}

}  // namespace

VESK_ENTRY KernelPredictionCVChoice(SEXP layout, SEXP tail, SEXP values, SEXP y, SEXP largest,
                                    SEXP hstart) {
  VESK_ENTRY_BEGIN
  const GridChoice choice = JoinedGridChoice(layout, tail, values, y, largest, hstart, false);
  NamedList list({"hseq", "mse", "hopt", "yhat", "widened"});
  list.Set(0, NumericColumn(choice.hseq));
  list.Set(1, NumericColumn(choice.mse));
  list.Set(2, DoubleScalar(choice.hopt));
  list.Set(3, NumericColumn(choice.yhat));
  list.Set(4, IntegerColumn(choice.widened));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionCVCandidates(SEXP layout, SEXP tail, SEXP values, SEXP y,
                                        SEXP largest, SEXP hstart) {
  VESK_ENTRY_BEGIN
  const GridChoice choice = JoinedGridChoice(layout, tail, values, y, largest, hstart, true);
  NamedList list({"hseq", "every"});
  list.Set(0, NumericColumn(choice.hseq));
  list.Set(1, NumericMatrix(choice.every));
  return list;
  VESK_ENTRY_END
}
