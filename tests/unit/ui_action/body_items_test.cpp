// Posted items and patch operations as JSON, the item checks, and the plain
// request and response records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ui/action/context.hpp"

namespace varlo::ui {
namespace {

// BodyItemsJson always writes name, value and type, even when they are empty as in the third item,
// and adds filename and content_type only when each is non-empty, so the third item gets a
// filename but no content_type.
TEST(BodyItems, WrittenInFieldOrderWithOptionalFileKeys) {
  const std::vector<BodyItem> items = {
      {"a", "<b> & \"c\"", "text", "", ""},
      {"f", "QUJD", "file", "a.txt", "text/plain"},
      {"", "", "", "x.bin", ""},
  };
  EXPECT_EQ(BodyItemsJson(items),
            R"([{"name":"a","value":"\u003cb\u003e \u0026 \"c\"","type":"text"},)"
            R"({"name":"f","value":"QUJD","type":"file","filename":"a.txt","content_type":"text/plain"},)"
            R"({"name":"","value":"","type":"","filename":"x.bin"}])");
  // An empty list still gives a JSON array, never an empty string.
  EXPECT_EQ(BodyItemsJson({}), "[]");
}

// ParseBodyItems treats a null or missing key as empty text, matches key names without regard to
// case ("NAME", "Value") and skips unknown keys such as "extra".
TEST(BodyItems, ReadBackMissingAndNullKeysAsEmptyText) {
  auto items = ParseBodyItems(
      R"([{"name":"a","value":"1","type":null},{"name":"b"},{"NAME":"c","Value":"3","extra":5,)"
      R"("filename":"f","content_type":"t"}])");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].type, "");
  EXPECT_EQ((*items)[1].value, "");
  EXPECT_EQ((*items)[2].name, "c");
  EXPECT_EQ((*items)[2].value, "3");
  EXPECT_EQ((*items)[2].filename, "f");
  EXPECT_EQ((*items)[2].content_type, "t");

  // Writing then parsing must give back the same fields, including escaped characters and the
  // optional file keys.
  const std::vector<BodyItem> original = {{"x", "<&>", "file", "n", "c"}, {"y", "", "", "", ""}};
  auto back = ParseBodyItems(BodyItemsJson(original));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].value, "<&>");
  EXPECT_EQ((*back)[0].content_type, "c");
  EXPECT_EQ((*back)[1].name, "y");

  // Each of these is refused: an array element that is not an object, a non-string value, a
  // top-level string instead of an array, and an array where text is expected.
  for (std::string_view bad : {R"([1])", R"([{"value":true}])", R"("x")", R"([{"type":[]}])"}) {
    EXPECT_FALSE(ParseBodyItems(bad)) << bad;
  }
  // ReadBodyItems takes JSON null as an empty list rather than an error.
  EXPECT_TRUE(ReadBodyItems(nlohmann::json::parse("null"))->empty());
}

