// Password checks for the sign-in form and OPDS's Basic sign-in. Failures are
// counted in memory as well as in the database, so a data folder that cannot
// record them (full, read-only) does not lift the limit of kTriesPerMinute.
#pragma once

#include "server/store.h"

// How many names the memory keeps failures for; past it, the oldest go first.
constexpr u64 kRememberedNames = 10000;

PasswordCheck checkPassword(Store* store, const std::string& name, const std::string& password, i64 now);
