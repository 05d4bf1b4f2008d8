// Body: binding posted items into records, its limits and its warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_records.hpp"
#include "ui/action/context.hpp"

namespace varlo::ui::testing {
namespace {

// Bound pairs Body's status with its captured standard output, where Body writes its warnings.
struct Bound {
  Status status;
  std::string out;  // what Body printed to standard output
};

// The request is local and ctx keeps only its address, so it must outlive the Body call. Standard
// output is captured just around Body, and each CaptureStdout is paired with exactly one
// GetCapturedStdout.
Bound bindJson(Order& order, const std::vector<BodyItem>& items) {
  Request req = JsonRequest(BodyItemsJson(items));
  Context ctx;
  ctx.request = &req;
  ::testing::internal::CaptureStdout();
  Status st = ctx.Body(order);
  return Bound{st, ::testing::internal::GetCapturedStdout()};
}

// The field is read through a const view of the order. A failing path lookup yields its message in
// angle brackets, so a case can compare it as text instead of failing.
std::string fieldText(Order& order, std::string_view path) {
  auto ref = PathValue(RefOf(std::as_const(order)), path);
  return ref ? DefaultText(*ref) : "<" + ref.error().message + ">";
}

// One item into one field: the error Body returns ("" for success) and the
// field's text afterwards.
struct ValueCase {
  std::string name;
  std::string value;
  std::string error;
  // The field's text is checked even after a failure, which shows the field keeps its zero value
  // when conversion fails.
  std::string after;
};

class BindValue : public ::testing::TestWithParam<ValueCase> {};

// On success nothing is printed. On failure Body returns the conversion message and also prints it
// as a warning naming the field and item index 0.
TEST_P(BindValue, StoresOrRefuses) {
  const ValueCase& c = GetParam();
  Order order;
  Bound b = bindJson(order, {{c.name, c.value, "text", {}, {}}});
  if (c.error.empty()) {
    EXPECT_TRUE(b.status) << b.status.error().message;
    EXPECT_EQ(b.out, "");
  } else {
    ASSERT_FALSE(b.status);
    EXPECT_EQ(b.status.error().message, c.error);
    EXPECT_EQ(b.out, "Warning: Error setting field " + c.name + " at index 0: " + c.error + "\n");
  }
  // This runs in both branches; a refused value leaves "0", "false", the epoch, "<nil>" for a
  // reference or an empty list.
  EXPECT_EQ(fieldText(order, c.name), c.after);
}

// The rows show that a 37-character underscored integer passes while 21 plain digits fail, so
// underscores do not count toward the length limit. Narrow types are checked against their width
// after a 64-bit parse, and float32 rounds the largest finite value to 3.4028235e+38. Booleans
// accept only lowercase true and false. A time zone label other than uppercase "UTC" is shown as
// UTC with its offset kept, "08:30" alone lands on year 0, and empty text gives the epoch without
// an error.
INSTANTIATE_TEST_SUITE_P(
    Conversions, BindValue,
    ::testing::Values(
        // text and named text
        ValueCase{"PartyID", "a <b> & c", "", "a <b> & c"}, ValueCase{"Type", "pohoda_sk", "", "pohoda_sk"},
        ValueCase{"PartyID", "", "", ""},
        // signed integers: underscores, length, syntax, 64-bit range and widths
        ValueCase{"Port", "1_433", "", "1433"}, ValueCase{"Port", "-42", "", "-42"},
        ValueCase{"Port", "+7", "", "7"},
        ValueCase{"Port", "abc", "invalid integer value: parsing \"abc\": invalid syntax", "0"},
        ValueCase{"Port", "", "invalid integer value: parsing \"\": invalid syntax", "0"},
        ValueCase{"Port", "1.5", "invalid integer value: parsing \"1.5\": invalid syntax", "0"},
        ValueCase{"Port", "123456789012345678901", "integer value too long: 21 characters", "0"},
        ValueCase{"Port", "1_2_3_4_5_6_7_8_9_0_1_2_3_4_5_6_7_8_9", "", "1234567890123456789"},
        ValueCase{"Port", "9223372036854775807", "", "9223372036854775807"},
        ValueCase{"Port", "-9223372036854775808", "", "-9223372036854775808"},
        ValueCase{"Port", "9223372036854775808",
                  "invalid integer value: parsing \"9223372036854775808\": value out of range", "0"},
        ValueCase{"I8", "127", "", "127"}, ValueCase{"I8", "-128", "", "-128"},
        ValueCase{"I8", "128", "value 128 out of range for int8", "0"},
        ValueCase{"I8", "-129", "value -129 out of range for int8", "0"},
        ValueCase{"I16", "-32768", "", "-32768"},
        ValueCase{"I16", "32768", "value 32768 out of range for int16", "0"},
        ValueCase{"I32", "2147483647", "", "2147483647"},
        ValueCase{"I32", "-2147483649", "value -2147483649 out of range for int32", "0"},
        // unsigned integers
        ValueCase{"U8", "255", "", "255"}, ValueCase{"U8", "256", "value 256 out of range for uint8", "0"},
        ValueCase{"U8", "-1", "invalid unsigned integer value: parsing \"-1\": invalid syntax", "0"},
        ValueCase{"U16", "65536", "value 65536 out of range for uint16", "0"},
        ValueCase{"U32", "4_294_967_295", "", "4294967295"},
        ValueCase{"U32", "4294967296", "value 4294967296 out of range for uint32", "0"},
        ValueCase{"U64", "18446744073709551615", "", "18446744073709551615"},
        ValueCase{"U64", "18446744073709551616",
                  "invalid unsigned integer value: parsing \"18446744073709551616\": value out of range", "0"},
        ValueCase{"U64", "123456789012345678901", "unsigned integer value too long: 21 characters", "0"},
        // floating point
        ValueCase{"Rate", "1_000.5", "", "1000.5"}, ValueCase{"Rate", "-.25", "", "-0.25"},
        ValueCase{"Rate", "2e3", "", "2000"}, ValueCase{"Rate", "0x1.8p1", "", "3"},
        ValueCase{"Rate", "x", "invalid float value: parsing \"x\": invalid syntax", "0"},
        ValueCase{"Rate", "", "invalid float value: parsing \"\": invalid syntax", "0"},
        ValueCase{"Rate", "1e400", "invalid float value: parsing \"1e400\": value out of range", "0"},
        ValueCase{"Rate", std::string(51, '1'), "float value too long: 51 characters", "0"},
        ValueCase{"Ratio", "0.1", "", "0.1"},
        ValueCase{"Ratio", "3.4028234663852886e38", "", "3.4028235e+38"},
        ValueCase{"Ratio", "1e39", "value 1e+39 out of range for float32", "0"},
        ValueCase{"Ratio", "-4e38", "value -4e+38 out of range for float32", "0"},
        // flags
        ValueCase{"Active", "true", "", "true"}, ValueCase{"Active", "false", "", "false"},
        ValueCase{"Active", "on", "invalid boolean value: on (must be 'true' or 'false')", "false"},
        ValueCase{"Active", "1", "invalid boolean value: 1 (must be 'true' or 'false')", "false"},
        ValueCase{"Active", "TRUE", "invalid boolean value: TRUE (must be 'true' or 'false')", "false"},
        // date-time forms
        ValueCase{"When", "2024-05-01", "", "2024-05-01 00:00:00 +0000 UTC"},
        ValueCase{"When", "2024-05-01T08:30", "", "2024-05-01 08:30:00 +0000 UTC"},
        ValueCase{"When", "08:30", "", "0000-01-01 08:30:00 +0000 UTC"},
        ValueCase{"When", "2024-05-01 13:45:00 -0700 MST", "", "2024-05-01 13:45:00 -0700 UTC"},
        ValueCase{"When", "2024-05-01 13:45:00 +0200 UTC", "", "2024-05-01 13:45:00 +0200 UTC"},
        ValueCase{"When", "2024-05-01T08:30:00+02:00", "", "2024-05-01 08:30:00 +0200 UTC"},
        ValueCase{"When", "2024-05-01T08:30:00Z", "", "2024-05-01 08:30:00 +0000 UTC"},
        ValueCase{"When", "2024-05-01T08:30:00.123456789-05:30", "", "2024-05-01 08:30:00 -0530 UTC"},
        ValueCase{"When", "", "", "1970-01-01 00:00:00 +0000 UTC"},
        ValueCase{"When", "01.05.2024", "error parsing time: cannot parse time: 01.05.2024",
                  "1970-01-01 00:00:00 +0000 UTC"},
        ValueCase{"When", "2024-02-30", "error parsing time: cannot parse time: 2024-02-30",
                  "1970-01-01 00:00:00 +0000 UTC"},
        ValueCase{"When", "8:30", "error parsing time: cannot parse time: 8:30", "1970-01-01 00:00:00 +0000 UTC"},
        ValueCase{"When", "2024-05-01 13:45:00 +0200 utc",
                  "error parsing time: cannot parse time: 2024-05-01 13:45:00 +0200 utc",
                  "1970-01-01 00:00:00 +0000 UTC"},
        // references: a new target holds the converted value
        ValueCase{"Limit", "5_000", "", "5000"},
        ValueCase{"Limit", "many", "invalid integer value: parsing \"many\": invalid syntax", "<nil>"},
        ValueCase{"Main", "x", "cannot convert string to Item", "<nil>"},
        // other kinds: bytes take the text, the rest refuse it
        ValueCase{"Bytes", "AB", "", "[65 66]"},
        ValueCase{"Tags", "a", "cannot convert string to []string", "[]"},
        ValueCase{"Extra", "a", "cannot convert string to Opaque", ""}));

// 1714521600 is 2024-05-01 00:00 UTC, 30600 is 8h30m and 49500 is 13h45m. The offset is subtracted
// to get the instant: +02:00 takes off 7200 and -0700 adds 25200. -62167219200 is year 0, January
// 1, the day "08:30" stands on.
TEST(Body, ExactTimeValues) {
  // The instants behind the forms, not only their text.
  struct Case {
    std::string value;
    std::int64_t unixSeconds;
    std::uint32_t nanos;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"2024-05-01", 1714521600, 0, 0},
      {"2024-05-01T08:30", 1714521600 + 30600, 0, 0},
      {"08:30", -62167219200 + 30600, 0, 0},
      {"2024-05-01T08:30:00+02:00", 1714521600 + 30600 - 7200, 0, 7200},
      {"2024-05-01 13:45:00 -0700 MST", 1714521600 + 49500 + 25200, 0, -25200},
      {"2024-05-01 13:45:00.5 +0100 CET", 1714521600 + 49500 - 3600, 500000000, 3600},
      {"2024-05-01T08:30:00.000000001Z", 1714521600 + 30600, 1, 0},
  };
  for (const Case& c : cases) {
    Order order;
    Bound b = bindJson(order, {{"When", c.value, "date", {}, {}}});
    ASSERT_TRUE(b.status) << c.value << ": " << b.status.error().message;
    // codec::Time compares seconds, nanoseconds and offset together, so a lost offset would fail
    // here as well.
    EXPECT_EQ(order.When, (codec::Time{c.unixSeconds, c.nanos, c.offset})) << c.value;
  }
}

// 1714563900 is 11:45 UTC, which the +0200 offset shows as 13:45. Binding that text back keeps the
// offset, so the round trip restores all three fields.
TEST(Body, TimeDefaultTextReadsBack) {
  const codec::Time t{1714563900, 0, 7200};
  Order order;
  order.When = t;
  const std::string text = DefaultText(*PathValue(RefOf(order), "When"));
  EXPECT_EQ(text, "2024-05-01 13:45:00 +0200 UTC");
  Order back;
  ASSERT_TRUE(bindJson(back, {{"When", text, "Time", {}, {}}}).status);
  EXPECT_EQ(back.When, t);
}

// Growing to an index fills the gaps: Items[2] gives three default items, and Refs[1] creates
// fresh records behind both references.
TEST(Body, ListsGrowToTheIndexWithinBounds) {
  Order order;
  Bound b = bindJson(order, {{"Items[2].Name", "third", "text", {}, {}}, {"Refs[1].Count", "7", "text", {}, {}}});
  ASSERT_TRUE(b.status);
  EXPECT_EQ(b.out, "");
  ASSERT_EQ(order.Items.size(), 3u);
  EXPECT_EQ(order.Items[0].Name, "");
  EXPECT_EQ(order.Items[2].Name, "third");
  ASSERT_EQ(order.Refs.size(), 2u);
  ASSERT_NE(order.Refs[0], nullptr);  // fresh empty records behind new references
  ASSERT_NE(order.Refs[1], nullptr);
  EXPECT_EQ(order.Refs[1]->Count, 7);

  // 1000 is the last index a list may grow to.
  Order big;
  // Index 1000 gives a list of 1001 elements.
  ASSERT_TRUE(bindJson(big, {{"Tags[1000]", "last", "text", {}, {}}}).status);
  EXPECT_EQ(big.Tags.size(), 1001u);
  EXPECT_EQ(big.Tags[1000], "last");
}

// Indexes 1001 and 10001 fail two separate checks with different messages. Both are only warnings,
// so the status stays success and the later PartyID item is still bound.
TEST(Body, OutOfBoundIndexesAreWarnings) {
  Order order;
  Bound b = bindJson(order, {{"Items[1001].Name", "x", "text", {}, {}},
                             {"Items[10001].Name", "y", "text", {}, {}},
                             {"PartyID", "kept", "text", {}, {}}});
  ASSERT_TRUE(b.status) << b.status.error().message;
  EXPECT_EQ(b.out,
            "Warning: Error getting field Items[1001].Name at index 0: slice grew too large, potential memory "
            "exhaustion attack\n"
            "Warning: Error getting field Items[10001].Name at index 1: slice index out of reasonable bounds: "
            "10001\n");
  EXPECT_EQ(order.PartyID, "kept");
  // EXPECT_LE allows either outcome for whether the refused index grew the list partway.
  EXPECT_LE(order.Items.size(), 1001u);
}

// Each fragment is refused wherever it appears in the path, and the package-like prefixes
// regardless of case ("OS.Name" reports "os."). A refused path is a warning, not a failure.
TEST(Body, UnsafeAndUnknownPathsAreWarnings) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Party__ID", "__"},   {"os.Name", "os."},       {"OS.Name", "os."},
      {"Reflect.Name", "reflect."}, {"Main.exec.Name", "exec."}, {"Items[0].runtime.X", "runtime."},
  };
  for (const auto& [name, fragment] : refused) {
    Order order;
    Bound b = bindJson(order, {{name, "x", "text", {}, {}}, {"PartyID", "abc", "text", {}, {}}});
    ASSERT_TRUE(b.status) << name;
    EXPECT_EQ(b.out, "Warning: Error getting field " + name +
                         " at index 0: unsafe field access: potentially unsafe field path: contains '" + fragment +
                         "'\n");
    EXPECT_EQ(order.PartyID, "abc") << name;
  }

  // An unknown name and a lowercase field name are both warnings; "part 0" is the index of the
  // path segment that failed.
  Order order;
  Bound b = bindJson(order, {{"Nope", "x", "text", {}, {}}, {"secret", "x", "text", {}, {}}});
  ASSERT_TRUE(b.status);
  EXPECT_EQ(b.out,
            "Warning: Error getting field Nope at index 0: field 'Nope' not found at part 0\n"
            "Warning: Error getting field secret at index 1: cannot access unexported field 'secret' at part 0\n");
  EXPECT_EQ(order.secret, "");
}

