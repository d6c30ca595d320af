/*
 * Holds the program's name, identifier and version as compile-time constants.
 */
#pragma once
namespace corvana {
inline constexpr const char* kProductName = "Corvana";
inline constexpr const char* kIdentifier = "com.corvana.app";
inline constexpr const char* kVersion = "0.1.0";
}  // namespace corvana