// validateInputSafety stops at the first failing check and reports that item's index.
TEST(InputSafety, FirstFailureInOrder) {
  struct Case {
    std::vector<BodyItem> items;
    std::string error;  // "" passes
  };
  // Brackets, dots, an underscore and digits are all allowed in a field name.
  const BodyItem ok{"Items[0].Name_2", "v", "text", "", ""};
  // Each changed item sits second behind a passing one, so every error names index 1; this shows
  // the index is the item's position and not a count of failures.
  auto with = [&](auto change) {
    BodyItem item = ok;
    change(item);
    return std::vector<BodyItem>{ok, item};
  };
  // The limits traced here are 256 for a name, MaxFieldValueLen (1048576) for a value, 64 for a
  // type, 512 for a filename, 256 for a content type and 1000 items; each length equal to its
  // limit passes and one more fails.
  const Case cases[] = {
      {{ok}, ""},
      {with([](BodyItem& i) { i.name = std::string(256, 'n'); }), ""},
      {with([](BodyItem& i) { i.name = std::string(257, 'n'); }),
       "field name too long at index 1: 257 exceeds maximum of 256"},
      // a long name is reported before its characters
      {with([](BodyItem& i) { i.name = std::string(257, '-'); }),
       "field name too long at index 1: 257 exceeds maximum of 256"},
      {with([](BodyItem& i) { i.name.clear(); }), "empty field name at index 1"},
      {with([](BodyItem& i) { i.name = "a/b"; }), "unsafe character in field name at index 1: '/'"},
      {with([](BodyItem& i) { i.value = std::string(MaxFieldValueLen, 'v'); }), ""},
      {with([](BodyItem& i) { i.value = std::string(MaxFieldValueLen + 1, 'v'); }),
       "field value too long at index 1: 1048577 exceeds maximum of 1048576"},
      {with([](BodyItem& i) { i.type = std::string(65, 't'); }),
       "field type too long at index 1: 65 exceeds maximum of 64"},
      {with([](BodyItem& i) { i.filename = std::string(513, 'f'); }),
       "filename too long at index 1: 513 exceeds maximum of 512"},
      {with([](BodyItem& i) { i.content_type = std::string(257, 'c'); }),
       "content type too long at index 1: 257 exceeds maximum of 256"},
      // the value is checked before the type
      {with([](BodyItem& i) {
         i.value = std::string(MaxFieldValueLen + 1, 'v');
         i.type = std::string(65, 't');
       }),
       "field value too long at index 1: 1048577 exceeds maximum of 1048576"},
      {std::vector<BodyItem>(1001, ok), "too many fields: 1001 exceeds maximum of 1000"},
      {std::vector<BodyItem>(1000, ok), ""},
  };
  for (const Case& c : cases) {
    Status st = validateInputSafety(c.items);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      // ASSERT_FALSE stops the case before error() is read on a status that passed.
      ASSERT_FALSE(st) << c.error;
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

// AppendPatchOpJson always writes "op" but leaves out every other empty member, and writes the
// rest in the struct's field order; "el" is copied in as raw JSON and not quoted.
TEST(PatchOps, EmptyMembersLeftOut) {
  std::string out;
  AppendPatchOpJson(out, JSPatchOp{"notify", "", "", "", "Saved <ok>", "success", "", "", "", "", ""});
  EXPECT_EQ(out, R"({"op":"notify","msg":"Saved \u003cok\u003e","variant":"success"})");
  // The output is appended to, so it is cleared before each further op.
  out.clear();
  AppendPatchOpJson(out, JSPatchOp{});
  EXPECT_EQ(out, R"({"op":""})");
  out.clear();
  AppendPatchOpJson(out, JSPatchOp{"download", "t", R"({"t":"span"})", "j", "m", "v", "ti", "h", "ZA==", "text/plain",
                                   "a.txt"});
  EXPECT_EQ(out,
            R"({"op":"download","tgt":"t","el":{"t":"span"},"js":"j","msg":"m","variant":"v","title":"ti",)"
            R"("href":"h","data":"ZA==","content_type":"text/plain","filename":"a.txt"})");
}

// Success and Error each queue a notify op on ctx.ops, with variant "success" or "error", in the
// order they are called; the ops are joined with no separator.
TEST(Notifications, QueuedInOrder) {
  Context ctx;
  ctx.Success("Saved");
  ctx.Error("Failed & stopped");
  std::string out;
  for (const JSPatchOp& op : ctx.ops) AppendPatchOpJson(out, op);
  EXPECT_EQ(out, R"({"op":"notify","msg":"Saved","variant":"success"})"
                 R"({"op":"notify","msg":"Failed \u0026 stopped","variant":"error"})");
}

// Header matches names without regard to case and returns the first match, or "" when there is
// none; HeaderValues gathers every match in header order.
TEST(RequestRecords, HeadersAndCookies) {
  Request req;
  req.headers = {{"Content-Type", "application/json"},
                 {"cookie", "a=1; mavo__sid=\"abc\"; b = two "},
                 {"X-Many", "1"},
                 {"x-many", "2"},
                 {"Cookie", "session_id=xyz; a=ignored"}};
  EXPECT_EQ(req.Header("content-type"), "application/json");
  EXPECT_EQ(req.Header("Missing"), "");
  EXPECT_EQ(req.HeaderValues("X-MANY"), (std::vector<std::string>{"1", "2"}));
  struct Case {
    std::string name;
    bool found;
    std::string value;
  };
  // Cookie reads every cookie header in order and keeps the first match, which is why "a" is "1"
  // and not "ignored"; it trims spaces around names and values and strips surrounding quotes, but
  // names match case-sensitively, so "A" is not found.
  const Case cases[] = {{"a", true, "1"},          {"mavo__sid", true, "abc"}, {"b", true, "two"},
                        {"session_id", true, "xyz"}, {"nope", false, ""},      {"A", false, ""}};
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(req.Cookie(c.name, value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }

  // AddHeader appends, so both Set-Cookie entries remain, while SetHeader replaces the entry whose
  // name matches without regard to case and stores its own spelling of the name.
  Response res;
  res.AddHeader("Set-Cookie", "a=1");
  res.AddHeader("Set-Cookie", "b=2");
  res.AddHeader("X-Frame-Options", "SAMEORIGIN");
  res.SetHeader("x-frame-options", "DENY");
  EXPECT_EQ(res.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"x-frame-options", "DENY"}}));
  // With discard set, Write adds nothing to the body.
  res.discard = true;
  res.Write("dropped");
  EXPECT_EQ(res.body, "");
}

}  // namespace
}  // namespace varlo::ui
