// The nearest-neighbour rules that funreg() and funclass() run, on neighbour lists: the lists of a
// block of the learning sample's semimetric (or of coordinates), the leave-one-out count scores,
// local counts and list fits read from them, and the prediction and bootstrap of new curves.
// Called through R/core.R by R/widening.R, R/regression.R, R/classification.R and R/index.R.
#include <cmath>
#include <string>
#include <vector>

#include "column_lists.h"
#include "coordinate_distances.h"
#include "frame.h"
#include "kernel.h"
#include "neighbour_lists.h"
#include "neighbours.h"
#include "replicate_means.h"

// The nearest-neighbour rules of the fits, whole: a learning sample's semimetric is read once, a
// block of columns at a time, into each column's neighbour list (its nearest other learning curves,
// long enough to decide every count tried and the widening from there); the leave-one-out scores,
// the choice of counts and the leave-one-out fits are then computed from the lists alone. New
// curves are predicted, widened and bootstrapped in one visit of their columns. Responses are an
// n x r matrix, so that class probabilities are the kernel-weighted means of class indicators.

namespace vesk {

namespace {

// The responses of the learning curves, one column per response; they must be finite.
void RequireFiniteResponses(const arma::mat& y, arma::uword n, const char* name) {
  RequireResponseRows(y, n, name);
  RequireFinite(y.memptr(), y.n_elem, name);
}

// Responses: a numeric matrix, one column per response, or a numeric vector read as one column;
// read in place when double.
class ResponsesArg {
 public:
  ResponsesArg(SEXP y, const char* name) : values_(y, name) {
    const arma::uword count = values_->n_elem;
    arma::uword rows = count, cols = 1;
    if (Rf_isMatrix(y)) {
      rows = static_cast<arma::uword>(Rf_nrows(y));
      cols = static_cast<arma::uword>(Rf_ncols(y));
      if (rows * cols != count) {
        throw std::invalid_argument(std::string("`") + name +
                                    "` has a dim attribute that does not match its length");
      }
    }
    view_ = arma::mat(const_cast<double*>(values_->memptr()), rows, cols, false, true);
  }
  const arma::mat& operator*() const { return view_; }

 private:
  VectorArg values_;
  arma::mat view_;
};

// The empty lists of b columns over n learning curves, once kmax is checked.
ListStore EmptyLists(arma::uword n, arma::uword b, int kmax) {
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  ListStore store;
  store.Reserve(b, static_cast<arma::uword>(kmax));
  return store;
}

ListStore BuildLists(const arma::mat& semimetric, const std::vector<arma::uword>& own, int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword b = semimetric.n_cols;
  ListStore store = EmptyLists(n, b, kmax);
  const arma::uword count = static_cast<arma::uword>(kmax);
  ColumnList list;
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    list.Select(semimetric.colptr(j), n, own[j], count + 1);
    list.Cover(count);
    store.Append(list.view(), own[j]);
    poll.Done(n);
  }
  return store;
}

// The Euclidean distances between the rows of `points` (the learning curves) and those of
// `columns` (one column each), with the zero level of CoordinateDistances() and its kernel, so
// that every entry is the same number, read without holding the matrix: Select() runs every
// column's selection over the distances of a block of rows at a time (small enough to stay in
// cache with the rows' coordinates), handing each piece also to `piece(j, values, first, rows)`;
// Whole() computes one column.
class CoordinateColumns {
 public:
  CoordinateColumns(const arma::mat& points, const arma::mat& columns, double zero_below)
      : n_(points.n_rows), b_(columns.n_rows), r_(points.n_cols), zero_below_(zero_below),
        points_(&points), row_tiles_(tiling::PackTiles(points)),
        col_tiles_(tiling::PackTiles(columns)) {
    if (columns.n_cols != r_) {
      throw std::invalid_argument("the learning and new coordinates differ in their columns");
    }
  }

