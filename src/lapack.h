// The LAPACK routines the semimetrics and the classical scaling call directly, behind plain signatures. Armadillo's own
// routines cannot stand in for them. Its `solve` inspects the matrix and, finding it symmetric (as
// a normal matrix t(B) B always is), tries a symmetric (Cholesky) path first, and it turns to an
// approximate solution when it judges the matrix badly conditioned; the derivative semimetric needs
// the plain LU factorisation, with its rounding and its one failure, an exactly zero pivot. Its
// `eig_sym` refuses a matrix holding a non-finite value before LAPACK sees it; here the outcome
// of LAPACK's own routine is what the call reports.
// They are compiled in their own source because R's LAPACK declarations and Armadillo's declare
// the same Fortran symbols with different qualifiers and cannot share a translation unit.
#ifndef VESK_LAPACK_H
#define VESK_LAPACK_H

#include <functional>

namespace vesk {

// Solves A X = B for square A (n x n) by LU factorisation with partial pivoting (dgesv), in place:
// A is overwritten by its factors and B (n x nrhs) by the solution. Returns LAPACK's info: 0 on
// success, k > 0 when the k-th pivot (1-based) is exactly zero.
int LuSolveInPlace(int n, int nrhs, double* a, double* b);

// Eigenvalues (ascending, into `values`, length n) and unit eigenvectors (columns, over `a`) of the
// symmetric n x n matrix `a`, of which only the upper triangle is read (dsyev). Returns LAPACK's
// info: 0 on success, k > 0 when k off-diagonal elements failed to converge.
int SymmetricEigenInPlace(int n, double* a, double* values);

// The `count` largest eigenvalues (descending, into `values`) and their unit eigenvectors (n x
// count, column-major, into `vectors`) of the symmetric n x n matrix `a`, of which only the lower
// triangle is read; `a` is overwritten. The reduction to tridiagonal form (dsytrd's own panels,
// dlatrd and dsyr2k, narrowed so that each takes milliseconds) reports each panel's work to
// `progress`, which may throw to stop the decomposition (an interrupt); the selected eigenpairs of
// the tridiagonal matrix follow by bisection and inverse iteration (dstebz, dstein) and are
// carried back (dormtr), as dsyevx does. Returns 0 on success, k > 0 when k eigenvectors failed to
// converge.
int LeadingEigenInPlace(int n, int count, double* a, double* values, double* vectors,
                        const std::function<void(double)>& progress);

}  // namespace vesk

#endif  // VESK_LAPACK_H
