#pragma once

/// Marks what a shared library offers to its users; everything else stays hidden.
#define VEX_EXPORT __attribute__((visibility("default")))

/// For the few instructions of which every hot path is made, and which a compiler's budget for
/// inlining would otherwise leave as calls.
#ifdef __OPTIMIZE__
#define VEX_INLINE [[gnu::always_inline]]
#else
#define VEX_INLINE
#endif

/// On a result that points into the object, for a compiler that can warn of its outliving it.
#if defined(__has_cpp_attribute) && __has_cpp_attribute(clang::lifetimebound)
#define VEX_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define VEX_LIFETIMEBOUND
#endif