// Through a const record Body can only warn: the status stays success and the field is unchanged.
TEST(Body, ConstRecordsAreNotSet) {
  Order order;
  Request req = JsonRequest(R"([{"name":"PartyID","value":"x"}])");
  Context ctx;
  ctx.request = &req;
  ::testing::internal::CaptureStdout();
  Status st = ctx.Body(RefOf(std::as_const(order)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: Cannot set field PartyID at index 0\n");
  EXPECT_TRUE(st);
  EXPECT_EQ(order.PartyID, "");
}

// A conversion failure does not stop binding. The later PartyID is still set, every failure is
// printed, and the status carries the first message, Port's, not Active's.
TEST(Body, ConversionFailureReturnsAfterBindingTheRest) {
  Order order;
  Bound b = bindJson(order, {{"Port", "abc", "int", {}, {}},
                             {"PartyID", "abc", "string", {}, {}},
                             {"Active", "on", "bool", {}, {}}});
  ASSERT_FALSE(b.status);
  EXPECT_EQ(b.status.error().message, "invalid integer value: parsing \"abc\": invalid syntax");
  EXPECT_EQ(order.PartyID, "abc");
  EXPECT_EQ(b.out,
            "Warning: Error setting field Port at index 0: invalid integer value: parsing \"abc\": invalid syntax\n"
            "Warning: Error setting field Active at index 2: invalid boolean value: on (must be 'true' or "
            "'false')\n");
}

// Names are checked before anything is bound, so one bad name refuses the whole body: PartyID at
// index 0 stays empty and nothing is printed. A multibyte character is quoted whole.
TEST(Body, UnsafeNamesFailTheWholeBody) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Party ID", " "}, {"Party-ID", "-"}, {"Party\"ID", "\""}, {"Name\xc3\xa9", "\xc3\xa9"}};
  for (const auto& [name, ch] : cases) {
    Order order;
    Bound b = bindJson(order, {{"PartyID", "abc", "text", {}, {}}, {name, "x", "text", {}, {}}});
    ASSERT_FALSE(b.status) << name;
    EXPECT_EQ(b.status.error().message,
              "input validation failed: unsafe character in field name at index 1: '" + ch + "'");
    EXPECT_EQ(order.PartyID, "") << "nothing is bound when the items are refused";
    EXPECT_EQ(b.out, "");
  }
}

