// The neighbour lists of the nearest-neighbour fits, and the predictions of new curves, from an
// exact index over the learning curves' coordinates instead of blocks of the semimetric: a search
// per curve, no n x n or n x m value ever formed. The results are those of the block routines.
#include "index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "column_lists.h"
#include "frame.h"
#include "kernel.h"
#include "neighbour_lists.h"

// nanoflann reports a failed allocation on stderr before it throws std::bad_alloc; here the
// exception alone reaches R, as every error does. The standard headers it includes come first, so
// that the macro reaches nanoflann's own code only.
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <ostream>
#include <unordered_set>
#define fprintf(stream, ...) ((void)0)
#include <nanoflann.hpp>
#undef fprintf

namespace vesk {

namespace {

// The packed coordinates as nanoflann's points, with the count of the points whose distance a
// search has computed (`reached`), the work of the searches.
struct PackedPoints {
  const double* data;
  std::size_t dimension;
  std::size_t count;
  double* reached;
  std::size_t kdtree_get_point_count() const { return count; }
  double kdtree_get_pt(std::uint32_t index, std::size_t f) const {
    return data[index * dimension + f];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

// nanoflann's squared distance, counting the points it reaches.
struct Adaptor : nanoflann::L2_Simple_Adaptor<double, PackedPoints> {
  using Base = nanoflann::L2_Simple_Adaptor<double, PackedPoints>;
  using Base::Base;
  double evalMetric(const double* a, std::uint32_t b, std::size_t size) const {
    *data_source.reached += 1.0;
    return Base::evalMetric(a, b, size);
  }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<Adaptor, PackedPoints, -1, std::uint32_t>;

// A candidate squared distance from the tree and the value computed here differ by the rounding
// of a sum of squares, far below these margins: the radius collects every curve within a
// relative 1e-10 beyond the k-th, and the bound below which a short column holds every curve
// stays 1e-12 inside the radius.
constexpr double kRadiusMargin = 1e-10;
constexpr double kBoundMargin = 1e-12;
// A node of the tree is left out of the farthest search when no point of its box can lie farther
// than the farthest value found, by this relative margin on squared distances.
constexpr double kFarMargin = 1e-10;

constexpr arma::uword kLeafSize = 16;

// Columns of the learning lists made at a time, in the order of the tree's leaves.
constexpr arma::uword kRangeColumns = 65536;

// The `count` nearest points and every point tied with them, in one search of the tree: the
// search is pruned at the current count-th squared distance widened by the margin (never below
// the zero level's, where values tie at zero), so that every point within the final bound is
// offered and kept. The nearest `count` are kept in a max-heap on their squared distances (the
// count-th on top; their order is not needed, the rows are sorted afterwards); the points beyond
// them that were within the bound when offered wait in `beyond`, cut back to the bound now and
// then.
class TiedNearest {
 public:
  TiedNearest(std::size_t count, double floor) : count_(count), floor_(floor) {
    heap_.reserve(count);
  }

  std::size_t size() const { return heap_.size(); }
  bool full() const { return heap_.size() == count_; }

  double worstDist() const { return bound_; }

  bool addPoint(double squared, std::uint32_t index) {
    const auto farther = [](const std::pair<double, std::uint32_t>& a,
                            const std::pair<double, std::uint32_t>& b) {
      return a.first < b.first;
    };
    if (heap_.size() < count_) {
      heap_.emplace_back(squared, index);
      std::push_heap(heap_.begin(), heap_.end(), farther);
    } else if (squared < heap_.front().first) {
      std::pop_heap(heap_.begin(), heap_.end(), farther);
      beyond_.emplace_back(heap_.back().second, heap_.back().first);
      heap_.back() = {squared, index};
      std::push_heap(heap_.begin(), heap_.end(), farther);
    } else {
      beyond_.emplace_back(index, squared);
      if (beyond_.size() > 4 * count_ + 64) Trim();
      return true;
    }
    if (heap_.size() == count_) Tighten();
    if (beyond_.size() > 4 * count_ + 64) Trim();
    return true;
  }

  // The rows of every point within the final bound, and that bound.
  double Collect(std::vector<arma::uword>& rows) {
    Trim();
    rows.clear();
    rows.reserve(heap_.size() + beyond_.size() + 1);
    for (const auto& hit : heap_) rows.push_back(hit.second);
    for (const auto& hit : beyond_) rows.push_back(hit.first);
    return bound_;
  }

 private:
  void Tighten() {
    bound_ = std::max(std::max(heap_.front().first, floor_) * (1.0 + kRadiusMargin),
                      std::numeric_limits<double>::min());
  }

  void Trim() {
    beyond_.erase(std::remove_if(beyond_.begin(), beyond_.end(),
                                 [this](const std::pair<std::uint32_t, double>& hit) {
                                   return !(hit.second < bound_);
                                 }),
                  beyond_.end());
  }

  std::size_t count_;
  double floor_;
  double bound_ = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, std::uint32_t>> heap_;
  std::vector<std::pair<std::uint32_t, double>> beyond_;
};

}  // namespace

struct CoordinateIndex::Tree {
  PackedPoints points;
  KdTree tree;
  Tree(const double* data, std::size_t d, std::size_t n, double* reached)
      : points{data, d, n, reached},
        tree(static_cast<int>(d), points, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize)) {}
};

CoordinateIndex::CoordinateIndex(const arma::mat& coordinates, double zero_below)
    : n_(coordinates.n_rows), d_(coordinates.n_cols), zero_below_(zero_below) {
  if (n_ == 0) throw std::invalid_argument("`coordinates` has no learning curve (no row)");
  if (d_ == 0) throw std::invalid_argument("`coordinates` has no column");
  if (n_ >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("the index holds fewer than 2^32 - 1 learning curves");
  }
  RequireFinite(coordinates.memptr(), coordinates.n_elem, "coordinates");
  points_.resize(n_ * d_);
  for (arma::uword f = 0; f < d_; ++f) {
    const double* column = coordinates.colptr(f);
    for (arma::uword i = 0; i < n_; ++i) points_[i * d_ + f] = column[i];
  }
  tree_.reset(new Tree(points_.data(), d_, n_, &reached_));
}

CoordinateIndex::~CoordinateIndex() = default;

// The value of one pair exactly as TileDistances computes it: independent sums of squares in
// coordinate order, each starting at zero, then the root and the zero level.
double CoordinateIndex::Value(arma::uword row, const double* query) const {
  const double* p = points_.data() + row * d_;
  reached_ += 1.0;
  double sum = 0.0;
  for (arma::uword f = 0; f < d_; ++f) {
    const double d = p[f] - query[f];
    sum += d * d;
  }
  const double distance = std::sqrt(sum);
  return distance <= zero_below_ ? 0.0 : distance;
}

namespace {

// A branch-and-bound search for the farthest point: each node's box bounds the squared distance
// of its points from above, by the sum over coordinates of the larger squared distance to either
// face; the children are visited farther box first.
class FarthestSearch {
 public:
  FarthestSearch(const CoordinateIndex& index, const KdTree& tree, const double* query,
                 arma::uword own)
      : index_(index), tree_(tree), query_(query), own_(own), d_(index.dimension()),
        low_(d_), high_(d_), far_(d_) {
    double total = 0.0;
    for (arma::uword f = 0; f < d_; ++f) {
      low_[f] = tree.root_bbox[f].low;
      high_[f] = tree.root_bbox[f].high;
      far_[f] = Far(f);
      total += far_[f];
    }
    if (tree.root_node) Visit(tree.root_node, total);
  }

