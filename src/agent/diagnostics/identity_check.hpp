#pragma once
// The client identity the messaging connection presents: whose it is, that
// the deployment's CA issued it, that it is valid now, and that the key in
// the same file belongs to it.
#include <chrono>
#include <string>
#include <vector>

#include "agent/diagnostics/report.hpp"

namespace varlo::diagnostics {

// A certificate that expires within this many days is reported as a warning.
inline constexpr int kExpiryWarningDays = 30;

// Rows "Issuer", "Validity" and "Private key" of the section "Client
// identity", from the identity's PEM text (certificate and key) and the
// trusted CA's PEM text, judged at `now`. The key itself never appears in a
// row.
std::vector<Row> CheckClientIdentity(const std::string& identityPem, const std::string& caPem,
                                     std::chrono::system_clock::time_point now);

}  // namespace varlo::diagnostics
