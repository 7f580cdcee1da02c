// The in-memory count of failed passwords beside the database's.
#include "server/passwords.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

std::mutex gLock;
std::unordered_map<std::string, std::vector<i64>> gFailures;  // name -> times of its failures in the last minute

// Drops the failures older than a minute, and names left with none.
void forgetOld(i64 now) {
  for (auto at = gFailures.begin(); at != gFailures.end();) {
    std::erase_if(at->second, [&](i64 t) { return t <= now - 60; });
    at = at->second.empty() ? gFailures.erase(at) : std::next(at);
  }
}

}  // namespace

PasswordCheck checkPassword(Store* store, const std::string& name, const std::string& password, i64 now) {
  // 1. Refused unheard after too many recent failures, whatever the database could keep.
  {
    std::lock_guard<std::mutex> hold(gLock);
    auto known = gFailures.find(name);
    if (known != gFailures.end()) {
      std::erase_if(known->second, [&](i64 t) { return t <= now - 60; });
      if (known->second.size() >= kTriesPerMinute) return PasswordTooManyTries;
    }
  }
  // 2. The database's own count and the hash.
  PasswordCheck check = storeCheckPassword(store, name, password, now);
  if (check != PasswordWrong) return check;
  // 3. Remembered here too. Each failure costs its sender a slow hash, so
  //    crowding names out of the memory is slow work.
  std::lock_guard<std::mutex> hold(gLock);
  if (gFailures.size() >= kRememberedNames && !gFailures.count(name)) forgetOld(now);
  if (gFailures.size() >= kRememberedNames && !gFailures.count(name)) gFailures.clear();
  gFailures[name].push_back(now);
  return check;
}