  double value() const { return best_; }
  arma::uword row() const { return row_; }

 private:
  using Node = KdTree::Node;

  double Far(arma::uword f) const {
    const double a = query_[f] - low_[f];
    const double b = high_[f] - query_[f];
    return std::max(a * a, b * b);
  }

  bool Pruned(double bound) const {
    return row_ != kNoRow && !(bound * (1.0 + kFarMargin) > best_ * best_);
  }

  void Visit(const Node* node, double bound) {
    if (Pruned(bound)) return;
    if (node->child1 == nullptr && node->child2 == nullptr) {
      for (auto i = node->node_type.lr.left; i < node->node_type.lr.right; ++i) {
        const arma::uword row = tree_.vAcc[i];
        if (row == own_) continue;
        const double value = index_.Value(row, query_);
        if (row_ == kNoRow || value > best_) {
          best_ = value;
          row_ = row;
        }
      }
      return;
    }
    const arma::uword f = static_cast<arma::uword>(node->node_type.sub.divfeat);
    const double low = low_[f], high = high_[f], far = far_[f];
    // child1 holds the points at or below divlow, child2 those at or above divhigh
    high_[f] = node->node_type.sub.divlow;
    const double far1 = Far(f);
    high_[f] = high;
    low_[f] = node->node_type.sub.divhigh;
    const double far2 = Far(f);
    low_[f] = low;
    const double bound1 = bound - far + far1;
    const double bound2 = bound - far + far2;
    const bool first_is_1 = bound1 >= bound2;
    for (int side = 0; side < 2; ++side) {
      const bool one = (side == 0) == first_is_1;
      const Node* child = one ? node->child1 : node->child2;
      if (child == nullptr) continue;
      if (one) high_[f] = node->node_type.sub.divlow;
      else low_[f] = node->node_type.sub.divhigh;
      far_[f] = one ? far1 : far2;
      Visit(child, one ? bound1 : bound2);
      high_[f] = high;
      low_[f] = low;
      far_[f] = far;
    }
  }

