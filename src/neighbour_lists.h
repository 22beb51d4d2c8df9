// The neighbour lists as they cross between the core and R, with their one writer and their one
// reader. Written by NeighbourListsBlock and NeighbourListsCoordinates (list_rules.cpp),
// IndexNeighbourLists (index.cpp) and LocalLinearNeighbours (local_linear.cpp); read, and checked
// entry by entry, by the list rules and LocalLinearFits.
//
// The format, a named list: `n` (the number of learning curves), and per listed column `own` (its
// own row, 1-based, or NA for a new curve), `count` (its entries), `largest` (its largest value
// off its own row); `rows` and `values`, the entries of the columns one after the other: each
// column's nearest learning curves off its own row, ascending, the lower row first among equal
// values. Lists of several blocks join element by element, in column order.
#ifndef VESK_NEIGHBOUR_LISTS_H
#define VESK_NEIGHBOUR_LISTS_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "kernel.h"
#include "neighbours.h"

namespace vesk {

// The lists of b columns in the making, one after the other, in the storage R receives.
struct ListStore {
  std::vector<int> own;  // 1-based, NA_INTEGER for a new curve
  std::vector<int> count;
  std::vector<int> rows;  // 1-based
  std::vector<double> values;
  std::vector<double> largest;

  void Reserve(arma::uword b, arma::uword count_each) {
    own.reserve(b);
    count.reserve(b);
    largest.reserve(b);
    rows.reserve(b * (count_each + 1));
    values.reserve(b * (count_each + 1));
  }

  void Clear() {
    own.clear();
    count.clear();
    rows.clear();
    values.clear();
    largest.clear();
  }

  // Appends a column's list; `own_row` is its own row (0-based, kNoRow for a new curve).
  void Append(const NeighbourList& view, arma::uword own_row) {
    Start(view.size, view.largest, own_row);
    rows.insert(rows.end(), view.rows, view.rows + view.size);
    values.insert(values.end(), view.values, view.values + view.size);
  }

  // Appends the list that an ordering of a column holds (its rows 0-based).
  void Append(const OrderedColumn& order, arma::uword own_row) {
    Start(order.size(), order.largest(), own_row);
    for (arma::uword q = 0; q < order.size(); ++q) {
      rows.push_back(static_cast<int>(order.rows()[q]) + 1);
      values.push_back(order.values()[q]);
    }
  }

 private:
  void Start(arma::uword size, double largest_value, arma::uword own_row) {
    own.push_back(own_row == kNoRow ? NA_INTEGER : static_cast<int>(own_row) + 1);
    count.push_back(static_cast<int>(size));
    largest.push_back(largest_value);
  }
};

// The writer: the lists of n learning curves in the first six elements of `list` ("n", "own",
// "count", "rows", "values", "largest"). Each part of `store` is released once it is written, so
// that the lists are held twice only one part at a time.
inline void SetLists(NamedList& list, ListStore& store, arma::uword n) {
  list.Set(0, IntegerScalar(static_cast<int>(n)));
  list.Set(1, IntegerColumn(store.own));
  list.Set(2, IntegerColumn(store.count));
  list.Set(3, IntegerColumn(store.rows));
  std::vector<int>().swap(store.rows);
  list.Set(4, NumericColumn(store.values));
  std::vector<double>().swap(store.values);
  list.Set(5, NumericColumn(store.largest));
}

// The lists alone.
inline SEXP ListsResult(arma::uword n, ListStore store) {
  NamedList list({"n", "own", "count", "rows", "values", "largest"});
  SetLists(list, store, n);
  return list;
}

// The reader: lists handed back by R, read in place and checked entry by entry, so that every
// later read stays inside them whatever R passes. Lists of learning curves (the leave-one-out
// rules) list 2..n - 1 curves per column, so that every count from 1 reads two entries; with
// `kNewCurvesToo` an `own` of NA marks a new curve, which may see every learning curve, and a list
// may be empty (a column read by no count).
class ListsArg {
 public:
  enum Curves { kLearningCurves, kNewCurvesToo };

  ListsArg(SEXP lists, Curves curves)
      : new_curves_(curves == kNewCurvesToo),
        n_(Count(IntegerScalarArg(Element(lists, "n"), "lists$n"), new_curves_ ? 1 : 2)),
        own_(Element(lists, "own"), "lists$own"),
        count_(Element(lists, "count"), "lists$count"),
        rows_(Element(lists, "rows"), "lists$rows"),
        values_(Element(lists, "values"), "lists$values"),
        largest_(Element(lists, "largest"), "lists$largest") {
    Check();
  }

