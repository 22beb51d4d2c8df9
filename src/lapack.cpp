// Calls into the LAPACK that R links against, through R's own declarations.
#define USE_FC_LEN_T
#include "lapack.h"

#include <R_ext/Lapack.h>

#include <algorithm>
#include <vector>

#ifndef FCONE
#define FCONE
#endif

namespace vesk {

int LuSolveInPlace(int n, int nrhs, double* a, double* b) {
  const int leading = std::max(1, n);
  std::vector<int> pivots(static_cast<std::size_t>(std::max(1, n)));
  int info = 0;
  F77_CALL(dgesv)(&n, &nrhs, a, &leading, pivots.data(), b, &leading, &info);
  return info;
}

int SymmetricEigenInPlace(int n, double* a, double* values) {
  if (n == 0) return 0;
  int info = 0;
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

}  // namespace vesk
