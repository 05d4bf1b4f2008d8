#pragma once
// The reply envelope of every RPC request: {"status":"ok","result":...} when
// the handler succeeded, {"status":"error","result":"<message>"} when it
// failed. Both keys are always written, in this order.
#include <string>
#include <utility>

#include "codec/record.hpp"
#include "codec/value.hpp"

namespace varlo::codec {

struct RpcResponse {
  std::string Status;  // "ok" or "error"
  Value Result;        // the handler's result (null for nothing), or the error's message

  static RpcResponse Success(Value result) { return {"ok", std::move(result)}; }
  static RpcResponse Failure(std::string message) { return {"error", Value(std::move(message))}; }

  static constexpr auto JsonFields() {
    return Fields(Field("status", &RpcResponse::Status), Field("result", &RpcResponse::Result));
  }
};

}  // namespace varlo::codec
