// The assignment of rows (people) to columns (one sensor's bodies) with the least total cost,
// each row and column used at most once, leaving one unmatched costing `none` (so pairs at or
// above `none` are never made). Its working space is kept from one assignment to the next.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvel::fusion {

class Assignment {
public:
    // cost: rows x columns, row by row. The column of each row, -1 for none; valid until the
    // next solve.
    const std::vector<int>& solve(const std::vector<double>& cost, std::size_t rows,
                                  std::size_t columns, double none);

private:
    std::vector<int> result_;
    std::vector<int> pairsInColumn_;
    std::vector<double> a_, u_, v_, minv_;
    std::vector<std::size_t> p_, way_;
    std::vector<char> used_;
};

}  // namespace quorvel::fusion
