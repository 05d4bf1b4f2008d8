// varlo-central: the operator's tool for the central side. It keeps the
// customers, their party ids and the keys in one folder, writes each
// customer's files and the messaging nodes' configuration (one account per
// customer, one for the central server).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "reload.hpp"

namespace {

// Printed to stdout for help, and to stderr after every usage error.
const char* const kUsage =
    "usage:\n"
    "  varlo-central init DIR --nats-hosts HOST[,HOST...] [--update-host HOST[:PORT]]\n"
    "  varlo-central set-update-host DIR HOST[:PORT]\n"
    "  varlo-central add-node DIR HOST\n"
    "  varlo-central customer add DIR CUSTOMER\n"
    "  varlo-central customer renew DIR CUSTOMER\n"
    "  varlo-central customer remove DIR CUSTOMER\n"
    "  varlo-central party add DIR CUSTOMER PARTY_ID\n"
    "  varlo-central party remove DIR PARTY_ID\n"
    "  varlo-central nats-config DIR\n"
    "  varlo-central reload DIR [CUSTOMER...]   reload the nodes running here twice, then check\n"
    "                                           that each customer named is heard and answers\n"
    "  varlo-central list DIR\n";

// Exit status 2 marks a malformed command line, apart from 1 for a command that ran and failed.
int usage(const std::string& problem) {
  std::fprintf(stderr, "varlo-central: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

// Turns a command's Status into the exit status: 0 on success; otherwise it prints the error's
// message and returns 1.
int done(const varlo::Status& st) {
  if (st) return 0;
  std::fprintf(stderr, "varlo-central: %s\n", st.error().message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varlo::central;
  // Drops the program name, so a[0] is the command and the sizes checked below include it.
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage("no command");
  if (a[0] == "-h" || a[0] == "--help" || a[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string& command = a[0];
  if (command == "init") {
    std::string dir, hosts, update;
    // Options and the folder may come in any order; a repeated option keeps its last value, and a
    // second bare argument is refused.
    for (std::size_t i = 1; i < a.size(); ++i) {
      if (a[i] == "--nats-hosts" || a[i] == "--update-host") {
        if (i + 1 >= a.size()) return usage("missing value for " + a[i]);
        (a[i] == "--nats-hosts" ? hosts : update) = a[i + 1];
        ++i;
      } else if (a[i].starts_with("--")) {
        return usage("unknown option " + a[i]);
      } else if (dir.empty()) {
        dir = a[i];
      } else {
        return usage("init takes one folder");
      }
    }
    // The update host may stay empty here; Init receives it as given.
    if (dir.empty() || hosts.empty()) return usage("init needs DIR and --nats-hosts");
    return done(Init(dir, hosts, update, std::cout));
  }
  // Each size counts the command and its words: "customer add DIR CUSTOMER" is four, so a[2] is
  // the folder and a[3] the customer.
  if (command == "customer" && a.size() == 4 && a[1] == "add") return done(AddCustomer(a[2], a[3], std::cout));
  if (command == "customer" && a.size() == 4 && a[1] == "renew") return done(RenewCustomer(a[2], a[3], std::cout));
  if (command == "customer" && a.size() == 4 && a[1] == "remove") return done(RemoveCustomer(a[2], a[3], std::cout));
  if (command == "party" && a.size() == 5 && a[1] == "add") return done(AddParty(a[2], a[3], a[4], std::cout));
  if (command == "party" && a.size() == 4 && a[1] == "remove") return done(RemoveParty(a[2], a[3], std::cout));
  if (command == "set-update-host" && a.size() == 3) return done(SetUpdateHost(a[1], a[2], std::cout));
  if (command == "add-node" && a.size() == 3) return done(AddNode(a[1], a[2], std::cout));
  if (command == "nats-config" && a.size() == 2) return done(WriteNatsConfig(a[1], std::cout));
  if (command == "list" && a.size() == 2) return done(List(a[1], std::cout));
  // Everything after the folder is a customer to check, and there may be none: "reload DIR" passes
  // an empty list.
  if (command == "reload" && a.size() >= 2) {
    return done(Reload(a[1], std::vector<std::string>(a.begin() + 2, a.end()), std::cout));
  }
  // Reached by an unknown command or by a known one with the wrong count, such as "list" without
  // DIR.
  return usage("unknown command or wrong number of arguments");
}
