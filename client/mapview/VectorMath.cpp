/*
 * Builds, multiplies and inverts 4 x 4 matrices and does component-wise arithmetic on vectors. The
 * functions return new values and share no state, so they can be called in any order. A matrix is
 * a flat array filled column by column, and a product applies its first argument first when points
 * are column vectors. Inversion has no error path: a matrix it cannot invert comes back as all
 * zeros, and a caller that must know has to look at the result.
 */
#include "client/mapview/VectorMath.h"

#include <cmath>

namespace tolvane {

TVec3 MakeVec3(double x, double y, double z) {
    return {x, y, z};
}
TVec4 MakeVec4(double x, double y, double z, double w) {
    return {x, y, z, w};
}
TMat4 IdentityMat4() {
    TMat4 m{};
    // With element 4 c + r, the diagonal where c equals r falls on 0, 5, 10 and 15; the braces
    // above have already zeroed the rest.
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}
TMat4 MakeMat4(const TVec4& c0, const TVec4& c1, const TVec4& c2, const TVec4& c3) {
    // c3 lands in elements 12 to 15, where an affine matrix keeps its translation.
    return {c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w};
}
TMat4 Mat4FromArray(const std::array<double, 16>& values) {
    return values;
}
TMat4 MulMat4(const TMat4& a, const TMat4& b) {
    TMat4 c{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * i + k] * b[4 * k + j];
            c[4 * i + j] = sum;
        }
    return c;
}
TVec4 AddVec4(const TVec4& a, const TVec4& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
TVec4 SubVec4(const TVec4& a, const TVec4& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
TVec4 MulVec4(const TVec4& a, const TVec4& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}
double Vec4X(const TVec4& v) {
    return v.x;
}
double Vec4Y(const TVec4& v) {
    return v.y;
}

TMat4 InvertMat4(const TMat4& m) {
    TMat4 inv{};
    // Each entry is a signed cofactor, already in its transposed place but not yet divided by the
    // determinant. For the diagonal 2, 4, 1, 1 this one is 4 x 1 x 1 = 4.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first four elements and reuses the cofactors above: for that diagonal 2 x
    // 4 = 8, so inv[0] ends as 4 / 8 = 0.5.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The comparison is with exact zero, so a tiny determinant is still inverted. Infinity and NaN
    // stop here before they can spread through the result.
    if (det == 0.0 || !std::isfinite(det)) return TMat4{};
    const double f = 1.0 / det;
    for (double& v : inv)
        v *= f;
    return inv;
}

} // namespace tolvane