  const CoordinateIndex& index_;
  const KdTree& tree_;
  const double* query_;
  arma::uword own_;
  arma::uword d_;
  std::vector<double> low_, high_, far_;
  double best_ = -std::numeric_limits<double>::infinity();
  arma::uword row_ = kNoRow;
};

}  // namespace

double CoordinateIndex::Farthest(const double* query, arma::uword own, arma::uword* row) const {
  const FarthestSearch search(*this, tree_->tree, query, own);
  *row = search.row();
  return search.value();
}

std::vector<arma::uword> CoordinateIndex::LeafOrder() const {
  return std::vector<arma::uword>(tree_->tree.vAcc.begin(), tree_->tree.vAcc.end());
}

bool CoordinateIndex::Indexes(const arma::mat& coordinates, double zero_below) const {
  if (coordinates.n_rows != n_ || coordinates.n_cols != d_ || !(zero_below == zero_below_)) {
    return false;
  }
  for (arma::uword f = 0; f < d_; ++f) {
    const double* column = coordinates.colptr(f);
    for (arma::uword i = 0; i < n_; ++i) {
      if (!(points_[i * d_ + f] == column[i])) return false;
    }
  }
  return true;
}

// Each term bounds a coordinate's square from above in exact arithmetic; the margin covers the
// rounding of both sums, relative 1e-16 per term.
double CoordinateIndex::FarthestBound(const double* query) const {
  double sum = 0.0;
  for (arma::uword f = 0; f < d_; ++f) {
    const double a = query[f] - tree_->tree.root_bbox[f].low;
    const double b = tree_->tree.root_bbox[f].high - query[f];
    sum += std::max(a * a, b * b);
  }
  return std::sqrt(sum * (1.0 + kFarMargin));
}

namespace {

// The external pointers of kept indexes carry this tag, so that no other pointer is read as one.
SEXP IndexTag() {
  static SEXP tag = Rf_install("vesk_coordinate_index");
  return tag;
}

void FreeIndex(SEXP pointer) {
  delete static_cast<CoordinateIndex*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

}  // namespace

KeptIndex::KeptIndex(SEXP pointer, const arma::mat& coordinates, double zero_below) {
  if (Rf_isNull(pointer)) {
    call_only_.reset(new CoordinateIndex(coordinates, zero_below));
    index_ = call_only_.get();
    return;
  }
  if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != IndexTag()) {
    throw std::invalid_argument("`index` must be a fit's kept index or NULL");
  }
  auto* kept = static_cast<CoordinateIndex*>(R_ExternalPtrAddr(pointer));
  if (kept != nullptr && kept->Indexes(coordinates, zero_below)) {
    index_ = kept;
    return;
  }
  std::unique_ptr<CoordinateIndex> built(new CoordinateIndex(coordinates, zero_below));
  // The finaliser is registered while the address is still null, the first time it is set: R
  // may fail to allocate there, and nothing is lost then.
  if (kept == nullptr) R_RegisterCFinalizerEx(pointer, FreeIndex, TRUE);
  delete kept;
  index_ = built.release();
  R_SetExternalPtrAddr(pointer, const_cast<CoordinateIndex*>(index_));
}

void CoordinateIndex::Gather(const double* query, arma::uword own, arma::uword count,
                             arma::uword farthest, ShortColumn& column) const {
  column.rows.clear();
  column.values.clear();
  column.whole = count >= n_;
  if (column.whole) {
    column.rows.resize(n_);
    for (arma::uword i = 0; i < n_; ++i) column.rows[i] = i;
    column.bound = std::numeric_limits<double>::infinity();
  } else {
    TiedNearest nearest(count, zero_below_ * zero_below_);
    tree_->tree.findNeighbors(nearest, query, nanoflann::SearchParams());
    const double radius = nearest.Collect(column.rows);
    if (farthest != kNoRow &&
        std::find(column.rows.begin(), column.rows.end(), farthest) == column.rows.end()) {
      column.rows.push_back(farthest);
    }
    std::sort(column.rows.begin(), column.rows.end());
    column.bound = std::sqrt(radius) * (1.0 - kBoundMargin);
  }
  column.values.resize(column.rows.size());
  column.own_at = kNoRow;
  for (arma::uword q = 0; q < column.rows.size(); ++q) {
    column.values[q] = Value(column.rows[q], query);
    if (column.rows[q] == own) column.own_at = q;
  }
  if (own != kNoRow && column.own_at == kNoRow) {
    throw std::logic_error("the index lost a curve's own row");
  }
}

namespace {

// Whether a list made from a short column is the list of the whole column: it stops short of the
// column's end (so the selection never ran out of candidates) and below its bound.
bool ListIsWhole(const ShortColumn& column, const NeighbourList& view) {
  if (column.whole) return true;
  const arma::uword others = column.rows.size() - (column.own_at == kNoRow ? 0 : 1);
  return view.size > 0 && view.size < others && view.values[view.size - 1] < column.bound;
}

// The next number of candidates after a short column that fell short.
arma::uword MoreCandidates(arma::uword count, arma::uword n) {
  return std::min<arma::uword>(n, std::max<arma::uword>(4 * count, count + 32));
}

// The list of learning curve `own` (query point `point`) for the counts 1..count, into `list`:
// short columns gathered around the point, each wider than the last, until one holds the list.
void LearningList(const CoordinateIndex& index, const double* point, arma::uword own,
                  arma::uword count, ShortColumn& column, ColumnList& list) {
  const arma::uword n = index.size();
  arma::uword farthest = kNoRow;
  index.Farthest(point, own, &farthest);
  // the own row and the count + 1 nearest others
  arma::uword candidates = std::min(n, count + 2);
  for (;;) {
    index.Gather(point, own, candidates, farthest, column);
    list.Select(column.values.data(), column.values.size(), column.own_at, count + 1,
                column.rows.data());
    list.Cover(count);
    if (ListIsWhole(column, list.view())) return;
    candidates = MoreCandidates(candidates, n);
  }
}

// One curve's query point: its row of the coordinates (n x d, column-major).
void QueryPoint(const arma::mat& coordinates, arma::uword row, std::vector<double>& point) {
  for (arma::uword f = 0; f < coordinates.n_cols; ++f) point[f] = coordinates.at(row, f);
}

void RequireDimension(const arma::mat& queries, const CoordinateIndex& index, const char* name) {
  if (queries.n_cols != index.dimension()) {
    throw std::invalid_argument(std::string("`") + name + "` must have " +
                                std::to_string(index.dimension()) +
                                " columns, one per coordinate of the learning curves; got " +
                                std::to_string(queries.n_cols));
  }
  RequireFinite(queries.memptr(), queries.n_elem, name);
}

// The zero level of the index's distances, which its searches compare with: also finite.
double IndexZeroLevel(SEXP zero_below) {
  const double level = ZeroLevelArg(zero_below, "zero_below");
  if (!std::isfinite(level)) {
    throw std::invalid_argument("`zero_below` must be finite for the index; got " +
                                std::to_string(level));
  }
  return level;
}

}  // namespace

}  // namespace vesk

using namespace vesk;

VESK_ENTRY IndexPointer() {
  VESK_ENTRY_BEGIN
  return R_MakeExternalPtr(nullptr, IndexTag(), R_NilValue);
  VESK_ENTRY_END
}

VESK_ENTRY IndexNeighbourLists(SEXP coordinates, SEXP rows, SEXP zero_below, SEXP kmax,
                               SEXP kept) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const KeptIndex held(kept, *points, IndexZeroLevel(zero_below));
  const CoordinateIndex& index = *held;
  const arma::uword n = index.size();
  const IntVectorArg own_rows(rows, "rows");
  const std::vector<arma::uword> own = OwnRowsArg(rows, "rows", n, own_rows->n_elem);
  const int largest = IntegerScalarArg(kmax, "kmax");
  RequireNeighbourCount(largest, n);
  const arma::uword count = static_cast<arma::uword>(largest);
  // The columns are made a range at a time, each range in the order of its rows in the tree's
  // leaves (into `made`), and copied out in column order.
  const arma::uword b = own.size();
  std::vector<arma::uword> leaf_position(n);
  {
    const std::vector<arma::uword> leaves = index.LeafOrder();
    for (arma::uword t = 0; t < n; ++t) leaf_position[leaves[t]] = t;
  }
  std::vector<int> own_rows_out(b), counts(b);
  std::vector<double> largest_values(b);
  std::vector<int> list_rows;
  std::vector<double> list_values;
  list_rows.reserve(b * (count + 1));
  list_values.reserve(b * (count + 1));
  ListStore made;
  std::vector<arma::uword> order, start;
  std::vector<double> point(index.dimension());
  ShortColumn column;
  ColumnList list;
  InterruptPoll poll;
  for (arma::uword first = 0; first < b; first += kRangeColumns) {
    const arma::uword last = std::min(b, first + kRangeColumns);
    order.resize(last - first);
    for (arma::uword j = first; j < last; ++j) order[j - first] = j;
    std::sort(order.begin(), order.end(), [&](arma::uword a, arma::uword c) {
      return leaf_position[own[a]] < leaf_position[own[c]];
    });
    // emptied, its storage kept: a range's lists are about as long as the last one's
    made.Clear();
    made.Reserve(last - first, count);
    start.assign(last - first, 0);
    for (const arma::uword j : order) {
      start[j - first] = made.rows.size();
      QueryPoint(*points, own[j], point);
      LearningList(index, point.data(), own[j], count, column, list);
      made.Append(list.view(), own[j]);
      poll.Done(static_cast<double>(column.rows.size() + 64) * index.dimension());
    }
    for (arma::uword t = 0; t < order.size(); ++t) {
      const arma::uword j = order[t];
      own_rows_out[j] = static_cast<int>(made.own[t]);
      counts[j] = static_cast<int>(made.count[t]);
      largest_values[j] = made.largest[t];
    }
    for (arma::uword j = first; j < last; ++j) {
      const arma::uword at = start[j - first];
      for (arma::uword q = at; q < at + static_cast<arma::uword>(counts[j]); ++q) {
        list_rows.push_back(static_cast<int>(made.rows[q]));
        list_values.push_back(made.values[q]);
      }
    }
  }
  made = ListStore();
  return ListsResult(n, ListStore{std::move(own_rows_out), std::move(counts), std::move(list_rows),
                                  std::move(list_values), std::move(largest_values)});
  VESK_ENTRY_END
}

VESK_ENTRY IndexListsWork(SEXP coordinates, SEXP rows, SEXP zero_below, SEXP kmax, SEXP budget,
                          SEXP kept) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const KeptIndex held(kept, *points, IndexZeroLevel(zero_below));
  const CoordinateIndex& index = *held;
  const IntVectorArg own_rows(rows, "rows");
  const std::vector<arma::uword> own = OwnRowsArg(rows, "rows", index.size(), own_rows->n_elem);
  const int largest = IntegerScalarArg(kmax, "kmax");
  RequireNeighbourCount(largest, index.size());
  const double most = DoubleScalarArg(budget, "budget");
  const double before = index.Reached();
  std::vector<double> point(index.dimension());
  ShortColumn column;
  ColumnList list;
  InterruptPoll poll;
  arma::uword done = 0;
  for (; done < own.size() && !(index.Reached() - before > most); ++done) {
    QueryPoint(*points, own[done], point);
    LearningList(index, point.data(), own[done], static_cast<arma::uword>(largest), column, list);
    poll.Done(static_cast<double>(column.rows.size() + 64) * index.dimension());
  }
  NamedList result({"work", "done"});
  result.Set(0, DoubleScalar(index.Reached() - before));
  result.Set(1, IntegerScalar(static_cast<int>(done)));
  return result;
  VESK_ENTRY_END
}

