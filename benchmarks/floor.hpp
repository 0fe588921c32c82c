#pragma once
#include <cstdint>

// Floors of whole rules: the sin and cos calls of the platform and the stores,
// nothing else (floor.cpp).  C linkage, so that Python can call them too.
extern "C" {
void floor_fill(std::uint64_t n, double* x, double* w);
void floor_sym_fill(std::uint64_t n, double* x, double* w);
void floor_mapped_fill(std::uint64_t n, double* x, double* w);
}
