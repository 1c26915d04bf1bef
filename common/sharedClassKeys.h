#pragma once

#include <span>

namespace safetyGuard {

// The first-level class keys that Wine itself creates in a new prefix: the system's file types, ProgIDs
// and containers (CLSID, Interface, TypeLib, AppID, "*", folder, ...). Generated from new prefixes by
// scripts/makeSharedClassKeys.py into sharedClassKeys.cpp; one spelling of each name.
std::span<const char* const> SharedClassKeyNames();

} // namespace safetyGuard
