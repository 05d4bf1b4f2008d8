// The live channel's incoming messages. The input is split at NUL bytes into
// text messages fed to one assembler. Properties: what the assembler hands
// on is one JSON object; a call that decodes, written again as JSON, decodes
// to the same call; its items travel through the synthetic JSON body of the
// action's request unchanged.
#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "ui/action/context.hpp"
#include "ui/live/call_message.hpp"
#include "ui/live/element_tree.hpp"

using namespace varlo::ui;

namespace {

bool sameItems(const std::vector<BodyItem>& a, const std::vector<BodyItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].type != b[i].type ||
        a[i].filename != b[i].filename || a[i].content_type != b[i].content_type) {
      return false;
    }
  }
  return true;
}

bool sameCall(const CallMessage& a, const CallMessage& b) {
  return a.type == b.type && a.rid == b.rid && a.act == b.act && a.path == b.path && a.swap == b.swap &&
         a.tgt == b.tgt && sameItems(a.vals, b.vals);
}

void checkCall(const std::string& text) {
  auto call = DecodeCallMessage(text);
  if (!call) {
    (void)CallMessageRid(text);
    return;
  }
  nlohmann::json doc = {{"type", call->type}, {"rid", call->rid}, {"act", call->act},
                        {"path", call->path}, {"swap", call->swap}, {"tgt", call->tgt}};
  doc["vals"] = nlohmann::json::array();
  for (const BodyItem& item : call->vals) {
    doc["vals"].push_back({{"name", item.name}, {"value", item.value}, {"type", item.type},
                           {"filename", item.filename}, {"content_type", item.content_type}});
  }
  const std::string again = doc.dump();
  auto reread = DecodeCallMessage(again);
  FUZZ_CHECK(reread.has_value(), again + "\n" + reread.error().message);
  FUZZ_CHECK(sameCall(*call, *reread), again);
  FUZZ_CHECK(CallMessageRid(again) == call->rid, again);

  // The action's request body: the items that are not files, as JSON.
  std::vector<BodyItem> posted;
  std::string body = "[";
  for (const BodyItem& item : call->vals) {
    if (item.type == "file") continue;
    if (!posted.empty()) body += ',';
    AppendBodyItemJson(body, item);
    posted.push_back(item);
  }
  body += ']';
  auto items = ParseBodyItems(body);
  FUZZ_CHECK(items.has_value(), body + "\n" + items.error().message);
  FUZZ_CHECK(sameItems(*items, posted), body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view input = FuzzText(data, size);
  MessageAssembler assembler;
  while (true) {
    const std::size_t nul = input.find('\0');
    auto complete = assembler.Add(std::string(input.substr(0, nul)));
    if (complete) {
      const auto doc = nlohmann::json::parse(*complete, nullptr, false);
      FUZZ_CHECK(!doc.is_discarded() && doc.is_object(), *complete);
      checkCall(*complete);
    }
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  return 0;
}
