#pragma once
// The messaging client library's process-wide set-up, done once.
namespace varlo::agent {

void EnsureNatsLibrary();

}  // namespace varlo::agent
