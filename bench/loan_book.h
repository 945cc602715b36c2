// A generated book of varied loans for the batch benchmarks.
#pragma once

#include <cstdio>
#include <string>

namespace qv::bench {

// Sizes, rates, terms, both plans, some payments and principals to fill.
inline std::string make_book(long count) {
  std::string book =
      "client_name,original_loan_amount,principal_remaining,payments_made,original_term,"
      "annual_rate,pi_payment,impounds,additional_principal,plan\n";
  book.reserve(static_cast<std::size_t>(count) * 72);
  char row[200];
  for (long i = 0; i < count; ++i) {
    const double amount = 40000.0 + static_cast<double>((i * 7919) % 560000);
    const int made = static_cast<int>(i % 120);
    const int term = i % 4 == 0 ? 180 : 360;
    const double rate = 3.0 + static_cast<double>(i % 113) * 0.0625;
    std::snprintf(row, sizeof row, "\"Client %ld, Jr.\",%.2f,0,%d,%d,%.4f,0,%.2f,%d,%c\n", i,
                  amount, made, term, rate, static_cast<double>(i % 9) * 37.5,
                  static_cast<int>(i % 5) * 25, i % 3 == 0 ? 'S' : 'B');
    book += row;
  }
  return book;
}

}  // namespace qv::bench
