// A column's neighbour list in the making, shared by the block routines (a column of a semimetric
// block) and the index (the few learning curves that a search over the coordinates found, read
// as a short column whose positions map back to their rows): the same selection, the same
// widening, the same rule for new curves.
#ifndef VESK_COLUMN_LISTS_H
#define VESK_COLUMN_LISTS_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.h"
#include "kernel.h"
#include "neighbours.h"

namespace vesk {

inline void RequireTwoCurves(arma::uword n) {
  if (n < 2) {
    throw std::invalid_argument(
        "`semimetric` must have at least two rows (learning curves): a nearest-neighbour "
        "bandwidth lies between two of them; got " +
        std::to_string(n));
  }
}

// A count read by new curves (others = n learning curves): 1..n - 1.
inline void RequireNewCount(long long count, arma::uword n, const std::string& subject) {
  if (count < 1 || count > static_cast<long long>(n) - 1) {
    throw std::out_of_range(subject + " must lie in 1.." + std::to_string(n - 1) +
                            ": a neighbour count c reads the c-th and (c + 1)-th nearest of the " +
                            std::to_string(n) + " learning curves; got " + DescribeInteger(count));
  }
}

// One column's neighbour list in the making: the nearest learning curves off its own row, made
// long enough for the counts that will be read (Cover()). A short column of some learning curves
// only gives `map`, the row of each of its positions; rows are then those of `map`.
class ColumnList {
 public:
  void Select(const double* column, arma::uword n, arma::uword own, arma::uword wanted,
              const arma::uword* map = nullptr) {
    column_ = column;
    n_ = n;
    own_ = own;
    map_ = map;
    order_.Nearest(column, n, own, wanted);
    RequireNonNegative(own < n ? column[own] : 0.0);
    Fill();
  }

  // Select() from the selection of a column that is not at hand (see OrderedColumn::Adopt());
  // false when the column is needed after all, and then Select() on it makes the list.
  bool Adopt(const ColumnNeighbours& selected, arma::uword n, arma::uword own, double own_value,
             arma::uword wanted) {
    column_ = nullptr;
    n_ = n;
    own_ = own;
    map_ = nullptr;
    if (!order_.Adopt(selected, n, own, own_value, wanted)) return false;
    RequireNonNegative(own < n ? own_value : 0.0);
    Fill();
    return true;
  }

  // Whether the list already decides count c as Cover(c) makes it, without reading the column.
  bool Covers(arma::uword c) const { return !Reselects(c) && !Widens(c); }

  // Makes the list decide count c (c < others) and the widening from every count up to c: it
  // holds entries 0..c and, where count c weighs no curve, every entry up to the first count that
  // does (or the whole column when none does).
  void Cover(arma::uword c) {
    if (Reselects(c)) {
      order_.Nearest(column_, n_, own_, c + 1);
      Fill();
    }
    if (Widens(c)) {
      order_.All(column_, n_, own_);
      Fill();
      arma::uword first = c;
      while (first + 1 < order_.size() && !DefinedAt(view(), first)) ++first;
      if (first + 1 < order_.size() && DefinedAt(view(), first)) {
        order_.Truncate(first + 1);
        rows_.resize(first + 1);
      }
    }
  }

  NeighbourList view() const {
    return NeighbourList{order_.values(), rows_.data(), order_.size(), order_.others(),
                         order_.largest()};
  }

 private:
  bool Reselects(arma::uword c) const { return order_.size() < std::min(c + 1, order_.others()); }
  bool Widens(arma::uword c) const {
    return order_.size() < order_.others() && !DefinedAt(view(), c);
  }

  void RequireNonNegative(double own_value) const {
    if ((order_.size() > 0 && order_.values()[0] < 0.0) || own_value < 0.0) {
      throw std::invalid_argument(
          "`semimetric` holds a negative value: semimetric values are at least 0");
    }
  }

  void Fill() {
    rows_.resize(order_.size());
    for (arma::uword q = 0; q < order_.size(); ++q) {
      const arma::uword at = order_.rows()[q];
      rows_[q] = static_cast<int>(map_ ? map_[at] : at) + 1;
    }
  }