VESK_ENTRY IndexPredictionBlock(SEXP coordinates, SEXP new_coordinates, SEXP zero_below, SEXP y,
                                SEXP k, SEXP local, SEXP kept) {
  VESK_ENTRY_BEGIN
  const MatrixArg points(coordinates, "coordinates");
  const MatrixArg queries(new_coordinates, "new_coordinates");
  const MatrixArg responses(y, "y");
  const bool per_curve = LogicalScalarArg(local, "local");
  const IntVectorArg counts(k, "k");
  if (counts->n_elem == 0) throw std::invalid_argument("`k` must not be empty");
  const KeptIndex held(kept, *points, IndexZeroLevel(zero_below));
  const CoordinateIndex& index = *held;
  const arma::uword n = index.size();
  RequireDimension(*queries, index, "new_coordinates");
  if (responses->n_rows != n) {
    throw std::invalid_argument("`y` must have one row per learning curve (" + std::to_string(n) +
                                "); got " + std::to_string(responses->n_rows));
  }
  RequireFinite(responses->memptr(), responses->n_elem, "y");
  const NewCurveRule rule(*counts, per_curve, std::numeric_limits<double>::quiet_NaN(), n);
  const arma::uword m = queries->n_rows;
  arma::mat means(m, responses->n_cols);
  std::vector<double> row_means(responses->n_cols);
  std::vector<arma::uword> widened;
  std::vector<double> point(index.dimension());
  ShortColumn column;
  ColumnList list;
  InterruptPoll poll;
  // a first search wide enough for the rule's own first selection
  const arma::uword first = per_curve ? FirstSelection(*counts, n)
                                      : static_cast<arma::uword>((*counts)[0]) + 1;
  for (arma::uword j = 0; j < m; ++j) {
    QueryPoint(*queries, j, point);
    // The column's largest value decides only whether the weights at the count read are numbers
    // (DefinedAt). The candidates' largest value lies below the column's, so counts undefined
    // from them stay undefined, and where a bound above the column's largest value leaves the
    // count read defined, so does the column's: the means are the column's without its farthest
    // curve, which is searched for only where the bound cannot vouch for them.
    const double bound = index.FarthestBound(point.data());
    arma::uword farthest = kNoRow;
    arma::uword read = 0;
    for (bool exact = false;; exact = true) {
      if (exact) index.Farthest(point.data(), kNoRow, &farthest);
      arma::uword candidates = std::min(n, first + 1);
      arma::uword count = 0;
      for (;;) {
        index.Gather(point.data(), kNoRow, candidates, farthest, column);
        count = rule.Select(list, column.values.data(), j, 1, column.values.size(),
                            column.rows.data());
        if (ListIsWhole(column, list.view())) break;
        candidates = MoreCandidates(candidates, n);
      }
      read = WidenedMeans(list.view(), count, *responses, row_means.data());
      if (read > count) widened.push_back(j + 1);
      const NeighbourList view = list.view();
      if (exact || column.whole ||
          (read < view.size && !std::isnan(QuadraticKernel(bound / CountBandwidth(view, read))))) {
        break;
      }
      if (read > count) widened.pop_back();
    }
    for (arma::uword s = 0; s < responses->n_cols; ++s) means.at(j, s) = row_means[s];
    poll.Done(static_cast<double>(column.rows.size() + 64) * index.dimension());
  }
  NamedList result({"yhat", "widened"});
  result.Set(0, NumericMatrix(means));
  result.Set(1, IntegerColumn(arma::uvec(widened)));
  return result;
  VESK_ENTRY_END
}