// 999 repeated Tags[0] items come before a final PartyID. At 1001 items the count check refuses
// the body before binding, so PartyID stays empty.
TEST(Body, AtMostAThousandItems) {
  for (std::size_t count : {std::size_t{1000}, std::size_t{1001}}) {
    std::vector<BodyItem> items(count, BodyItem{"Tags[0]", "x", "text", {}, {}});
    items.back() = BodyItem{"PartyID", "last", "text", {}, {}};
    Order order;
    Bound b = bindJson(order, items);
    if (count == 1000) {
      EXPECT_TRUE(b.status);
      EXPECT_EQ(order.PartyID, "last");
    } else {
      ASSERT_FALSE(b.status);
      EXPECT_EQ(b.status.error().message, "input validation failed: too many fields: 1001 exceeds maximum of 1000");
      EXPECT_EQ(order.PartyID, "");
    }
  }
}

// A body of exactly MaxBodySize bytes is already refused; only smaller ones pass. The message
// shows the limit as 10485760 bytes.
TEST(Body, SizeLimit) {
  const std::string items = R"([{"name":"PartyID","value":"abc"}])";
  for (std::size_t size : {MaxBodySize - 1, MaxBodySize, MaxBodySize + 100}) {
    std::string body = items;
    body.resize(size, ' ');  // trailing blanks keep the JSON valid
    Request req = JsonRequest(std::move(body));
    Context ctx;
    ctx.request = &req;
    Order order;
    Status st = ctx.Body(order);
    if (size < MaxBodySize) {
      EXPECT_TRUE(st) << st.error().message;
      EXPECT_EQ(order.PartyID, "abc");
    } else {
      ASSERT_FALSE(st) << size;
      EXPECT_EQ(st.error().message, "request body too large: exceeds 10485760 bytes");
      EXPECT_EQ(order.PartyID, "");
    }
  }
}

