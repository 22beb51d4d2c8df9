// Exact k-nearest-neighbour searches over coordinates for bench/index.R: a k-d tree from the
// system's nanoflann header, the same search by blocks without an index, and an exact search on
// coordinates rotated to their principal directions that indexes only the leading ones.
//
// Points are held one per column (a q x n matrix), so that each point's coordinates are
// contiguous; every result is k x (number of queries), indices 1-based, Euclidean distances.
// Everything runs on the calling thread.

// [[Rcpp::plugins(cpp11)]]
#include <Rcpp.h>
#include <nanoflann.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <malloc.h>
#include <utility>
#include <vector>

namespace {

// The columns of a q x n matrix as nanoflann's points; a tree over the first `dim` rows only
// reads those rows, the stride stays q.
struct ColumnPoints {
  const double* data;
  std::size_t stride;
  std::size_t count;
  std::size_t kdtree_get_point_count() const { return count; }
  double kdtree_get_pt(std::uint32_t index, std::size_t dim) const {
    return data[index * stride + dim];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const { return false; }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Simple_Adaptor<double, ColumnPoints>, ColumnPoints, -1, std::uint32_t>;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The k smallest squared distances seen so far with their indices, in increasing order; a
// candidate equal to the current k-th is not taken (the first one met stays).
class Nearest {
 public:
  explicit Nearest(std::size_t k)
      : k_(k), distance_(k, std::numeric_limits<double>::infinity()), index_(k, 0) {}
  double worst() const { return distance_[k_ - 1]; }
  void offer(double d2, std::uint32_t index) {
    if (!(d2 < distance_[k_ - 1])) return;
    std::size_t place = k_ - 1;
    while (place > 0 && distance_[place - 1] > d2) {
      distance_[place] = distance_[place - 1];
      index_[place] = index_[place - 1];
      --place;
    }
    distance_[place] = d2;
    index_[place] = index;
  }
  void reset() {
    std::fill(distance_.begin(), distance_.end(), std::numeric_limits<double>::infinity());
  }
  void write(int* indices, double* distances) const {
    for (std::size_t j = 0; j < k_; ++j) {
      indices[j] = static_cast<int>(index_[j]) + 1;
      distances[j] = std::sqrt(distance_[j]);
    }
  }

 private:
  std::size_t k_;
  std::vector<double> distance_;
  std::vector<std::uint32_t> index_;
};

// Squared distance between two points of q coordinates, abandoned (returning a value above
// `bound`) as soon as the partial sum exceeds it.
inline double bounded_distance2(const double* a, const double* b, std::size_t from, std::size_t q,
                                double partial, double bound) {
  for (std::size_t r = from; r < q; ++r) {
    const double gap = a[r] - b[r];
    partial += gap * gap;
    if (partial > bound) return partial;
  }
  return partial;
}

void check_points(const Rcpp::NumericMatrix& points, int k) {
  if (points.ncol() < 1 || points.nrow() < 1) Rcpp::stop("`points` must not be empty");
  if (k < 1 || k > points.ncol()) Rcpp::stop("`k` must lie between 1 and the number of points");
  if (points.ncol() > static_cast<R_xlen_t>(std::numeric_limits<std::uint32_t>::max())) {
    Rcpp::stop("too many points");
  }
}

Rcpp::List result(const Rcpp::IntegerMatrix& index, const Rcpp::NumericMatrix& distance,
                  double build, double query, double refined) {
  return Rcpp::List::create(Rcpp::Named("index") = index, Rcpp::Named("distance") = distance,
                            Rcpp::Named("build_seconds") = build,
                            Rcpp::Named("query_seconds") = query,
                            Rcpp::Named("refined") = refined);
}

// Every point against all points (itself included), exactly, from a k-d tree over the first `d`
// of the q rows of `points`. With d = q that is the whole search. With d < q (coordinates rotated
// to their principal directions, the leading ones first) the distance over the leading rows is a
// lower bound of the whole distance: the k nearest in the leading rows, measured in all rows, give
// a radius r; every point within r in the leading rows is a candidate, taken in increasing order
// of its bound until the bound passes the current k-th distance, and measured in all rows with the
// partial sum abandoned above the k-th. `refined` is the mean number of candidates measured in all
// rows per query. With `tree_order` the points are queried in the order of the tree's leaves, so
// that consecutive queries visit the same nodes and points while they are in cache.
Rcpp::List indexed_knn(const Rcpp::NumericMatrix& points, int d, int k, int leaf,
                       bool tree_order) {
  check_points(points, k);
  const std::size_t q = points.nrow(), n = points.ncol();
  if (d < 1 || static_cast<std::size_t>(d) > q) {
    Rcpp::stop("`d` must lie between 1 and nrow(points)");
  }
  const ColumnPoints source{points.begin(), q, n};
  auto start = std::chrono::steady_clock::now();
  Tree tree(d, source, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
  const double build = seconds_since(start);
  Rcpp::IntegerMatrix index(k, n);
  Rcpp::NumericMatrix distance(k, n);
  std::vector<std::uint32_t> found(k);
  std::vector<double> found_d2(k);
  std::vector<std::pair<std::uint32_t, double>> within;
  Nearest best(k);
  const nanoflann::SearchParams sorted(32, 0.0f, true);
  const bool whole = static_cast<std::size_t>(d) == q;
  double refined = 0;
  start = std::chrono::steady_clock::now();
  for (std::size_t t = 0; t < n; ++t) {
    if (t % 4096 == 0) Rcpp::checkUserInterrupt();
    const std::size_t i = tree_order ? tree.vAcc[t] : t;
    const double* a = source.data + i * q;
    tree.knnSearch(a, k, found.data(), found_d2.data());
    if (whole) {
      for (int j = 0; j < k; ++j) {
        index[i * k + j] = static_cast<int>(found[j]) + 1;
        distance[i * k + j] = std::sqrt(found_d2[j]);
      }
      continue;
    }
    best.reset();
    for (int j = 0; j < k; ++j) {
      best.offer(bounded_distance2(a, source.data + found[j] * q, d, q, found_d2[j],
                                   std::numeric_limits<double>::infinity()),
                 found[j]);
    }
    // radius search keeps bounds strictly below its radius: widen by a few ulps so that a
    // candidate whose bound equals the k-th distance is still seen
    const double radius = best.worst() * (1 + 1e-12) + std::numeric_limits<double>::min();
    tree.radiusSearch(a, radius, within, sorted);
    best.reset();
    for (const auto& candidate : within) {
      if (candidate.second > best.worst()) break;
      ++refined;
      best.offer(bounded_distance2(a, source.data + candidate.first * q, d, q, candidate.second,
                                   best.worst()),
                 candidate.first);
    }
    best.write(&index[i * k], &distance[i * k]);
  }
  return result(index, distance, build, seconds_since(start), whole ? NA_REAL : refined / n);
}

}  // namespace

// Every point against all points (itself included): the k nearest by a k-d tree.
// [[Rcpp::export]]
Rcpp::List kdtree_knn(Rcpp::NumericMatrix points, int k, int leaf = 10, bool tree_order = false) {
  return indexed_knn(points, points.nrow(), k, leaf, tree_order);
}

// The same from a tree over the leading `d` rows of `rotated` (see indexed_knn).
// [[Rcpp::export]]
Rcpp::List reduced_knn(Rcpp::NumericMatrix rotated, int d, int k, int leaf = 10,
                       bool tree_order = false) {
  return indexed_knn(rotated, d, k, leaf, tree_order);
}

// The k nearest points of the columns `queries` (1-based) without an index: each query against
// every point, in blocks of points that stay in cache while a block of queries passes over them.
// [[Rcpp::export]]
Rcpp::List block_knn(Rcpp::NumericMatrix points, Rcpp::IntegerVector queries, int k) {
  check_points(points, k);
  const std::size_t q = points.nrow(), n = points.ncol(), m = queries.size();
  for (std::size_t c = 0; c < m; ++c) {
    if (queries[c] < 1 || static_cast<std::size_t>(queries[c]) > n) {
      Rcpp::stop("`queries` must be column numbers of `points`");
    }
  }
  const double* data = points.begin();
  Rcpp::IntegerMatrix index(k, m);
  Rcpp::NumericMatrix distance(k, m);
  const std::size_t query_block = 64, point_block = 4096;
  std::vector<Nearest> nearest(query_block, Nearest(k));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t first = 0; first < m; first += query_block) {
    Rcpp::checkUserInterrupt();
    const std::size_t last = std::min(m, first + query_block);
    for (std::size_t c = first; c < last; ++c) nearest[c - first].reset();
    for (std::size_t p0 = 0; p0 < n; p0 += point_block) {
      const std::size_t p1 = std::min(n, p0 + point_block);
      for (std::size_t c = first; c < last; ++c) {
        const double* a = data + (queries[c] - 1) * q;
        Nearest& best = nearest[c - first];
        for (std::size_t i = p0; i < p1; ++i) {
          const double d2 = bounded_distance2(a, data + i * q, 0, q, 0.0, best.worst());
          best.offer(d2, static_cast<std::uint32_t>(i));
        }
      }
    }
    for (std::size_t c = first; c < last; ++c) {
      nearest[c - first].write(&index[c * k], &distance[c * k]);
    }
  }
  return result(index, distance, 0.0, seconds_since(start), NA_REAL);
}


// Hands the C heap's free pages back to the system, so that a peak of resident memory measured
// next counts pages that a search reuses (glibc).
// [[Rcpp::export]]
void release_heap() { malloc_trim(0); }

// The order of the points in the leaves of a k-d tree over all rows (1-based), for queries
// handed to another library in that order.
// [[Rcpp::export]]
Rcpp::IntegerVector leaf_order(Rcpp::NumericMatrix points, int leaf = 10) {
  check_points(points, 1);
  const ColumnPoints source{points.begin(), static_cast<std::size_t>(points.nrow()),
                            static_cast<std::size_t>(points.ncol())};
  Tree tree(points.nrow(), source, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
  Rcpp::IntegerVector order(points.ncol());
  for (R_xlen_t t = 0; t < order.size(); ++t) order[t] = static_cast<int>(tree.vAcc[t]) + 1;
  return order;
}
