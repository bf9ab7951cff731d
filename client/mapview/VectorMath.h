#pragma once
// 4 x 4 matrices and vectors in OpenGL's column-major order, for the map view's coordinate conversions.

#include <array>

namespace tolvane {

struct TVec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
struct TVec4 {
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
};
// Element 4 c + r is row r of column c.
using TMat4 = std::array<double, 16>;

TVec3 MakeVec3(double x, double y, double z);
TVec4 MakeVec4(double x, double y, double z, double w);
TMat4 IdentityMat4();
TMat4 MakeMat4(const TVec4& c0, const TVec4& c1, const TVec4& c2, const TVec4& c3);
TMat4 Mat4FromArray(const std::array<double, 16>& values);
// C[4i + j] = sum over k of A[4i + k] B[4k + j]: in OpenGL terms B x A.
TMat4 MulMat4(const TMat4& a, const TMat4& b);
TVec4 AddVec4(const TVec4& a, const TVec4& b);
TVec4 SubVec4(const TVec4& a, const TVec4& b);
TVec4 MulVec4(const TVec4& a, const TVec4& b);
// The inverse by the adjugate; a singular matrix (zero or non-finite determinant) gives the zero matrix,
// whose transformed points all have w = 0.
TMat4 InvertMat4(const TMat4& m);
double Vec4X(const TVec4& v);
double Vec4Y(const TVec4& v);

} // namespace tolvane
