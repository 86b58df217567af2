// Setting the heap up at start, and bounding it as a smaller machine would (for tests).
#pragma once

#include <cstddef>

void startHeap();
void limitHeap(std::size_t bytes);
