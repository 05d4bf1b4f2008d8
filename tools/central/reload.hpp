#pragma once
// `varlo-central reload`: makes a change of customers take effect on the
// messaging nodes that run on this machine (those whose pid file is in the
// nats folder), then checks that each customer named is heard and answers.
//
// A node reloaded once adds a new customer account but leaves its imports
// from the central account unwired (nothing the customer's agents publish
// reaches the central server) until its next reload, so each node is
// reloaded twice, each time until it logs the reload. The check then
// connects as the customer (its certificate is in the central folder) and
// as the central server: a reply the customer sends under the discover
// prefix must arrive under its name, and a request sent through the
// customer's prefix must reach it and be answered. A check that fails is
// given one more reload before the command gives up and says so.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::central {

[[nodiscard]] Status Reload(const std::filesystem::path& dir, const std::vector<std::string>& customers,
                            std::ostream& out);

}  // namespace varlo::central