// Empty text, null and an empty list bind nothing and succeed. Errors are compared by prefix only.
TEST(Body, MalformedBodies) {
  struct Case {
    std::string body;
    std::string error;  // prefix of the message
  };
  const Case cases[] = {
      {"", ""},
      {"null", ""},
      {"[]", ""},
      {"{", "failed to parse JSON body: parse error"},
      {R"({"name":"PartyID"})", "failed to parse JSON body: cannot read object as a list of items"},
      {R"([{"name":5}])", "failed to parse JSON body: cannot read number as the text of item key \"name\""},
      {R"([{"value":"x"}])", "input validation failed: empty field name at index 0"},
  };
  for (const Case& c : cases) {
    Request req = JsonRequest(c.body);
    Context ctx;
    ctx.request = &req;
    Order order;
    Status st = ctx.Body(order);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.body;
    } else {
      ASSERT_FALSE(st) << c.body;
      EXPECT_TRUE(st.error().message.starts_with(c.error)) << st.error().message;
    }
  }
  // A Context with no request fails at the read step.
  Context none;
  Order order;
  EXPECT_EQ(none.Body(order).error().message, "failed to read request body: no request");
}

// The preamble and epilogue lie outside the delimiters. Each part follows "--XyZ" and CRLF and
// ends with CRLF, and "--XyZ--" closes the body.
std::string multipartBody(const std::vector<std::string>& parts) {
  std::string body = "preamble\r\n";
  for (const std::string& p : parts) body += "--XyZ\r\n" + p + "\r\n";
  return body + "--XyZ--\r\nepilogue";
}

