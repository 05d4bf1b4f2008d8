#pragma once
// The live channel's call of an action with its response.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ui/action/context.hpp"
#include "ui/live/call_message.hpp"

namespace varlo::ui {

class App;

// The response message of a call: {"type":"response","rid":..,"el":..,"ops":..}.
std::string ResponseMessage(std::string_view rid, const std::string& elementJson, const std::vector<JSPatchOp>& ops);

// An unsolicited message of operations for the page to apply, as a call's
// response carries them: {"type":"patch","ops":[..]}.
std::string PatchMessage(const std::vector<JSPatchOp>& ops);

// The operation that puts the element of `html` at the element `targetID`
// with the swap mode `swap` ("inline", "outline", ...), its tree written as a
// call's result is; a span saying "Error" when the HTML cannot be read.
JSPatchOp SwapPatchOp(std::string_view swap, std::string targetID, std::string_view html);
// Turns the HTML of every operation that carries some into its element tree.
void ResolveHtmlOps(std::vector<JSPatchOp>& ops);

// An error response: a span holding `element` and one error notification.
std::string ErrorResponse(std::string_view rid, std::string_view element, std::string_view message);

// Runs one "call" message to its end; the text to send back, or nothing
// when no answer can be addressed or encoded. Exceptions of the action are
// caught here.
// `peer` is the local account behind the channel's connection (Request::peer).
std::optional<std::string> runCall(App& app, const std::string& sid, const std::string& text,
                                   const std::string& peer = {});

// The context of a call: a synthetic POST holding the non-file items as a
// JSON array. `request` and `response` must outlive the context.
Result<Context> makeContextForWS(App& app, const std::string& sid, const std::vector<BodyItem>& items,
                                 Request& request, Response& response);

}  // namespace varlo::ui