  arma::uword n() const { return n_; }
  arma::uword columns() const { return own_->n_elem; }
  // The column's own row, 0-based, or kNoRow for a new curve.
  arma::uword own(arma::uword j) const {
    const int own = (*own_)[j];
    return own == NA_INTEGER ? kNoRow : static_cast<arma::uword>(own) - 1;
  }

  NeighbourList operator[](arma::uword j) const {
    const arma::uword start = offset_[j];
    return NeighbourList{values_->memptr() + start, rows_->memptr() + start,
                         offset_[j + 1] - start, own(j) == kNoRow ? n_ : n_ - 1, (*largest_)[j]};
  }

  // The smallest number of entries of a list, which bounds the counts that can be read.
  arma::uword shortest() const { return shortest_; }

 private:
  [[noreturn]] static void Refuse(const std::string& problem) {
    throw std::invalid_argument(
        "`lists` must be the neighbour lists of learning curves (elements n, own, count, rows, "
        "values, largest): " +
        problem);
  }

  static SEXP Element(SEXP lists, const char* name) {
    if (TYPEOF(lists) != VECSXP) Refuse("a list");
    const SEXP names = Rf_getAttrib(lists, R_NamesSymbol);
    if (names == R_NilValue) Refuse("its elements have no names");
    for (R_xlen_t e = 0; e < Rf_xlength(lists); ++e) {
      if (std::string(CHAR(STRING_ELT(names, e))) == name) return VECTOR_ELT(lists, e);
    }
    Refuse(std::string("it has no element `") + name + "`");
  }

  static arma::uword Count(int value, int least) {
    if (value == NA_INTEGER || value < least) {
      Refuse("`n` must be at least " + std::to_string(least));
    }
    return static_cast<arma::uword>(value);
  }

  void Check() {
    const arma::uword b = own_->n_elem;
    if (count_->n_elem != b || largest_->n_elem != b) {
      Refuse("`own`, `count` and `largest` must have one value per column");
    }
    if (rows_->n_elem != values_->n_elem) Refuse("`rows` and `values` differ in length");
    offset_.assign(b + 1, 0);
    shortest_ = b > 0 ? n_ : 0;
    for (arma::uword j = 0; j < b; ++j) {
      const int own = (*own_)[j];
      const int count = (*count_)[j];
      const bool new_curve = new_curves_ && own == NA_INTEGER;
      if (!new_curve && (own == NA_INTEGER || own < 1 || static_cast<arma::uword>(own) > n_)) {
        Refuse(new_curves_ ? "`own` must hold rows in 1..n, or NA for a new curve"
                           : "`own` must hold rows in 1..n");
      }
      const arma::uword others = new_curve ? n_ : n_ - 1;
      const int fewest = new_curves_ ? 0 : 2;
      if (count == NA_INTEGER || count < fewest || static_cast<arma::uword>(count) > others) {
        Refuse(new_curves_ ? "each list must hold at most the learning curves its column can see"
                           : "each list must hold 2..n - 1 learning curves");
      }
      offset_[j + 1] = offset_[j] + static_cast<arma::uword>(count);
      if (offset_[j + 1] > rows_->n_elem) Refuse("`count` sums to more than the entries held");
      shortest_ = std::min<arma::uword>(shortest_, static_cast<arma::uword>(count));
      const double largest = (*largest_)[j];
      for (arma::uword q = offset_[j]; q < offset_[j + 1]; ++q) {
        const int row = (*rows_)[q];
        const double value = (*values_)[q];
        if (row == NA_INTEGER || row < 1 || static_cast<arma::uword>(row) > n_ || row == own) {
          Refuse("`rows` must hold rows in 1..n other than the column's own");
        }
        // a finite `largest` bounds the values, so that they are finite too
        if (!(value >= 0.0) || !(value <= largest) || !std::isfinite(largest) ||
            (q > offset_[j] && value < (*values_)[q - 1])) {
          Refuse("`values` must be finite, at least 0, ascending and at most `largest`");
        }
      }
    }
    if (offset_[b] != rows_->n_elem) Refuse("`count` does not sum to the entries held");
  }

  bool new_curves_;
  arma::uword n_ = 0;
  IntVectorArg own_, count_, rows_;
  VectorArg values_, largest_;
  std::vector<arma::uword> offset_;
  arma::uword shortest_ = 0;
};

}  // namespace vesk

#endif  // VESK_NEIGHBOUR_LISTS_H