  template <class Piece>
  void Select(std::vector<ColumnNeighbours>& selections, Piece piece) const {
    using namespace tiling;
    const arma::uword tile_size = std::max<arma::uword>(1, r_) * kTile;
    const arma::uword n_row_tiles = (n_ + kTile - 1) / kTile;
    const arma::uword n_col_tiles = (b_ + kTile - 1) / kTile;
    // Row tiles per block: their packed coordinates and their distances to every column both fit
    // in the bytes that a block of rows keeps hot.
    const arma::uword by_rows = kRowBlockBytes / (tile_size * sizeof(double));
    const arma::uword by_distances = kRowBlockBytes / (kTile * std::max<arma::uword>(1, b_) *
                                                       sizeof(double));
    const arma::uword block_tiles = std::max<arma::uword>(1, std::min(by_rows, by_distances));
    std::vector<double> distances(block_tiles * kTile * b_);
    StartSelections(selections);
    InterruptPoll poll;
    for (arma::uword ib = 0; ib < n_row_tiles; ib += block_tiles) {
      const arma::uword ib_end = std::min(n_row_tiles, ib + block_tiles);
      const arma::uword first = ib * kTile;
      const arma::uword rows = std::min(n_, ib_end * kTile) - first;
      for (arma::uword jt = 0; jt < n_col_tiles; ++jt) {
        const double* cols = col_tiles_.data() + jt * r_ * kTile;
        for (arma::uword it = ib; it < ib_end; ++it) {
          TileDistances(row_tiles_.data() + it * r_ * kTile, cols, r_, (it - ib) * kTile,
                        jt * kTile, rows, b_, zero_below_, distances.data());
        }
      }
      for (arma::uword j = 0; j < b_; ++j) {
        const double* values = distances.data() + j * rows;
        selections[j].Feed(values, first, rows, "semimetric");
        piece(j, values, first, rows);
      }
      poll.Done(static_cast<double>(rows) * b_ * (r_ + 1));
    }
    for (ColumnNeighbours& selection : selections) selection.Finish(n_);
  }

  // Starts every column's selection; long selections from a threshold sampled from the column,
  // every stride-th row, whose distances are computed first in the same way.
  void StartSelections(std::vector<ColumnNeighbours>& selections) const {
    using namespace tiling;
    const arma::uword stride = selections.empty() ? 0 : selections[0].SampleStride(n_);
    bool same = true;
    for (const ColumnNeighbours& selection : selections) {
      same = same && selection.SampleStride(n_) == stride;
    }
    if (stride == 0 || !same) {
      for (ColumnNeighbours& selection : selections) selection.Start();
      return;
    }
    const arma::uword s = (n_ + stride - 1) / stride;
    arma::mat sample(s, r_);
    for (arma::uword f = 0; f < r_; ++f) {
      const double* column = points_->colptr(f);
      double* sampled = sample.colptr(f);
      for (arma::uword i = 0; i < s; ++i) sampled[i] = column[i * stride];
    }
    const std::vector<double> tiles = PackTiles(sample);
    std::vector<double> distances(s * kTile);
    for (arma::uword jt = 0; jt * kTile < b_; ++jt) {
      const arma::uword cols = std::min(kTile, b_ - jt * kTile);
      for (arma::uword it = 0; it * kTile < s; ++it) {
        TileDistances(tiles.data() + it * r_ * kTile, col_tiles_.data() + jt * r_ * kTile, r_,
                      it * kTile, 0, s, cols, zero_below_, distances.data());
      }
      for (arma::uword c = 0; c < cols; ++c) {
        selections[jt * kTile + c].StartBelow(distances.data() + c * s, s, stride);
      }
    }
  }

  // Column j whole, in `buffer` (resized as needed).
  const double* Whole(arma::uword j, std::vector<double>& buffer) const {
    using namespace tiling;
    const arma::uword jt = j / kTile;
    buffer.resize(n_ * kTile);
    for (arma::uword it = 0; it * kTile < n_; ++it) {
      TileDistances(row_tiles_.data() + it * r_ * kTile, col_tiles_.data() + jt * r_ * kTile, r_,
                    it * kTile, 0, n_, std::min(kTile, b_ - jt * kTile), zero_below_,
                    buffer.data());
    }
    return buffer.data() + (j % kTile) * n_;
  }

