#pragma once

/// Marks what a shared library offers to its users; everything else stays hidden.
#define VEX_EXPORT __attribute__((visibility("default")))