  const double* column_ = nullptr;
  arma::uword n_ = 0;
  arma::uword own_ = kNoRow;
  const arma::uword* map_ = nullptr;
  OrderedColumn order_;
  std::vector<int> rows_;
};

// The counts that a first selection of a column covers under counts per learning curve: the
// widest valid one among the entries of `k` that can be read, within a cap that keeps the
// selection a short insertion buffer; a column whose count lies beyond is selected again.
inline arma::uword FirstSelection(const arma::Col<int>& k, arma::uword n) {
  const arma::uword readable = std::min<arma::uword>(k.n_elem, n);
  long long widest = 1;
  for (arma::uword i = 0; i < readable; ++i) {
    if (k[i] <= static_cast<long long>(n) - 1) widest = std::max<long long>(widest, k[i]);
  }
  return std::min<arma::uword>(static_cast<arma::uword>(widest), 46) + 1;
}

// How the new curves of one call are predicted: at a fixed bandwidth, at one count, or at the
// count of each curve's nearest learning curve.
class NewCurveRule {
 public:
  NewCurveRule(const arma::Col<int>& k, bool local, double h, arma::uword n)
      : k_(k), local_(local), h_(h), n_(n) {
    RequireTwoCurves(n);
    if (!std::isnan(h)) {
      if (!(h > 0.0) || !std::isfinite(h)) {
        throw std::invalid_argument("`h` must be a positive, finite bandwidth; got " +
                                    std::to_string(h));
      }
      wanted_ = 2;
    } else if (local) {
      wanted_ = FirstSelection(k, n);
    } else {
      if (k.n_elem != 1) {
        throw std::invalid_argument("`k` must be a single count when `local` is false; got " +
                                    std::to_string(k.n_elem) + " values");
      }
      RequireNewCount(k[0], n, "`k`");
      wanted_ = static_cast<arma::uword>(k[0]) + 1;
    }
  }

  bool fixed() const { return !std::isnan(h_); }
  double bandwidth() const { return h_; }

  // Selects column j into `list` and returns the count that the column is read at (1 for a fixed
  // bandwidth, where the count only starts the widening), with the list covering it and
  // `at_least`. A short column of `length` positions gives the row of each in `map` (see
  // ColumnList).
  arma::uword Select(ColumnList& list, const double* column, arma::uword j, arma::uword at_least,
                     arma::uword length = kNoRow, const arma::uword* map = nullptr) const {
    list.Select(column, length == kNoRow ? n_ : length, kNoRow, Wanted(at_least), map);
    const arma::uword count = Count(list, j);
    list.Cover(std::max(count, at_least));
    return count;
  }

  // The nearest learning curves that Select() selects first.
  arma::uword Wanted(arma::uword at_least) const { return std::max(wanted_, at_least + 1); }

  // The count that column j is read at, from its first selection in `list`.
  arma::uword Count(const ColumnList& list, arma::uword j) const {
    arma::uword count = fixed() ? 1 : static_cast<arma::uword>(k_[0]);
    if (local_ && !fixed()) {
      const arma::uword nearest = static_cast<arma::uword>(list.view().rows[0]);
      if (nearest > k_.n_elem) {
        throw std::out_of_range("`k` has no count for learning curve " + std::to_string(nearest) +
                                ", the nearest to curve " + std::to_string(j + 1) + " (`k` has " +
                                std::to_string(k_.n_elem) + " values)");
      }
      RequireNewCount(k_[nearest - 1], n_,
                      "the count that `k` gives learning curve " + std::to_string(nearest) +
                          ", the nearest to curve " + std::to_string(j + 1) + ",");
      count = static_cast<arma::uword>(k_[nearest - 1]);
    }
    return count;
  }

 private:
  const arma::Col<int>& k_;
  bool local_;
  double h_;
  arma::uword n_;
  arma::uword wanted_ = 2;
};

}  // namespace vesk

#endif  // VESK_COLUMN_LISTS_H