 private:
  arma::uword n_, b_, r_;
  double zero_below_;
  const arma::mat* points_;
  std::vector<double> row_tiles_;
  std::vector<double> col_tiles_;
};

// BuildLists() on the distances between every row of `coordinates` and the rows `own` (with the
// same zero level), which are never held whole: the distances of a block of rows against every
// column, small enough to stay in cache, go to each column's selection as they come, block after
// block, and only a column whose list needs more than its selection (its nearest curves all tie,
// say) is computed whole. The lists, and the own values (`own_values`), are those of the distance
// block, to the bit: the same kernel gives each entry, and the same selection each list.
ListStore BuildListsFromCoordinates(const arma::mat& coordinates,
                                    const std::vector<arma::uword>& own, int kmax,
                                    double zero_below, std::vector<double>& own_values) {
  const arma::uword n = coordinates.n_rows;
  const arma::uword b = own.size();
  ListStore store = EmptyLists(n, b, kmax);
  const arma::uword count = static_cast<arma::uword>(kmax);
  own_values.assign(b, 0.0);
  if (b == 0) return store;

  arma::mat columns(b, coordinates.n_cols);
  for (arma::uword j = 0; j < b; ++j) columns.row(j) = coordinates.row(own[j]);
  const CoordinateColumns distances(coordinates, columns, zero_below);
  std::vector<ColumnNeighbours> selections;
  selections.reserve(b);
  for (arma::uword j = 0; j < b; ++j) {
    selections.emplace_back(OrderedColumn::SelectionCount(n, own[j], count + 1));
  }
  distances.Select(selections, [&](arma::uword j, const double* piece, arma::uword first,
                                   arma::uword rows) {
    if (own[j] >= first && own[j] < first + rows) own_values[j] = piece[own[j] - first];
  });

  ColumnList list;
  std::vector<double> whole;
  for (arma::uword j = 0; j < b; ++j) {
    if (!list.Adopt(selections[j], n, own[j], own_values[j], count + 1) || !list.Covers(count)) {
      // the column whole, for its list made as BuildLists() makes it
      list.Select(distances.Whole(j, whole), n, own[j], count + 1);
      list.Cover(count);
    }
    store.Append(list.view(), own[j]);
  }
  return store;
}

void RequireListCount(long long count, const ListsArg& lists, const std::string& subject) {
  const long long highest = static_cast<long long>(lists.n()) - 2;
  if (count < 1 || count > highest) {
    throw std::out_of_range(subject + " must lie in 1.." + std::to_string(highest) +
                            ": neighbour counts must lie in 1..n - 2 for " +
                            std::to_string(lists.n()) + " learning curves; got " +
                            DescribeInteger(count));
  }
}

// Counts up to `count` read entries 0..count of every list.
void RequireListsCover(const ListsArg& lists, arma::uword count) {
  if (lists.columns() > 0 && lists.shortest() < count + 1) {
    throw std::invalid_argument("the neighbour lists hold " + std::to_string(lists.shortest()) +
                                " learning curves in some column, too few for the count " +
                                std::to_string(count));
  }
}

// The counts from..kmax of a search that has already scored the counts below `from`.
void RequireCountRange(int from, int kmax) {
  if (from < 1 || from > kmax) {
    throw std::out_of_range("`from` must lie in 1..kmax (" + std::to_string(kmax) + "); got " +
                            DescribeInteger(from));
  }
}

// The counts low..high = from..kmax of a search on the lists with responses `y`, checked: the
// responses fit the lists, the counts fit the learning curves and every list covers kmax.
struct CountRange {
  arma::uword low, high;
};

CountRange SearchRange(const ListsArg& lists, const arma::mat& y, int from, int kmax) {
  RequireFiniteResponses(y, lists.n(), "y");
  RequireListCount(kmax, lists, "`kmax`");
  RequireCountRange(from, kmax);
  const CountRange range{static_cast<arma::uword>(from), static_cast<arma::uword>(kmax)};
  RequireListsCover(lists, range.high);
  return range;
}

// Each column's squared leave-one-out errors at counts from..kmax, summed over the columns in
// order (row k - from for count k); a count that weighs no curve of a column is widened there.
// The errors of a count do not depend on the other counts scored with it, so the counts of a
// widening search are scored once each, in ranges.
arma::mat CountScores(const ListsArg& lists, const arma::mat& y, int from, int kmax) {
  const CountRange range = SearchRange(lists, y, from, kmax);
  const arma::uword low = range.low, count = range.high;
  const arma::uword r = y.n_cols;
  arma::mat sse(count - low + 1, r, arma::fill::zeros);
  std::vector<double> means((count - low + 1) * r), widened(r);
  InterruptPoll poll;
  for (arma::uword j = 0; j < lists.columns(); ++j) {
    const NeighbourList list = lists[j];
    const arma::uword own = lists.own(j);
    // counts up to the first that weighs a curve take its means; every wider count weighs one
    const arma::uword first = WidenedMeans(list, 1, y, widened.data());
    const arma::uword start = std::max(first + 1, low);
    if (start <= count) MeansAtCountRange(list, start, count, y, means.data());
    for (arma::uword k = low; k <= count; ++k) {
      const double* at = k > first ? means.data() + (k - start) * r : widened.data();
      for (arma::uword s = 0; s < r; ++s) {
        const double error = at[s] - y.at(own, s);
        sse.at(k - low, s) += error * error;
      }
    }
    poll.Done((count - low + 1) * count * (r + 1.0));
  }
  return sse;
}

struct LocalChoice {
  arma::uvec counts;   // each column's count in from..kmax
  arma::vec losses;    // its loss, NaN where no count of the range weighs a curve
};

// Each column's count in from..kmax whose leave-one-out means come closest to its own responses
// (the absolute error of one response, the squared distance of several), with its loss; a count
// that weighs no curve is never chosen, and a column that no count of the range weighs gets count
// `from` and loss NaN. Ties go to the smallest count, so a search over 1..kmax in ranges keeps
// the count of an earlier range unless a later one has a strictly smaller loss.
LocalChoice LocalCounts(const ListsArg& lists, const arma::mat& y, int from, int kmax) {
  const CountRange range = SearchRange(lists, y, from, kmax);
  const arma::uword low = range.low, count = range.high;
  const arma::uword r = y.n_cols;
  const arma::uword tried = count - low + 1;
  LocalChoice choice{arma::uvec(lists.columns()), arma::vec(lists.columns())};
  std::vector<double> means(tried * r), losses(tried);
  InterruptPoll poll;
  for (arma::uword j = 0; j < lists.columns(); ++j) {
    const NeighbourList list = lists[j];
    const arma::uword own = lists.own(j);
    // the counts below the first that weighs a curve are undefined; every wider one is defined
    arma::uword first = low;
    while (first <= count && !DefinedAt(list, first)) ++first;
    if (first <= count) MeansAtCountRange(list, first, count, y, means.data());
    for (arma::uword k = low; k <= count; ++k) {
      double loss = kNaN;
      if (k >= first) {
        const double* at = means.data() + (k - first) * r;
        if (r == 1) {
          loss = std::fabs(y.at(own, 0) - at[0]);
        } else {
          loss = 0.0;
          for (arma::uword s = 0; s < r; ++s) {
            const double difference = at[s] - y.at(own, s);
            loss += difference * difference;
          }
        }
      }
      losses[k - low] = loss;
    }
    const arma::uword best = IndexOfSmallest(losses.data(), tried);
    choice.counts[j] = low + best;
    choice.losses[j] = losses[best];
    poll.Done(tried * count * (r + 1.0));
  }
  return choice;
}

struct Fits {
  arma::mat means;          // b x r
  arma::uvec widened;       // 1-based columns
};

// Each column's leave-one-out means as a new curve would get them: at `k` (one count), or at the
// count `k` gives the column's nearest other learning curve (`local`), widened where they vanish.
Fits ListFits(const ListsArg& lists, const arma::mat& y, const arma::Col<int>& k, bool local) {
  RequireFiniteResponses(y, lists.n(), "y");
  const arma::uword b = lists.columns();
  Fits fits{arma::mat(b, y.n_cols), arma::uvec()};
  std::vector<double> means(y.n_cols);
  std::vector<arma::uword> widened;
  if (!local) {
    RequireListCount(k[0], lists, "`k`");
    RequireListsCover(lists, static_cast<arma::uword>(k[0]));
  }
  InterruptPoll poll;
  for (arma::uword j = 0; j < b; ++j) {
    const NeighbourList list = lists[j];
    long long count = k[0];
    if (local) {
      const arma::uword nearest = static_cast<arma::uword>(list.rows[0]);
      if (nearest > k.n_elem) {
        throw std::out_of_range("`k` has no count for learning curve " + std::to_string(nearest) +
                                " (`k` has " + std::to_string(k.n_elem) + " values)");
      }
      count = k[nearest - 1];
      RequireListCount(count, lists,
                       "the count that `k` gives learning curve " + std::to_string(nearest));
      if (static_cast<arma::uword>(count) + 1 > list.size) RequireListsCover(lists, count);
    }
    const arma::uword used = WidenedMeans(list, static_cast<arma::uword>(count), y, means.data());
    if (used > static_cast<arma::uword>(count)) widened.push_back(j + 1);
    for (arma::uword s = 0; s < y.n_cols; ++s) fits.means.at(j, s) = means[s];
    poll.Done(count * (y.n_cols + 1.0));
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

// ---- New curves ----

// The kernel-weighted means of one whole column at the fixed bandwidth h; false where no curve
// has weight or a weight is NaN.
bool MeansAtBandwidth(const double* column, arma::uword n, double h, const arma::mat& y,
                      double* means) {
  const arma::uword r = y.n_cols;
  std::fill(means, means + r, 0.0);
  double total = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double weight = QuadraticKernel(column[i] / h);
    if (std::isnan(weight)) return false;
    if (weight == 0.0) continue;
    total += weight;
    for (arma::uword s = 0; s < r; ++s) means[s] += weight * y.at(i, s);
  }
  if (!(total > 0.0)) return false;
  for (arma::uword s = 0; s < r; ++s) means[s] /= total;
  return true;
}

// One new curve's means under the rule, widened where they vanish; true when widened.
bool NewCurveMeans(const NewCurveRule& rule, ColumnList& list, const double* column,
                   arma::uword n, arma::uword j, const arma::mat& y, double* means) {
  if (rule.fixed()) {
    RequireFinite(column, n, "semimetric");
    if (MeansAtBandwidth(column, n, rule.bandwidth(), y, means)) return false;
  }
  const arma::uword count = rule.Select(list, column, j, 1);
  return WidenedMeans(list.view(), count, y, means) > count || rule.fixed();
}

Fits PredictNewCurves(const arma::mat& semimetric, const arma::mat& y, const arma::Col<int>& k,
                      bool local, double h) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  const NewCurveRule rule(k, local, h, n);
  RequireFiniteResponses(y, n, "y");
  Fits fits{arma::mat(m, y.n_cols), arma::uvec()};
  std::vector<double> means(y.n_cols);
  std::vector<arma::uword> widened;
  ColumnList list;
  InterruptPoll poll;
  for (arma::uword j = 0; j < m; ++j) {
    if (NewCurveMeans(rule, list, semimetric.colptr(j), n, j, y, means.data())) {
      widened.push_back(j + 1);
    }
    for (arma::uword s = 0; s < y.n_cols; ++s) fits.means.at(j, s) = means[s];
    poll.Done(n);
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

// PredictNewCurves() at a count on the distances between the learning curves' coordinates
// `points` and those of the new curves `targets` (one per row), which are never held whole (see
// CoordinateColumns): the same predictions, to the bit.
Fits PredictFromCoordinates(const arma::mat& points, const arma::mat& targets, const arma::mat& y,
                            const arma::Col<int>& k, bool local, double zero_below) {
  const arma::uword n = points.n_rows;
  const arma::uword m = targets.n_rows;
  const NewCurveRule rule(k, local, kNaN, n);
  RequireFiniteResponses(y, n, "y");
  const CoordinateColumns distances(points, targets, zero_below);
  std::vector<ColumnNeighbours> selections(
      m, ColumnNeighbours(OrderedColumn::SelectionCount(n, kNoRow, rule.Wanted(1))));
  distances.Select(selections, [](arma::uword, const double*, arma::uword, arma::uword) {});
  Fits fits{arma::mat(m, y.n_cols), arma::uvec()};
  std::vector<double> means(y.n_cols);
  std::vector<arma::uword> widened;
  std::vector<double> whole;
  ColumnList list;
  for (arma::uword j = 0; j < m; ++j) {
    const bool adopted = list.Adopt(selections[j], n, kNoRow, 0.0, rule.Wanted(1));
    arma::uword count = adopted ? rule.Count(list, j) : 1;
    if (!adopted || !list.Covers(std::max<arma::uword>(count, 1))) {
      count = rule.Select(list, distances.Whole(j, whole), j, 1);
    }
    if (WidenedMeans(list.view(), count, y, means.data()) > count) widened.push_back(j + 1);
    for (arma::uword s = 0; s < y.n_cols; ++s) fits.means.at(j, s) = means[s];
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

struct BootFits {
  arma::vec pred, mu, sigma;
  arma::uvec widened;
};

// The bootstrap of new curves: each curve's target is its prediction under the rule (widened where
// it vanishes); candidate t = 0..kmax - 1 weighs the curve at count t + 2 (so that, without ties,
// t + 2 learning curves carry weight), its B bootstrap predictions are scored by their summed
// squared difference from the target, and the first smallest score wins. A curve that no candidate
// weighs is widened from count kmax + 1 for the responses and every bootstrap vector alike.
class CurveBootstrap {
 public:
  // `yboot` holds the B bootstrap responses of learning curve i in its column i.
  CurveBootstrap(const arma::vec& y, const arma::mat& yboot, arma::uword kmax)
      : y_(y), yboot_(yboot), kmax_(kmax), B_(yboot.n_rows), gathered_((kmax + 2) * yboot.n_rows),
        current_(yboot.n_rows), best_(yboot.n_rows), weights_(kmax + 2), entries_(kmax + 2) {
    for (arma::uword q = 0; q < kmax + 2; ++q) entries_[q] = gathered_.data() + q * B_;
  }

  // Returns whether the curve was widened.
  bool Fit(const NeighbourList& list, double target, double& pred, double& mu, double& sigma) {
    const arma::uword entries = kmax_ + 2;
    for (arma::uword q = 0; q < entries; ++q) {
      const double* replicates = yboot_.colptr(list.rows[q] - 1);
      std::copy(replicates, replicates + B_, gathered_.data() + q * B_);
    }
    double running = std::numeric_limits<double>::infinity();
    arma::uword chosen = kNoRow;
    double chosen_total = 0.0;
    for (arma::uword t = 0; t < kmax_; ++t) {
      const arma::uword c = t + 2;
      if (!DefinedAt(list, c)) continue;
      const double h = CountBandwidth(list, c);
      double total = 0.0;
      for (arma::uword q = 0; q <= c; ++q) {
        const double weight = QuadraticKernel(list.values[q] / h);
        weights_[q] = weight > 0.0 ? weight : 0.0;
        total += weights_[q];
      }
      Replicates(c, total);
      double score = 0.0;
      for (arma::uword b = 0; b < B_; ++b) {
        const double difference = current_[b] - target;
        score += difference * difference;
      }
      if (score < running) {
        running = score;
        chosen = t;
        chosen_total = total;
        best_.swap(current_);
        chosen_weights_.assign(weights_.begin(), weights_.begin() + c + 1);
      }
    }
    bool widened = false;
    if (chosen == kNoRow) {
      widened = true;
      Widen(list, chosen_total);
    }
    pred = 0.0;
    for (arma::uword q = 0; q < chosen_weights_.size(); ++q) {
      pred += chosen_weights_[q] * y_[list.rows[q] - 1];
    }
    pred /= chosen_total;
    const arma::vec predictions(best_.data(), B_, false, true);
    mu = arma::mean(predictions);
    sigma = arma::stddev(predictions);
    return widened;
  }

 private:
  // The B bootstrap predictions at the weights of entries 0..c, whose sum is `total`, into
  // current_.
  void Replicates(arma::uword c, double total) {
    ReplicateMeans(weights_.data(), entries_.data(), c + 1, B_, total, current_.data());
  }

  // The weights of the first count from kmax + 1 on that weighs a curve, or equal weights over the
  // whole column when none does, and the bootstrap predictions there.
  void Widen(const NeighbourList& list, double& total) {
    arma::uword c = kmax_ + 1;
    while (c < list.size && !DefinedAt(list, c)) ++c;
    if (c < list.size) {
      const double h = CountBandwidth(list, c);
      chosen_weights_.resize(c + 1);
      for (arma::uword q = 0; q <= c; ++q) {
        const double weight = QuadraticKernel(list.values[q] / h);
        chosen_weights_[q] = weight > 0.0 ? weight : 0.0;
      }
    } else {
      if (list.size < list.others) {
        throw std::invalid_argument("a neighbour list is too short to widen its column");
      }
      chosen_weights_.assign(list.size, 1.0);
    }
    total = 0.0;
    std::fill(best_.begin(), best_.end(), 0.0);
    for (arma::uword q = 0; q < chosen_weights_.size(); ++q) {
      const double weight = chosen_weights_[q];
      if (weight == 0.0) continue;
      total += weight;
      const double* replicates = yboot_.colptr(list.rows[q] - 1);
      for (arma::uword b = 0; b < B_; ++b) best_[b] += weight * replicates[b];
    }
    for (arma::uword b = 0; b < B_; ++b) best_[b] /= total;
  }

  const arma::vec& y_;
  const arma::mat& yboot_;
  arma::uword kmax_;
  arma::uword B_;
  std::vector<double> gathered_;
  std::vector<double> current_;
  std::vector<double> best_;
  std::vector<double> weights_;
  std::vector<const double*> entries_;  // entry q's B responses in gathered_
  std::vector<double> chosen_weights_;
};

BootFits BootstrapNewCurves(const arma::mat& semimetric, const arma::vec& y,
                            const arma::mat& yboot, const arma::Col<int>& k, bool local,
                            int kmax) {
  const arma::uword n = semimetric.n_rows;
  const arma::uword m = semimetric.n_cols;
  const NewCurveRule rule(k, local, kNaN, n);
  if (n == 0) throw std::invalid_argument("`semimetric` has no learning curve (no row)");
  RequireNeighbourCount(kmax, n);
  const arma::mat responses = ResponseMatrix(y);
  RequireFiniteResponses(responses, n, "y");
  if (yboot.n_cols != n) {
    throw std::invalid_argument("`yboot` must have one column per learning curve (" +
                                std::to_string(n) + "); got " + std::to_string(yboot.n_cols));
  }
  RequireFinite(yboot.memptr(), yboot.n_elem, "yboot");
  if (yboot.n_rows == 0) {
    throw std::invalid_argument("`yboot` must have at least one row (bootstrap responses)");
  }
  const arma::uword count = static_cast<arma::uword>(kmax);
  BootFits fits{arma::vec(m), arma::vec(m), arma::vec(m), arma::uvec()};
  std::vector<arma::uword> widened;
  ColumnList list;
  CurveBootstrap bootstrap(y, yboot, count);
  double target = 0.0;
  InterruptPoll poll;
  for (arma::uword j = 0; j < m; ++j) {
    const arma::uword c = rule.Select(list, semimetric.colptr(j), j, count + 1);
    WidenedMeans(list.view(), c, responses, &target);
    if (bootstrap.Fit(list.view(), target, fits.pred[j], fits.mu[j], fits.sigma[j])) {
      widened.push_back(j + 1);
    }
    poll.Done(n + count * count * static_cast<double>(yboot.n_rows));
  }
  fits.widened = arma::uvec(widened);
  return fits;
}

SEXP FitsList(const Fits& fits) {
  NamedList list({"yhat", "widened"});
  list.Set(0, NumericMatrix(fits.means));
  list.Set(1, IntegerColumn(fits.widened));
  return list;
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY NeighbourListsBlock(SEXP semimetric, SEXP rows, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ColumnBlockArg distances(semimetric, rows);
  const int largest = IntegerScalarArg(kmax, "kmax");
  return ListsResult(distances->n_rows, BuildLists(*distances, distances.own(), largest));
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourListsCoordinates(SEXP coordinates, SEXP rows, SEXP kmax, SEXP zeroBelow) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const std::vector<arma::uword> own = OwnRowsArg(rows, "rows", points->n_rows, Rf_xlength(rows));
  const int largest = IntegerScalarArg(kmax, "kmax");
  const double zero_below = ZeroLevelArg(zeroBelow, "zeroBelow");
  std::vector<double> own_values;
  ListStore store = BuildListsFromCoordinates(*points, own, largest, zero_below, own_values);
  NamedList list({"n", "own", "count", "rows", "values", "largest", "own_values"});
  SetLists(list, store, points->n_rows);
  list.Set(6, NumericColumn(own_values));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourCountScores(SEXP lists, SEXP y, SEXP from, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists, ListsArg::kLearningCurves);
  const ResponsesArg responses(y, "y");
  const int lowest = IntegerScalarArg(from, "from");
  const int largest = IntegerScalarArg(kmax, "kmax");
  return NumericMatrix(CountScores(neighbours, *responses, lowest, largest));
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourLocalCounts(SEXP lists, SEXP y, SEXP from, SEXP kmax) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists, ListsArg::kLearningCurves);
  const ResponsesArg responses(y, "y");
  const int lowest = IntegerScalarArg(from, "from");
  const int largest = IntegerScalarArg(kmax, "kmax");
  const LocalChoice choice = LocalCounts(neighbours, *responses, lowest, largest);
  NamedList list({"k", "loss"});
  list.Set(0, IntegerColumn(choice.counts));
  list.Set(1, NumericColumn(choice.losses));
  return list;
  VESK_ENTRY_END
}

VESK_ENTRY NeighbourListFits(SEXP lists, SEXP y, SEXP k, SEXP local) {
  VESK_ENTRY_BEGIN
  const ListsArg neighbours(lists, ListsArg::kLearningCurves);
  const ResponsesArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  if (!per_curve && counts->n_elem != 1) {
    throw std::invalid_argument("`k` must be a single count when `local` is false");
  }
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  return FitsList(ListFits(neighbours, *responses, *counts, per_curve));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionBlock(SEXP semimetric, SEXP y, SEXP k, SEXP local, SEXP h) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const ResponsesArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  const double bandwidth = DoubleScalarArg(h, "h");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  return FitsList(PredictNewCurves(*distances, *responses, *counts, per_curve, bandwidth));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionCoordinates(SEXP coordinates, SEXP newCoordinates, SEXP y, SEXP k,
                                       SEXP local, SEXP zeroBelow) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const MatrixArg targets(newCoordinates, "newCoordinates");
  const ResponsesArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const double zero_below = ZeroLevelArg(zeroBelow, "zeroBelow");
  const IntVectorArg counts(k, "k");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  return FitsList(
      PredictFromCoordinates(*points, *targets, *responses, *counts, per_curve, zero_below));
  VESK_ENTRY_END
}

VESK_ENTRY KernelPredictionBootBlock(SEXP semimetric, SEXP y, SEXP yboot, SEXP k, SEXP local,
                                     SEXP kmax) {
  VESK_ENTRY_BEGIN
  const MatrixArg distances(semimetric, "semimetric");
  const VectorArg responses(y, "y");
  const MatrixArg replicates(yboot, "yboot");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  const int largest = IntegerScalarArg(kmax, "kmax");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  const BootFits fits =
      BootstrapNewCurves(*distances, *responses, *replicates, *counts, per_curve, largest);
  NamedList list({"pred", "mu", "sigma", "widened"});
  list.Set(0, NumericColumn(fits.pred));
  list.Set(1, NumericColumn(fits.mu));
  list.Set(2, NumericColumn(fits.sigma));
  list.Set(3, IntegerColumn(fits.widened));
  return list;
  VESK_ENTRY_END
}

