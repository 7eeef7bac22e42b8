#include "assignment.h"

#include <limits>

namespace quorvel::fusion {

const std::vector<int>& Assignment::solve(const std::vector<double>& cost, std::size_t rows,
                                          std::size_t columns, double none) {
    result_.assign(rows, -1);
    if (rows == 0 || columns == 0) return result_;
    const auto at = [&](std::size_t r, std::size_t c) { return cost[r * columns + c]; };

    // Where no row and no column has more than one pair below `none`, those pairs are the
    // assignment: a pair costs less than leaving both its row and its column unmatched (twice
    // `none`, not negative), and none competes with another for a row or a column.
    bool contested = !(none >= 0.0);
    pairsInColumn_.assign(columns, 0);
    for (std::size_t r = 0; r < rows && !contested; ++r) {
        int pairs = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            if (!(at(r, c) < none)) continue;
            if (++pairs > 1 || ++pairsInColumn_[c] > 1) contested = true;
            result_[r] = static_cast<int>(c);
        }
    }
    if (!contested) return result_;
    result_.assign(rows, -1);

    // Hungarian method on the square matrix of rows + columns: real pairs top left, "row
    // unmatched" and "column unmatched" on two diagonals, O(n^3) for the few bodies of a frame.
    const std::size_t n = rows + columns;
    const std::size_t stride = n + 1;
    const double forbidden = 1e9;
    const auto cell = [&](std::size_t r, std::size_t c) -> double& {
        return a_[(r + 1) * stride + c + 1];
    };
    a_.assign(stride * stride, forbidden);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c)
            cell(r, c) = at(r, c) < none ? at(r, c) : forbidden;
        cell(r, columns + r) = none;  // row r unmatched
    }
    for (std::size_t c = 0; c < columns; ++c) cell(rows + c, c) = none;  // column c unmatched
    for (std::size_t r = rows; r < n; ++r) {
        for (std::size_t c = columns; c < n; ++c) cell(r, c) = 0.0;
    }
    // The classic potentials formulation (1-based; p[j]: the row given column j).
    u_.assign(stride, 0.0);
    v_.assign(stride, 0.0);
    p_.assign(stride, 0);
    way_.assign(stride, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        p_[0] = i;
        std::size_t j0 = 0;
        minv_.assign(stride, std::numeric_limits<double>::infinity());
        used_.assign(stride, 0);
        do {
            used_[j0] = 1;
            const std::size_t i0 = p_[j0];
            const double* row = &a_[i0 * stride];
            double delta = std::numeric_limits<double>::infinity();
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used_[j]) continue;
                const double current = row[j] - u_[i0] - v_[j];
                if (current < minv_[j]) {
                    minv_[j] = current;
                    way_[j] = j0;
                }
                if (minv_[j] < delta) {
                    delta = minv_[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= n; ++j) {
                if (used_[j]) {
                    u_[p_[j]] += delta;
                    v_[j] -= delta;
                } else {
                    minv_[j] -= delta;
                }
            }
            j0 = j1;
        } while (p_[j0] != 0);
        do {
            const std::size_t j1 = way_[j0];
            p_[j0] = p_[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    for (std::size_t j = 1; j <= columns; ++j) {
        const std::size_t r = p_[j] - 1;
        if (r < rows && at(r, j - 1) < none) result_[r] = static_cast<int>(j - 1);
    }
    return result_;
}

}  // namespace quorvel::fusion
