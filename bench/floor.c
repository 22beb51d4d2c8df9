/* The benchmark's floor for the kernel estimators, compiled on its own (R CMD SHLIB) and loaded
 * with dyn.load; it is no part of vesk. One streaming pass over a semimetric matrix: every value is
 * checked to be finite and compared once with the current count-th smallest value of its column,
 * and enters a small sorted buffer only when strictly below it. No estimator that must look at
 * every value and find each column's nearest learning curves can do less. A second routine hands
 * the free pages of the C heap back to the system before a memory measurement, so that reused heap
 * pages show in the RSS. */
#include <R.h>
#include <Rinternals.h>
#include <malloc.h>
#include <math.h>

SEXP BenchSelectionFloor(SEXP semimetric, SEXP count_arg) {
  if (!isReal(semimetric) || !isMatrix(semimetric)) error("`semimetric` must be a double matrix");
  const R_xlen_t n = nrows(semimetric);
  const R_xlen_t m = ncols(semimetric);
  const int count = asInteger(count_arg);
  if (count < 1 || count > n) error("`count` must lie in 1..%ld", (long)n);
  const double *values = REAL(semimetric);
  double *buffer = (double *)R_alloc(count, sizeof(double));
  double checksum = 0.0;
  for (R_xlen_t j = 0; j < m; ++j) {
    const double *column = values + j * n;
    for (int t = 0; t < count; ++t) buffer[t] = R_PosInf;
    for (R_xlen_t i = 0; i < n; ++i) {
      const double value = column[i];
      if (!isfinite(value)) error("`semimetric` holds a value that is not finite");
      if (value < buffer[count - 1]) {
        int at = count - 1;
        while (at > 0 && buffer[at - 1] > value) {
          buffer[at] = buffer[at - 1];
          --at;
        }
        buffer[at] = value;
      }
    }
    /* The selected values feed the result, so that the compiler keeps the whole pass. */
    checksum += buffer[count - 1];
  }
  return ScalarReal(checksum);
}

SEXP BenchReleaseFreeMemory(void) {
  malloc_trim(0);
  return R_NilValue;
}
