// The two LAPACK routines the semimetrics call directly, behind plain signatures. They are compiled
// in their own source because R's LAPACK declarations and Armadillo's declare the same Fortran
// symbols with different qualifiers and cannot share a translation unit.
#ifndef VESK_LAPACK_H
#define VESK_LAPACK_H

namespace vesk {

// Solves A X = B for square A (n x n) by LU factorisation with partial pivoting (dgesv), in place:
// A is overwritten by its factors and B (n x nrhs) by the solution. Returns LAPACK's info: 0 on
// success, k > 0 when the k-th pivot (1-based) is exactly zero.
int LuSolveInPlace(int n, int nrhs, double* a, double* b);

// Eigenvalues (ascending, into `values`, length n) and unit eigenvectors (columns, over `a`) of the
// symmetric n x n matrix `a`, of which only the upper triangle is read (dsyev). Returns LAPACK's
// info: 0 on success, k > 0 when k off-diagonal elements failed to converge.
int SymmetricEigenInPlace(int n, double* a, double* values);

}  // namespace vesk

#endif  // VESK_LAPACK_H
