#pragma once
// Bounds on the connections the server holds, in all and per local user, so
// that no local user can use up the process's memory or file handles (which
// its other work needs) by opening connections and keeping them open.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varlo::ui::detail {

class ConnectionBudget {
 public:
  // Held for as long as the connection is open (through an upgrade to the
  // live channel too); gives its place back when the last copy goes.
  using Slot = std::shared_ptr<void>;

  explicit ConnectionBudget(std::size_t total);

  // A place for one more connection of `key` when fewer than `total`
  // connections are open and fewer than `perKey` of `key`; null otherwise.
  Slot Take(const std::string& key, std::size_t perKey);
  std::size_t Open() const;

 private:
  struct Counts {
    std::mutex mu;
    std::size_t total = 0;
    std::map<std::string, std::size_t> perKey;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  std::size_t limit_;
};

}  // namespace varlo::ui::detail