// The boundary is found even when quoted and after another parameter. "--XyZ" inside the first
// part stays part of its value, the second Tags[0] value is dropped in favour of the first, and
// the file part is skipped.
TEST(Body, MultipartForm) {
  Request req;
  req.method = "POST";
  req.headers = {{"content-type", "multipart/form-data; charset=utf-8; boundary=\"XyZ\""}};
  req.body = multipartBody({
      "Content-Disposition: form-data; name=\"PartyID\"\r\n\r\nabc\r\n--XyZnot a delimiter",
      "Content-Disposition: form-data; name=\"Port\"\r\nContent-Type: text/plain\r\n\r\n1_433",
      "Content-Disposition: form-data; name=\"Items[1].Name\"\r\n\r\nsecond",
      "Content-Disposition: form-data; name=\"Tags[0]\"\r\n\r\nfirst",
      "Content-Disposition: form-data; name=\"Tags[0]\"\r\n\r\nignored second value",
      "Content-Disposition: form-data; name=\"Main\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nfile",
      "Content-Disposition: form-data; name=\"Active\"\r\n\r\non",
      "Content-Disposition: form-data; name=\"Nope\"\r\n\r\nx",
      "Content-Disposition: form-data; name=\"Empty\"\r\n\r\n",
  });
  Context ctx;
  ctx.request = &req;
  Order order;
  ::testing::internal::CaptureStdout();
  Status st = ctx.Body(order);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st) << st.error().message;  // field failures are only warnings here
  EXPECT_EQ(order.PartyID, "abc\r\n--XyZnot a delimiter");
  EXPECT_EQ(order.Port, 1433);
  ASSERT_EQ(order.Items.size(), 2u);
  EXPECT_EQ(order.Items[1].Name, "second");
  EXPECT_EQ(order.Tags, std::vector<std::string>{"first"});
  EXPECT_EQ(order.Main, nullptr);  // file parts are not bound
  EXPECT_FALSE(order.Active);
  // Multipart warnings carry no item index, and they come in name order (Active, Empty, Nope), not
  // in part order.
  EXPECT_EQ(out,
            "Warning: Error setting field Active: invalid boolean value: on (must be 'true' or 'false')\n"
            "Warning: Error getting field Empty: field 'Empty' not found at part 0\n"
            "Warning: Error getting field Nope: field 'Nope' not found at part 0\n");
}

