// Calls into the LAPACK that R links against, through R's own declarations.
#define USE_FC_LEN_T
#include "lapack.h"

#include <R_ext/Lapack.h>

#include <R_ext/BLAS.h>

#include <algorithm>
#include <cfloat>
#include <numeric>
#include <vector>

#ifndef FCONE
#define FCONE
#endif

namespace vesk {

// The row exchanges in `pivots` are dropped on return, so the factors left in `a` cannot serve
// another solve on their own. When info is positive, dgesv stops after the factorisation and `b`
// holds no solution.
int LuSolveInPlace(int n, int nrhs, double* a, double* b) {
  // LAPACK requires a leading dimension of at least 1 even for an empty matrix, so n = 0 still
  // passes its argument check.
  const int leading = std::max(1, n);
  std::vector<int> pivots(static_cast<std::size_t>(std::max(1, n)));
  int info = 0;
  F77_CALL(dgesv)(&n, &nrhs, a, &leading, pivots.data(), b, &leading, &info);
  return info;
}

int SymmetricEigenInPlace(int n, double* a, double* values) {
  // `&n` doubles as the leading dimension below, and LAPACK rejects 0 there.
  if (n == 0) return 0;
  int info = 0;
  // A work length of -1 makes dsyev only report its preferred length in `optimal`; `a` is left
  // intact for the real call.
  int query = -1;
  double optimal = 0.0;
  F77_CALL(dsyev)("V", "U", &n, a, &n, values, &optimal, &query, &info FCONE FCONE);
  if (info != 0) return info;
  // At least the documented minimum 3n - 1, whatever the query answered.
  int size = std::max(static_cast<int>(optimal), 3 * n - 1);
  std::vector<double> work(static_cast<std::size_t>(size));
  F77_CALL(dsyev)("V", "U", &n, a, &n, values, work.data(), &size, &info FCONE FCONE);
  return info;
}

int LeadingEigenInPlace(int n, int count, double* a, double* values, double* vectors,
                        const std::function<void(double)>& progress) {
  if (n == 0 || count == 0) return 0;
  const std::size_t size = static_cast<std::size_t>(n);
  auto at = [&](int i, int j) { return a + i + static_cast<std::size_t>(j) * size; };
  std::vector<double> diagonal(size), off(size), tau(size);
  // Narrow panels: each costs about 4 n^2 panel operations, so an interrupt is seen within one.
  const int panel = 8;
  const int unblocked = 32;
  std::vector<double> w(size * panel);
  const double one = 1.0;
  const double minus_one = -1.0;
  int info = 0;
  int i = 0;
  // With n = 50 the bound is 18, so panels start at 0, 8 and 16 and leave 26 rows. Once a panel
  // has run, 25 to 32 rows remain, so the trailing block is never empty.
  for (; i < n - std::max(panel, unblocked); i += panel) {
    const int rows = n - i;
    const int trailing = rows - panel;
    F77_CALL(dlatrd)("L", &rows, &panel, at(i, i), &n, &off[i], &tau[i], w.data(), &n FCONE);
    // The rows below the panel take the rank-2 update from its reflectors and `w`; skipping
    // `panel` rows of `w` lines it up with them.
    F77_CALL(dsyr2k)("L", "N", &trailing, &panel, &minus_one, at(i + panel, i), &n,
                     w.data() + panel, &n, &one, at(i + panel, i + panel), &n FCONE FCONE);
    // dlatrd leaves explicit ones on the subdiagonal, which dsyr2k reads as part of the
    // reflectors, so the true elements may go back only after that update.
    for (int j = i; j < i + panel; ++j) {
      *at(j + 1, j) = off[j];
      diagonal[j] = *at(j, j);
    }
    // If this throws, the vectors free themselves but `a` stays partly reduced.
    progress(4.0 * rows * rows * panel);
  }
  const int rest = n - i;
  F77_CALL(dsytd2)("L", &rest, at(i, i), &n, &diagonal[i], &off[i], &tau[i], &info FCONE);
  if (info != 0) return info;
  progress(4.0 * rest * rest * rest);

  // the eigenvalues count..1 from the top of the tridiagonal matrix, each to full accuracy
  const int lowest = n - count + 1;
  // Range "I" selects by index, so dstebz ignores both interval bounds.
  const double unused = 0.0;
  const double tolerance = 2 * DBL_MIN;
  int found = 0;
  int blocks = 0;
  std::vector<double> ascending(size);
  std::vector<int> block_of(size), splits(size);
  std::vector<double> work(static_cast<std::size_t>(5) * size);
  std::vector<int> iwork(static_cast<std::size_t>(3) * size);
  // Order "B" groups eigenvalues by split block, as dstein requires. For n = 10 and count = 3 the
  // indices are 8..10.
  F77_CALL(dstebz)("I", "B", &n, &unused, &unused, &lowest, &n, &tolerance, diagonal.data(),
                   off.data(), &found, &blocks, ascending.data(), block_of.data(), splits.data(),
                   work.data(), iwork.data(), &info FCONE FCONE);
  // A short count with info 0 still fails, since the copy loop below reads `count` pairs.
  if (info != 0 || found != count) return info != 0 ? info : 1;
  std::vector<double> tridiagonal_vectors(size * count);
  std::vector<int> failed(static_cast<std::size_t>(count));
  F77_CALL(dstein)(&n, diagonal.data(), off.data(), &found, ascending.data(), block_of.data(),
                   splits.data(), tridiagonal_vectors.data(), &n, work.data(), iwork.data(),
                   failed.data(), &info);
  if (info != 0) return info;
  int query = -1;
  double optimal = 0.0;
  F77_CALL(dormtr)("L", "L", "N", &n, &found, a, &n, tau.data(), tridiagonal_vectors.data(), &n,
                   &optimal, &query, &info FCONE FCONE FCONE);
  if (info != 0) return info;
  int length = std::max(static_cast<int>(optimal), std::max(1, found));
  work.resize(static_cast<std::size_t>(length));
  F77_CALL(dormtr)("L", "L", "N", &n, &found, a, &n, tau.data(), tridiagonal_vectors.data(), &n,
                   work.data(), &length, &info FCONE FCONE FCONE);
  if (info != 0) return info;
  // dstebz orders by split block: sort the pairs by descending eigenvalue, ties by position
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  // Only indices move, keeping values and vectors paired: eigenvalues 2, 5, 3 give order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return ascending[x] > ascending[y]; });
  for (int t = 0; t < count; ++t) {
    values[t] = ascending[order[t]];
    std::copy_n(tridiagonal_vectors.data() + static_cast<std::size_t>(order[t]) * size, size,
                vectors + static_cast<std::size_t>(t) * size);
  }
  return 0;
}

}  // namespace vesk
