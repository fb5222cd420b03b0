#pragma once
// The order in which a SELECT joins its FROM items when that order cannot
// show in its result. Joined in the FROM order, an item without an equality
// to the items before it is a cross product, which a later equality only
// cuts down again after every row of the product was made: a chain of
// equalities written in another order than its tables costs the product of
// their sizes. Here the items with an equality to the tree built so far come
// first and the items without any come last.
#include <cstddef>
#include <memory>
#include <vector>

class TQVNAO;
class TQVNExpression;

// The items' operators, in FROM order.
using TQVNFromItemAOs = std::vector<std::unique_ptr<TQVNAO>>;

// Groups of item numbers: each group is joined in its order on its
// equalities; the groups' trees are then joined in turn as cross products
// (the items with no equality at all are groups of one, last). Empty when
// two items share a column name: which of them a name means could then
// depend on the order, and the FROM order stays.
std::vector<std::vector<size_t>> PlanJoinOrder(const TQVNFromItemAOs& Items, TQVNExpression* Where);

// Whether every aggregate in expr gives the same value whatever order the
// rows come in: COUNT always; SUM and AVG over an integer column (a sum of
// floating-point values changes in its last digits with the order); MIN
// and MAX over a column that is not text (equal texts that differ in case
// leave whichever came first).
bool AggregatesIgnoreRowOrder(const TQVNExpression* Expr, const TQVNFromItemAOs& Items);