// The rows cover a missing boundary parameter, a body with no delimiter, no closing delimiter, a
// header line without a colon, and two parts, each just over half of MaxBodySize, that together
// exceed the limit. The header name is written with capitals here and in lowercase above, and both
// are found.
TEST(Body, MalformedMultipart) {
  struct Case {
    std::string contentType;
    std::string body;
    std::string error;
  };
  const std::string big(MaxBodySize / 2 + 1, 'x');
  const Case cases[] = {
      {"multipart/form-data", "--XyZ--\r\n", "failed to parse multipart form: no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=XyZ", "no delimiter at all", "failed to parse multipart form: multipart: no parts found"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",
       "failed to parse multipart form: multipart: unexpected end of body"},
      {"multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken header\r\n\r\nx\r\n--XyZ--",
       "failed to parse multipart form: multipart: malformed part header"},
      {"multipart/form-data; boundary=XyZ",
       multipartBody({"Content-Disposition: form-data; name=\"a\"\r\n\r\n" + big,
                      "Content-Disposition: form-data; name=\"b\"\r\n\r\n" + big}),
       "failed to parse multipart form: multipart: message too large"},
  };
  for (const Case& c : cases) {
    Request req;
    req.headers = {{"Content-Type", c.contentType}};
    req.body = c.body;
    Context ctx;
    ctx.request = &req;
    Order order;
    Status st = ctx.Body(order);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().message, c.error);
  }
}

}  // namespace
}  // namespace varlo::ui::testing
