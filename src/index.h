// An exact neighbour index over the learning curves' coordinates, for the semimetrics that are the
// Euclidean distance between coordinates. A k-d tree (nanoflann) proposes candidates; every value
// that leaves here is the one the blocks compute (CoordinateDistances: the squares added in
// coordinate order onto zero, the root, values at or below the zero level stored as zeros), and
// the lists are made from the candidates by the blocks' own selection (ColumnList), so that they
// are the lists of the blocks whenever the candidates hold every learning curve that the list can
// reach. Each short column carries a bound below which it holds every learning curve; a list that
// reaches the bound is made again from more candidates, up to the whole sample.
#ifndef VESK_INDEX_H
#define VESK_INDEX_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

// A short column of the semimetric: learning curves `rows` in ascending order with their values,
// every curve whose value lies below `bound` among them (`whole`: every learning curve), and the
// position of the column's own row (kNoRow for a new curve).
struct ShortColumn {
  std::vector<arma::uword> rows;
  std::vector<double> values;
  arma::uword own_at = 0;
  double bound = 0.0;
  bool whole = false;
};

class CoordinateIndex {
 public:
  // `coordinates`: one learning curve per row. Values at or below `zero_below` count as zero.
  CoordinateIndex(const arma::mat& coordinates, double zero_below);
  ~CoordinateIndex();
  CoordinateIndex(const CoordinateIndex&) = delete;
  CoordinateIndex& operator=(const CoordinateIndex&) = delete;

  arma::uword size() const { return n_; }
  arma::uword dimension() const { return d_; }

  // The semimetric value between learning curve `row` and the point `query` (d coordinates).
  double Value(arma::uword row, const double* query) const;

  // The distances to learning curves computed so far, by the tree's searches and by Value(): the
  // work of the searches, which grows with the lists and the dimension of the neighbourhoods.
  double Reached() const { return reached_; }

  // The largest value between `query` and the learning curves other than `own` (kNoRow for none),
  // and its row; -Inf and kNoRow when there is none.
  double Farthest(const double* query, arma::uword own, arma::uword* row) const;

  // The `count` nearest learning curves of `query` with every curve tied with them (and the
  // farthest curve `farthest`, so that the column's largest value is the whole column's), as a
  // short column; own row `own` (kNoRow for none) is among them.
  void Gather(const double* query, arma::uword own, arma::uword count, arma::uword farthest,
              ShortColumn& column) const;

  // The learning curves in the order of the tree's leaves: consecutive queries in this order walk
  // the same nodes while they are in cache.
  std::vector<arma::uword> LeafOrder() const;

  // Whether this is the index of `coordinates` with zero level `zero_below`, value for value.
  bool Indexes(const arma::mat& coordinates, double zero_below) const;

  // An upper bound, above rounding, on every value between `query` and the learning curves: the
  // distance to the farthest corner of the box that holds them, read in d steps.
  double FarthestBound(const double* query) const;

 private:
  struct Tree;
  arma::uword n_;
  arma::uword d_;
  double zero_below_;
  mutable double reached_ = 0.0;
  std::vector<double> points_;  // point-major: the d coordinates of curve i at i * d
  std::unique_ptr<Tree> tree_;
};

// The index of a call: the one kept with a fit (an external pointer, see IndexPointer) or, for
// R's NULL, one built for the call alone. A kept pointer whose address is null (a fit read back
// by readRDS, or shipped to another process) or that holds the index of other coordinates is
// given the index of `coordinates`, built here once and kept; its finaliser frees it.
class KeptIndex {
 public:
  KeptIndex(SEXP pointer, const arma::mat& coordinates, double zero_below);
  const CoordinateIndex& operator*() const { return *index_; }
  const CoordinateIndex* operator->() const { return index_; }

 private:
  std::unique_ptr<CoordinateIndex> call_only_;
  const CoordinateIndex* index_ = nullptr;
};

}  // namespace vesk

#endif  // VESK_INDEX_H
