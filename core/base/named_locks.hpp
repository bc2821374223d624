// A mutex per name: everyone in the process who asks one table for the same name gets the same mutex. Names stay
// in the table for the life of the process, so tables are for small sets of names.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kavro {

class NamedLocks {
 public:
  std::shared_ptr<std::mutex> get(std::string_view name);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace kavro
