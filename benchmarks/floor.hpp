#pragma once
#include <cstdint>

void floor_fill(std::uint64_t n, double* x, double* w);
