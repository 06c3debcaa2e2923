#pragma once
// Holds log budgets within one of their intervals however long a test
// takes: each budget's clock stands at `at` from construction until the
// object goes, when the budgets take the steady clock again.
//
//   FrozenLogBudgets frozen({&logger->strangers, &logger->refusals}, TCPServer::Now());

#include <initializer_list>
#include <vector>

#include "Vandra_LogBudget.h"

namespace station_test {

class FrozenLogBudgets {
 public:
  FrozenLogBudgets(std::initializer_list<Vandra::LogBudget*> budgets, double at) : budgets_(budgets) {
    for (Vandra::LogBudget* b : budgets_) b->clock = [at] { return at; };
  }
  ~FrozenLogBudgets() {
    for (Vandra::LogBudget* b : budgets_) b->clock = nullptr;
  }
  FrozenLogBudgets(const FrozenLogBudgets&) = delete;
  FrozenLogBudgets& operator=(const FrozenLogBudgets&) = delete;

 private:
  std::vector<Vandra::LogBudget*> budgets_;
};

}  // namespace station_test
